// The one-pass compiler from script source to a function prototype.
#pragma once

#include "script_vm/pvLexer.h"
#include "script_vm/pvVM.h"

// Compiles a source read through `rg`. On success `out` holds the prototype of the main
// function; on failure the thread's last error holds the message (and, with `raiseerror`,
// the shared state's compiler-error callback has been called with it and the position).
bool CompileScript(PVVM *vm, PVLEXREADFUNC rg, void *up, const PVObject *bindings, const char *sourcename,
  PVObjectPtr &out, bool raiseerror, bool lineinfo);

// Compiles a text buffer of the given length.
bool pv_compile_buffer(PVVM *vm, const char *text, int64_t len, const char *sourcename, PVObjectPtr &out,
  bool raiseerror);
