// One row of the table of native functions that the script machine registers: the script
// name, the dispatcher of the implementation's signature and the implementation's address.
//
// Rows are made from plain C++ functions with native_row<&fn>("name") (nativeDispatchers.h),
// which picks the dispatcher from the function's type. Argument kinds: const char * (string),
// int (integer, cut to 32 bits), float, bool, PivonObject (any). Result kinds: void, bool, int,
// float, const char * (copied at once; null gives null), PivonObject (any).
//
// The launcher's one table, in registration order, is launcher_native_table() in the shell;
// each function lives beside the code it belongs to.
#pragma once

#include "script_vm/pvSharedState.h"

struct NativeRow
{
  const char *name;
  PVFUNCTION dispatcher;
  void *impl;
};
