// Fuzzes the compiler on arbitrary text. Every input must end in a prototype or a compile
// error message, never in a crash or a sanitizer report, and the VM must close with nothing
// left in its allocation context either way. Compiled code is not run.
#include <cstdint>
#include <cstdlib>

#include "script_vm/pvCompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 65536)
    return 0;
  PVVM *v = pv_open(64);
  {
    PVObjectPtr proto;
    bool ok = pv_compile_buffer(v, reinterpret_cast<const char *>(data), int64_t(size), "fuzz.nut", proto, false);
    if (ok ? proto._type != OT_FUNCPROTO : v->_lasterror._type != OT_STRING)
      abort();
  }
  int64_t live = -1;
  pv_close(v, &live);
  if (live != 0)
    abort();
  return 0;
}
