// The base library (the global functions every VM has) and the standard error output.
#pragma once

#include "script_vm/pvVM.h"

// Registers the base library into the root table of a thread.
void pv_register_baselib(PVVM *v);

struct PVStackInfos
{
  const char *funcname;
  const char *source;
  int64_t line;
};

// Call-frame description of a level (0 = innermost); -1 when there is no such frame.
int64_t pv_stackinfos(PVVM *v, int64_t level, PVStackInfos *si);
// Pushes local n of a call level and answers its name; null (nothing pushed) when none.
const char *pv_getlocal(PVVM *v, int64_t level, int64_t n);

// Standard error output through the shared state's error-print function.
void pvstd_seterrorhandlers(PVVM *v);
void pvstd_compilererror_printer(PVVM *v, const char *desc, const char *source, int64_t line, int64_t column);
int64_t pvstd_runtimeerror_handler(PVVM *v);
void pvstd_printcallstack(PVVM *v);
