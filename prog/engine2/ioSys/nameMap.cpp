/*
 * Keeps names in one slot array whose index is the name's id, and each name is its own
 * string_allocator copy. Lookups and additions scan every slot in order. An addition reuses a free
 * slot when there is one, and a deletion frees the string and nulls the slot, so the other ids
 * stay put. liveNames counts the occupied slots, and a deletion that drops it to zero releases the
 * array itself. save and load carry the slots through the linear stream form, and the byte-order
 * helpers pick the order of its numbers.
 */
#include "prog/engine2/ioSys/nameMap.h"

#include <cstring>

#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/ioSys/genIo.h"
#include "prog/engine2/ioSys/nameMapStreamUtil.h"

namespace
{
// Allocates len + 1 bytes and writes the terminator itself, so the source need not be terminated
// at len; clear and delNameId hand the block back to string_allocator.
char *copy_name(const char *name, size_t len)
{
  char *s = static_cast<char *>(string_allocator->alloc(len + 1));
  memcpy(s, name, len);
  s[len] = 0;
  return s;
}
} // namespace

NameMap::NameMap(IMemAlloc *allocator) : names(allocator) {}

NameMap::~NameMap() { clear(); }

void NameMap::clear()
{
  // Free slots hold null and are skipped; release then drops the array, so every earlier id
  // becomes out of range.
  for (char *s : names)
    if (s)
      string_allocator->free(s);
  names.release();
  liveNames = 0;
}

void NameMap::copyFrom(const NameMap &other)
{
  if (&other == this)
    return;
  clear();
  int64_t n = other.names.size();
  if (n == 0)
    return;
  // At least 8 slots are reserved, even for a one-name source.
  names.reserve(n > 8 ? n : 8);
  names.resize(n);
  for (int64_t i = 0; i < n; i++)
  {
    const char *s = other.names[i];
    names[i] = s ? copy_name(s, strlen(s)) : nullptr;
  }
  liveNames = other.liveNames;
}

const char *NameMap::getName(int id) const
{
  if (id < 0 || id >= names.size())
    return nullptr;
  return names[id];
}

int NameMap::findSlot(const char *name, bool ignore_case) const
{
  if (!name)
    return -1;
  // Returns the lowest matching index; a free slot never matches.
  for (int64_t i = 0; i < names.size(); i++)
  {
    const char *s = names[i];
    if (s && (ignore_case ? str_icmp(s, name) == 0 : strcmp(s, name) == 0))
      return int(i);
  }
  return -1;
}

int NameMap::addName(const char *name, bool ignore_case)
{
  if (!name)
    return -1;
  int64_t last_free = -1;
  // One pass looks for an equal name and also remembers the highest-index free slot, e.g. with
  // slots [a, null, b, null] a new name lands in slot 3.
  for (int64_t i = 0; i < names.size(); i++)
  {
    const char *s = names[i];
    if (!s)
      last_free = i;
    else if (ignore_case ? str_icmp(s, name) == 0 : strcmp(s, name) == 0)
      return int(i);
  }
  liveNames++;
  char *copy = copy_name(name, strlen(name));
  if (last_free >= 0)
  {
    names[last_free] = copy;
    return int(last_free);
  }
  // Capacity grows to the next multiple of 100 above the size: 0 gives 100, 150 gives 200, 200
  // gives 300.
  if (names.size() >= names.capacity())
    names.reserve((names.size() + 100) / 100 * 100);
  names.push_back(copy);
  return int(names.size() - 1);
}

int NameMap::getNameId(const char *name) const { return findSlot(name, false); }
int NameMap::addNameId(const char *name) { return addName(name, false); }
int NameMap::getNameIdIgnoreCase(const char *name) const { return findSlot(name, true); }
int NameMap::addNameIdIgnoreCase(const char *name) { return addName(name, true); }

int NameMap::delNameId(int id)
{
  // The unsigned cast turns a negative id into a huge value, so one compare rejects both ends of
  // the range.
  if (uint32_t(id) >= uint64_t(names.size()) || !names[id])
    return -1;
  string_allocator->free(names[id]);
  names[id] = nullptr;
  // Deleting the last live name releases the whole array, so later additions start again from id
  // 0.
  if (--liveNames <= 0)
    clear();
  return id;
}

int NameMap::delName(const char *name)
{
  int id = getNameId(name);
  return id < 0 ? -1 : delNameId(id);
}

int NameMap::delNameIgnoreCase(const char *name)
{
  int id = getNameIdIgnoreCase(name);
  return id < 0 ? -1 : delNameId(id);
}

void NameMap::save(IGenSave &cb, bool native) const
{
  // A count or a length the loader refuses would make the written form unreadable (a length above
  // 65535 would not even fit its field), so such a map is not written.
  if (names.size() > int64_t(MAX_SLOTS))
    throw IGenSave::SaveException("name map too large for its linear form", -1);
  for (const char *s : names)
    if (s && strlen(s) > size_t(MAX_NAME_LEN))
      throw IGenSave::SaveException("name too long for the linear name map form", -1);

  uint32_t n = uint32_t(names.size());
  name_map_write32(cb, n, native);
  // Only the lengths and names are counted; the 4-byte count is already a multiple of 4. Example:
  // names "ab" and "xyz" give 4 + 5 = 9 bytes and 3 bytes of padding.
  int64_t written = 0; // bytes after the count
  for (const char *s : names)
  {
    size_t len = s ? strlen(s) : 0;
    name_map_write16(cb, uint16_t(len), native);
    written += 2;
  }
  for (const char *s : names)
  {
    size_t len = s ? strlen(s) : 0;
    if (len)
      cb.write(s, int(len));
    written += int64_t(len);
  }
  name_map_write_padding(cb, written);
}

bool NameMap::load(IGenLoad &cb, bool native)
{
  clear();
  uint32_t n = name_map_read32(cb, native);
  // The lengths alone need 2n bytes, so this check runs before anything is allocated and a corrupt
  // count cannot ask for more than the stream could hold.
  if (n > MAX_SLOTS || int64_t(n) * 2 > name_map_bytes_left(cb))
    return false;
  if (n == 0)
    return true;

  // lens comes from temp_allocator and is freed on every path out, the throwing one included.
  uint16_t *lens = static_cast<uint16_t *>(temp_allocator->alloc(sizeof(uint16_t) * n));
  bool ok = true;
  try
  {
    cb.read(lens, int(n * 2));
    int64_t total = 0;
    for (uint32_t i = 0; i < n; i++)
    {
      lens[i] = name_map_order16(lens[i], native);
      if (lens[i] > MAX_NAME_LEN)
        ok = false;
      total += lens[i];
    }
    // The sum of the lengths is checked against what the stream still holds before any name string
    // is allocated.
    if (ok && total > name_map_bytes_left(cb))
      ok = false;
    if (ok)
    {
      names.reserve(n > 8 ? n : 8);
      for (uint32_t i = 0; i < n; i++)
      {
        char *s = static_cast<char *>(string_allocator->alloc(size_t(lens[i]) + 1));
        names.push_back(s); // pushed first so that a throwing read leaves nothing leaked
        s[0] = 0;
        if (lens[i])
          cb.read(s, lens[i]);
        s[lens[i]] = 0;
      }
      liveNames = int32_t(n);
      // Skips the padding save wrote, computed from the same lengths-plus-names byte count.
      name_map_skip_padding(cb, int64_t(n) * 2 + total);
    }
  }
  catch (...)
  {
    temp_allocator->free(lens);
    clear();
    throw;
  }
  temp_allocator->free(lens);
  if (!ok)
    clear();
  return ok;
}
