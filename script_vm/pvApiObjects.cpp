// Host API: creating objects, arrays, slots with and without delegation, freezing.
#include "script_vm/pvApi.h"
#include "script_vm/pvApiStack.h"

#include "script_vm/pvClass.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

using namespace pv_api;

namespace
{
// An answer of true means refuse: a negative n has raised, and the caller returns its error value.
bool refuse_negative(PVVM *v, PVInteger n)
{
  if (n >= 0)
    return false;
  v->RaiseError("negative size");
  return true;
}

// pv_gettop counts the values in the current frame, so fewer than needed raises before any index
// is resolved.
bool enough_params(PVVM *v, PVInteger needed)
{
  if (pv_gettop(v) >= needed)
    return true;
  v->RaiseError("not enough params in the stack");
  return false;
}

// The frame depth is checked before the type at idx; a nullptr answer means an error has already
// been raised.
PVArray *fetch_array(PVVM *v, PVInteger idx, PVInteger needed)
{
  if (!enough_params(v, needed))
    return nullptr;
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_ARRAY, &o) < 0)
    return nullptr;
  return o->_unVal.pArray;
}

// Replaces the key on the top with a value.
void replace_top(PVVM *v, const PVObjectPtr &val) { v->Top() = val; }

// An integer key is used as it is, and a float key is converted by pv_float_to_int. Any other type
// answers false.
bool numeric_key(const PVObject &k, int64_t &i)
{
  if (k._type == OT_INTEGER)
    i = k._unVal.nInteger;
  else if (k._type == OT_FLOAT)
    i = pv_float_to_int(k._unVal.fFloat);
  else
    return false;
  return true;
}

// Raw lookup shared by pv_rawget and pv_rawtryget. raise_missing: a missing key is an error.
PVRESULT raw_get(PVVM *v, PVInteger idx, bool raise_missing)
{
  // The key is the top value. On success it is replaced by the value; on every failure it is
  // popped. No metamethod is consulted.
  PVObjectPtr self = at(v, idx), key = at(v, -1), val;
  bool found = false;
  switch (self._type)
  {
    case OT_TABLE:
      // A null key is never looked up in a table, so it reads as missing.
      if (key._type != OT_NULL)
        if (PVTable::_HashNode *n = self._unVal.pTable->_Get(key))
        {
          val = pv_deref_weak(n->val);
          found = true;
        }
      break;
    case OT_CLASS: found = self._unVal.pClass->Get(key, val); break;
    case OT_INSTANCE: found = self._unVal.pInstance->Get(key, val); break;
    case OT_ARRAY:
    {
      int64_t i;
      if (!numeric_key(key, i))
      {
        v->Pop();
        v->RaiseError("invalid index type for an array");
        return PV_ERROR;
      }
      found = self._unVal.pArray->Get(i, val);
      break;
    }
    default:
      v->Pop();
      v->RaiseError("rawget works only on array/table/instance and class");
      return PV_ERROR;
  }
  if (!found)
  {
    v->Pop();
    // pv_rawtryget ends here with PV_ERROR but no raised error, so a missing key is told apart
    // from a failure only by the error state.
    if (raise_missing)
      v->RaiseError("the index doesn't exist");
    return PV_ERROR;
  }
  // The pushed copy has its immutable flag bit cleared.
  val._flags &= uint8_t(~PVOBJ_FLAG_IMMUTABLE);
  replace_top(v, val);
  return PV_OK;
}

PVRESULT new_member(PVVM *v, PVInteger idx, bool bstatic, bool raw)
{
  // Key and value are popped before any check, so every outcome leaves the stack two values lower.
  PVObjectPtr self = at(v, idx), key = at(v, -2), val = at(v, -1);
  v->Pop(2);
  if (self._type != OT_CLASS)
  {
    v->RaiseError("new member only works with classes");
    return PV_ERROR;
  }
  if (key._type == OT_NULL)
  {
    v->RaiseError("null key");
    return PV_ERROR;
  }
  PVClass *c = self._unVal.pClass;
  PVObjectPtr closure;
  // Unless raw, a MT_NEWMEMBER metamethod of the class receives class, key, value and the static
  // flag, and its call replaces the slot creation.
  if (!raw && c->GetMetaMethod(MT_NEWMEMBER, closure))
  {
    PVObjectPtr res;
    push(v, self);
    push(v, key);
    push(v, val);
    push(v, PVObjectPtr(bstatic));
    return v->CallMetaMethod(closure, 4, res) ? PV_OK : PV_ERROR;
  }
  return pv_class_newslot(v, c, key, val, bstatic) ? PV_OK : PV_ERROR;
}

PVRESULT get(PVVM *v, PVInteger idx, bool raise_missing)
{
  PVObjectPtr self = at(v, idx), key = at(v, -1), val;
  // Quiet lookups pass the flag that keeps VM Get from raising a missing key.
  uint64_t flags = raise_missing ? 0 : PVVM::GET_FLAG_DO_NOT_RAISE_ERROR;
  // The last error is saved before the lookup so that a quiet miss can put it back.
  PVObjectPtr previous = v->_lasterror;
  if (!v->Get(self, key, val, flags, -1))
  {
    // A lookup that only missed leaves no error (a metamethod call clears it first); the
    // quiet variant then restores the previous one.
    if (!raise_missing && v->_lasterror._type == OT_NULL)
      v->_lasterror = previous;
    v->Pop();
    return PV_ERROR;
  }
  replace_top(v, val);
  return PV_OK;
}
} // namespace

// Creation ------------------------------------------------------------------------------------

void pv_newtable(HPIVONVM v) { push(v, PVObjectPtr(PVTable::Create(v->_ss, 0))); }

PVRESULT pv_newtableex(HPIVONVM v, PVInteger initialcapacity)
{
  // The node memory the capacity needs is checked against the budget before the table is made.
  if (refuse_negative(v, initialcapacity) || !v->CheckMemory(PVTable::NodeBytesFor(initialcapacity)))
    return PV_ERROR;
  push(v, PVObjectPtr(PVTable::Create(v->_ss, initialcapacity)));
  return PV_OK;
}

PVRESULT pv_newarray(HPIVONVM v, PVInteger size)
{
  // The size elements are checked against the memory budget first; the new elements start as null.
  if (refuse_negative(v, size) || !v->CheckItems(size, sizeof(PVObjectPtr)))
    return PV_ERROR;
  push(v, PVObjectPtr(PVArray::Create(v->_ss, size)));
  return PV_OK;
}

PVUserPointer pv_newuserdata(HPIVONVM v, PVInteger size)
{
  if (refuse_negative(v, size))
    return nullptr;
  // A negative size answers nullptr with nothing pushed; otherwise the answer is the payload of
  // the pushed userdata.
  PVUserData *ud = PVUserData::Create(v->_ss, size);
  push(v, PVObjectPtr(ud));
  return ud->Payload();
}

PVRESULT pv_newclass(HPIVONVM v, PVBool hasbase)
{
  PVClass *base = nullptr;
  PVObjectPtr hold;
  if (hasbase)
  {
    // With hasbase the base class is the top value; hold keeps it referenced after the pop, while
    // the new class is created.
    hold = at(v, -1);
    if (hold._type != OT_CLASS)
    {
      v->RaiseError("invalid base type");
      return PV_ERROR;
    }
    base = hold._unVal.pClass;
    v->Pop();
  }
  push(v, PVObjectPtr(PVClass::Create(v->_ss, base)));
  return PV_OK;
}

PVRESULT pv_newclosure(HPIVONVM v, PVFUNCTION func, PVInteger nfreevars)
{
  if (refuse_negative(v, nfreevars))
    return PV_ERROR;
  // Outside debug builds pop_count clamps nfreevars to the frame size, so the closure gets at most
  // as many free variables as there are values.
  int64_t n = pop_count(v, nfreevars);
  PVObjectPtr nc(PVNativeClosure::Create(v->_ss, func, n));
  PVNativeClosure *c = nc._unVal.pNativeClosure;
  // Values are taken from the top down. With a then b pushed, b becomes free variable 0 and a
  // becomes free variable 1.
  for (int64_t i = 0; i < n; i++)
  {
    c->_outervalues[i] = v->Top(); // free variable 0 takes the top value
    v->Pop();
  }
  push(v, nc);
  return PV_OK;
}

PVRESULT pv_createinstance(HPIVONVM v, PVInteger idx)
{
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_CLASS, &o) < 0)
    return PV_ERROR;
  // The instance is pushed above the class, which stays at idx.
  push(v, PVObjectPtr(o->_unVal.pClass->CreateInstance()));
  return PV_OK;
}

// Arrays ----------------------------------------------------------------------------------------

PVRESULT pv_arrayappend(HPIVONVM v, PVInteger idx)
{
  // Two values are needed: the array at idx and the value to append on the top.
  PVArray *a = fetch_array(v, idx, 2);
  if (!a)
    return PV_ERROR;
  // Natives that build arrays of a size a script chose (split) grow them within the budget.
  if (!a->_values.fits(a->Size() + 1))
  {
    v->RaiseError(PV_MSG_NOT_ENOUGH_MEMORY);
    return PV_ERROR;
  }
  // The value is appended first and only then popped.
  a->Append(v->Top());
  v->Pop();
  return PV_OK;
}

PVRESULT pv_arraypop(HPIVONVM v, PVInteger idx, PVBool pushval)
{
  PVArray *a = fetch_array(v, idx, 1);
  if (!a)
    return PV_ERROR;
  if (a->Size() == 0)
  {
    v->RaiseError("empty array");
    return PV_ERROR;
  }
  // hold keeps the array referenced across the push, which may grow the stack, and across the pop.
  PVObjectPtr hold(a);
  if (pushval)
    push(v, a->_values.top());
  a->Pop();
  return PV_OK;
}

PVRESULT pv_arrayresize(HPIVONVM v, PVInteger idx, PVInteger newsize)
{
  PVArray *a = fetch_array(v, idx, 1);
  if (!a)
    return PV_ERROR;
  if (newsize < 0)
  {
    v->RaiseError("negative size");
    return PV_ERROR;
  }
  // The buffer that growth would need is checked against the budget before Resize; new elements
  // are null.
  if (!a->_values.fits(uint64_t(newsize)))
  {
    v->RaiseError(PV_MSG_NOT_ENOUGH_MEMORY);
    return PV_ERROR;
  }
  a->Resize(newsize);
  return PV_OK;
}

PVRESULT pv_arrayreverse(HPIVONVM v, PVInteger idx)
{
  PVArray *a = fetch_array(v, idx, 1);
  if (!a)
    return PV_ERROR;
  a->Reverse();
  return PV_OK;
}

PVRESULT pv_arrayremove(HPIVONVM v, PVInteger idx, PVInteger itemidx)
{
  PVArray *a = fetch_array(v, idx, 1);
  if (!a)
    return PV_ERROR;
  // Remove refuses negative and past-end indices.
  if (!a->Remove(itemidx))
  {
    v->RaiseError("index out of range");
    return PV_ERROR;
  }
  return PV_OK;
}

PVRESULT pv_arrayinsert(HPIVONVM v, PVInteger idx, PVInteger destpos)
{
  PVArray *a = fetch_array(v, idx, 1);
  if (!a)
    return PV_ERROR;
  // Positions run from 0 to the size, where the size appends. The value is popped whether or not
  // the insert succeeds.
  bool ok = a->Insert(destpos, v->Top());
  v->Pop();
  if (!ok)
  {
    v->RaiseError("index out of range");
    return PV_ERROR;
  }
  return PV_OK;
}

PVRESULT pv_clear(HPIVONVM v, PVInteger idx)
{
  if (!enough_params(v, 1))
    return PV_ERROR;
  PVObjectPtr o = at(v, idx);
  switch (o._type)
  {
    case OT_TABLE: o._unVal.pTable->Clear(); return PV_OK;
    // An array is cleared by resizing it to 0, which may release its buffer.
    case OT_ARRAY: o._unVal.pArray->Resize(0); return PV_OK;
    default: v->RaiseError("clear only works on table and array"); return PV_ERROR;
  }
}

// Slots -----------------------------------------------------------------------------------------

PVRESULT pv_newslot(HPIVONVM v, PVInteger idx, PVBool bstatic)
{
  if (!enough_params(v, 3))
    return PV_ERROR;
  PVObjectPtr self = at(v, idx), key = at(v, -2), val = at(v, -1);
  // Only tables and classes take new slots here. Key and value stay on the stack until the store
  // succeeds.
  if (self._type != OT_TABLE && self._type != OT_CLASS)
  {
    v->RaiseError("cannot add slot to '%s'", GetTypeName(self));
    return PV_ERROR;
  }
  if (key._type == OT_NULL)
  {
    v->RaiseError("null is not a valid key");
    return PV_ERROR;
  }
  if (self._type == OT_CLASS)
  {
    // A frozen class refuses new slots.
    if (self._flags & PVOBJ_FLAG_IMMUTABLE)
    {
      v->RaiseError("trying to modify immutable '%s'", GetTypeName(self));
      return PV_ERROR;
    }
    if (!pv_class_newslot(v, self._unVal.pClass, key, val, bstatic != 0))
      return PV_ERROR;
  }
  else if (!v->NewSlot(self, key, val, bstatic != 0))
    return PV_ERROR;
  // Key and value are popped only after a successful store.
  v->Pop(2);
  return PV_OK;
}

PVRESULT pv_set(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr self = at(v, idx), key = at(v, -2), val = at(v, -1);
  // The VM Set may use delegation and metamethods; key and value are popped only on success.
  if (!v->Set(self, key, val, -1))
    return PV_ERROR;
  v->Pop(2);
  return PV_OK;
}

PVRESULT pv_rawset(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr self = at(v, idx), key = at(v, -2), val = at(v, -1);
  if (key._type == OT_NULL)
  {
    // A null key pops both key and value before raising.
    v->Pop(2);
    v->RaiseError("null key");
    return PV_ERROR;
  }
  if (self._flags & PVOBJ_FLAG_IMMUTABLE)
  {
    v->RaiseError("trying to modify immutable '%s'", GetTypeName(self));
    return PV_ERROR;
  }
  switch (self._type)
  {
    // Raw writes: a table slot goes through the table's NewSlot and a class gets a non-static
    // slot. An instance or array accepts only slots that already exist, and anything else raises
    // the index error.
    case OT_TABLE: self._unVal.pTable->NewSlot(key, val); break;
    case OT_CLASS:
      if (!pv_class_newslot(v, self._unVal.pClass, key, val, false))
        return PV_ERROR;
      break;
    case OT_INSTANCE:
      if (!self._unVal.pInstance->Set(key, val))
      {
        v->RaiseIndexError(key);
        return PV_ERROR;
      }
      break;
    case OT_ARRAY:
    {
      int64_t i;
      if (!numeric_key(key, i) || !self._unVal.pArray->Set(i, val))
      {
        v->RaiseIndexError(key);
        return PV_ERROR;
      }
      break;
    }
    default:
      v->Pop(2);
      v->RaiseError("rawset works only on array/table/class and instance");
      return PV_ERROR;
  }
  v->Pop(2);
  return PV_OK;
}

// The checked and quiet variants differ only in whether a missing key raises.
PVRESULT pv_get(HPIVONVM v, PVInteger idx) { return get(v, idx, true); }
PVRESULT pv_tryget(HPIVONVM v, PVInteger idx) { return get(v, idx, false); }
PVRESULT pv_rawget(HPIVONVM v, PVInteger idx) { return raw_get(v, idx, true); }
PVRESULT pv_rawtryget(HPIVONVM v, PVInteger idx) { return raw_get(v, idx, false); }

PVRESULT pv_deleteslot(HPIVONVM v, PVInteger idx, PVBool pushval)
{
  if (!enough_params(v, 2))
    return PV_ERROR;
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_TABLE, &o) < 0)
    return PV_ERROR;
  // The key is the top value. On success it is replaced by the deleted value or popped, depending
  // on pushval.
  PVObjectPtr self = *o, key = at(v, -1), res;
  if (key._type == OT_NULL)
  {
    v->RaiseError("null is not a valid key");
    return PV_ERROR;
  }
  // When VM DeleteSlot fails, the key is popped and the error is left to the VM.
  if (!v->DeleteSlot(self, key, res))
  {
    v->Pop();
    return PV_ERROR;
  }
  if (pushval)
    replace_top(v, res);
  else
    v->Pop();
  return PV_OK;
}

PVRESULT pv_newmember(HPIVONVM v, PVInteger idx, PVBool bstatic) { return new_member(v, idx, bstatic != 0, false); }
PVRESULT pv_rawnewmember(HPIVONVM v, PVInteger idx, PVBool bstatic) { return new_member(v, idx, bstatic != 0, true); }

PVRESULT pv_rawdeleteslot(HPIVONVM v, PVInteger idx, PVBool pushval)
{
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_TABLE, &o) < 0)
    return PV_ERROR;
  if (o->_flags & PVOBJ_FLAG_IMMUTABLE)
  {
    v->RaiseError("trying to modify immutable '%s'", GetTypeName(*o));
    return PV_ERROR;
  }
  PVObjectPtr self = *o, key = at(v, -1), old;
  PVTable *t = self._unVal.pTable;
  // A null key or an absent key deletes nothing, and with pushval it leaves a null in place of the
  // key.
  if (key._type != OT_NULL && t->_Get(key))
  {
    t->Get(key, old);
    t->Remove(key);
  }
  if (pushval)
    replace_top(v, old);
  else
    v->Pop();
  return PV_OK;
}

// Freezing --------------------------------------------------------------------------------------

PVRESULT pv_freeze(HPIVONVM v, PVInteger idx)
{
  // The flag is set on the copy taken from idx, and that copy is pushed; the slot at idx keeps its
  // own flags.
  PVObjectPtr o = at(v, idx);
  switch (o._type)
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_USERDATA:
      o._flags |= PVOBJ_FLAG_IMMUTABLE;
      push(v, o);
      return PV_OK;
    default: v->RaiseError("Cannot freeze %s", GetTypeName(o)); return PV_ERROR;
  }
}
