/*
 * Implements the host API on a PVVM thread's stack: most functions resolve an index through the
 * pv_api helpers, then read, push or pop there. Failing reads fill their outputs with 0, false or
 * null. The typed string, thread and user pointer reads raise an error naming both types, while
 * pv_getinteger, pv_getfloat and pv_getbool only return PV_ERROR. The registry, the constants and
 * the shared host pointer and hook live in _ss; the root table, host pointer and hook set here
 * belong to one thread.
 */
#include "script_vm/pvApi.h"
#include "script_vm/pvApiStack.h"

#include "script_vm/pvClass.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

#include <cstdio>

using namespace pv_api;

// Lifecycle ---------------------------------------------------------------------------------

HPIVONVM pv_newthread(HPIVONVM friendvm, PVInteger initialstacksize)
{
  PVVM *t = PVVM::Create(friendvm->_ss);
  PVObjectPtr hold(t);
  if (!t->Init(friendvm, initialstacksize))
    return nullptr; // dropping the hold releases the thread
  // On success the thread is also pushed on friendvm's stack, and that copy is the reference left
  // once hold goes at return.
  push(friendvm, hold);
  return t;
}

PVInteger pv_getvmstate(HPIVONVM v)
{
  // 2 while suspended, even with calls pending; 1 with any call on the call stack; 0 when idle.
  if (v->_suspended)
    return 2;
  return v->_callsstacksize > 0 ? 1 : 0;
}

void pv_setforeignptr(HPIVONVM v, PVUserPointer p) { v->_foreignptr = p; }
PVUserPointer pv_getforeignptr(HPIVONVM v) { return v->_foreignptr; }
void pv_setsharedforeignptr(HPIVONVM v, PVUserPointer p) { v->_ss->_foreignptr = p; }
PVUserPointer pv_getsharedforeignptr(HPIVONVM v) { return v->_ss->_foreignptr; }
void pv_setvmreleasehook(HPIVONVM v, PVRELEASEHOOK hook) { v->_releasehook = hook; }
PVRELEASEHOOK pv_getvmreleasehook(HPIVONVM v) { return v->_releasehook; }
void pv_setsharedreleasehook(HPIVONVM v, PVRELEASEHOOK hook) { v->_ss->_releasehook = hook; }
PVRELEASEHOOK pv_getsharedreleasehook(HPIVONVM v) { return v->_ss->_releasehook; }

// Stack -------------------------------------------------------------------------------------

PVInteger pv_gettop(HPIVONVM v) { return v->_top - v->_stackbase; }

void pv_settop(HPIVONVM v, PVInteger newtop)
{
  int64_t count = v->_top - v->_stackbase;
  if (newtop < 0)
  {
#ifndef NDEBUG
    api_misuse("negative stack top", (long long)newtop, v);
#endif
    newtop = 0;
  }
  // Shrinking pops and growing pads with nulls: with top 3, pv_settop(v, 5) pushes two nulls. A
  // negative newtop is clamped to 0.
  if (newtop < count)
    v->Pop(count - newtop);
  else if (newtop > count)
  {
    ensure_room(v, newtop - count);
    for (int64_t i = count; i < newtop; i++)
      v->PushNull();
  }
}

void pv_pop(HPIVONVM v, PVInteger n) { v->Pop(pop_count(v, n)); }

void pv_poptop(HPIVONVM v) { v->Pop(pop_count(v, 1)); }

void pv_remove(HPIVONVM v, PVInteger idx)
{
  slot_of(v, idx);
  v->RemoveAt(idx);
}

void pv_push(HPIVONVM v, PVInteger idx) { push(v, at(v, idx)); }

// Reads from src's stack and pushes onto dest's; src keeps its value.
void pv_move(HPIVONVM dest, HPIVONVM src, PVInteger idx) { push(dest, at(src, idx)); }

PVRESULT pv_reservestack(HPIVONVM v, PVInteger n)
{
  if (n < 0)
  {
    v->RaiseError("negative stack reserve %lld", (long long)n);
    return PV_ERROR;
  }
  // Only grows: with 20 slots, top 10 and n 5, nothing happens.
  if (int64_t(v->_stack.size()) < v->_top + n)
  {
    if (v->_nmetamethodscall)
    {
      v->RaiseError("cannot resize stack while in a metamethod");
      return PV_ERROR;
    }
    v->_stack.resize(uint64_t(v->_top + n), PVObjectPtr());
    // Resizing may move the stack storage, so the outers are repointed after it.
    v->RelocateOuters();
  }
  return PV_OK;
}

PVRESULT pv_getstackobj(HPIVONVM v, PVInteger idx, HPVOBJECT *po)
{
  *po = at(v, idx);
  return PV_OK;
}

// Pushes ------------------------------------------------------------------------------------

void pv_pushnull(HPIVONVM v) { push_null(v); }

void pv_pushstring(HPIVONVM v, const char *s, PVInteger len)
{
  // A null s pushes an empty string for len 0 and null for any other len; a non-null s passes any
  // negative len on as -1.
  if (!s)
  {
    if (len != 0)
      push_null(v);
    else
      push(v, PVObjectPtr(v->NewString("", 0)));
    return;
  }
  push(v, PVObjectPtr(v->NewString(s, len < 0 ? -1 : len)));
}

void pv_pushinteger(HPIVONVM v, PVInteger n) { push(v, PVObjectPtr(n)); }
// Any nonzero b becomes true.
void pv_pushbool(HPIVONVM v, PVBool b) { push(v, PVObjectPtr(b != 0)); }
void pv_pushfloat(HPIVONVM v, PVFloat f) { push(v, PVObjectPtr(f)); }
void pv_pushuserpointer(HPIVONVM v, PVUserPointer p) { push(v, PVObjectPtr(p)); }
void pv_pushthread(HPIVONVM v, HPIVONVM thread) { push(v, PVObjectPtr(thread)); }
void pv_pushobject(HPIVONVM v, HPVOBJECT obj) { push(v, obj); }
void pv_pushroottable(HPIVONVM v) { push(v, v->_roottable); }
void pv_pushregistrytable(HPIVONVM v) { push(v, v->_ss->_registry); }
void pv_pushconsttable(HPIVONVM v) { push(v, v->_ss->_consts); }

PVRESULT pv_setroottable(HPIVONVM v)
{
  const PVObjectPtr &o = at(v, -1);
  // Takes a table or null; on failure the value stays on the stack, and on success it is popped.
  if (o._type != OT_TABLE && o._type != OT_NULL)
  {
    v->RaiseError("invalid type");
    return PV_ERROR;
  }
  v->_roottable = o;
  v->Pop();
  return PV_OK;
}

PVRESULT pv_setconsttable(HPIVONVM v)
{
  const PVObjectPtr &o = at(v, -1);
  if (o._type != OT_TABLE)
  {
    v->RaiseError("invalid type, expected table");
    return PV_ERROR;
  }
  v->_ss->_consts = o;
  v->Pop();
  return PV_OK;
}

// Reads -------------------------------------------------------------------------------------

PVObjectType pv_gettype(HPIVONVM v, PVInteger idx) { return at(v, idx)._type; }

PVRESULT pv_typeof(HPIVONVM v, PVInteger idx)
{
  // o is a copy, not a reference into the stack, so it does not rely on the slot staying put while
  // TypeOf runs.
  PVObjectPtr o = at(v, idx), res;
  if (!v->TypeOf(o, res))
    return PV_ERROR;
  push(v, res);
  return PV_OK;
}

PVRESULT pv_tostring(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr o = at(v, idx), res;
  if (!v->ToString(o, res))
    return PV_ERROR;
  push(v, res);
  return PV_OK;
}

void pv_tobool(HPIVONVM v, PVInteger idx, PVBool *b)
{
  const PVObject &o = at(v, idx);
  switch (o._type)
  {
    case OT_NULL: *b = 0; break;
    case OT_BOOL:
    case OT_INTEGER: *b = o._unVal.nInteger != 0; break;
    // NaN compares unequal to itself, so a NaN float is false, like 0.0.
    case OT_FLOAT: *b = o._unVal.fFloat != 0.0f && o._unVal.fFloat == o._unVal.fFloat; break;
    default: *b = 1; break;
  }
}

PVRESULT pv_getinteger(HPIVONVM v, PVInteger idx, PVInteger *i)
{
  const PVObject &o = at(v, idx);
  switch (o._type)
  {
    case OT_INTEGER: *i = o._unVal.nInteger; return PV_OK;
    // Floats go through pv_float_to_int, and bools give 0 or 1.
    case OT_FLOAT: *i = pv_float_to_int(o._unVal.fFloat); return PV_OK;
    case OT_BOOL: *i = o._unVal.nInteger ? 1 : 0; return PV_OK;
    default: *i = 0; return PV_ERROR;
  }
}

PVRESULT pv_getfloat(HPIVONVM v, PVInteger idx, PVFloat *f)
{
  const PVObject &o = at(v, idx);
  switch (o._type)
  {
    case OT_FLOAT: *f = o._unVal.fFloat; return PV_OK;
    // PVFloat is 32-bit, so large integers round: 16777217 reads as 16777216. Bools are refused
    // here, unlike in pv_getinteger.
    case OT_INTEGER: *f = PVFloat(o._unVal.nInteger); return PV_OK;
    default: *f = 0.0f; return PV_ERROR;
  }
}

PVRESULT pv_getbool(HPIVONVM v, PVInteger idx, PVBool *b)
{
  const PVObject &o = at(v, idx);
  // Only a real bool is taken; an integer 1 is refused.
  if (o._type != OT_BOOL)
  {
    *b = 0;
    return PV_ERROR;
  }
  *b = o._unVal.nInteger ? 1 : 0;
  return PV_OK;
}

PVRESULT pv_getstring(HPIVONVM v, PVInteger idx, const char **c)
{
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_STRING, &o) < 0)
  {
    *c = nullptr;
    return PV_ERROR;
  }
  *c = o->_unVal.pString->_val;
  return PV_OK;
}

PVRESULT pv_getstringandsize(HPIVONVM v, PVInteger idx, const char **c, PVInteger *size)
{
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_STRING, &o) < 0)
  {
    *c = nullptr;
    if (size)
      *size = 0;
    return PV_ERROR;
  }
  *c = o->_unVal.pString->_val;
  if (size)
    *size = o->_unVal.pString->_len;
  return PV_OK;
}

PVRESULT pv_getthread(HPIVONVM v, PVInteger idx, HPIVONVM *thread)
{
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_THREAD, &o) < 0)
  {
    *thread = nullptr;
    return PV_ERROR;
  }
  *thread = o->_unVal.pThread;
  return PV_OK;
}

PVRESULT pv_getuserpointer(HPIVONVM v, PVInteger idx, PVUserPointer *p)
{
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_USERPOINTER, &o) < 0)
  {
    *p = nullptr;
    return PV_ERROR;
  }
  *p = o->_unVal.pUserPointer;
  return PV_OK;
}

PVInteger pv_getsize(HPIVONVM v, PVInteger idx)
{
  const PVObject &o = at(v, idx);
  switch (o._type)
  {
    case OT_STRING: return o._unVal.pString->_len;
    case OT_ARRAY: return int64_t(o._unVal.pArray->Size());
    case OT_TABLE: return int64_t(o._unVal.pTable->CountUsed());
    case OT_USERDATA: return o._unVal.pUserData->_size;
    case OT_CLASS: return int64_t(o._unVal.pClass->_udsize);
    // An instance reports the udsize of its class.
    case OT_INSTANCE: return int64_t(o._unVal.pInstance->_class->_udsize);
    // Other types set the last error and return PV_ERROR as the size.
    default: return pv_raiseunexpectedtype(v, o._type);
  }
}

PVInteger pv_gethash(HPIVONVM v, PVInteger idx)
{
  const PVObject &o = at(v, idx);
  switch (o._type)
  {
    case OT_NULL: return 0;
    case OT_BOOL:
    case OT_INTEGER: return o._unVal.nInteger;
    // 2.0 and 2 hash alike; bools and integers hash to their own value.
    case OT_FLOAT: return pv_float_to_int(o._unVal.fFloat);
    case OT_STRING: return int64_t(o._unVal.pString->_hash);
    // Every other type hashes its pointer shifted right by 4.
    default: return int64_t(reinterpret_cast<uintptr_t>(o._unVal.pUserPointer) >> 4);
  }
}

PVInteger pv_cmp(HPIVONVM v)
{
  // a is the top value and b the one below it. A failed Compare returns 0, the same as equal, with
  // the reason in the last error.
  PVObjectPtr a = at(v, -1), b = at(v, -2);
  int64_t res = 0;
  if (!v->Compare(a, b, res))
    return 0; // the last error says why
  return res;
}

PVRESULT pv_gettypedarg(HPIVONVM v, PVInteger idx, PVObjectType type, PVObject **o)
{
  PVObjectPtr &slot = at(v, idx);
  // Exact tag match with no conversion: an integer is refused where a float is expected. On
  // success *o points at the stack slot itself.
  if (slot._type == type)
  {
    *o = &slot;
    return PV_OK;
  }
  *o = nullptr;
  PVObjectPtr printable = v->PrintableValue(slot);
  // The wrong value's printable form is cut to 50 characters.
  v->RaiseError("wrong argument type, expected '%s' got '%.50s'", GetTypeName(type), printable._unVal.pString->_val);
  return PV_ERROR;
}

PVRESULT pv_raiseunexpectedtype(HPIVONVM v, PVObjectType type)
{
  char buf[100];
  const char *name = GetTypeName(type);
  snprintf(buf, sizeof(buf), "unexpected type %s", name ? name : "unknown");
  // Sets _lasterror directly rather than through RaiseError, with "unknown" for a type without a
  // name.
  v->_lasterror = PVObjectPtr(v->NewString(buf));
  return PV_ERROR;
}

// Plain handle accessors ----------------------------------------------------------------------

void pv_resetobject(HPVOBJECT *po)
{
  // Overwrites the fields without releasing whatever the handle referred to.
  po->_type = OT_NULL;
  po->_flags = 0;
  po->_unVal.raw = 0;
}

const char *pv_objtostring(const HPVOBJECT *o) { return o->_type == OT_STRING ? o->_unVal.pString->_val : nullptr; }

PVInteger pv_objtointeger(const HPVOBJECT *o)
{
  if (o->_type == OT_INTEGER)
    return o->_unVal.nInteger;
  // Unlike pv_getinteger, a bool gives 0 here, as does every type but integer and float.
  if (o->_type == OT_FLOAT)
    return pv_float_to_int(o->_unVal.fFloat);
  return 0;
}

PVFloat pv_objtofloat(const HPVOBJECT *o)
{
  if (o->_type == OT_FLOAT)
    return o->_unVal.fFloat;
  if (o->_type == OT_INTEGER)
    return PVFloat(o->_unVal.nInteger);
  return 0.0f;
}

// Only a bool can be true; unlike pv_tobool, integers and objects give 0.
PVBool pv_objtobool(const HPVOBJECT *o) { return o->_type == OT_BOOL ? (o->_unVal.nInteger ? 1 : 0) : 0; }

PVUserPointer pv_objtouserpointer(const HPVOBJECT *o)
{
  return o->_type == OT_USERPOINTER ? o->_unVal.pUserPointer : nullptr;
}
