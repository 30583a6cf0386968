// Loading, running and saving scripts as files: source text (plain, UTF-8 with a byte-order
// mark, UCS-2 with either byte-order mark) or precompiled closure streams, told apart by the
// file's first bytes. Closure streams are checked by the stream reader before they are used.
#pragma once

#include "script_vm/pvApi.h"

// Loads the file at path and pushes the new closure: 0, or -1 with the error set (compile
// errors are also reported through the compiler's error handler when raiseerror is set).
PVRESULT pvstd_loadfile(HPIVONVM v, const char *path, PVBool raiseerror);
// Loads the file and calls it with the value on the stack top as `this`; with retval the
// call's result is pushed. Answers 1, or -1 with the error set.
PVRESULT pvstd_dofile(HPIVONVM v, const char *path, PVBool retval, PVBool raiseerror);
// Writes the closure on the stack top to path as a closure stream: 0, or -1 with the error
// set.
PVRESULT pvstd_writeclosuretofile(HPIVONVM v, const char *path);

// The script functions loadfile (path, [raiseerror]), dofile (path, [raiseerror]) and
// writeclosuretofile (path, closure) for the io library.
PVInteger pvstd_script_loadfile(HPIVONVM v);
PVInteger pvstd_script_dofile(HPIVONVM v);
PVInteger pvstd_script_writeclosuretofile(HPIVONVM v);
