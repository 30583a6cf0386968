/*
 * Reads a script file-mask argument into a list of text pointers borrowed from the script value,
 * checking each array element's type and stopping at the first one that is not a string.
 */
#include "launcher/script_api/readMaskList.h"

#include "prog/engine2/osApiWrappers/log.h"

bool read_mask_list(const PivonObject &value, std::vector<const char *> &list, bool nullAllowed)
{
  const PVObjectType type = value.valueType();
  if (type == OT_NULL && nullAllowed)
    return true;
  if (type == OT_ARRAY)
  {
    const PVInteger n = value.length();
    // Entries past n are dropped, and an empty array gives an empty list and true.
    list.resize(size_t(n), "");
    for (PVInteger i = 0; i < n; ++i)
    {
      PivonObject item = value.slotValue(i);
      if (item.valueType() != OT_STRING)
      {
        debug("File mask must be string");
        return false;
      }
      // The array holds the string, so its text lives as long as the array.
      list[size_t(i)] = item.asString();
    }
    return true;
  }
  if (type == OT_STRING)
  {
    list.assign(1, value.asString());
    return true;
  }
  debug("Ignore mask must be array or string%s", nullAllowed ? " or null" : "");
  return false;
}
