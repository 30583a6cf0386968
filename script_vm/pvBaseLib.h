// The base library: the global functions and constants every VM has.
#pragma once

#include "script_vm/pvStdErrorOutput.h"
#include "script_vm/pvVM.h"

// Registers the base library into the root table of a thread and its constants into the
// constants table; the root thread's initialisation calls it once per VM.
void pv_register_baselib(PVVM *v);

// Pushes the description table of call level `level` (0 is the innermost frame) and answers
// 1, or answers 0 with nothing pushed when the level is at or beyond the call depth.
int64_t pv_baselib_stackinfos(PVVM *v, int64_t level);
