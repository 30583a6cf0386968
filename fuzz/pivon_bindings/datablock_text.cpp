// Fuzzes BLK text handed to the script class DataBlock: a script loads the input with
// loadFromText (with its exact length, a too-large and a negative one), then reads the tree
// back through views, foreach, the modulo operator and getParamValue. Every input must end in
// a result or a script error, never in a crash or a sanitizer report.
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvBindDataBlock.h"
#include "script_vm/pvApiCall.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void quiet_print(HPIVONVM, const char *, ...) {}

const char *const SCRIPT = R"(
  function walk(b, depth) {
    if (depth > 8) return
    for (local i = 0; i < b.paramCount(); i++) { b.getParamName(i); try { b.getParamValue(i) } catch (e) {} }
    for (local i = 0; i < b.blockCount(); i++) walk(b.getBlock(i), depth + 1)
    try { foreach (k, v in b) { local m = b % k } } catch (e) {}
  }
  foreach (len in [fuzzText.len(), fuzzText.len() + 100, -1]) {
    local b = DataBlock()
    try { b.loadFromText(fuzzText, len) } catch (e) {}
    walk(b, 0)
    local c = DataBlock(b)
    b.clearData()
    walk(c, 0)
  }
)";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 8192)
    return 0;
  PivonVM::init(0);
  HPIVONVM v = PivonVM::vm();
  pv_setprintfunc(v, &quiet_print, &quiet_print);
  register_datablock_binding();
  {
    PivonVM::rootTable()->setSlot("fuzzText", std::string(reinterpret_cast<const char *>(data), size).c_str());
    PivonObject closure, res;
    if (!PivonVM::compileText(SCRIPT, closure, "fuzz.nut"))
      abort();
    PivonVM::runClosure(closure, res);
  }
  if (pv_gettop(v) != 0)
    abort();
  PivonVM::shutdown();
  return 0;
}
