// The interpreter loop, call frames and calls; closures, outer cells, exception traps and
// the foreach step.
#include "script_vm/pvVM.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvFusedOps.h"
#include "script_vm/pvGenerator.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

#include <bit>
#include <exception>
#include <new>

namespace
{
// Increments the counter for its own lifetime and decrements it on scope exit, so every return
// path of Execute restores _nnativecalls.
struct DepthGuard
{
  int64_t &d;
  explicit DepthGuard(int64_t &dd) : d(dd) { d++; }
  ~DepthGuard() { d--; }
};

// The stored value of a member of an instance (its field value or its class's method), or
// null when the name is not a member or the value is a weak reference (the slow path
// dereferences those).
inline const PVObjectPtr *InstanceMember(PVInstance *inst, const PVObject &key)
{
  PVClass *c = inst->_class;
  if (!c || !c->_members)
    return nullptr;
  PVTable::_HashNode *n = c->_members->_GetStr(key._unVal.pString);
  if (!n)
    return nullptr;
  // The member entry is a packed integer; pv_member_is_field and pv_member_idx decode it into
  // either a field of this instance or a method of its class.
  int64_t m = n->val._unVal.nInteger;
  const PVObjectPtr *v;
  if (pv_member_is_field(m))
  {
    // A field index at or past the instance's value count is reported absent rather than read.
    if (pv_member_idx(m) >= inst->_nvalues)
      return nullptr;
    v = &inst->Values()[pv_member_idx(m)];
  }
  else
    v = &c->_methods[pv_member_idx(m)];
  return v->_type == OT_WEAKREF ? nullptr : v;
}

// The value slot of a field of an instance, or null when the name is not a field.
inline PVObjectPtr *InstanceField(PVInstance *inst, const PVObject &key)
{
  PVClass *c = inst->_class;
  if (!c || !c->_members)
    return nullptr;
  PVTable::_HashNode *n = c->_members->_GetStr(key._unVal.pString);
  // Methods, and field indexes past the instance's values, give null, so compound assignment only
  // touches a real field slot in place.
  if (!n || !pv_member_is_field(n->val._unVal.nInteger) || pv_member_idx(n->val._unVal.nInteger) >= inst->_nvalues)
    return nullptr;
  return &inst->Values()[pv_member_idx(n->val._unVal.nInteger)];
}

// Integers are widened to float for mixed arithmetic; e.g. 16777217 becomes 16777216.
inline float as_float(const PVObject &o) { return o._type == OT_INTEGER ? float(o._unVal.nInteger) : o._unVal.fFloat; }
} // namespace

// Frames ----------------------------------------------------------------------------------

inline bool PVVM::PushPlainScriptFrame(const PVObject &closure, int64_t newbase, int64_t nargs, int32_t target)
{
  // Fast frame push for a script call: it returns false, changing nothing, whenever the call needs
  // EnterClosure's work (a count other than the plain argument count, an environment, a debug
  // hook, a full or capped call stack, or too little stack room), and otherwise fills the frame
  // record directly.
  PVClosure *c = closure._unVal.pClosure;
  PVFunctionProto *f = c->_function;
  int64_t newtop = newbase + f->_stacksize;
  if (f->_plainargs != nargs || c->_env || _debughook ||
      _callsstacksize >= _alloccallsstacksize || _callsstacksize >= _ss->_maxCallDepth ||
      newtop + PV_MIN_STACK_OVERHEAD > int64_t(_stack.size()))
    return false;
  CallInfo *n = &_callsstack[_callsstacksize++];
  // Frames store their base and the caller's top relative to the caller's base, so the records
  // stay valid when the stack array moves.
  n->_prevstkbase = int32_t(newbase - _stackbase);
  n->_prevtop = int32_t(_top - _stackbase);
  n->_etraps = 0;
  n->_ncalls = 1;
  n->_generator = nullptr;
  n->_root = false;
  n->_closure = closure;
  n->_literals = f->_literals;
  n->_ip = f->_instructions;
  n->_target = target;
  ci = n;
  _stackbase = newbase;
  _top = newtop;
  return true;
}

// A tail call keeps the current record and only counts the extra call in _ncalls, which the debug
// hook later reports as one return per call; any other call adds a record, limited by
// _maxCallDepth and grown on demand.
bool PVVM::PushFrame(int64_t newbase, int64_t newtop, bool tailcall)
{
  if (tailcall)
    ci->_ncalls++;
  else
  {
    if (_callsstacksize >= _ss->_maxCallDepth)
    {
      RaiseError("stack overflow: more than %lld nested calls", (long long)_ss->_maxCallDepth);
      return false;
    }
    if (_callsstacksize == _alloccallsstacksize && !GrowCallStack())
      return false;
    CallInfo *n = &_callsstack[_callsstacksize++];
    n->_prevstkbase = int32_t(newbase - _stackbase);
    n->_prevtop = int32_t(_top - _stackbase);
    n->_etraps = 0;
    n->_ncalls = 1;
    n->_generator = nullptr;
    n->_root = false;
    ci = n;
  }
  _stackbase = newbase;
  _top = newtop;
  // The stack keeps PV_MIN_STACK_OVERHEAD free slots above a frame's top and grows with 60 spare
  // slots, but never while a metamethod call is in progress, which raises an error instead.
  if (int64_t(_stack.size()) < newtop + PV_MIN_STACK_OVERHEAD)
  {
    if (_nmetamethodscall)
    {
      RaiseError("stack overflow, cannot resize stack while in a metamethod");
      return false;
    }
    if (!GrowStack(newtop + 60))
      return false;
  }
  return true;
}

// Restores the caller's base and top from the relative offsets, closes the open cells of the
// popped frame's slots so closures keep their values, then nulls those slots from the old top down
// to the caller's top. The generator reference taken from the frame is dropped last.
void PVVM::PopFrame()
{
  int64_t oldtop = _top, oldbase = _stackbase;
  PVCollectable *gen = ci->_generator;
  ci->_generator = nullptr;
  ci->_closure.Null();
  _stackbase -= ci->_prevstkbase;
  _top = _stackbase + ci->_prevtop;
  _callsstacksize--;
  ci = _callsstacksize ? &_callsstack[_callsstacksize - 1] : nullptr;
  if (_openouters)
    CloseOuters(oldbase);
  PVObjectPtr *s = &_stack[0];
  for (int64_t i = oldtop; i >= _top; i--)
    s[i].Null();
  if (gen)
    pv_drop_ref(gen);
}

bool PVVM::ReturnFromFrame(int64_t present, int64_t slot, PVObjectPtr &retval)
{
  if (_debughook)
    for (int64_t i = 0; i < ci->_ncalls; i++)
      CallDebugHook('r');
  // The value goes to retval for a root frame, nowhere for target -1, and otherwise to the target
  // slot, which is relative to the caller's base (callee base minus _prevstkbase); present 0xFF
  // returns null. The result tells Execute whether the popped frame was root.
  bool root = ci->_root;
  PVObjectPtr discard;
  PVObjectPtr *dest;
  if (root)
    dest = &retval;
  else if (ci->_target == -1)
    dest = &discard;
  else
    dest = &_stack[uint64_t(_stackbase - ci->_prevstkbase + ci->_target)];
  if (present == 0xFF)
    dest->Null();
  else
    *dest = _stack[uint64_t(_stackbase + slot)];
  PopFrame();
  return root;
}

// Adjusts the arguments in place before the frame is pushed: variable parameters collect the
// trailing arguments into an array, missing trailing arguments take defaults, and an environment
// replaces slot 0 (`this`).
bool PVVM::EnterClosure(const PVObject &closure, int64_t target, int64_t nargs, int64_t stackbase, bool tailcall)
{
  PVClosure *c = closure._unVal.pClosure;
  // The callee's slot may be among those that defaults or the variable-argument array fill
  // below: keep the closure alive until its frame holds it.
  PVObjectPtr keep(closure);
  PVFunctionProto *f = c->_function;
  int64_t paramssize = f->_nparameters;
  // Default values and the variable-argument array are written into the new frame before it
  // is pushed, possibly above the caller's guaranteed free slots: make room first.
  if (int64_t(_stack.size()) < stackbase + f->_stacksize + PV_MIN_STACK_OVERHEAD)
  {
    if (_nmetamethodscall)
    {
      RaiseError("stack overflow, cannot resize stack while in a metamethod");
      return false;
    }
    if (!GrowStack(stackbase + f->_stacksize + 60))
      return false;
  }
  if (f->_varparams)
  {
    // The last parameter holds the array: with 3 parameters and 5 arguments, fixed is 2, and the
    // values in slots 2 to 4 move into the array stored in slot 2, their slots nulled.
    int64_t fixed = paramssize - 1;
    if (nargs < fixed)
    {
      RaiseError("wrong number of parameters (%d passed, at least %d required)", int(nargs), int(fixed));
      return false;
    }
    PVArray *arr = PVArray::Create(_ss, 0);
    PVObjectPtr hold(arr);
    int64_t nvargs = nargs - fixed;
    arr->Reserve(nvargs);
    for (int64_t i = 0; i < nvargs; i++)
    {
      PVObjectPtr &slot = _stack[uint64_t(stackbase + fixed + i)];
      arr->Append(slot);
      slot.Null();
    }
    _stack[uint64_t(stackbase + fixed)] = hold;
  }
  else if (paramssize != nargs)
  {
    int64_t ndef = f->_ndefaultparams;
    int64_t diff = paramssize - nargs;
    // Missing arguments take the last diff defaults in order: with 4 parameters, 3 defaults and 2
    // arguments, defaults 1 and 2 fill slots 2 and 3. Too many arguments, or too few defaults,
    // raise an error.
    if (nargs < paramssize && ndef >= diff)
    {
      for (int64_t n = ndef - diff; n < ndef; n++)
        _stack[uint64_t(stackbase + nargs++)] = c->_defaultparams[n];
    }
    else
    {
      RaiseError("wrong number of parameters (%d passed, %d required)", int(nargs), int(paramssize));
      return false;
    }
  }
  if (c->_env)
    _stack[uint64_t(stackbase)] = c->_env->_obj;
  if (!PushFrame(stackbase, stackbase + f->_stacksize, tailcall))
    return false;
  // A tail call reuses the frame record, so closure, literals, code and target are set here for
  // both kinds of call.
  ci->_closure = closure;
  ci->_literals = f->_literals;
  ci->_ip = f->_instructions;
  ci->_target = int32_t(target);
  if (_debughook)
    CallDebugHook('c');
  if (f->_bgenerator)
  {
    // The call only makes the generator: it takes the frame over, the frame is left as a
    // return leaves it, and the generator is the result, handed over in the temporary
    // register (the caller sees that no frame stayed).
    PVGenerator *g = PVGenerator::Create(_ss, c);
    // gen holds a reference while the generator takes over the frame and the frame is popped.
    PVObjectPtr gen(OT_GENERATOR, g);
    if (!g->Yield(this, f->_stacksize))
      return false;
    if (_debughook)
      for (int64_t i = 0; i < ci->_ncalls; i++)
        CallDebugHook('r');
    PopFrame();
    temp_reg = gen;
  }
  return true;
}

// Checks the count and per-argument type masks, pushes a frame whose top covers the arguments plus
// the native's outer values (copied above them), runs the native and turns its return code into
// the result: 0 gives null, a positive count the stack top, a negative one the error in
// _lasterror, or else the suspend and tail-call markers.
bool PVVM::CallNative(PVNativeClosure *nclosure, int64_t nargs, int64_t newbase, PVObjectPtr &retval, int32_t target,
  bool &suspend, bool &tailcall, bool hostcall)
{
  if (_nnativecalls >= PV_MAX_NATIVE_CALLS)
  {
    RaiseError("Native stack overflow");
    return false;
  }
  int64_t nparamscheck = nclosure->_nparamscheck;
  // A positive _nparamscheck demands that exact count and a negative one at least its magnitude;
  // zero checks nothing. Counts include `this`.
  if ((nparamscheck > 0 && nargs != nparamscheck) || (nparamscheck < 0 && nargs < -nparamscheck))
  {
    if (nparamscheck > 0)
      RaiseError("wrong number of parameters (%d passed, %d required)", int(nargs), int(nparamscheck));
    else
      RaiseError("wrong number of parameters (%d passed, at least %d required)", int(nargs), int(-nparamscheck));
    return false;
  }
  int64_t tcs = int64_t(nclosure->_typecheck.size());
  for (int64_t i = 0; i < nargs && i < tcs; i++)
  {
    int64_t mask = nclosure->_typecheck[uint64_t(i)]._unVal.nInteger;
    uint32_t t = _stack[uint64_t(newbase + i)]._type;
    // Masks are sets of type bits, and -1 admits any type; arguments beyond the mask list go
    // unchecked.
    if (mask != -1 && !(uint64_t(mask) & t))
    {
      RaiseParamTypeError(i, mask, t);
      return false;
    }
  }
  // hold keeps the native closure alive for as long as its frame exists.
  PVObjectPtr hold(nclosure);
  if (!PushFrame(newbase, newbase + nargs + nclosure->_noutervalues, false))
    return false;
  ci->_closure = hold;
  ci->_target = target;
  ci->_root = hostcall;
  for (int64_t i = 0; i < nclosure->_noutervalues; i++)
    _stack[uint64_t(newbase + nargs + i)] = nclosure->_outervalues[i];
  if (nclosure->_env)
    _stack[uint64_t(newbase)] = nclosure->_env->_obj;
  // A C++ exception never crosses the interpreter: whatever the native (or anything it ran)
  // throws becomes a script error here, with the frames, trap list, depth counters and
  // stack top put back as they were when the native's frame was pushed.
  int64_t frames = _callsstacksize, ntraps = _netraps, nmeta = _nmetamethodscall, nnative = _nnativecalls;
  int64_t top = _top;
  int64_t ret = 0;
  const char *what = nullptr;
  bool threw = false;
  _nnativecalls++;
  try
  {
    ret = nclosure->_function(this);
  }
  catch (const std::exception &e)
  {
    threw = true;
    what = e.what();
    RaiseError("native function raised an exception: %s", what ? what : "");
  }
  catch (...)
  {
    threw = true;
    RaiseError("native function raised an exception");
  }
  // The native depth counter is restored on both the normal and the exceptional path.
  _nnativecalls = nnative;
  if (threw)
  {
    PVObjectPtr err = _lasterror;
    // Frames that nested calls left behind are popped first, then the native's own; _lasterror is
    // saved around the pops so the reported error is the exception's.
    while (_callsstacksize > frames)
      PopFrame();
    _netraps = ntraps;
    _nmetamethodscall = nmeta;
    // Raising the top back to its value at the push lets the final PopFrame null every slot the
    // native may have used.
    if (_top < top)
      _top = top;
    PopFrame();
    _lasterror = err;
    return false;
  }
  suspend = false;
  tailcall = false;
  // On suspension the value at the stack top is the result handed to the host.
  if (ret == PV_SUSPEND_FLAG)
  {
    suspend = true;
    retval = _stack[uint64_t(_top - 1)];
    PopFrame();
    return true;
  }
  if (ret == PV_TAILCALL_FLAG)
  {
    // The frame is handed over only when a tail call replaced it. Under a host call none can
    // be prepared (the host would never run it), and a native may answer the marker after a
    // refused or missing request: the native's frame is then dropped with an error.
    if (ci->_closure._type == OT_NATIVECLOSURE && ci->_closure._unVal.pNativeClosure == nclosure)
    {
      if (hostcall || ci->_root)
        RaiseError("root calls cannot invoke tailcalls");
      else
        RaiseError("only closure can be tail called");
      PVObjectPtr err = _lasterror;
      PopFrame();
      _lasterror = err;
      return false;
    }
    tailcall = true;
    return true;
  }
  // The error is kept across PopFrame so the one reported is the one the native raised.
  if (ret < 0)
  {
    PVObjectPtr err = _lasterror;
    PopFrame();
    _lasterror = err;
    return false;
  }
  if (ret == 0)
    retval.Null();
  else
    retval = _stack[uint64_t(_top - 1)];
  PopFrame();
  return true;
}

// Moves nparams arguments from parampos down to the frame base and enters the closure in place of
// the native's frame, returning to the native's target; a root frame refuses.
bool PVVM::TailCallFromNative(const PVObject &closure, int64_t parampos, int64_t nparams)
{
  PVObjectPtr hold(closure);
  if (ci->_root)
  {
    RaiseError("root calls cannot invoke tailcalls");
    return false;
  }
  int64_t oldtop = _top;
  for (int64_t i = 0; i < nparams; i++)
    _stack[uint64_t(_stackbase + i)] = _stack[uint64_t(_stackbase + parampos + i)];
  bool ok = EnterClosure(hold, ci->_target, nparams, _stackbase, true);
  // Entering may lower the top; raising it back keeps the old slots within the range that the
  // later PopFrame nulls.
  if (_top < oldtop)
    _top = oldtop;
  return ok;
}

// Returns the marker a native answers to suspend the VM. Allowed only when _nnativecalls is
// exactly 2, which is one Execute run (its depth guard) plus the native call it made; deeper
// nesting is refused.
int64_t PVVM::Suspend()
{
  if (_suspended)
  {
    RaiseError("cannot suspend an already suspended vm");
    return -1;
  }
  if (_nnativecalls != 2)
  {
    RaiseError("cannot suspend through native calls/metamethods");
    return -1;
  }
  return PV_SUSPEND_FLAG;
}

// Host-level call by type: script closures run a new Execute, natives run as a root call, and
// classes make an instance and run its constructor with the instance as `this`. The result is then
// the instance, and the constructor's own result is dropped.
bool PVVM::Call(const PVObject &closure, int64_t nparams, int64_t stackbase, PVObjectPtr &outres, bool raiseerror)
{
  switch (closure._type)
  {
    case OT_CLOSURE: return Execute(closure, nparams, stackbase, outres, raiseerror);
    case OT_NATIVECLOSURE:
    {
      bool suspend, tailcall;
      PVObjectPtr hold(closure);
      return CallNative(hold._unVal.pNativeClosure, nparams, stackbase, outres, -1, suspend, tailcall, true);
    }
    case OT_CLASS:
    {
      PVObjectPtr cls(closure), inst, ctor;
      NewInstance(cls, inst, ctor);
      outres = inst;
      if (ctor._type != OT_CLOSURE && ctor._type != OT_NATIVECLOSURE)
        return true;
      _stack[uint64_t(stackbase)] = inst;
      PVObjectPtr discard;
      return Call(ctor, nparams, stackbase, discard, raiseerror);
    }
    // Any other type is not callable and raises an error.
    default: RaiseError("attempt to call '%s'", GetTypeName(closure)); return false;
  }
}

// Calls with the last nparams stack values as arguments and with raiseerror off, counts the call
// in _nmetamethodscall, which blocks stack growth meanwhile, and pops the arguments afterwards on
// success or failure.
bool PVVM::CallMetaMethod(PVObjectPtr &closure, int64_t nparams, PVObjectPtr &outres)
{
  PVObjectPtr hold(closure);
  _nmetamethodscall++;
  bool ok = Call(hold, nparams, _top - nparams, outres, false);
  _nmetamethodscall--;
  Pop(nparams);
  return ok;
}

// Closures and outer cells ---------------------------------------------------------------

bool PVVM::MakeClosure(PVObjectPtr &target, PVFunctionProto *func)
{
  // The closure keeps a weak reference to the current root table, which op_loadroot uses while
  // that table lives.
  PVWeakRef *root = nullptr;
  if (_roottable._type == OT_TABLE)
    root = _roottable._unVal.pTable->GetWeakRef(_ss->_alloc_ctx, OT_TABLE, 0);
  PVClosure *nc = PVClosure::Create(_ss, func, root);
  PVObjectPtr hold(nc);
  for (int64_t i = 0; i < func->_noutervalues; i++)
  {
    PVOuterVar &v = func->_outervalues[i];
    // A local outer captures a slot of the running frame as a shared cell; any other kind copies
    // the enclosing closure's cell at the given index, so nested closures share one cell.
    if (v._type == otLOCAL)
      CaptureOuter(nc->_outervalues[i], _stackbase + v._src._unVal.nInteger);
    else
      nc->_outervalues[i] = ci->_closure._unVal.pClosure->_outervalues[v._src._unVal.nInteger];
  }
  // Default values are read from the running frame's slots that the prototype lists, at the moment
  // the closure is made.
  for (int64_t i = 0; i < func->_ndefaultparams; i++)
    nc->_defaultparams[i] = _stack[uint64_t(_stackbase + func->_defaultparams[i])];
  target = hold;
  return true;
}

// The open cell list is ordered by slot from highest to lowest: the walk stops at the first lower
// slot, reuses a cell already open for this slot so every closure sees one value, and otherwise
// links a new cell at that point.
void PVVM::CaptureOuter(PVObjectPtr &entry, int64_t slot)
{
  PVOuter **pp = &_openouters;
  PVOuter *p;
  while ((p = *pp) != nullptr && p->_idx >= slot)
  {
    if (p->_idx == slot)
    {
      entry = PVObjectPtr(p);
      return;
    }
    pp = &p->_next;
  }
  PVOuter *o = PVOuter::Create(_ss, &_stack[uint64_t(slot)]);
  o->_idx = slot;
  pv_add_ref(o); // the open list's reference
  o->_next = *pp;
  *pp = o;
  entry = PVObjectPtr(o);
}

// Closes every open cell whose slot is at or above lowest: the value is copied into the cell and
// its pointer moved there, so it outlives the stack slot. The descending order lets the loop stop
// at the first lower slot; the list's reference is dropped.
void PVVM::CloseOuters(int64_t lowest)
{
  PVOuter *p;
  while ((p = _openouters) != nullptr && p->_idx >= lowest)
  {
    p->_value = *p->_valptr;
    p->_valptr = &p->_value;
    _openouters = p->_next;
    p->_next = nullptr;
    pv_drop_ref(p);
  }
}

// Open cells point into the stack array; after the array moves, each pointer is rebuilt from its
// slot index.
void PVVM::RelocateOuters()
{
  for (PVOuter *p = _openouters; p; p = p->_next)
    p->_valptr = &_stack[uint64_t(p->_idx)];
}

// One step of a foreach over o1: o2 receives the key, o3 the value and o4 the position. jump tells
// Execute where to go: exitpos when the walk ended, 1 to pass over the next instruction (the
// generator check), 0 to run it.
bool PVVM::ForeachStep(const PVObject &o1, PVObjectPtr &o2, PVObjectPtr &o3, PVObjectPtr &o4, int64_t exitpos, int &jump)
{
  int64_t nrefidx;
  PVObjectPtr pos = o4;
  switch (o1._type)
  {
    // Next returns the following position, or -1 once the container is done.
    case OT_TABLE: nrefidx = o1._unVal.pTable->Next(false, pos, o2, o3); break;
    case OT_ARRAY: nrefidx = o1._unVal.pArray->Next(pos, o2, o3); break;
    case OT_STRING: nrefidx = o1._unVal.pString->Next(pos, o2, o3); break;
    case OT_CLASS: nrefidx = o1._unVal.pClass->Next(pos, o2, o3); break;
    case OT_GENERATOR:
    {
      PVGenerator *g = pv_as_generator(o1);
      if (g->_state == PVGenerator::eDead)
      {
        jump = int(exitpos);
        return true;
      }
      if (g->_state == PVGenerator::eRunning)
      {
        RaiseError("cannot iterate %s", GetTypeName(o1));
        return false;
      }
      // The key counts the values; the generator's next value lands in the value slot, and
      // the instruction after this step checks whether it ended instead.
      int64_t idx = pos._type == OT_INTEGER ? pos._unVal.nInteger + 1 : 0;
      o2.setInt(idx);
      o4.setInt(idx);
      int64_t dest = &o3 - _stack._vals;
      PVObjectPtr hold(o1);
      if (!g->Resume(this, dest))
        return false;
      jump = 0;
      return true;
    }
    case OT_INSTANCE:
    case OT_USERDATA:
    {
      PVObjectPtr closure;
      // _nexti is called with the object and the last index; its result is both the new position
      // and the key, null ends the loop, and the value is read by a normal get of that key.
      if (GetMetaMethodOf(o1, MT_NEXTI, closure))
      {
        PVObjectPtr self(o1), itr;
        Push(self);
        Push(pos);
        if (!CallMetaMethod(closure, 2, itr))
          return false;
        o4 = itr;
        o2 = itr;
        if (itr._type == OT_NULL)
        {
          jump = int(exitpos);
          return true;
        }
        // An index that cannot be read back raises an error.
        if (!Get(self, itr, o3, 0, 1))
        {
          RaiseError("_nexti returned an invalid idx");
          return false;
        }
        jump = 1;
        return true;
      }
      // Without _nexti an instance walks its class's members with its own values; a
      // userdata (or an instance that lost its class) has nothing to walk.
      PVInstance *inst = o1._type == OT_INSTANCE ? o1._unVal.pInstance : nullptr;
      if (!inst || !inst->_class || !inst->_delegate)
      {
        RaiseError("cannot iterate %s", GetTypeName(o1));
        return false;
      }
      PVObjectPtr member;
      // The keys come from the instance's delegate table, and each value is read from the
      // instance, null when that fails.
      nrefidx = inst->_delegate->Next(false, pos, o2, member);
      if (nrefidx != -1 && !inst->Get(o2, o3))
        o3.Null();
      break;
    }
    default: RaiseError("cannot iterate %s", GetTypeName(o1)); return false;
  }
  if (nrefidx == -1)
  {
    jump = int(exitpos);
    return true;
  }
  // The position is stored for the next step.
  o4.setInt(nrefidx);
  jump = 1;
  return true;
}

// The loop ---------------------------------------------------------------------------------

#define STK(a) (sb[(a)])
#define TARGET STK(IA)

// Runs script code from a closure call, a generator resume or a resumed VM until the frame marked
// root returns or an error escapes it. traps counts the exception traps pushed during this run,
// which decides whether an escaping error goes to the error handler.
bool PVVM::Execute(const PVObject &closure, int64_t nargs, int64_t stackbase, PVObjectPtr &outres, bool raiseerror,
  ExecutionType et)
{
  if (_nnativecalls >= PV_MAX_NATIVE_CALLS)
  {
    RaiseError("Native stack overflow");
    return false;
  }
  DepthGuard depth(_nnativecalls);
  int64_t traps = 0;
  // The running frame's instruction pointer, slot 0 and literals live in locals; SAVE()
  // writes the pointer back before anything that can look at or change the frames, and
  // RELOAD() picks all three up again afterwards.
  PVInstruction *ip = nullptr;
  PVObjectPtr *sb = nullptr;
  PVObjectPtr *lits = nullptr;
  // The running instruction is the one before ip: its fields are read from the code itself
  // (ip only moves on at a dispatch, a jump, a call or a return).
#define IW (ip[-1]._arg1)
#define IOP (ip[-1].op)
#define IA (ip[-1]._arg0)
#define IB (ip[-1]._arg2)
#define IC (ip[-1]._arg3)
  switch (et)
  {
    case ET_CALL:
    {
      // The frame entered here is marked root, so its return ends this run.
      if (PushPlainScriptFrame(closure, stackbase, nargs, int32_t(_top - nargs)))
      {
        ci->_root = true;
        break;
      }
      temp_reg = closure;
      PVObjectPtr clo(closure);
      int64_t frames_before = _callsstacksize;
      // If entry fails after the frame was pushed, that frame is made root and the error unwinds
      // through the trap path; with no frame left at all the error handler is called directly.
      if (!EnterClosure(clo, _top - nargs, nargs, stackbase, false))
      {
        if (_callsstacksize > frames_before)
        {
          ci->_root = true;
          goto exception_trap;
        }
        if (!ci)
          CallErrorHandler(_lasterror);
        return false;
      }
      // A successful entry that left no new frame was a generator function, and its generator is
      // the result.
      if (_callsstacksize == frames_before)
      {
        // A generator function: the call made the generator and ran nothing.
        outres = temp_reg;
        temp_reg.Null();
        return true;
      }
      ci->_root = true;
      break;
    }
    case ET_RESUME_GENERATOR:
    {
      // The generator is `closure`; the result slot is the stack top the caller pushed.
      PVObjectPtr gen(closure);
      int64_t frames_before = _callsstacksize;
      // The result slot is the top value the caller pushed; the resumed frame brings its traps
      // back, and they join this run's count.
      if (!pv_as_generator(gen)->Resume(this, _top - 1))
      {
        if (_callsstacksize > frames_before)
        {
          ci->_root = true;
          goto exception_trap;
        }
        return false;
      }
      ci->_root = true;
      traps = ci->_etraps;
      break;
    }
    case ET_RESUME_VM:
    case ET_RESUME_THROW_VM:
      // Resuming a suspended VM restores the trap count and root flag saved at suspension; the
      // throw variant unwinds at once with the error already in _lasterror.
      traps = _suspended_traps;
      if (ci)
        ci->_root = _suspended_root;
      _suspended = false;
      if (et == ET_RESUME_THROW_VM)
        goto exception_trap;
      break;
  }

exec_loop:
{
  // Indexed by opcode byte: a label's position is the opcode it serves, so the order must follow
  // the opcode numbering. 75 named entries and 181 op_nop entries cover all 256 values.
  static const void *const dispatch[256] = {
#define L(x) &&x
    L(op_line), L(op_load), L(op_loadint), L(op_loadfloat), L(op_dload), L(op_tailcall), L(op_call),
    L(op_prepcall), L(op_prepcallk), L(op_getk), L(op_move), L(op_newslot), L(op_delete), L(op_set),
    L(op_get), L(op_eq), L(op_ne), L(op_add), L(op_sub), L(op_mul), L(op_div), L(op_mod), L(op_bitw),
    L(op_return), L(op_loadnulls), L(op_loadroot), L(op_loadbool), L(op_dmove), L(op_jmp), L(op_jcmp),
    L(op_jz), L(op_setouter), L(op_getouter), L(op_newobj), L(op_appendarray), L(op_compound_arith),
    L(op_inc), L(op_incl), L(op_pinc), L(op_pincl), L(op_cmp), L(op_exists), L(op_instanceof), L(op_and),
    L(op_or), L(op_neg), L(op_not), L(op_bwnot), L(op_closure), L(op_yield), L(op_resume), L(op_foreach),
    L(op_postforeach), L(op_clone), L(op_typeof), L(op_pushtrap), L(op_poptrap), L(op_throw),
    L(op_newslota), L(op_getbase), L(op_close), L(op_nullcoalesce), L(op_nullcall), L(op_loadcallee),
    L(op_incl_loop), L(op_jmp_loop), L(op_pincl_loop), L(op_loadint_add), L(op_loadint_sub),
    L(op_loadint_mul), L(op_loadint_bitw), L(op_incl_loopk), L(op_jmp_loopk), L(op_pincl_loopk),
    L(op_loadint_jcmp),
#define L2 L(op_nop), L(op_nop)
#define L8 L2, L2, L2, L2
#define L64 L8, L8, L8, L8, L8, L8, L8, L8
    L(op_nop), L2, L2, L8, L8, L8, L8, L8, L8, L64, L64
#undef L64
#undef L8
#undef L2
#undef L
  };

#define SAVE() (ci->_ip = ip)
// sb is recomputed from _stackbase because slow paths may move the stack array or change frames.
#define RELOAD() (ip = ci->_ip, sb = _stack._vals + _stackbase, lits = ci->_literals)
// ip moves on before the dispatch, so the running instruction is always ip[-1].
#define NEXT()                 \
  do                           \
  {                            \
    ip++;                      \
    goto *dispatch[IOP];       \
  } while (0)
#define SLOWNEXT() \
  do               \
  {                \
    RELOAD();      \
    NEXT();        \
  } while (0)
  // Failure after SAVE() (and possibly after frames changed).
#define FAIL() goto exception_trap
  // Failure of an instruction that has not saved its position yet.
#define FAIL_FAST()         \
  do                        \
  {                         \
    SAVE();                 \
    goto exception_trap;    \
  } while (0)
#define FEATURES() (ci->_closure._unVal.pClosure->_function->lang_features)

  RELOAD();
  NEXT();

  // Instructions whose slow path holds values with destructors leave their scope through
  // these plain jumps, so the destructors run before the next dispatch.
reload_next:
  RELOAD();
next_insn:
  NEXT();

op_nop:
  NEXT();
op_line:
  if (_debughook)
  {
    SAVE();
    CallDebugHook('l', IW);
    SLOWNEXT();
  }
  NEXT();
op_load:
  TARGET = lits[IW];
  NEXT();
op_loadint:
  TARGET.setInt(int64_t(IW));
  NEXT();
op_loadfloat:
{
  // The 32-bit operand holds the float's bit pattern.
  TARGET.setFloat(std::bit_cast<float>(uint32_t(IW)));
  NEXT();
}
op_dload:
  TARGET = lits[IW];
  STK(IB) = lits[IC];
  NEXT();
op_tailcall:
{
  PVObject t = STK(IW);
  // Only non-generator script closures are tail called: the frame's open cells are closed, the
  // arguments moved to slot 0 onward, and EnterClosure reuses the frame with its return target.
  // Anything else runs as an ordinary call.
  if (t._type == OT_CLOSURE && !t._unVal.pClosure->_function->_bgenerator)
  {
    SAVE();
    PVObjectPtr clo(t);
    int64_t last_top = _top;
    if (_openouters)
      CloseOuters(_stackbase);
    for (int64_t i = 0; i < IC; i++)
      STK(i) = STK(IB + i);
    if (!EnterClosure(clo, ci->_target, IC, _stackbase, true))
      FAIL();
    if (_top < last_top)
      _top = last_top;
    goto reload_next;
  }
  goto op_call;
}
op_call:
op_nullcall:
{
  PVObject clo = STK(IW);
  // Operand A 0xFF means the result is discarded (target -1).
  int32_t target = IA == 0xFF ? -1 : int32_t(IA);
  SAVE();
  switch (clo._type)
  {
    case OT_CLOSURE:
    {
      // Common case inline: exact argument count, no environment, no hook, room for the
      // frame and its slots. Everything else goes through EnterClosure.
      if (PushPlainScriptFrame(clo, _stackbase + IB, IC, target))
      {
        PVFunctionProto *f = clo._unVal.pClosure->_function;
        ip = f->_instructions;
        sb = _stack._vals + _stackbase;
        lits = f->_literals;
        NEXT();
      }
      int64_t frames_before = _callsstacksize;
      if (!EnterClosure(clo, target, IC, _stackbase + IB, false))
        FAIL();
      if (_callsstacksize == frames_before)
      {
        // A generator function: the new generator is the call's result.
        RELOAD();
        if (target != -1)
          STK(target) = temp_reg;
        temp_reg.Null();
        goto next_insn;
      }
      SLOWNEXT();
    }
    case OT_NATIVECLOSURE:
    {
      bool suspend, tailcall;
      PVObjectPtr hold(clo);
      if (!CallNative(hold._unVal.pNativeClosure, IC, _stackbase + IB, temp_reg, target, suspend,
            tailcall))
        FAIL();
      // Suspension leaves the loop with the native's value as the result; target, root flag and
      // traps are kept for the later ET_RESUME_VM.
      if (suspend)
      {
        _suspended = true;
        _suspended_target = target;
        _suspended_root = ci->_root;
        _suspended_traps = traps;
        outres = temp_reg;
        temp_reg.Null();
        return true;
      }
      // After a tail call the current frame is the callee's, so execution goes on in it.
      if (tailcall)
        goto reload_next;
      RELOAD();
      if (target != -1)
        STK(target) = temp_reg;
      temp_reg.Null();
      goto next_insn;
    }
    case OT_CLASS:
    {
      // The instance goes to the target before the constructor runs; the constructor gets it as
      // `this`, and its own result is discarded (target -1).
      PVObjectPtr inst, ctor;
      NewInstance(clo, inst, ctor);
      if (target != -1)
        STK(target) = inst;
      if (ctor._type == OT_CLOSURE)
      {
        STK(IB) = inst;
        if (!EnterClosure(ctor, -1, IC, _stackbase + IB, false))
          FAIL();
        // A generator constructor leaves only its generator in temp_reg, which is dropped.
        if (ctor._unVal.pClosure->_function->_bgenerator)
          temp_reg.Null();
        goto reload_next;
      }
      if (ctor._type == OT_NATIVECLOSURE)
      {
        bool suspend, tailcall;
        STK(IB) = inst;
        PVObjectPtr discard;
        if (!CallNative(ctor._unVal.pNativeClosure, IC, _stackbase + IB, discard, -1, suspend, tailcall))
          FAIL();
      }
      goto reload_next;
    }
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
    {
      PVObjectPtr mm;
      // Objects with a _call metamethod are called through it, with the callee first and then the
      // arguments.
      if (GetMetaMethodOf(clo, MT_CALL, mm))
      {
        PVObjectPtr callee(clo), res;
        // The callee and every argument are pushed again: more than the free slots a frame
        // guarantees when the call has many arguments.
        if (int64_t(_stack.size()) < _top + IC + 1 + PV_MIN_STACK_OVERHEAD)
        {
          if (_nmetamethodscall)
          {
            RaiseError("stack overflow, cannot resize stack while in a metamethod");
            FAIL();
          }
          if (!GrowStack(_top + IC + 1 + 60))
            FAIL();
        }
        Push(callee);
        for (int64_t i = 0; i < IC; i++)
          Push(_stack[uint64_t(_stackbase + IB + i)]);
        if (!CallMetaMethod(mm, IC + 1, res))
          FAIL();
        RELOAD();
        if (target != -1)
          STK(target) = res;
        goto next_insn;
      }
      break;
    }
    default: break;
  }
  // OP_NULLCALL on null gives null instead of an error; every other value that is not callable
  // raises.
  if (IOP == OP_NULLCALL && clo._type == OT_NULL)
  {
    if (target != -1)
      STK(target).Null();
    NEXT();
  }
  RaiseError("attempt to call '%s'", GetTypeName(clo));
  FAIL();
}
op_prepcall:
op_prepcallk:
{
  // Fetches a method and sets up `this`: the target receives the function and slot IC the object.
  // The fast paths need the target slot to differ from the object and key slots, since the target
  // is written while they are still read.
  const PVObjectPtr &key = IOP == OP_PREPCALLK ? lits[IW] : STK(IW);
  const PVObjectPtr &o = STK(IB);
  if (o._type == OT_TABLE && key._type == OT_STRING && IA != IB && IA != IW)
  {
    PVTable::_HashNode *n = o._unVal.pTable->_GetStr(key._unVal.pString);
    if (n && n->val._type != OT_WEAKREF)
    {
      TARGET = n->val;
      // A function taken from an immutable table keeps the immutable flag.
      if (o._flags & PVOBJ_FLAG_IMMUTABLE)
        TARGET._flags |= PVOBJ_FLAG_IMMUTABLE;
      STK(IC) = o;
      NEXT();
    }
  }
  else if (o._type == OT_INSTANCE && key._type == OT_STRING && IA != IB && IA != IW &&
           !(o._flags & PVOBJ_FLAG_IMMUTABLE))
  {
    // A method (or field) of the instance's class: one member lookup and an index.
    const PVObjectPtr *m = InstanceMember(o._unVal.pInstance, key);
    if (m)
    {
      TARGET = *m;
      STK(IC) = o;
      NEXT();
    }
  }
  // The slow path works on held copies because Get can run code that changes the stack.
  SAVE();
  PVObjectPtr k(key), obj(o), res;
  if (!Get(obj, k, res, 0, IB))
    FAIL();
  RELOAD();
  STK(IC) = obj;
  TARGET = res;
  goto next_insn;
}
op_getk:
op_get:
{
  // GETK reads the key from the literals and the object from slot IB; GET reads the object from
  // slot IW and the key from IB.
  uint8_t flags = IC;
  const PVObject &key = IOP == OP_GETK ? static_cast<const PVObject &>(lits[IW]) : STK(IB);
  int64_t objslot = IOP == OP_GETK ? IB : IW;
  PVObjectPtr &obj = STK(objslot);
  if (obj._type == OT_TABLE && !(obj._flags & PVOBJ_FLAG_IMMUTABLE))
  {
    // A null key is never looked up on the fast path.
    PVTable::_HashNode *n = key._type == OT_NULL ? nullptr : obj._unVal.pTable->_Get(key);
    if (n && n->val._type != OT_WEAKREF)
    {
      TARGET = n->val;
      NEXT();
    }
  }
  else if (obj._type == OT_INSTANCE && key._type == OT_STRING && !(obj._flags & PVOBJ_FLAG_IMMUTABLE))
  {
    const PVObjectPtr *m = InstanceMember(obj._unVal.pInstance, key);
    if (m)
    {
      TARGET = *m;
      NEXT();
    }
  }
  else if (obj._type == OT_ARRAY && key._type == OT_INTEGER && !(obj._flags & PVOBJ_FLAG_IMMUTABLE))
  {
    PVArray *a = obj._unVal.pArray;
    uint64_t idx = uint64_t(key._unVal.nInteger);
    // The cast turns a negative index into a huge one, so a single bound check rejects it.
    if (idx < a->Size() && a->_values[idx]._type != OT_WEAKREF)
    {
      TARGET = a->_values[idx];
      NEXT();
    }
  }
  SAVE();
  PVObjectPtr o(obj), k(key), res;
  // The default delegate is consulted only when the instruction allows it, NO_ERROR suppresses
  // errors, and with KEEP_VAL a failed lookup leaves the target as it was instead of null.
  uint64_t gf = (flags & OP_GET_FLAG_ALLOW_DEF_DELEGATE) ? 0 : GET_FLAG_NO_DEF_DELEGATE;
  if (flags & OP_GET_FLAG_NO_ERROR)
    gf |= GET_FLAG_DO_NOT_RAISE_ERROR;
  bool ok = Get(o, k, res, gf, (flags & OP_GET_FLAG_NO_ERROR) ? 1 : objslot);
  if (!ok && !(flags & OP_GET_FLAG_NO_ERROR))
    FAIL();
  RELOAD();
  if (ok)
    TARGET = res;
  else if (!(flags & OP_GET_FLAG_KEEP_VAL))
    TARGET.Null();
  goto next_insn;
}
op_move:
  TARGET = STK(IW);
  NEXT();
op_newslot:
{
  SAVE();
  PVObjectPtr o(STK(IW)), k(STK(IB)), v(STK(IC));
  if (!NewSlot(o, k, v, false))
    FAIL();
  RELOAD();
  // IA 0xFF means the value is not copied to a target.
  if (IA != 0xFF)
    TARGET = v;
  goto next_insn;
}
op_delete:
{
  SAVE();
  PVObjectPtr o(STK(IW)), k(STK(IB)), res;
  if (!DeleteSlot(o, k, res))
    FAIL();
  RELOAD();
  TARGET = res;
  goto next_insn;
}
op_set:
{
  PVObjectPtr &o = STK(IW);
  const PVObjectPtr &k = STK(IB);
  const PVObjectPtr &v = STK(IC);
  // The fast path only overwrites an existing key of a mutable table; new keys, other types and
  // metamethods go through Set.
  if (o._type == OT_TABLE && !(o._flags & PVOBJ_FLAG_IMMUTABLE) && k._type != OT_NULL)
  {
    PVTable::_HashNode *n = o._unVal.pTable->_Get(k);
    if (n)
    {
      n->val = v;
      if (IA != 0xFF)
        TARGET = v;
      NEXT();
    }
  }
  SAVE();
  PVObjectPtr oo(o), kk(k), vv(v);
  if (!Set(oo, kk, vv, IW))
    FAIL();
  RELOAD();
  if (IA != 0xFF)
    TARGET = vv;
  goto next_insn;
}
op_eq:
op_ne:
{
  // IC nonzero takes the right operand from the literals. Same-type values compare raw bits, so
  // reference types compare by identity and floats numerically (NaN unequal to itself, 0.0 equal
  // to -0.0); mixed types go to IsEqual.
  const PVObject &l = STK(IB);
  const PVObject &r = IC ? static_cast<const PVObject &>(lits[IW]) : STK(IW);
  bool eq;
  if (l._type == r._type)
    eq = l._type == OT_FLOAT ? l._unVal.fFloat == r._unVal.fFloat : l._unVal.raw == r._unVal.raw;
  else
    IsEqual(l, r, eq);
  TARGET.setBool(IOP == OP_EQ ? eq : !eq);
  NEXT();
}

// The general path of a binary operator on l and r: CALL works on the held copies a and b and
// leaves the result in res (false when it raised an error).
#define BINARY_SLOW(CALL)                  \
  {                                        \
    SAVE();                                \
    PVObjectPtr a(l), b(r), res;           \
    if (!(CALL))                           \
      FAIL();                              \
    RELOAD();                              \
    TARGET = res;                          \
    goto next_insn;                        \
  }
#define ARITH_SLOW(OPCHAR) BINARY_SLOW(Arith(OPCHAR, res, a, b))
// Integer pairs wrap through unsigned arithmetic, e.g. INT64_MAX + 1 gives INT64_MIN; operands
// that both carry the numeric bit are computed in float; anything else takes Arith.
#define ARITH_INLINE(OPCHAR, IOP, FOP)                                           \
  {                                                                              \
    const PVObject &l = STK(IB);                                          \
    const PVObject &r = STK(IW);                                          \
    if ((l._type | r._type) == OT_INTEGER)                                       \
    {                                                                            \
      uint64_t a = uint64_t(l._unVal.nInteger), b = uint64_t(r._unVal.nInteger); \
      TARGET.setInt(int64_t(a IOP b));                                           \
      NEXT();                                                                    \
    }                                                                            \
    if ((l._type & r._type & PVOBJECT_NUMERIC))                                  \
    {                                                                            \
      TARGET.setFloat(as_float(l) FOP as_float(r));                              \
      NEXT();                                                                    \
    }                                                                            \
    ARITH_SLOW(OPCHAR)                                                           \
  }

op_add:
{
  const PVObject &l = STK(IB);
  const PVObject &r = STK(IW);
  if ((l._type | r._type) == OT_INTEGER)
  {
    TARGET.setInt(int64_t(uint64_t(l._unVal.nInteger) + uint64_t(r._unVal.nInteger)));
    NEXT();
  }
  if ((l._type & r._type & PVOBJECT_NUMERIC))
  {
    TARGET.setFloat(as_float(l) + as_float(r));
    NEXT();
  }
  // With LF_NO_PLUS_CONCAT, a string operand of '+' is an error rather than a concatenation.
  if ((l._type == OT_STRING || r._type == OT_STRING) && (FEATURES() & LF_NO_PLUS_CONCAT))
  {
    RaiseError("'+' cannot be applied to string");
    FAIL_FAST();
  }
  ARITH_SLOW('+')
}
op_sub:
  ARITH_INLINE('-', -, -)
op_mul:
  ARITH_INLINE('*', *, *)
op_div:
{
  const PVObject &l = STK(IB);
  const PVObject &r = STK(IW);
  if ((l._type | r._type) == OT_INTEGER)
  {
    int64_t b = r._unVal.nInteger, a = l._unVal.nInteger;
    // Integer division truncates toward zero, e.g. -7 / 2 gives -3; a zero divisor, and INT64_MIN
    // / -1 whose result does not fit, raise errors.
    if (b == 0)
    {
      RaiseError("division by zero");
      FAIL_FAST();
    }
    if (a == INT64_MIN && b == -1)
    {
      RaiseError("integer overflow");
      FAIL_FAST();
    }
    TARGET.setInt(a / b);
    NEXT();
  }
  if ((l._type & r._type & PVOBJECT_NUMERIC))
  {
    float b = as_float(r);
    // True for zero of either sign and for NaN.
    if (!(b < 0) && !(b > 0))
    {
      RaiseError("division by zero");
      FAIL_FAST();
    }
    TARGET.setFloat(as_float(l) / b);
    NEXT();
  }
  ARITH_SLOW('/')
}
op_mod:
{
  const PVObject &l = STK(IB);
  const PVObject &r = STK(IW);
  // Modulo always takes the general path.
  ARITH_SLOW('%')
}
op_bitw:
{
  const PVObject &l = STK(IB);
  const PVObject &r = STK(IW);
  if ((l._type | r._type) == OT_INTEGER)
  {
    // Integer pairs inline; every other case (and an unknown kind) takes the general path.
    uint64_t a = uint64_t(l._unVal.nInteger), b = uint64_t(r._unVal.nInteger);
    switch (IC)
    {
      case BW_AND: TARGET.setInt(int64_t(a & b)); NEXT();
      case BW_OR: TARGET.setInt(int64_t(a | b)); NEXT();
      case BW_XOR: TARGET.setInt(int64_t(a ^ b)); NEXT();
      // Shift counts use their low six bits, e.g. 1 << 65 gives 2; >> keeps the sign and >>>
      // shifts in zeros.
      case BW_SHIFTL: TARGET.setInt(int64_t(a << (b & 63))); NEXT();
      case BW_SHIFTR: TARGET.setInt(l._unVal.nInteger >> (b & 63)); NEXT();
      case BW_USHIFTR: TARGET.setInt(int64_t(a >> (b & 63))); NEXT();
      default: break;
    }
  }
  BINARY_SLOW(BitwiseOp(IC, res, a, b))
}
op_return:
  // The inline return needs a script caller, no debug hook, no open cells and no generator; every
  // other return goes through ReturnFromFrame.
  if (!_debughook && !ci->_root && !_openouters && !ci->_generator)
  {
    // Return to a script caller inline.
    CallInfo *c = ci;
    int64_t oldtop = _top;
    if (c->_target != -1)
    {
      // The caller's target is relative to the caller's base, _prevstkbase below sb: with the
      // callee at 15, the caller at 10 and target 3, sb[3 - 5] is slot 13.
      PVObjectPtr &dest = sb[c->_target - c->_prevstkbase];
      if (IA == 0xFF)
        dest.Null();
      else
        dest = STK(IW);
    }
    c->_closure.Null();
    _stackbase -= c->_prevstkbase;
    _top = _stackbase + c->_prevtop;
    _callsstacksize--;
    ci = c - 1;
    // The callee's slots above the caller's top: only counted values need a release (and a
    // null in their place); other values are left as they are.
    PVObjectPtr *stk = _stack._vals;
    for (int64_t i = _top; i <= oldtop; i++)
      if (pv_is_refcounted(stk[i]._type))
        stk[i].Null();
    SLOWNEXT();
  }
  SAVE();
  // A generator frame that returns ends its generator.
  if (ci->_generator)
    static_cast<PVGenerator *>(ci->_generator)->Kill();
  // A root frame's return ends this run with its value.
  if (ReturnFromFrame(IA, IW, temp_reg))
  {
    outres = temp_reg;
    temp_reg.Null();
    return true;
  }
  SLOWNEXT();
op_loadnulls:
  for (int32_t n = 0; n < IW; n++)
    STK(IA + n).Null();
  NEXT();
op_loadroot:
{
  PVClosure *c = ci->_closure._unVal.pClosure;
  // The closure's own root table while its weak reference is alive, else the VM's current root
  // table.
  if (c->_root && c->_root->_obj._type != OT_NULL)
    TARGET = c->_root->_obj;
  else
    TARGET = _roottable;
  NEXT();
}
op_loadbool:
  TARGET.setBool(IW != 0);
  NEXT();
op_dmove:
  TARGET = STK(IW);
  STK(IB) = STK(IC);
  NEXT();
op_jmp:
  // Offsets are relative to the next instruction.
  ip += IW;
  NEXT();
op_jcmp:
{
  const PVObject &l = STK(IB);
  // Compares slot IB with slot IA by kind IC and jumps by IW when false; integer or float pairs
  // compare inline.
  const PVObject &r = STK(IA);
  bool res;
  uint8_t kind = IC;
  if ((l._type | r._type) == OT_INTEGER)
  {
    int64_t a = l._unVal.nInteger, b = r._unVal.nInteger;
    switch (kind)
    {
      case CMP_G: res = a > b; break;
      case CMP_GE: res = a >= b; break;
      case CMP_L: res = a < b; break;
      case CMP_LE: res = a <= b; break;
      default: goto jcmp_slow;
    }
  }
  else if (l._type == OT_FLOAT && r._type == OT_FLOAT)
  {
    float a = l._unVal.fFloat, b = r._unVal.fFloat;
    switch (kind)
    {
      case CMP_G: res = a > b; break;
      case CMP_GE: res = a >= b; break;
      case CMP_L: res = a < b; break;
      case CMP_LE: res = a <= b; break;
      default: goto jcmp_slow;
    }
  }
  else
  {
  jcmp_slow:
    SAVE();
    PVObjectPtr a(l), b(r), out;
    if (!CompareOp(kind, a, b, out))
      FAIL();
    res = !IsFalse(out);
    RELOAD();
  }
  if (!res)
    ip += IW;
  NEXT();
}
op_jz:
{
  const PVObject &t = STK(IA);
  if (t._type == OT_BOOL)
  {
    if (!t._unVal.nInteger)
      ip += IW;
    NEXT();
  }
  // Non-bool conditions are errors under LF_STRICT_BOOL; otherwise IsFalse decides.
  if (FEATURES() & LF_STRICT_BOOL)
  {
    RaiseError("Expression type is %s, not bool as expected", GetTypeName(t));
    FAIL_FAST();
  }
  if (IsFalse(t))
    ip += IW;
  NEXT();
}
op_setouter:
{
  // Writes through the cell's pointer: a stack slot while the cell is open, the cell's own value
  // once closed.
  PVOuter *o = ci->_closure._unVal.pClosure->_outervalues[IW]._unVal.pOuter;
  *o->_valptr = STK(IB);
  if (IA != 0xFF)
    TARGET = STK(IB);
  NEXT();
}
op_getouter:
{
  PVOuter *o = ci->_closure._unVal.pClosure->_outervalues[IW]._unVal.pOuter;
  TARGET = *o->_valptr;
  NEXT();
}
op_newobj:
  switch (IC)
  {
    // IW is a size hint: table slots or array capacity (4 when zero).
    case NOT_TABLE: TARGET = PVTable::Create(_ss, IW); break;
    case NOT_ARRAY:
    {
      PVArray *a = PVArray::Create(_ss, 0);
      a->Reserve(IW ? IW : 4);
      TARGET = a;
      break;
    }
    case NOT_CLASS:
    {
      SAVE();
      PVObjectPtr res;
      if (!MakeClass(res, IW))
        FAIL();
      RELOAD();
      TARGET = res;
      goto next_insn;
    }
    default: break;
  }
  NEXT();
op_appendarray:
{
  PVObjectPtr val;
  switch (IB)
  {
    case AAT_STACK: val = STK(IW); break;
    case AAT_LITERAL: val = lits[IW]; break;
    case AAT_INT: val.setInt(IW); break;
    case AAT_FLOAT:
    {
      val.setFloat(std::bit_cast<float>(uint32_t(IW)));
      break;
    }
    case AAT_BOOL: val.setBool(IW != 0); break;
    default: val.setInt(0); break;
  }
  // Compiled code only appends to the array it has just made; code from elsewhere may not.
  if (STK(IA)._type != OT_ARRAY)
  {
    RaiseError("internal vm error, cannot append to a %s", GetTypeName(STK(IA)));
    FAIL_FAST();
  }
  STK(IA)._unVal.pArray->Append(val);
  goto next_insn;
}
op_compound_arith:
{
  int32_t w = IW;
  // IW packs two slots, the object in its high 16 bits and the value in the low 16: 0x00030005
  // gives object slot 3 and value slot 5.
  int64_t selfidx = uint32_t(w) >> 16, validx = w & 0xFFFF;
  {
    // An integer field of an instance changed by an integer: in place.
    const PVObject &so = STK(selfidx), &sk = STK(IB), &sv = STK(validx);
    if (so._type == OT_INSTANCE && !(so._flags & PVOBJ_FLAG_IMMUTABLE) && sk._type == OT_STRING &&
        sv._type == OT_INTEGER && (IC == '+' || IC == '-'))
    {
      PVObjectPtr *f = InstanceField(so._unVal.pInstance, sk);
      if (f && f->_type == OT_INTEGER)
      {
        // The in-place change wraps like other integer adds.
        uint64_t a = uint64_t(f->_unVal.nInteger), b = uint64_t(sv._unVal.nInteger);
        f->_unVal.nInteger = int64_t(IC == '+' ? a + b : a - b);
        TARGET = *f;
        NEXT();
      }
    }
  }
  SAVE();
  PVObjectPtr o(STK(selfidx)), k(STK(IB)), v(STK(validx)), res;
  if (!IncrementSlot(IC, res, o, k, v, false, selfidx))
    FAIL();
  RELOAD();
  TARGET = res;
  goto next_insn;
}
op_inc:
op_pinc:
{
  SAVE();
  PVObjectPtr o(STK(IW)), k(STK(IB)), res;
  bool noplus = (FEATURES() & LF_NO_PLUS_CONCAT) != 0;
  // IC is a signed 8-bit step, e.g. 0xFF is -1; OP_PINC asks for the value before the change.
  if (!IncrementSlot('+', res, o, k, PVObjectPtr(int64_t(int8_t(IC))), IOP == OP_PINC, IW, noplus))
    FAIL();
  RELOAD();
  TARGET = res;
  goto next_insn;
}
op_incl:
{
  PVObjectPtr &a = STK(IW);
  int64_t inc = int8_t(IC);
  if (a._type == OT_INTEGER)
  {
    // Integer locals change in place with wraparound; float locals add the step as a float.
    a._unVal.nInteger = int64_t(uint64_t(a._unVal.nInteger) + uint64_t(inc));
    NEXT();
  }
  if (a._type == OT_FLOAT)
  {
    a.setFloat(a._unVal.fFloat + float(inc));
    NEXT();
  }
  if (a._type == OT_STRING && (FEATURES() & LF_NO_PLUS_CONCAT))
  {
    RaiseError("'+' cannot be applied to string");
    FAIL_FAST();
  }
  SAVE();
  PVObjectPtr old(a), res;
  if (!Arith('+', res, old, PVObjectPtr(inc)))
    FAIL();
  RELOAD();
  STK(IW) = res;
  goto next_insn;
}
op_pincl:
{
  PVObjectPtr &a = STK(IW);
  int64_t inc = int8_t(IC);
  if (a._type == OT_INTEGER)
  {
    // The target gets the value from before the increment.
    int64_t old = a._unVal.nInteger;
    TARGET.setInt(old);
    STK(IW)._unVal.nInteger = int64_t(uint64_t(old) + uint64_t(inc));
    NEXT();
  }
  if (a._type == OT_STRING && (FEATURES() & LF_NO_PLUS_CONCAT))
  {
    RaiseError("'+' cannot be applied to string");
    FAIL_FAST();
  }
  SAVE();
  PVObjectPtr res, local(a);
  if (!PostIncrementLocal('+', res, local, PVObjectPtr(inc)))
    FAIL();
  RELOAD();
  STK(IW) = local;
  TARGET = res;
  goto next_insn;
}
  // Fused forms (see pvFusedOps.h). The loop head after the backward jump at ip is an
  // optional OP_LOADINT of the bound and an ordered OP_JCMP; with two integers to compare it
  // runs here, anything else runs from the head as the standard instructions.
#define LOOP_HEAD_FROM(JMP)                                            \
  {                                                                    \
    PVInstruction *h = (JMP) + 1 + (JMP)->_arg1;                       \
    if (h->op == OP_LOADINT)                                           \
    {                                                                  \
      STK(h->_arg0).setInt(int64_t(h->_arg1));                         \
      h++;                                                             \
    }                                                                  \
    const PVObject &l = STK(h->_arg2);                                 \
    const PVObject &r = STK(h->_arg0);                                 \
    ip = h;                                                            \
    if ((l._type | r._type) == OT_INTEGER)                             \
    {                                                                  \
      int64_t a = l._unVal.nInteger, b = r._unVal.nInteger;            \
      bool res;                                                        \
      switch (h->_arg3)                                                \
      {                                                                \
        case CMP_G: res = a > b; break;                                \
        case CMP_GE: res = a >= b; break;                              \
        case CMP_L: res = a < b; break;                                \
        default: res = a <= b; break;                                  \
      }                                                                \
      ip = h + 1;                                                      \
      if (!res)                                                        \
        ip += h->_arg1;                                                \
    }                                                                  \
    NEXT();                                                            \
  }
// Increment fused with the backward jump after it: ip already points at that jump, whose offset
// leads to the loop head. The head compares _arg2 with _arg0 as op_jcmp does, with CMP_LE as the
// default case. A non-integer local falls back to plain op_incl, and the jump then runs as its own
// instruction.
op_incl_loop:
{
  PVObjectPtr &a = STK(IW);
  if (a._type != OT_INTEGER)
    goto op_incl;
  a._unVal.nInteger = int64_t(uint64_t(a._unVal.nInteger) + uint64_t(int64_t(int8_t(IC))));
  LOOP_HEAD_FROM(ip)
}
op_pincl_loop:
{
  PVObjectPtr &a = STK(IW);
  if (a._type != OT_INTEGER)
    goto op_pincl;
  int64_t old = a._unVal.nInteger;
  TARGET.setInt(old);
  STK(IW)._unVal.nInteger = int64_t(uint64_t(old) + uint64_t(int64_t(int8_t(IC))));
  LOOP_HEAD_FROM(ip)
}
// Here the jump is the running instruction, ip - 1.
op_jmp_loop:
  LOOP_HEAD_FROM(ip - 1)
#undef LOOP_HEAD_FROM
  // The same with the head's integer bound loaded into the compare's right operand.
#define LOOP_HEAD_K_FROM(JMP)                                          \
  {                                                                    \
    PVInstruction *h = (JMP) + 1 + (JMP)->_arg1;                       \
    int64_t b = h->_arg1;                                              \
    STK(h->_arg0).setInt(b);                                           \
    const PVObject &l = STK(h[1]._arg2);                               \
    if (l._type == OT_INTEGER)                                         \
    {                                                                  \
      int64_t a = l._unVal.nInteger;                                   \
      bool res;                                                        \
      switch (h[1]._arg3)                                              \
      {                                                                \
        case CMP_G: res = a > b; break;                                \
        case CMP_GE: res = a >= b; break;                              \
        case CMP_L: res = a < b; break;                                \
        default: res = a <= b; break;                                  \
      }                                                                \
      ip = h + 2;                                                      \
      if (!res)                                                        \
        ip += h[1]._arg1;                                              \
      NEXT();                                                          \
    }                                                                  \
    ip = h + 1;                                                        \
    NEXT();                                                            \
  }
op_incl_loopk:
{
  // As op_incl_loop, but the head is a LOADINT of the bound followed by the compare; the bound is
  // stored before comparing, and a non-integer left operand leaves the compare to run as usual.
  PVObjectPtr &a = STK(IW);
  if (a._type != OT_INTEGER)
    goto op_incl;
  a._unVal.nInteger = int64_t(uint64_t(a._unVal.nInteger) + uint64_t(int64_t(int8_t(IC))));
  LOOP_HEAD_K_FROM(ip)
}
op_pincl_loopk:
{
  PVObjectPtr &a = STK(IW);
  if (a._type != OT_INTEGER)
    goto op_pincl;
  int64_t old = a._unVal.nInteger;
  TARGET.setInt(old);
  STK(IW)._unVal.nInteger = int64_t(uint64_t(old) + uint64_t(int64_t(int8_t(IC))));
  LOOP_HEAD_K_FROM(ip)
}
op_jmp_loopk:
  // Here the jump is the running instruction, ip - 1.
  LOOP_HEAD_K_FROM(ip - 1)
#undef LOOP_HEAD_K_FROM
  // LOADINT fused with the operator after it (see pvFusedOps.h): ip is at the operator,
  // whose left operand is STK(ip->_arg2) and whose target is the loaded slot.
#define LOADINT_ARITH(EXPR)                                  \
  {                                                          \
    const PVObject &l = STK(ip->_arg2);                      \
    if (l._type == OT_INTEGER)                               \
    {                                                        \
      uint64_t a = uint64_t(l._unVal.nInteger);              \
      uint64_t b = uint64_t(int64_t(IW));                    \
      TARGET.setInt(int64_t(EXPR));                          \
      ip++;                                                  \
      NEXT();                                                \
    }                                                        \
    TARGET.setInt(int64_t(IW));                              \
    NEXT();                                                  \
  }
op_loadint_add:
  // When the operator's left operand is an integer, both instructions run here and ip skips the
  // operator; otherwise only the load runs and the operator executes next as usual. IW is
  // sign-extended, so -1 stays -1.
  LOADINT_ARITH(a + b)
op_loadint_sub:
  LOADINT_ARITH(a - b)
op_loadint_mul:
  LOADINT_ARITH(a * b)
op_loadint_bitw:
{
  const PVObject &l = STK(ip->_arg2);
  if (l._type == OT_INTEGER)
  {
    uint64_t a = uint64_t(l._unVal.nInteger), b = uint64_t(int64_t(IW));
    switch (ip->_arg3)
    {
      case BW_AND: TARGET.setInt(int64_t(a & b)); ip++; NEXT();
      case BW_OR: TARGET.setInt(int64_t(a | b)); ip++; NEXT();
      case BW_XOR: TARGET.setInt(int64_t(a ^ b)); ip++; NEXT();
      case BW_SHIFTL: TARGET.setInt(int64_t(a << (b & 63))); ip++; NEXT();
      case BW_SHIFTR: TARGET.setInt(l._unVal.nInteger >> (b & 63)); ip++; NEXT();
      case BW_USHIFTR: TARGET.setInt(int64_t(a >> (b & 63))); ip++; NEXT();
      default: break;
    }
  }
  TARGET.setInt(int64_t(IW));
  NEXT();
}
#undef LOADINT_ARITH
op_loadint_jcmp:
{
  // ip is at the compare; the loaded slot is its right operand.
  int64_t b = IW;
  // The bound is stored before comparing, so the slot holds it on either path; a non-integer left
  // operand leaves the compare to run as usual.
  TARGET.setInt(b);
  const PVObject &l = STK(ip->_arg2);
  if (l._type == OT_INTEGER)
  {
    int64_t a = l._unVal.nInteger;
    bool res;
    switch (ip->_arg3)
    {
      case CMP_G: res = a > b; break;
      case CMP_GE: res = a >= b; break;
      case CMP_L: res = a < b; break;
      default: res = a <= b; break;
    }
    ip++;
    if (!res)
      ip += ip[-1]._arg1;
    NEXT();
  }
  NEXT();
}
op_cmp:
{
  const PVObject &l = STK(IB);
  const PVObject &r = STK(IW);
  if ((l._type | r._type) == OT_INTEGER)
  {
    int64_t a = l._unVal.nInteger, b = r._unVal.nInteger;
    switch (IC)
    {
      case CMP_G: TARGET.setBool(a > b); NEXT();
      case CMP_GE: TARGET.setBool(a >= b); NEXT();
      case CMP_L: TARGET.setBool(a < b); NEXT();
      case CMP_LE: TARGET.setBool(a <= b); NEXT();
      // Three-way compare gives -1, 0 or 1, e.g. 3 against 5 gives -1.
      case CMP_3W: TARGET.setInt(a == b ? 0 : (a < b ? -1 : 1)); NEXT();
      default: break;
    }
  }
  BINARY_SLOW(CompareOp(IC, a, b, res))
}
op_exists:
{
  SAVE();
  PVObjectPtr o(STK(IW)), k(STK(IB)), res;
  // Existence test without the default delegate and without raising; any failure reads as false.
  bool found = Get(o, k, res, GET_FLAG_DO_NOT_RAISE_ERROR | GET_FLAG_NO_DEF_DELEGATE, 1);
  RELOAD();
  TARGET.setBool(found);
  goto next_insn;
}
op_instanceof:
{
  const PVObject &c = STK(IW);
  if (c._type != OT_CLASS)
  {
    RaiseError("cannot apply instanceof between a %s and a %s", GetTypeName(c), GetTypeName(STK(IB)));
    FAIL_FAST();
  }
  const PVObject &o = STK(IB);
  // Only instances can belong to a class; every other value gives false.
  TARGET.setBool(o._type == OT_INSTANCE && o._unVal.pInstance->InstanceOf(c._unVal.pClass));
  NEXT();
}
op_and:
op_or:
{
  const PVObject &t = STK(IB);
  if (t._type != OT_BOOL && (FEATURES() & LF_STRICT_BOOL))
  {
    RaiseError("Expression type is %s, not bool as expected", GetTypeName(t));
    FAIL_FAST();
  }
  bool f = IsFalse(t);
  // Short circuit: when AND sees a false value or OR a true one, that value is the result and IW
  // skips the right operand; otherwise execution goes on to evaluate it.
  if (IOP == OP_AND ? f : !f)
  {
    TARGET = STK(IB);
    ip += IW;
  }
  NEXT();
}
op_neg:
{
  const PVObject &o = STK(IW);
  if (o._type == OT_INTEGER)
  {
    // Negation wraps, so negating INT64_MIN gives INT64_MIN.
    TARGET.setInt(int64_t(0 - uint64_t(o._unVal.nInteger)));
    NEXT();
  }
  SAVE();
  PVObjectPtr a(o), res;
  if (!Negate(res, a))
    FAIL();
  RELOAD();
  TARGET = res;
  goto next_insn;
}
op_not:
{
  const PVObject &t = STK(IW);
  if (t._type != OT_BOOL && (FEATURES() & LF_STRICT_BOOL))
  {
    RaiseError("Expression type is %s, not bool as expected", GetTypeName(t));
    FAIL_FAST();
  }
  TARGET.setBool(IsFalse(t));
  NEXT();
}
op_bwnot:
{
  const PVObject &o = STK(IW);
  if (o._type != OT_INTEGER)
  {
    RaiseError("attempt to perform a bitwise op on a %s", GetTypeName(o));
    FAIL_FAST();
  }
  TARGET.setInt(~o._unVal.nInteger);
  NEXT();
}
op_closure:
{
  SAVE();
  // IW indexes the running function's nested prototypes.
  PVFunctionProto *f = ci->_closure._unVal.pClosure->_function->_functions[IW]._unVal.pFunctionProto;
  PVObjectPtr res;
  MakeClosure(res, f);
  RELOAD();
  TARGET = res;
  goto next_insn;
}
op_yield:
{
  if (!ci->_generator)
  {
    RaiseError("trying to yield a '%s',only genenerator can be yielded", GetTypeName(OT_GENERATOR));
    FAIL_FAST();
  }
  SAVE();
  // The yielded value waits in temp_reg while open cells close and the generator takes the frame,
  // then goes back to slot IW for ReturnFromFrame. The frame's traps leave with the generator and
  // are subtracted from this run's count.
  if (IA != 0xFF)
    temp_reg = STK(IW);
  if (_openouters)
    CloseOuters(_stackbase);
  int64_t ftraps = ci->_etraps;
  if (!static_cast<PVGenerator *>(ci->_generator)->Yield(this, IB))
    FAIL();
  traps -= ftraps;
  if (IA != 0xFF)
  {
    _stack[uint64_t(_stackbase + IW)] = temp_reg;
    temp_reg.Null();
  }
  if (ReturnFromFrame(IA, IW, temp_reg))
  {
    outres = temp_reg;
    temp_reg.Null();
    return true;
  }
  goto reload_next;
}
op_resume:
{
  SAVE();
  if (STK(IW)._type != OT_GENERATOR)
  {
    RaiseError("trying to resume a '%s',only genenerator can be resumed", GetTypeName(STK(IW)));
    FAIL();
  }
  PVObjectPtr gen(STK(IW));
  // The resumed generator's frame comes back on top with its traps, which join this run's count;
  // slot IA receives its value.
  if (!pv_as_generator(gen)->Resume(this, _stackbase + IA))
    FAIL();
  traps += ci->_etraps;
  goto reload_next;
}
op_foreach:
{
  SAVE();
  int jump;
  PVObjectPtr c(STK(IA));
  int64_t b = IB;
  int64_t frames_before = _callsstacksize;
  if (!ForeachStep(c, STK(b), STK(b + 1), STK(b + 2), IW, jump))
    FAIL();
  if (_callsstacksize > frames_before)
    traps += ci->_etraps; // a resumed generator brought its traps back
  RELOAD();
  ip += jump;
  goto next_insn;
}
op_postforeach:
  // After a generator step, a dead generator leaves the loop with a jump of IW - 1.
  if (TARGET._type == OT_GENERATOR && pv_as_generator(TARGET)->_state == PVGenerator::eDead)
    ip += IW - 1;
  NEXT();
op_clone:
{
  SAVE();
  PVObjectPtr o(STK(IW)), res;
  if (!Clone(o, res))
    FAIL();
  RELOAD();
  TARGET = res;
  goto next_insn;
}
op_typeof:
{
  SAVE();
  PVObjectPtr o(STK(IW)), res;
  if (!TypeOf(o, res))
    FAIL();
  RELOAD();
  TARGET = res;
  goto next_insn;
}
op_pushtrap:
{
  // The trap array starts at 4 records and doubles. Each trap records base, top, the handler
  // address (IW past this instruction) and the slot that receives the error, and is counted both
  // for this run and for the frame.
  if (_netraps == _allocetraps)
  {
    int64_t n = _allocetraps ? _allocetraps * 2 : 4;
    _etraps = static_cast<ExceptionTrap *>(pv_vm_realloc(
      _ss->_alloc_ctx, _etraps, sizeof(ExceptionTrap) * size_t(_allocetraps), sizeof(ExceptionTrap) * size_t(n)));
    _allocetraps = n;
  }
  ExceptionTrap &t = _etraps[_netraps++];
  t._stackbase = _stackbase;
  t._stacksize = _top;
  t._ip = ip + IW;
  t._extarget = IA;
  traps++;
  ci->_etraps++;
  NEXT();
}
op_poptrap:
  // IA traps are removed at once from the global list, this run's count and the frame's count.
  _netraps -= IA;
  traps -= IA;
  ci->_etraps -= IA;
  NEXT();
op_throw:
  // The thrown value becomes the error that the unwinding delivers.
  _lasterror = STK(IA);
  FAIL_FAST();
op_newslota:
{
  SAVE();
  PVObjectPtr o(STK(IW)), k(STK(IB)), v(STK(IC));
  // A flag in IA marks a static member.
  if (!NewClassMember(o, k, v, (IA & NEWSLOTA_STATIC) != 0, false))
    FAIL();
  goto reload_next;
}
op_getbase:
{
  PVClosure *c = ci->_closure._unVal.pClosure;
  // The base class bound to the running closure, or null.
  if (c->_base)
    TARGET = PVObjectPtr(OT_CLASS, c->_base);
  else
    TARGET.Null();
  NEXT();
}
op_close:
  // Closes the cells of slots from IW upward, so values captured from those slots outlive them.
  if (_openouters)
    CloseOuters(_stackbase + IW);
  NEXT();
op_nullcoalesce:
{
  const PVObject &t = STK(IB);
  // A non-null left value is the result and IW skips the right side.
  if (t._type != OT_NULL)
  {
    TARGET = STK(IB);
    ip += IW;
  }
  NEXT();
}
op_loadcallee:
  TARGET = ci->_closure;
  NEXT();
}

exception_trap:
{
  PVObjectPtr currerror = _lasterror;
  int64_t last_top = _top;
  // The error handler sees the error when every exception is reported, or when this run has no
  // trap to catch it and raiseerror is set; a null error is never reported.
  if (currerror._type != OT_NULL && (_ss->_notifyallexceptions || (!traps && raiseerror)))
    CallErrorHandler(currerror);
  while (ci)
  {
    // The innermost frame holding a trap catches, using the newest entry of the global trap list.
    if (ci->_etraps > 0)
    {
      ExceptionTrap &et = _etraps[_netraps - 1];
      ci->_ip = et._ip;
      _top = et._stacksize;
      _stackbase = et._stackbase;
      // Locals of the abandoned try block start at the slot that receives the error: cells
      // that closures captured from them close now, before the slots are reused.
      if (_openouters)
        CloseOuters(_stackbase + et._extarget);
      _stack[uint64_t(_stackbase + et._extarget)] = currerror;
      _netraps--;
      traps--;
      ci->_etraps--;
      // Slots from the old top down to the trap's top are nulled, releasing the abandoned block's
      // values.
      while (last_top >= _top)
        _stack[uint64_t(last_top--)].Null();
      goto exec_loop;
    }
    // A frame without traps is left: the hook hears a return for each of its calls, a generator is
    // killed and the frame popped. Unwinding stops after the run's root frame, and the error stays
    // in _lasterror for the caller.
    if (_debughook)
      for (int64_t i = 0; i < ci->_ncalls; i++)
        CallDebugHook('r');
    if (ci->_generator)
      static_cast<PVGenerator *>(ci->_generator)->Kill();
    bool root = ci->_root;
    PopFrame();
    if (root)
      break;
  }
  _lasterror = currerror;
  return false;
}
}
