// Host API: closure environments, roots and free variables, member handles, iteration, the
// stack-free handle helpers and host references.
#include "script_vm/pvApi.h"
#include "script_vm/pvApiStack.h"

#include "script_vm/pvClass.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

using namespace pv_api;

namespace
{
// Where free variable n of a closure lives: an open or closed outer cell, or the stored value.
PVObjectPtr *free_variable(const PVObject &o, int64_t n)
{
  PVObjectPtr *slot;
  if (o._type == OT_CLOSURE)
  {
    if (n < 0 || n >= o._unVal.pClosure->_function->_noutervalues)
      return nullptr;
    slot = &o._unVal.pClosure->_outervalues[n];
  }
  else if (o._type == OT_NATIVECLOSURE)
  {
    if (n < 0 || n >= o._unVal.pNativeClosure->_noutervalues)
      return nullptr;
    slot = &o._unVal.pNativeClosure->_outervalues[n];
  }
  else
    return nullptr;
  // An open or closed outer cell is followed through its value pointer, so a write through the
  // answer reaches the shared variable; any other slot is answered as it stands.
  return slot->_type == OT_OUTER ? slot->_unVal.pOuter->_valptr : slot;
}

// Separates two failures. It answers false when o is neither a class nor an instance. It answers
// true with slot nullptr when the handle names nothing in o. A static handle indexes the class
// methods. A field handle indexes the default values on a class and the instance's own values on
// an instance.
bool member_slot(const PVObject &o, const HPVMEMBERHANDLE *h, PVObjectPtr *&slot)
{
  PVClass *c;
  if (o._type == OT_CLASS)
    c = o._unVal.pClass;
  else if (o._type == OT_INSTANCE)
    c = o._unVal.pInstance->_class;
  else
    return false;
  slot = nullptr;
  // A missing class or a negative index names no slot, which callers report as "wrong index".
  if (!c || h->_index < 0)
    return true;
  // Each kind is bounds-checked on its own list, so index 3 on a class with 3 default values gives
  // nullptr.
  uint64_t i = uint64_t(h->_index);
  if (h->_static)
    slot = i < c->_methods.size() ? &c->_methods[i] : nullptr;
  else if (o._type == OT_CLASS)
    slot = i < c->_defaultvalues.size() ? &c->_defaultvalues[i] : nullptr;
  else
    slot = i < o._unVal.pInstance->_nvalues ? &o._unVal.pInstance->Values()[i] : nullptr;
  return true;
}

// The slot a member handle names in the class or instance o; nullptr, with the error raised,
// when o is neither or the handle names no slot of it.
PVObjectPtr *handle_slot(HPIVONVM v, const PVObject &o, const HPVMEMBERHANDLE *h)
{
  PVObjectPtr *slot;
  if (!member_slot(o, h, slot))
  {
    v->RaiseError("wrong type(expected class or instance)");
    return nullptr;
  }
  if (!slot)
    v->RaiseError("wrong index");
  return slot;
}
} // namespace

// Environments, roots and free variables ----------------------------------------------------------

PVRESULT pv_bindenv(HPIVONVM v, PVInteger idx)
{
  // The environment is the top value. On success it is popped and a bound copy of the closure is
  // pushed in its place, while the closure at idx is left unchanged.
  PVObjectPtr target = at(v, idx), env = at(v, -1);
  if (target._type != OT_CLOSURE && target._type != OT_NATIVECLOSURE)
  {
    v->RaiseError("the target is not a closure");
    return PV_ERROR;
  }
  if (env._type != OT_TABLE && env._type != OT_CLASS && env._type != OT_INSTANCE && env._type != OT_ARRAY)
  {
    v->RaiseError("invalid environment");
    return PV_ERROR;
  }
  // The copy is given a weak reference to the environment, and hold keeps that weak reference
  // object referenced while the copy is built.
  PVWeakRef *w = env._unVal.pRefCounted->GetWeakRef(v->_ss->_alloc_ctx, env._type, env._flags);
  PVObjectPtr hold(w), copy;
  if (target._type == OT_CLOSURE)
  {
    PVClosure *src = target._unVal.pClosure;
    PVClosure *c = src->Clone();
    copy = PVObjectPtr(c);
    // When the clone lacks the source's base, the base is shared with an added reference.
    if (src->_base && !c->_base)
    {
      pv_add_ref(src->_base);
      c->_base = src->_base;
    }
    c->SetEnv(w);
  }
  else
  {
    PVNativeClosure *c = target._unVal.pNativeClosure->Clone();
    copy = PVObjectPtr(c);
    c->SetEnv(w);
  }
  v->Pop();
  push(v, copy);
  return PV_OK;
}

PVRESULT pv_setclosureroot(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr c = at(v, idx), root = at(v, -1);
  if (c._type != OT_CLOSURE)
  {
    v->RaiseError("closure expected");
    return PV_ERROR;
  }
  if (root._type != OT_TABLE)
  {
    v->RaiseError("invalid type");
    return PV_ERROR;
  }
  // Only script closures with table roots are accepted; the closure stores a weak reference to the
  // table, and the table is then popped.
  c._unVal.pClosure->SetRoot(root._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, root._flags));
  v->Pop();
  return PV_OK;
}

PVRESULT pv_getclosureroot(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr c = at(v, idx);
  if (c._type != OT_CLOSURE)
  {
    v->RaiseError("closure expected");
    return PV_ERROR;
  }
  // A closure with no root pushes null; otherwise the target of the weak reference is pushed.
  PVWeakRef *r = c._unVal.pClosure->_root;
  if (r)
    push(v, r->_obj);
  else
    push_null(v);
  return PV_OK;
}

const char *pv_getfreevariable(HPIVONVM v, PVInteger idx, PVInteger n)
{
  PVObjectPtr o = at(v, idx);
  // For a non-closure or an out-of-range n the answer is nullptr and nothing is pushed.
  PVObjectPtr *slot = free_variable(o, n);
  if (!slot)
    return nullptr;
  push(v, *slot);
  // Native free variables carry no names, so each of them reports the same marker.
  if (o._type == OT_NATIVECLOSURE)
    return "@NATIVE";
  const PVObject &name = o._unVal.pClosure->_function->_outervalues[n]._name;
  // A name that is not a string reports as an empty string.
  return name._type == OT_STRING ? name._unVal.pString->_val : "";
}

PVRESULT pv_setfreevariable(HPIVONVM v, PVInteger idx, PVInteger n)
{
  PVObjectPtr o = at(v, idx);
  // A non-closure raises the unexpected-type error, while a bad n raises its own message.
  if (o._type != OT_CLOSURE && o._type != OT_NATIVECLOSURE)
    return pv_raiseunexpectedtype(v, o._type);
  PVObjectPtr *slot = free_variable(o, n);
  if (!slot)
  {
    v->RaiseError("invalid free var index");
    return PV_ERROR;
  }
  *slot = v->Top();
  v->Pop();
  return PV_OK;
}

// Member handles ---------------------------------------------------------------------------------

PVRESULT pv_getmemberhandle(HPIVONVM v, PVInteger idx, HPVMEMBERHANDLE *handle)
{
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_CLASS, &o) < 0)
    return PV_ERROR;
  PVClass *c = o->_unVal.pClass;
  const PVObject &key = at(v, -1);
  // The class member table maps the key to an encoded integer. A class without a member table, or
  // a null key, finds nothing.
  PVTable::_HashNode *n = c->_members && key._type != OT_NULL ? c->_members->_Get(key) : nullptr;
  if (!n)
  {
    v->RaiseError("wrong index");
    return PV_ERROR;
  }
  int64_t m = n->val._unVal.nInteger;
  // Fields become non-static handles and other members become static ones, which is the split that
  // member_slot indexes by.
  handle->_static = !pv_member_is_field(m);
  handle->_index = int64_t(pv_member_idx(m));
  v->Pop();
  return PV_OK;
}

PVRESULT pv_getbyhandle(HPIVONVM v, PVInteger idx, const HPVMEMBERHANDLE *handle)
{
  PVObjectPtr o = at(v, idx);
  PVObjectPtr *slot = handle_slot(v, o, handle);
  if (!slot)
    return PV_ERROR;
  // A weak reference stored in the slot is pushed as its target.
  push(v, PVObjectPtr(pv_deref_weak(*slot)));
  return PV_OK;
}

PVRESULT pv_setbyhandle(HPIVONVM v, PVInteger idx, const HPVMEMBERHANDLE *handle)
{
  PVObjectPtr o = at(v, idx);
  PVObjectPtr *slot = handle_slot(v, o, handle);
  if (!slot)
    return PV_ERROR;
  *slot = v->Top();
  v->Pop();
  return PV_OK;
}

// Iteration ----------------------------------------------------------------------------------------

PVRESULT pv_next(HPIVONVM v, PVInteger idx)
{
  // The iteration position is the top value and is overwritten in place, so on success the stack
  // ends with position, key and value.
  PVObjectPtr o = at(v, idx), pos = at(v, -1), key, val;
  if (o._type == OT_GENERATOR)
  {
    v->RaiseError("cannot iterate a generator");
    return PV_ERROR;
  }
  int jump = 0;
  // A false answer from ForeachStep is a real failure, with the error raised.
  if (!v->ForeachStep(o, key, val, pos, -1, jump))
    return PV_ERROR;
  if (jump == -1)
    return PV_ERROR; // the end: no error
  // The new position replaces the old one, so the next call carries on from it.
  at(v, -1) = pos;
  push(v, key);
  push(v, val);
  return PV_OK;
}

// Handles without the stack --------------------------------------------------------------------------

PVBool pv_objistrue(HPIVONVM, const HPVOBJECT *o)
{
  switch (o->_type)
  {
    case OT_NULL: return 0;
    case OT_BOOL:
    case OT_INTEGER: return o->_unVal.nInteger != 0;
    // Zero and NaN both count as false, since NaN is the only float unequal to itself.
    case OT_FLOAT: return o->_unVal.fFloat != 0.0f && o->_unVal.fFloat == o->_unVal.fFloat;
    default: return 1;
  }
}

PVBool pv_objequal(HPIVONVM v, const HPVOBJECT *a, const HPVOBJECT *b, PVInteger *res)
{
  // Null compares with anything, and integers and floats compare with each other. Other mixed
  // types answer 0 without calling Compare, leaving res untouched.
  bool comparable = a->_type == OT_NULL || b->_type == OT_NULL || a->_type == b->_type ||
                    ((a->_type & PVOBJECT_NUMERIC) && (b->_type & PVOBJECT_NUMERIC));
  if (!comparable)
    return 0;
  PVObjectPtr x(*a), y(*b);
  int64_t r = 0;
  if (!v->Compare(x, y, r))
    return 0;
  *res = r;
  return 1;
}

PVRESULT pv_objgetuserdata(HPIVONVM, const HPVOBJECT *o, PVUserPointer *p, PVUserPointer *typetag)
{
  // A value that is not userdata sets both outputs to nullptr before failing.
  if (o->_type != OT_USERDATA)
  {
    *p = nullptr;
    if (typetag)
      *typetag = nullptr;
    return PV_ERROR;
  }
  *p = o->_unVal.pUserData->Payload();
  if (typetag)
    *typetag = o->_unVal.pUserData->_typetag;
  return PV_OK;
}

// Host references -----------------------------------------------------------------------------------

void pv_addref(HPIVONVM v, const HPVOBJECT *po)
{
  // Values without a reference count are never entered in the host reference table.
  if (pv_is_refcounted(po->_type))
    v->_ss->_refs_table.AddRef(*po);
}

PVBool pv_release(HPIVONVM v, const HPVOBJECT *po)
{
  // A value without a count answers 1 without touching the table; otherwise the answer follows the
  // table's Release.
  if (!pv_is_refcounted(po->_type))
    return 1;
  return v->_ss->_refs_table.Release(*po) ? 1 : 0;
}

PVInteger pv_getrefcount(HPIVONVM v, const HPVOBJECT *po)
{
  if (!pv_is_refcounted(po->_type))
    return 0;
  // This count comes from the host reference table, whereas pv_getvmrefcount reads the object's
  // own count.
  return PVInteger(v->_ss->_refs_table.GetRefCount(*po));
}

PVInteger pv_getvmrefcount(HPIVONVM, const HPVOBJECT *po)
{
  return pv_is_refcounted(po->_type) ? PVInteger(po->_unVal.pRefCounted->_uiRef) : 0;
}
