// The host API that runs code and reports about it: calls, suspension, tail calls from
// natives, the last error, compilation, output functions, the error handler and debug hooks,
// the shared switches, call-stack queries, the scratch pad, the allocation context and closure
// streams.
#pragma once

#include "script_vm/pvApi.h"
#include "script_vm/pvClosureStream.h"
#include "script_vm/pvLexer.h"


struct PVStackInfos
{
  const char *funcname;
  const char *source;
  int64_t line;
};

struct PVFunctionInfo
{
  void *funcid;
  const char *name;
  const char *source;
  int64_t line;
};

// Calls. The callee sits below its `params` arguments (the first of them is `this`).
PVRESULT pv_call(HPIVONVM v, PVInteger params, PVBool retval, PVBool raiseerror);
PVRESULT pv_resume(HPIVONVM v, PVBool retval, PVBool raiseerror);
// Inside a native: prepares the closure below the top `params` values as a tail call that
// replaces the native's frame. The native must return the answer at once.
PVInteger pv_tailcall(HPIVONVM v, PVInteger params);
PVInteger pv_suspendvm(HPIVONVM v);
PVRESULT pv_wakeupvm(HPIVONVM v, PVBool wakeupret, PVBool retval, PVBool raiseerror, PVBool throwerror);
PVRESULT pv_getcallee(HPIVONVM v);

// The last error.
PVRESULT pv_throwerror(HPIVONVM v, const char *err);
PVRESULT pv_throwobject(HPIVONVM v);
void pv_getlasterror(HPIVONVM v);
void pv_reseterror(HPIVONVM v);

// Compilation into a closure pushed on success. `bindings` (or null) is the compile-time
// bindings table.
PVRESULT pv_compile(HPIVONVM v, PVLEXREADFUNC read, PVUserPointer p, const char *sourcename, PVBool raiseerror,
  const HPVOBJECT *bindings = nullptr);
PVRESULT pv_compilebuffer(HPIVONVM v, const char *s, PVInteger size, const char *sourcename, PVBool raiseerror,
  const HPVOBJECT *bindings = nullptr);

// Closure streams. The writer writes the script closure on the top (which stays there); the
// reader pushes the closure it read. On PV_ERROR the last error holds the message and the
// stack is as it was.
PVRESULT pv_writeclosure(HPIVONVM v, PVWRITEFUNC write, PVUserPointer up);
PVRESULT pv_readclosure(HPIVONVM v, PVREADFUNC read, PVUserPointer up);

// Output functions, handlers, hooks and switches.
void pv_setprintfunc(HPIVONVM v, PVPRINTFUNCTION printfunc, PVPRINTFUNCTION errfunc);
PVPRINTFUNCTION pv_getprintfunc(HPIVONVM v);
PVPRINTFUNCTION pv_geterrorfunc(HPIVONVM v);
void pv_seterrorhandler(HPIVONVM v);
HPVOBJECT pv_geterrorhandler(HPIVONVM v);
void pv_setdebughook(HPIVONVM v);
void pv_setnativedebughook(HPIVONVM v, PVDEBUGHOOK hook);
void pv_setcompilererrorhandler(HPIVONVM v, PVCOMPILERERROR f);
PVCOMPILERERROR pv_getcompilererrorhandler(HPIVONVM v);
void pv_enabledebuginfo(HPIVONVM v, PVBool enable);
void pv_notifyallexceptions(HPIVONVM v, PVBool enable);
void pv_enablelineinfoinexpressions(HPIVONVM v, PVBool enable);
void pv_setfourthswitch(HPIVONVM v, PVBool enable);

// Call-stack queries; level 0 is the innermost frame.
PVInteger pv_stackinfos(HPIVONVM v, PVInteger level, PVStackInfos *si);
PVRESULT pv_getfunctioninfo(HPIVONVM v, PVInteger level, PVFunctionInfo *fi);
// Pushes outer variable or live local `idx` of a call level and answers its name; null
// (nothing pushed) when there is none.
const char *pv_getlocal(HPIVONVM v, PVInteger level, PVInteger idx);

// Memory.
char *pv_getscratchpad(HPIVONVM v, PVInteger minsize);
PVAllocContext *pv_getallocctx(HPIVONVM v);
void *pv_malloc(PVAllocContext *ctx, PVInteger size);
void *pv_realloc(PVAllocContext *ctx, void *p, PVInteger oldsize, PVInteger newsize);
void pv_free(PVAllocContext *ctx, void *p, PVInteger size);
// The memory budget: the bytes the VM may hold once it has made what a script asked for (1 GiB
// unless the host sets another; a negative value is taken as 0). A request beyond it (a huge
// array, blob or string) fails with the script error "not enough memory".
void pv_setmemorybudget(HPIVONVM v, PVInteger bytes);
PVInteger pv_getmemorybudget(HPIVONVM v);
// The bytes the VM holds now.
PVInteger pv_getmemoryinuse(HPIVONVM v);
// Whether `bytes` more fit in the budget: natives ask before allocating a size a script chose,
// and fail with "not enough memory" when not.
PVBool pv_memoryfits(HPIVONVM v, PVInteger bytes);
// Memory a host holds outside the VM for what a script asked for (the parsed document it
// converts into script values): counted as the VM's own from pv_holdmemory, which fails with
// "not enough memory" raised when it does not fit, until pv_releasememory of the same amount.
PVRESULT pv_holdmemory(HPIVONVM v, PVInteger bytes);
void pv_releasememory(HPIVONVM v, PVInteger bytes);
// How long one regular-expression match or search may run before it fails with "expression too
// complex to match" (milliseconds; 1000 unless the host sets another; 0: no time limit).
void pv_setregexptimelimit(HPIVONVM v, PVInteger ms);
PVInteger pv_getregexptimelimit(HPIVONVM v);

// Variable tracing is not built into this VM: writes the fixed notice and answers false.
PVBool pv_tracevar(HPIVONVM v, const HPVOBJECT *container, const HPVOBJECT *key, char *buf, PVInteger bufsize);
