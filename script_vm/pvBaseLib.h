// The base library: the global functions every VM has.
#pragma once

#include "script_vm/pvStdErrorOutput.h"
#include "script_vm/pvVM.h"

// Registers the base library into the root table of a thread.
void pv_register_baselib(PVVM *v);
