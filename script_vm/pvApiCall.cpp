/*
 * Implements the host calls that run script code and report on a running VM: plain calls,
 * generator resumption, tail calls from natives, suspension and wake-up, the last error,
 * compilation, closure streams, hooks and switches, call-stack queries and memory accounting. Most
 * entry points read their operands from the value stack through at(v, index) with negative indices
 * counted from the top, and push results with pv_pushobject. Failures store a message string in
 * v->_lasterror through raise and return PV_ERROR. Output functions, switches and memory figures
 * live on v->_ss, not on the VM object itself.
 */
#include "script_vm/pvApiCall.h"

#include "script_vm/pvApiStack.h"
#include "script_vm/pvCompiler.h"

#include <algorithm>
#include <cstring>

namespace
{
using pv_api::at;

// Sets the last error without calling the VM's RaiseError, and returns PV_ERROR so callers can
// write `return raise(v, ...)` in one step.
PVRESULT raise(PVVM *v, const char *text)
{
  v->_lasterror = PVObjectPtr(v->NewString(text));
  return PV_ERROR;
}

// Source of a text buffer for the compiler: its bytes in order, then 0.
struct BufferReader
{
  // Next byte to hand out; advanced once per read.
  const char *p;
  // Bytes still unread; zero or less means the source is exhausted.
  int64_t left;
};

// Answers the next byte as an unsigned value (0 to 255) so bytes above 127 do not turn negative,
// and 0 once `left` runs out, which ends the input. A buffer "ab" of size 2 yields 97, then 98,
// then 0 on every later call.
int64_t buffer_read(void *user)
{
  BufferReader *r = static_cast<BufferReader *>(user);
  if (r->left <= 0)
    return 0;
  r->left--;
  return int64_t(uint8_t(*r->p++));
}

// Null is accepted so that a host can clear a handler or hook by passing it.
bool is_callable_or_null(const PVObject &o)
{
  return o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL;
}

// Stack base of the frame at call level `level` (0 = innermost).
int64_t frame_base(const PVVM *v, int64_t idx)
{
  // `idx` is an index into _callsstack, not a level. The walk starts from the current base and
  // subtracts each inner frame's _prevstkbase down to idx. With 3 frames and idx 1, only
  // _callsstack[2]._prevstkbase is subtracted; with idx 2 the current base is returned as is.
  int64_t base = v->_stackbase;
  for (int64_t i = v->_callsstacksize - 1; i > idx; i--)
    base -= v->_callsstack[i]._prevstkbase;
  return base;
}

const char *text_or_null(const PVObject &o) { return o._type == OT_STRING ? o._unVal.pString->_val : nullptr; }
} // namespace

// Calls ------------------------------------------------------------------------------------

PVRESULT pv_call(HPIVONVM v, PVInteger params, PVBool retval, PVBool raiseerror)
{
  // Operand layout: the callee sits params+1 below the top, and its arguments are the top params
  // values starting at _top - params. With params 2 the callee is at -3 and the arguments are at
  // -2 and -1.
  PVObjectPtr closure = at(v, -(params + 1));
  PVObjectPtr res;
  if (v->Call(closure, params, v->_top - params, res, raiseerror != 0))
  {
    // When the call suspended the VM, the arguments stay on the stack. The callee itself is popped
    // in neither the success path nor the failure path.
    if (!v->_suspended)
      v->Pop(params);
    if (retval)
      pv_pushobject(v, res);
    return PV_OK;
  }
  v->Pop(params);
  return PV_ERROR;
}

PVRESULT pv_resume(HPIVONVM v, PVBool retval, PVBool raiseerror)
{
  // The generator must be on top and stays there; the pushed null reserves the slot that receives
  // the result.
  PVObjectPtr gen = at(v, -1);
  if (gen._type != OT_GENERATOR)
    return raise(v, "only generators can be resumed");
  pv_pushnull(v);
  PVObjectPtr res;
  if (!v->Execute(gen, 0, v->_top, res, raiseerror != 0, PVVM::ET_RESUME_GENERATOR))
    return PV_ERROR;
  // Either overwrites the reserved null with the result or pops it, so on success the stack holds
  // the generator plus at most the result.
  if (retval)
    at(v, -1) = res;
  else
    v->Pop();
  return PV_OK;
}

PVInteger pv_tailcall(HPIVONVM v, PVInteger params)
{
  // Only script closures that are not generators qualify. The argument position passed on is
  // relative to the current frame base.
  PVObjectPtr closure = at(v, -(params + 1));
  if (closure._type != OT_CLOSURE)
    return raise(v, "only closure can be tail called");
  if (closure._unVal.pClosure->_function->_bgenerator)
    return raise(v, "generators cannot be tail called");
  if (!v->TailCallFromNative(closure, v->_top - params - v->_stackbase, params))
    return PV_ERROR;
  // The native must return this flag unchanged. The error paths return PV_ERROR converted to
  // PVInteger.
  return PV_TAILCALL_FLAG;
}

PVInteger pv_suspendvm(HPIVONVM v) { return v->Suspend(); }

PVRESULT pv_wakeupvm(HPIVONVM v, PVBool wakeupret, PVBool retval, PVBool raiseerror, PVBool throwerror)
{
  // Waking is only valid while a previous call left the VM suspended.
  if (!v->_suspended)
    return raise(v, "cannot resume a vm that is not running any code");
  // Offset from the frame base of the slot that receives the wake-up value; -1 means there is no
  // such slot.
  int64_t target = v->_suspended_target;
  // With wakeupret, the top value is moved into the target slot and is popped even when there is
  // no slot. Without it, the slot is set to null.
  if (wakeupret)
  {
    if (target != -1)
      v->StackAt(v->_stackbase + target) = at(v, -1);
    v->Pop();
  }
  else if (target != -1)
    v->StackAt(v->_stackbase + target).Null();
  PVObjectPtr none, res;
  // The null closure with the current base continues the suspended frames. throwerror only chooses
  // between the two resume modes.
  if (!v->Execute(none, 0, v->_stackbase, res, raiseerror != 0,
        throwerror ? PVVM::ET_RESUME_THROW_VM : PVVM::ET_RESUME_VM))
    return PV_ERROR;
  if (retval)
    pv_pushobject(v, res);
  return PV_OK;
}

PVRESULT pv_getcallee(HPIVONVM v)
{
  // Pushes the closure of the second innermost call-stack entry. With fewer than two entries there
  // is none, so the call raises.
  if (v->_callsstacksize < 2)
    return raise(v, "no closure in the calls stack");
  pv_pushobject(v, v->_callsstack[v->_callsstacksize - 2]._closure);
  return PV_OK;
}

// The last error ---------------------------------------------------------------------------

PVRESULT pv_throwerror(HPIVONVM v, const char *err) { return raise(v, err); }

PVRESULT pv_throwobject(HPIVONVM v)
{
  // The thrown value is copied before it is popped, so the last error keeps it alive. The function
  // returns PV_ERROR so a native can return the result directly.
  v->_lasterror = at(v, -1);
  v->Pop(pv_api::pop_count(v, 1));
  return PV_ERROR;
}

void pv_getlasterror(HPIVONVM v) { pv_pushobject(v, v->_lasterror); }
void pv_reseterror(HPIVONVM v) { v->_lasterror.Null(); }

// Compilation ------------------------------------------------------------------------------

PVRESULT pv_compile(HPIVONVM v, PVLEXREADFUNC read, PVUserPointer p, const char *sourcename, PVBool raiseerror,
  const HPVOBJECT *bindings)
{
  PVObjectPtr proto;
  // Whether debug information is compiled in follows the _debuginfo switch at the time of this
  // call.
  if (!CompileScript(v, read, p, bindings, sourcename, proto, raiseerror != 0, v->_ss->_debuginfo))
    return PV_ERROR;
  // The new closure gets a weak reference to the root table as its root, or null when the root is
  // not a table.
  PVWeakRef *root = nullptr;
  if (v->_roottable._type == OT_TABLE)
    root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
  pv_pushobject(v, PVObjectPtr(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root)));
  return PV_OK;
}

PVRESULT pv_compilebuffer(HPIVONVM v, const char *s, PVInteger size, const char *sourcename, PVBool raiseerror,
  const HPVOBJECT *bindings)
{
  // A null buffer is read as size 0, so the reader answers 0 at once and the source is empty. `r`
  // lives only for this call, so the reader must not be kept after pv_compile returns.
  BufferReader r{s, s ? size : 0};
  return pv_compile(v, buffer_read, &r, sourcename, raiseerror, bindings);
}

// Closure streams ---------------------------------------------------------------------------

PVRESULT pv_writeclosure(HPIVONVM v, PVWRITEFUNC write, PVUserPointer up)
{
  PVObject *closure = nullptr;
  // Requires a script closure on top. The closure is not popped.
  if (pv_gettypedarg(v, -1, OT_CLOSURE, &closure) < 0)
    return PV_ERROR;
  return WriteClosure(v, *closure, write, up) ? PV_OK : PV_ERROR;
}

PVRESULT pv_readclosure(HPIVONVM v, PVREADFUNC read, PVUserPointer up)
{
  PVObjectPtr closure;
  // The stack changes only when reading succeeds.
  if (!ReadClosure(v, read, up, closure))
    return PV_ERROR;
  pv_pushobject(v, closure);
  return PV_OK;
}

// Output functions, handlers, hooks and switches --------------------------------------------

void pv_setprintfunc(HPIVONVM v, PVPRINTFUNCTION printfunc, PVPRINTFUNCTION errfunc)
{
  v->_ss->_printfunc = printfunc;
  v->_ss->_errorfunc = errfunc;
}

PVPRINTFUNCTION pv_getprintfunc(HPIVONVM v) { return v->_ss->_printfunc; }
PVPRINTFUNCTION pv_geterrorfunc(HPIVONVM v) { return v->_ss->_errorfunc; }

void pv_seterrorhandler(HPIVONVM v)
{
  const PVObjectPtr &o = at(v, -1);
  // A value of any other type is ignored silently and left on the stack. A null value is stored,
  // which clears the handler.
  if (!is_callable_or_null(o))
    return;
  v->_errorhandler = o;
  v->Pop();
}

HPVOBJECT pv_geterrorhandler(HPIVONVM v) { return v->_errorhandler; }

void pv_setdebughook(HPIVONVM v)
{
  const PVObjectPtr &o = at(v, -1);
  if (!is_callable_or_null(o))
    return;
  // Closure and native hooks exclude each other: setting one clears the other. _debughook is on
  // only for a non-null closure.
  v->_debughook_closure = o;
  v->_debughook_native = nullptr;
  v->_debughook = o._type != OT_NULL;
  v->Pop();
}

void pv_setnativedebughook(HPIVONVM v, PVDEBUGHOOK hook)
{
  // A null native hook turns hooking off and also drops any closure hook.
  v->_debughook_native = hook;
  v->_debughook_closure.Null();
  v->_debughook = hook != nullptr;
}

void pv_setcompilererrorhandler(HPIVONVM v, PVCOMPILERERROR f) { v->_ss->_compilererrorhandler = f; }
PVCOMPILERERROR pv_getcompilererrorhandler(HPIVONVM v) { return v->_ss->_compilererrorhandler; }
// Each switch stores `enable != 0`, so any nonzero PVBool counts as on.
void pv_enabledebuginfo(HPIVONVM v, PVBool enable) { v->_ss->_debuginfo = enable != 0; }
void pv_notifyallexceptions(HPIVONVM v, PVBool enable) { v->_ss->_notifyallexceptions = enable != 0; }
void pv_enablelineinfoinexpressions(HPIVONVM v, PVBool enable) { v->_ss->_lineInfoInExpressions = enable != 0; }
void pv_setfourthswitch(HPIVONVM v, PVBool enable) { v->_ss->_fourthSwitch = enable != 0; }

// Call-stack queries -----------------------------------------------------------------------

PVInteger pv_stackinfos(HPIVONVM v, PVInteger level, PVStackInfos *si)
{
  // Level 0 is the innermost entry, at index size-1. With 4 entries, level 1 reads index 2. An
  // out-of-range level answers -1 and leaves `si` unwritten.
  if (level < 0 || level >= v->_callsstacksize)
    return -1;
  PVVM::CallInfo &ci = v->_callsstack[v->_callsstacksize - 1 - level];
  si->funcname = nullptr;
  si->source = nullptr;
  si->line = 0;
  if (ci._closure._type == OT_NATIVECLOSURE)
  {
    // Unnamed natives are reported as "unknown". Line -1 marks a frame that has no source line.
    const char *n = text_or_null(ci._closure._unVal.pNativeClosure->_name);
    si->funcname = n ? n : "unknown";
    si->source = "NATIVE";
    si->line = -1;
  }
  else if (ci._closure._type == OT_CLOSURE)
  {
    PVFunctionProto *f = ci._closure._unVal.pClosure->_function;
    si->funcname = text_or_null(f->_name);
    si->source = f->SourceText();
    // The line comes from mapping the frame's current instruction pointer through the function's
    // line table.
    si->line = f->LineAt(ci._ip);
  }
  return 0;
}

PVRESULT pv_getfunctioninfo(HPIVONVM v, PVInteger level, PVFunctionInfo *fi)
{
  // A level out of range and a frame running a native both raise the same message.
  if (level < 0 || level >= v->_callsstacksize ||
      v->_callsstack[v->_callsstacksize - 1 - level]._closure._type != OT_CLOSURE)
    return raise(v, "the object is not a closure");
  PVFunctionProto *f = v->_callsstack[v->_callsstacksize - 1 - level]._closure._unVal.pClosure->_function;
  const char *name = text_or_null(f->_name);
  const char *source = f->SourceText();
  // funcid is the prototype pointer, so every frame running the same function reports the same id.
  fi->funcid = f;
  fi->name = name ? name : "unknown";
  fi->source = source ? source : "unknown";
  // The line is that of the first line-table entry, a line of the function rather than the one
  // executing now. It is 0 when the table is empty.
  fi->line = f->_nlineinfos > 0 ? f->_lineinfos[0]._line : 0;
  return PV_OK;
}

const char *pv_getlocal(HPIVONVM v, PVInteger level, PVInteger idx)
{
  // Invalid arguments and native frames answer null without pushing anything.
  if (level < 0 || level >= v->_callsstacksize || idx < 0)
    return nullptr;
  int64_t frame = v->_callsstacksize - 1 - level;
  PVVM::CallInfo &ci = v->_callsstack[frame];
  if (ci._closure._type != OT_CLOSURE)
    return nullptr;
  PVClosure *c = ci._closure._unVal.pClosure;
  PVFunctionProto *f = c->_function;
  // Indices below _noutervalues address outer values first. A cell of type OT_OUTER is read
  // through _valptr, so the current value is pushed rather than the cell.
  if (idx < f->_noutervalues)
  {
    const PVObjectPtr &cell = c->_outervalues[idx];
    pv_pushobject(v, cell._type == OT_OUTER ? PVObject(*cell._unVal.pOuter->_valptr) : PVObject(cell));
    return text_or_null(f->_outervalues[idx]._name);
  }
  // The remaining index counts only the locals that are live at the current instruction.
  idx -= f->_noutervalues;
  int64_t base = frame_base(v, frame);
  // The offset of _ip within the instruction array, minus one, is the position tested against each
  // local's range.
  int64_t ip = (ci._ip - f->_instructions) - 1;
  for (int64_t i = 0; i < f->_nlocalvarinfos; i++)
  {
    const PVLocalVarInfo &lvi = f->_localvarinfos[i];
    // A local counts only when its inclusive range covers ip, and idx is decremented only for
    // those. With idx 1 and three live locals, the second live one is chosen.
    if (lvi._start_op <= ip && lvi._end_op >= ip && idx-- == 0)
    {
      pv_pushobject(v, v->StackAt(base + lvi._pos));
      return text_or_null(lvi._name);
    }
  }
  return nullptr;
}

// Memory -----------------------------------------------------------------------------------

char *pv_getscratchpad(HPIVONVM v, PVInteger minsize) { return v->_ss->GetScratchPad(minsize); }
PVAllocContext *pv_getallocctx(HPIVONVM v) { return v->_ss->_alloc_ctx; }
// Zero or negative amounts store a budget of 0.
void pv_setmemorybudget(HPIVONVM v, PVInteger bytes) { v->_ss->_alloc_ctx->budget = bytes > 0 ? uint64_t(bytes) : 0; }
PVInteger pv_getmemorybudget(HPIVONVM v)
{
  const uint64_t b = v->_ss->_alloc_ctx->budget;
  // Clamps the unsigned budget so that it fits a signed PVInteger.
  return b > uint64_t(INT64_MAX) ? INT64_MAX : PVInteger(b);
}
PVInteger pv_getmemoryinuse(HPIVONVM v) { return PVInteger(v->_ss->_alloc_ctx->bytes_in_use); }
// Negative requests never fit.
PVBool pv_memoryfits(HPIVONVM v, PVInteger bytes) { return bytes >= 0 && pv_vm_fits(v->_ss->_alloc_ctx, uint64_t(bytes)); }

PVRESULT pv_holdmemory(HPIVONVM v, PVInteger bytes)
{
  // A negative amount raises the memory error here. When CheckMemory rejects the amount, PV_ERROR
  // is returned with no further raise in this function.
  if (bytes < 0 || !v->CheckMemory(uint64_t(bytes)))
  {
    if (bytes < 0)
      v->RaiseError(PV_MSG_NOT_ENOUGH_MEMORY);
    return PV_ERROR;
  }
  // The held amount is added to the live count, so later checks and pv_memoryfits see it.
  v->_ss->_alloc_ctx->bytes_in_use += uint64_t(bytes);
  return PV_OK;
}

void pv_releasememory(HPIVONVM v, PVInteger bytes)
{
  PVAllocContext *ctx = v->_ss->_alloc_ctx;
  const uint64_t n = bytes > 0 ? uint64_t(bytes) : 0;
  // The subtraction saturates: releasing more than is held leaves 0. With 100 bytes in use,
  // releasing 150 gives 0. A negative amount releases nothing.
  ctx->bytes_in_use = n < ctx->bytes_in_use ? ctx->bytes_in_use - n : 0;
}
// Negative limits are stored as 0.
void pv_setregexptimelimit(HPIVONVM v, PVInteger ms) { v->_ss->_regexptimelimit_ms = ms > 0 ? ms : 0; }
PVInteger pv_getregexptimelimit(HPIVONVM v) { return v->_ss->_regexptimelimit_ms; }
void *pv_malloc(PVAllocContext *ctx, PVInteger size) { return pv_vm_malloc(ctx, size_t(size)); }

void *pv_realloc(PVAllocContext *ctx, void *p, PVInteger oldsize, PVInteger newsize)
{
  return pv_vm_realloc(ctx, p, size_t(oldsize), size_t(newsize));
}

void pv_free(PVAllocContext *ctx, void *p, PVInteger size) { pv_vm_free(ctx, p, size_t(size)); }

PVBool pv_tracevar(HPIVONVM, const HPVOBJECT *, const HPVOBJECT *, char *buf, PVInteger bufsize)
{
  static const char notice[] = "vartrace is disabled - use build with PV_VAR_TRACE_ENABLED=1 option set";
  if (buf && bufsize > 0)
  {
    // Copies at most bufsize-1 bytes and always terminates the result, so a bufsize of 1 gives an
    // empty string and a short buffer gets a truncated notice.
    size_t n = std::min(strlen(notice), size_t(bufsize - 1));
    memcpy(buf, notice, n);
    buf[n] = 0;
  }
  return 0;
}
