// The standard error output: compiler-error printer, runtime error handler, the call-stack
// report (printed or as text) and a formatted throw for natives. Everything is printed
// through the shared state's error-print function; without one nothing is printed.
#pragma once

#include "script_vm/pvApiCall.h"

#include <cstddef>

// Installs the compiler-error printer and the runtime error handler on a thread.
void pvstd_seterrorhandlers(HPIVONVM v);
void pvstd_compilererror_printer(HPIVONVM v, const char *desc, const char *source, PVInteger line, PVInteger column);
// Native: the error value is argument 2. Answers 0.
PVInteger pvstd_runtimeerror_handler(HPIVONVM v);
void pvstd_printcallstack(HPIVONVM v);
// The same report as a zero-terminated text from malloc (the caller frees it), or null when
// the first allocation fails.
char *pvstd_formatcallstack(HPIVONVM v);
// Native: pushes the call-stack report as a string (null when it cannot be built).
PVInteger pvstd_getcallstack(HPIVONVM v);
// Formats a message and makes it the last error; answers -1.
PVInteger pvstd_throwerrorf(HPIVONVM v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A growable text on the C heap.
struct PVStdText
{
  char *data;
  size_t len;
  size_t cap;
};
// Appends formatted text, growing the buffer as needed; a line that cannot be stored is
// dropped and the buffer kept. False when it was dropped.
bool pvstd_appendf(PVStdText *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
