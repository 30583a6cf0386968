// The interpreter loop, call frames and calls; closures, outer cells, exception traps and
// the foreach step.
#include "script_vm/pvVM.h"

#include "script_vm/pvAllocContext.h"

#include <new>

namespace
{
struct DepthGuard
{
  int64_t &d;
  explicit DepthGuard(int64_t &dd) : d(dd) { d++; }
  ~DepthGuard() { d--; }
};

inline float as_float(const PVObject &o) { return o._type == OT_INTEGER ? float(o._unVal.nInteger) : o._unVal.fFloat; }
} // namespace

// Frames ----------------------------------------------------------------------------------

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
    if (_callsstacksize == _alloccallsstacksize)
      GrowCallStack();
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
  if (int64_t(_stack.size()) < newtop + PV_MIN_STACK_OVERHEAD)
  {
    if (_nmetamethodscall)
    {
      RaiseError("stack overflow, cannot resize stack while in a metamethod");
      return false;
    }
    _stack.resize(uint64_t(newtop + 60), PVObjectPtr());
    RelocateOuters();
  }
  return true;
}

void PVVM::PopFrame()
{
  int64_t oldtop = _top, oldbase = _stackbase;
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
}

bool PVVM::ReturnFromFrame(int64_t present, int64_t slot, PVObjectPtr &retval)
{
  if (_debughook)
    for (int64_t i = 0; i < ci->_ncalls; i++)
      CallDebugHook('r');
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

bool PVVM::EnterClosure(const PVObject &closure, int64_t target, int64_t nargs, int64_t stackbase, bool tailcall)
{
  PVClosure *c = closure._unVal.pClosure;
  PVFunctionProto *f = c->_function;
  int64_t paramssize = f->_nparameters;
  if (f->_varparams)
  {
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
  ci->_closure = closure;
  ci->_literals = f->_literals;
  ci->_ip = f->_instructions;
  ci->_target = int32_t(target);
  if (_debughook)
    CallDebugHook('c');
  if (f->_bgenerator)
  {
    // Generator objects come with their own module; until then such a call fails.
    RaiseError("generators are not supported by this VM");
    return false;
  }
  return true;
}

bool PVVM::CallNative(PVNativeClosure *nclosure, int64_t nargs, int64_t newbase, PVObjectPtr &retval, int32_t target,
  bool &suspend, bool &tailcall)
{
  if (_nnativecalls >= PV_MAX_NATIVE_CALLS)
  {
    RaiseError("Native stack overflow");
    return false;
  }
  int64_t nparamscheck = nclosure->_nparamscheck;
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
    if (mask != -1 && !(uint64_t(mask) & t))
    {
      RaiseParamTypeError(i, mask, t);
      return false;
    }
  }
  PVObjectPtr hold(nclosure);
  if (!PushFrame(newbase, newbase + nargs + nclosure->_noutervalues, false))
    return false;
  ci->_closure = hold;
  ci->_target = target;
  for (int64_t i = 0; i < nclosure->_noutervalues; i++)
    _stack[uint64_t(newbase + nargs + i)] = nclosure->_outervalues[i];
  if (nclosure->_env)
    _stack[uint64_t(newbase)] = nclosure->_env->_obj;
  _nnativecalls++;
  int64_t ret = nclosure->_function(this);
  _nnativecalls--;
  suspend = false;
  tailcall = false;
  if (ret == PV_SUSPEND_FLAG)
  {
    suspend = true;
    retval = _stack[uint64_t(_top - 1)];
    PopFrame();
    return true;
  }
  if (ret == PV_TAILCALL_FLAG)
  {
    tailcall = true;
    return true;
  }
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
  if (_top < oldtop)
    _top = oldtop;
  return ok;
}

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

bool PVVM::Call(const PVObject &closure, int64_t nparams, int64_t stackbase, PVObjectPtr &outres, bool raiseerror)
{
  switch (closure._type)
  {
    case OT_CLOSURE: return Execute(closure, nparams, stackbase, outres, raiseerror);
    case OT_NATIVECLOSURE:
    {
      bool suspend, tailcall;
      PVObjectPtr hold(closure);
      return CallNative(hold._unVal.pNativeClosure, nparams, stackbase, outres, -1, suspend, tailcall);
    }
    default: RaiseError("attempt to call '%s'", GetTypeName(closure)); return false;
  }
}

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
  PVWeakRef *root = nullptr;
  if (_roottable._type == OT_TABLE)
    root = _roottable._unVal.pTable->GetWeakRef(_ss->_alloc_ctx, OT_TABLE, 0);
  PVClosure *nc = PVClosure::Create(_ss, func, root);
  PVObjectPtr hold(nc);
  for (int64_t i = 0; i < func->_noutervalues; i++)
  {
    PVOuterVar &v = func->_outervalues[i];
    if (v._type == otLOCAL)
      CaptureOuter(nc->_outervalues[i], _stackbase + v._src._unVal.nInteger);
    else
      nc->_outervalues[i] = ci->_closure._unVal.pClosure->_outervalues[v._src._unVal.nInteger];
  }
  for (int64_t i = 0; i < func->_ndefaultparams; i++)
    nc->_defaultparams[i] = _stack[uint64_t(_stackbase + func->_defaultparams[i])];
  target = hold;
  return true;
}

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

void PVVM::RelocateOuters()
{
  for (PVOuter *p = _openouters; p; p = p->_next)
    p->_valptr = &_stack[uint64_t(p->_idx)];
}

bool PVVM::ForeachStep(const PVObject &o1, PVObjectPtr &o2, PVObjectPtr &o3, PVObjectPtr &o4, int64_t exitpos, int &jump)
{
  int64_t nrefidx;
  PVObjectPtr pos = o4;
  switch (o1._type)
  {
    case OT_TABLE: nrefidx = o1._unVal.pTable->Next(false, pos, o2, o3); break;
    case OT_ARRAY: nrefidx = o1._unVal.pArray->Next(pos, o2, o3); break;
    case OT_STRING: nrefidx = o1._unVal.pString->Next(pos, o2, o3); break;
    default: RaiseError("cannot iterate %s", GetTypeName(o1)); return false;
  }
  if (nrefidx == -1)
  {
    jump = int(exitpos);
    return true;
  }
  o4.setInt(nrefidx);
  jump = 1;
  return true;
}

// The loop ---------------------------------------------------------------------------------

#define STK(a) (sb[(a)])
#define TARGET STK(arg0)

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
  switch (et)
  {
    case ET_CALL:
    {
      temp_reg = closure;
      PVObjectPtr clo(closure);
      int64_t frames_before = _callsstacksize;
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
      ci->_root = true;
      break;
    }
    case ET_RESUME_VM:
    case ET_RESUME_THROW_VM:
      traps = _suspended_traps;
      if (ci)
        ci->_root = _suspended_root;
      _suspended = false;
      if (et == ET_RESUME_THROW_VM)
        goto exception_trap;
      break;
    default: RaiseError("generators are not supported by this VM"); return false;
  }

exec_loop:
  for (;;)
  {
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
#define L8 L(op_nop), L(op_nop), L(op_nop), L(op_nop), L(op_nop), L(op_nop), L(op_nop), L(op_nop)
#define L64 L8, L8, L8, L8, L8, L8, L8, L8
      L64, L64, L64
#undef L64
#undef L8
#undef L
    };
    PVObjectPtr *sb;
    PVInstruction _i_;
    uint8_t arg0;

#define DISPATCH()                                 \
  do                                               \
  {                                                \
    sb = _stack._vals + _stackbase;                \
    _i_ = *ci->_ip++;                              \
    arg0 = _i_._arg0;                              \
    goto *dispatch[_i_.op];                        \
  } while (0)
#define NEXT() DISPATCH()
#define FAIL() goto exception_trap

    DISPATCH();

  op_nop:
    NEXT();
  op_line:
    if (_debughook)
      CallDebugHook('l', _i_._arg1);
    NEXT();
  op_load:
    TARGET = ci->_literals[_i_._arg1];
    NEXT();
  op_loadint:
    TARGET.setInt(int64_t(_i_._arg1));
    NEXT();
  op_loadfloat:
  {
    float f;
    memcpy(&f, &_i_._arg1, sizeof(f));
    TARGET.setFloat(f);
    NEXT();
  }
  op_dload:
    TARGET = ci->_literals[_i_._arg1];
    STK(_i_._arg2) = ci->_literals[_i_._arg3];
    NEXT();
  op_tailcall:
  {
    PVObject t = STK(_i_._arg1);
    if (t._type == OT_CLOSURE && !t._unVal.pClosure->_function->_bgenerator)
    {
      PVObjectPtr clo(t);
      int64_t last_top = _top;
      if (_openouters)
        CloseOuters(_stackbase);
      for (int64_t i = 0; i < _i_._arg3; i++)
        STK(i) = STK(_i_._arg2 + i);
      if (!EnterClosure(clo, ci->_target, _i_._arg3, _stackbase, true))
        FAIL();
      if (_top < last_top)
        _top = last_top;
      NEXT();
    }
    goto op_call;
  }
  op_call:
  op_nullcall:
  {
    PVObject clo = STK(_i_._arg1);
    int32_t target = arg0 == 0xFF ? -1 : int32_t(arg0);
    switch (clo._type)
    {
      case OT_CLOSURE:
        if (!EnterClosure(clo, target, _i_._arg3, _stackbase + _i_._arg2, false))
          FAIL();
        NEXT();
      case OT_NATIVECLOSURE:
      {
        bool suspend, tailcall;
        PVObjectPtr hold(clo);
        if (!CallNative(hold._unVal.pNativeClosure, _i_._arg3, _stackbase + _i_._arg2, temp_reg, target, suspend,
              tailcall))
          FAIL();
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
        if (tailcall)
          NEXT();
        sb = _stack._vals + _stackbase;
        if (target != -1)
          STK(target) = temp_reg;
        temp_reg.Null();
        NEXT();
      }
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE:
      {
        PVObjectPtr mm;
        if (GetMetaMethodOf(clo, MT_CALL, mm))
        {
          PVObjectPtr callee(clo), res;
          Push(callee);
          for (int64_t i = 0; i < _i_._arg3; i++)
            Push(_stack[uint64_t(_stackbase + _i_._arg2 + i)]);
          if (!CallMetaMethod(mm, _i_._arg3 + 1, res))
            FAIL();
          if (target != -1)
            _stack[uint64_t(_stackbase + target)] = res;
          NEXT();
        }
        break;
      }
      default: break;
    }
    if (_i_.op == OP_NULLCALL && clo._type == OT_NULL)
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
    PVObjectPtr key = _i_.op == OP_PREPCALLK ? ci->_literals[_i_._arg1] : STK(_i_._arg1);
    PVObjectPtr o = STK(_i_._arg2);
    PVObjectPtr res;
    if (o._type == OT_TABLE && key._type == OT_STRING)
    {
      PVTable::_HashNode *n = o._unVal.pTable->_GetStr(key._unVal.pString);
      if (n && n->val._type != OT_WEAKREF)
      {
        res = n->val;
        if (o._flags & PVOBJ_FLAG_IMMUTABLE)
          res._flags |= PVOBJ_FLAG_IMMUTABLE;
        goto prepcall_done;
      }
    }
    if (!Get(o, key, res, 0, _i_._arg2))
      FAIL();
  prepcall_done:
    sb = _stack._vals + _stackbase;
    STK(_i_._arg3) = o;
    TARGET = res;
    NEXT();
  }
  op_getk:
  op_get:
  {
    uint8_t flags = _i_._arg3;
    const PVObject &key = _i_.op == OP_GETK ? ci->_literals[_i_._arg1] : STK(_i_._arg2);
    int64_t objslot = _i_.op == OP_GETK ? _i_._arg2 : _i_._arg1;
    PVObjectPtr &obj = STK(objslot);
    if (obj._type == OT_TABLE && !(obj._flags & PVOBJ_FLAG_IMMUTABLE))
    {
      PVTable::_HashNode *n = key._type == OT_NULL ? nullptr : obj._unVal.pTable->_Get(key);
      if (n && n->val._type != OT_WEAKREF)
      {
        TARGET = n->val;
        NEXT();
      }
    }
    else if (obj._type == OT_ARRAY && key._type == OT_INTEGER && !(obj._flags & PVOBJ_FLAG_IMMUTABLE))
    {
      PVArray *a = obj._unVal.pArray;
      uint64_t idx = uint64_t(key._unVal.nInteger);
      if (idx < a->Size() && a->_values[idx]._type != OT_WEAKREF)
      {
        TARGET = a->_values[idx];
        NEXT();
      }
    }
    PVObjectPtr o(obj), k(key), res;
    uint64_t gf = (flags & OP_GET_FLAG_ALLOW_DEF_DELEGATE) ? 0 : GET_FLAG_NO_DEF_DELEGATE;
    if (flags & OP_GET_FLAG_NO_ERROR)
      gf |= GET_FLAG_DO_NOT_RAISE_ERROR;
    if (!Get(o, k, res, gf, (flags & OP_GET_FLAG_NO_ERROR) ? 1 : objslot))
    {
      if (!(flags & OP_GET_FLAG_NO_ERROR))
        FAIL();
      if (!(flags & OP_GET_FLAG_KEEP_VAL))
        STK(arg0).Null();
      NEXT();
    }
    sb = _stack._vals + _stackbase;
    TARGET = res;
    NEXT();
  }
  op_move:
    TARGET = STK(_i_._arg1);
    NEXT();
  op_newslot:
  {
    PVObjectPtr o(STK(_i_._arg1)), k(STK(_i_._arg2)), v(STK(_i_._arg3));
    if (!NewSlot(o, k, v, false))
      FAIL();
    if (arg0 != 0xFF)
      _stack[uint64_t(_stackbase + arg0)] = v;
    NEXT();
  }
  op_delete:
  {
    PVObjectPtr o(STK(_i_._arg1)), k(STK(_i_._arg2)), res;
    if (!DeleteSlot(o, k, res))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_set:
  {
    PVObjectPtr &o = STK(_i_._arg1);
    const PVObjectPtr &k = STK(_i_._arg2);
    const PVObjectPtr &v = STK(_i_._arg3);
    if (o._type == OT_TABLE && !(o._flags & PVOBJ_FLAG_IMMUTABLE) && k._type != OT_NULL)
    {
      PVTable::_HashNode *n = o._unVal.pTable->_Get(k);
      if (n)
      {
        n->val = v;
        if (arg0 != 0xFF)
          TARGET = v;
        NEXT();
      }
    }
    PVObjectPtr oo(o), kk(k), vv(v);
    if (!Set(oo, kk, vv, _i_._arg1))
      FAIL();
    if (arg0 != 0xFF)
      _stack[uint64_t(_stackbase + arg0)] = vv;
    NEXT();
  }
  op_eq:
  op_ne:
  {
    const PVObject &l = STK(_i_._arg2);
    const PVObject &r = _i_._arg3 ? static_cast<const PVObject &>(ci->_literals[_i_._arg1]) : STK(_i_._arg1);
    bool eq;
    if (l._type == r._type)
      eq = l._type == OT_FLOAT ? l._unVal.fFloat == r._unVal.fFloat : l._unVal.raw == r._unVal.raw;
    else
      IsEqual(l, r, eq);
    TARGET.setBool(_i_.op == OP_EQ ? eq : !eq);
    NEXT();
  }

#define ARITH_INLINE(OPCHAR, IOP, FOP)                                                       \
  {                                                                                          \
    const PVObject &l = STK(_i_._arg2);                                                      \
    const PVObject &r = STK(_i_._arg1);                                                      \
    if ((l._type | r._type) == OT_INTEGER)                                                   \
    {                                                                                        \
      uint64_t a = uint64_t(l._unVal.nInteger), b = uint64_t(r._unVal.nInteger);             \
      TARGET.setInt(int64_t(a IOP b));                                                       \
      NEXT();                                                                                \
    }                                                                                        \
    if ((l._type & r._type & PVOBJECT_NUMERIC))                                              \
    {                                                                                        \
      TARGET.setFloat(as_float(l) FOP as_float(r));                                          \
      NEXT();                                                                                \
    }                                                                                        \
    PVObjectPtr a(l), b(r), res;                                                             \
    if (!Arith(OPCHAR, res, a, b))                                                           \
      FAIL();                                                                                \
    _stack[uint64_t(_stackbase + arg0)] = res;                                               \
    NEXT();                                                                                  \
  }

  op_add:
  {
    const PVObject &l = STK(_i_._arg2);
    const PVObject &r = STK(_i_._arg1);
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
    if ((l._type == OT_STRING || r._type == OT_STRING) &&
        (ci->_closure._unVal.pClosure->_function->lang_features & LF_NO_PLUS_CONCAT))
    {
      RaiseError("'+' cannot be applied to string");
      FAIL();
    }
    PVObjectPtr a(l), b(r), res;
    if (!Arith('+', res, a, b))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_sub:
    ARITH_INLINE('-', -, -)
  op_mul:
    ARITH_INLINE('*', *, *)
  op_div:
  {
    const PVObject &l = STK(_i_._arg2);
    const PVObject &r = STK(_i_._arg1);
    if ((l._type | r._type) == OT_INTEGER)
    {
      int64_t b = r._unVal.nInteger, a = l._unVal.nInteger;
      if (b == 0)
      {
        RaiseError("division by zero");
        FAIL();
      }
      if (a == INT64_MIN && b == -1)
      {
        RaiseError("integer overflow");
        FAIL();
      }
      TARGET.setInt(a / b);
      NEXT();
    }
    if ((l._type & r._type & PVOBJECT_NUMERIC))
    {
      float b = as_float(r);
      if (!(b < 0) && !(b > 0))
      {
        RaiseError("division by zero");
        FAIL();
      }
      TARGET.setFloat(as_float(l) / b);
      NEXT();
    }
    PVObjectPtr a(l), b(r), res;
    if (!Arith('/', res, a, b))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_mod:
  {
    PVObjectPtr a(STK(_i_._arg2)), b(STK(_i_._arg1)), res;
    if (!Arith('%', res, a, b))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_bitw:
  {
    PVObjectPtr a(STK(_i_._arg2)), b(STK(_i_._arg1)), res;
    if (!BitwiseOp(_i_._arg3, res, a, b))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_return:
    if (ReturnFromFrame(arg0, _i_._arg1, temp_reg))
    {
      outres = temp_reg;
      temp_reg.Null();
      return true;
    }
    NEXT();
  op_loadnulls:
    for (int32_t n = 0; n < _i_._arg1; n++)
      STK(arg0 + n).Null();
    NEXT();
  op_loadroot:
  {
    PVClosure *c = ci->_closure._unVal.pClosure;
    if (c->_root && c->_root->_obj._type != OT_NULL)
      TARGET = c->_root->_obj;
    else
      TARGET = _roottable;
    NEXT();
  }
  op_loadbool:
    TARGET.setBool(_i_._arg1 != 0);
    NEXT();
  op_dmove:
    TARGET = STK(_i_._arg1);
    STK(_i_._arg2) = STK(_i_._arg3);
    NEXT();
  op_jmp:
    ci->_ip += _i_._arg1;
    NEXT();
  op_jcmp:
  {
    const PVObject &l = STK(_i_._arg2);
    const PVObject &r = STK(arg0);
    bool res;
    uint8_t kind = _i_._arg3;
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
      PVObjectPtr a(l), b(r), out;
      if (!CompareOp(kind, a, b, out))
        FAIL();
      res = !IsFalse(out);
    }
    if (!res)
      ci->_ip += _i_._arg1;
    NEXT();
  }
  op_jz:
  {
    const PVObject &t = STK(arg0);
    if (t._type != OT_BOOL && (ci->_closure._unVal.pClosure->_function->lang_features & LF_STRICT_BOOL))
    {
      RaiseError("Expression type is %s, not bool as expected", GetTypeName(t));
      FAIL();
    }
    if (IsFalse(t))
      ci->_ip += _i_._arg1;
    NEXT();
  }
  op_setouter:
  {
    PVOuter *o = ci->_closure._unVal.pClosure->_outervalues[_i_._arg1]._unVal.pOuter;
    *o->_valptr = STK(_i_._arg2);
    if (arg0 != 0xFF)
      TARGET = STK(_i_._arg2);
    NEXT();
  }
  op_getouter:
  {
    PVOuter *o = ci->_closure._unVal.pClosure->_outervalues[_i_._arg1]._unVal.pOuter;
    TARGET = *o->_valptr;
    NEXT();
  }
  op_newobj:
    switch (_i_._arg3)
    {
      case NOT_TABLE: TARGET = PVObjectPtr(PVTable::Create(_ss, _i_._arg1)); break;
      case NOT_ARRAY:
      {
        PVArray *a = PVArray::Create(_ss, 0);
        a->Reserve(_i_._arg1 ? _i_._arg1 : 4);
        TARGET = PVObjectPtr(a);
        break;
      }
      case NOT_CLASS: RaiseError("classes are not supported by this VM"); FAIL();
      default: break;
    }
    NEXT();
  op_appendarray:
  {
    PVObjectPtr val;
    switch (_i_._arg2)
    {
      case AAT_STACK: val = STK(_i_._arg1); break;
      case AAT_LITERAL: val = ci->_literals[_i_._arg1]; break;
      case AAT_INT: val.setInt(_i_._arg1); break;
      case AAT_FLOAT:
      {
        float f;
        memcpy(&f, &_i_._arg1, sizeof(f));
        val.setFloat(f);
        break;
      }
      case AAT_BOOL: val.setBool(_i_._arg1 != 0); break;
      default: val.setInt(0); break;
    }
    STK(arg0)._unVal.pArray->Append(val);
    NEXT();
  }
  op_compound_arith:
  {
    int32_t w = _i_._arg1;
    int64_t selfidx = uint32_t(w) >> 16, validx = w & 0xFFFF;
    PVObjectPtr o(STK(selfidx)), k(STK(_i_._arg2)), v(STK(validx)), res;
    if (!IncrementSlot(_i_._arg3, res, o, k, v, false, selfidx))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_inc:
  op_pinc:
  {
    PVObjectPtr o(STK(_i_._arg1)), k(STK(_i_._arg2)), res;
    bool noplus = (ci->_closure._unVal.pClosure->_function->lang_features & LF_NO_PLUS_CONCAT) != 0;
    if (!IncrementSlot('+', res, o, k, PVObjectPtr(int64_t(int8_t(_i_._arg3))), _i_.op == OP_PINC, _i_._arg1, noplus))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_incl:
  {
    PVObjectPtr &a = STK(_i_._arg1);
    int64_t inc = int8_t(_i_._arg3);
    if (a._type == OT_INTEGER)
    {
      a._unVal.nInteger = int64_t(uint64_t(a._unVal.nInteger) + uint64_t(inc));
      NEXT();
    }
    if (a._type == OT_FLOAT)
    {
      a.setFloat(a._unVal.fFloat + float(inc));
      NEXT();
    }
    if (a._type == OT_STRING && (ci->_closure._unVal.pClosure->_function->lang_features & LF_NO_PLUS_CONCAT))
    {
      RaiseError("'+' cannot be applied to string");
      FAIL();
    }
    PVObjectPtr old(a), res;
    if (!Arith('+', res, old, PVObjectPtr(inc)))
      FAIL();
    _stack[uint64_t(_stackbase + _i_._arg1)] = res;
    NEXT();
  }
  op_pincl:
  {
    PVObjectPtr &a = STK(_i_._arg1);
    int64_t inc = int8_t(_i_._arg3);
    if (a._type == OT_INTEGER)
    {
      int64_t old = a._unVal.nInteger;
      TARGET.setInt(old);
      STK(_i_._arg1)._unVal.nInteger = int64_t(uint64_t(old) + uint64_t(inc));
      NEXT();
    }
    if (a._type == OT_STRING && (ci->_closure._unVal.pClosure->_function->lang_features & LF_NO_PLUS_CONCAT))
    {
      RaiseError("'+' cannot be applied to string");
      FAIL();
    }
    PVObjectPtr res;
    if (!PostIncrementLocal('+', res, a, PVObjectPtr(inc)))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_cmp:
  {
    const PVObject &l = STK(_i_._arg2);
    const PVObject &r = STK(_i_._arg1);
    if ((l._type | r._type) == OT_INTEGER)
    {
      int64_t a = l._unVal.nInteger, b = r._unVal.nInteger;
      switch (_i_._arg3)
      {
        case CMP_G: TARGET.setBool(a > b); NEXT();
        case CMP_GE: TARGET.setBool(a >= b); NEXT();
        case CMP_L: TARGET.setBool(a < b); NEXT();
        case CMP_LE: TARGET.setBool(a <= b); NEXT();
        default: break;
      }
    }
    PVObjectPtr a(l), b(r), res;
    if (!CompareOp(_i_._arg3, a, b, res))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_exists:
  {
    PVObjectPtr o(STK(_i_._arg1)), k(STK(_i_._arg2)), res;
    bool found = Get(o, k, res, GET_FLAG_DO_NOT_RAISE_ERROR | GET_FLAG_NO_DEF_DELEGATE, 1);
    _stack[uint64_t(_stackbase + arg0)].setBool(found);
    NEXT();
  }
  op_instanceof:
  {
    const PVObject &c = STK(_i_._arg1);
    if (c._type != OT_CLASS)
    {
      RaiseError("cannot apply instanceof between a %s and a %s", GetTypeName(c), GetTypeName(STK(_i_._arg2)));
      FAIL();
    }
    TARGET.setBool(false);
    NEXT();
  }
  op_and:
  op_or:
  {
    const PVObject &t = STK(_i_._arg2);
    if (t._type != OT_BOOL && (ci->_closure._unVal.pClosure->_function->lang_features & LF_STRICT_BOOL))
    {
      RaiseError("Expression type is %s, not bool as expected", GetTypeName(t));
      FAIL();
    }
    bool f = IsFalse(t);
    if (_i_.op == OP_AND ? f : !f)
    {
      TARGET = STK(_i_._arg2);
      ci->_ip += _i_._arg1;
    }
    NEXT();
  }
  op_neg:
  {
    const PVObject &o = STK(_i_._arg1);
    if (o._type == OT_INTEGER)
    {
      TARGET.setInt(int64_t(0 - uint64_t(o._unVal.nInteger)));
      NEXT();
    }
    PVObjectPtr a(o), res;
    if (!Negate(res, a))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_not:
  {
    const PVObject &t = STK(_i_._arg1);
    if (t._type != OT_BOOL && (ci->_closure._unVal.pClosure->_function->lang_features & LF_STRICT_BOOL))
    {
      RaiseError("Expression type is %s, not bool as expected", GetTypeName(t));
      FAIL();
    }
    TARGET.setBool(IsFalse(t));
    NEXT();
  }
  op_bwnot:
  {
    const PVObject &o = STK(_i_._arg1);
    if (o._type != OT_INTEGER)
    {
      RaiseError("attempt to perform a bitwise op on a %s", GetTypeName(o));
      FAIL();
    }
    TARGET.setInt(~o._unVal.nInteger);
    NEXT();
  }
  op_closure:
  {
    PVFunctionProto *f = ci->_closure._unVal.pClosure->_function->_functions[_i_._arg1]._unVal.pFunctionProto;
    PVObjectPtr res;
    MakeClosure(res, f);
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_yield:
    RaiseError("trying to yield a '%s',only genenerator can be yielded", GetTypeName(OT_GENERATOR));
    FAIL();
  op_resume:
    RaiseError("trying to resume a '%s',only genenerator can be resumed", GetTypeName(STK(_i_._arg1)));
    FAIL();
  op_foreach:
  {
    int jump;
    PVObjectPtr c(STK(arg0));
    int64_t b = _i_._arg2;
    if (!ForeachStep(c, STK(b), STK(b + 1), STK(b + 2), _i_._arg1, jump))
      FAIL();
    ci->_ip += jump;
    NEXT();
  }
  op_postforeach:
    NEXT();
  op_clone:
  {
    PVObjectPtr o(STK(_i_._arg1)), res;
    if (!Clone(o, res))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_typeof:
  {
    PVObjectPtr o(STK(_i_._arg1)), res;
    if (!TypeOf(o, res))
      FAIL();
    _stack[uint64_t(_stackbase + arg0)] = res;
    NEXT();
  }
  op_pushtrap:
  {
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
    t._ip = ci->_ip + _i_._arg1;
    t._extarget = arg0;
    traps++;
    ci->_etraps++;
    NEXT();
  }
  op_poptrap:
    _netraps -= arg0;
    traps -= arg0;
    ci->_etraps -= arg0;
    NEXT();
  op_throw:
    _lasterror = STK(arg0);
    FAIL();
  op_newslota:
    RaiseError("object must be a class");
    FAIL();
  op_getbase:
  {
    PVClosure *c = ci->_closure._unVal.pClosure;
    if (c->_base)
      TARGET = PVObjectPtr(OT_CLASS, c->_base);
    else
      TARGET.Null();
    NEXT();
  }
  op_close:
    if (_openouters)
      CloseOuters(_stackbase + _i_._arg1);
    NEXT();
  op_nullcoalesce:
  {
    const PVObject &t = STK(_i_._arg2);
    if (t._type != OT_NULL)
    {
      TARGET = STK(_i_._arg2);
      ci->_ip += _i_._arg1;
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
  if (currerror._type != OT_NULL && (_ss->_notifyallexceptions || (!traps && raiseerror)))
    CallErrorHandler(currerror);
  while (ci)
  {
    if (ci->_etraps > 0)
    {
      ExceptionTrap &et = _etraps[_netraps - 1];
      ci->_ip = et._ip;
      _top = et._stacksize;
      _stackbase = et._stackbase;
      _stack[uint64_t(_stackbase + et._extarget)] = currerror;
      _netraps--;
      traps--;
      ci->_etraps--;
      while (last_top >= _top)
        _stack[uint64_t(last_top--)].Null();
      goto exec_loop;
    }
    if (_debughook)
      for (int64_t i = 0; i < ci->_ncalls; i++)
        CallDebugHook('r');
    bool root = ci->_root;
    PopFrame();
    if (root)
      break;
  }
  _lasterror = currerror;
  return false;
}
}
