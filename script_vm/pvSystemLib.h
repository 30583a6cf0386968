// The system library: environment lookup, the command shell, clocks, calendar dates and
// file removal and renaming as global script functions.
#pragma once

#include "script_vm/pvApi.h"

// Adds the system functions to the table on the stack top; answers 0.
PVInteger pvstd_register_systemlib(HPIVONVM v);

// Creates the root-table slot "__argv" holding a new array of the argument strings in
// order; answers 0.
PVInteger pvstd_register_argv(HPIVONVM v, PVInteger argc, const char *const *argv);
