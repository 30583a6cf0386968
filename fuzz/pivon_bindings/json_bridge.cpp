// Fuzzes the JSON bridge: the input as JSON text to script values, those values back to JSON
// text, and that text to script values again. Every input must end in a value (an empty table
// for a bad text), never in a crash or a sanitizer report; a text that converted once must
// convert again.
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvJsonBridge.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 65536)
    return 0;
  PivonVM::init(0);
  {
    std::string text(reinterpret_cast<const char *>(data), size);
    PivonObject value = parse_json_to_script(text.c_str(), text.size());
    PivonObject json = script_value_to_json(value, size % 2 == 0);
    if (json.valueType() != OT_STRING)
      abort();
    PivonObject again = parse_json_to_script(json.asString(), size_t(json.length()));
    if (again.valueType() != value.valueType())
      abort();
  }
  if (pv_gettop(PivonVM::vm()) != 0)
    abort();
  PivonVM::shutdown();
  return 0;
}
