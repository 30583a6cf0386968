// Host API: native closure set-up, delegates, classes and instances, type tags, userdata,
// release hooks, weak references and cloning.
#include "script_vm/pvApi.h"
#include "script_vm/pvApiStack.h"

#include "script_vm/pvClass.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

using namespace pv_api;

// Native closures and closures -----------------------------------------------------------------

PVRESULT pv_setparamscheck(HPIVONVM v, PVInteger nparamscheck, const char *typemask)
{
  // Works only on the value on top of the stack, which is not popped.
  PVObjectPtr o = at(v, -1);
  if (o._type != OT_NATIVECLOSURE)
  {
    v->RaiseError("native closure expected");
    return PV_ERROR;
  }
  PVNativeClosure *nc = o._unVal.pNativeClosure;
  // The count is stored before the mask is validated, so it is already changed when an invalid
  // mask is rejected.
  nc->_nparamscheck = nparamscheck;
  // A null mask removes all type checks. A PV_MATCHTYPEMASKSTRING count falls back to 0 because
  // there is no mask to count.
  if (!typemask)
  {
    nc->_typecheck.resize(0, PVObjectPtr());
    if (nparamscheck == PV_MATCHTYPEMASKSTRING)
      nc->_nparamscheck = 0;
    return PV_OK;
  }
  PVValueList masks;
  // Masks are compiled into a separate list first, so an invalid mask leaves the existing
  // _typecheck untouched.
  masks.Init(v->_ss->_alloc_ctx);
  if (!pv_compile_typemask(masks, typemask))
  {
    v->RaiseError("invalid typemask");
    return PV_ERROR;
  }
  nc->_typecheck.resize(0, PVObjectPtr());
  for (uint64_t i = 0; i < masks.size(); i++)
    nc->_typecheck.push_back(masks[i]);
  // PV_MATCHTYPEMASKSTRING takes the count from the compiled mask. A mask that compiles to 3
  // entries sets _nparamscheck to 3.
  if (nparamscheck == PV_MATCHTYPEMASKSTRING)
    nc->_nparamscheck = int64_t(masks.size());
  return PV_OK;
}

PVRESULT pv_setnativeclosurename(HPIVONVM v, PVInteger idx, const char *name)
{
  PVObjectPtr o = at(v, idx);
  if (o._type != OT_NATIVECLOSURE)
  {
    v->RaiseError("the object is not a nativeclosure");
    return PV_ERROR;
  }
  // A null name is stored as an empty string.
  o._unVal.pNativeClosure->_name = PVObjectPtr(v->NewString(name ? name : ""));
  return PV_OK;
}

PVRESULT pv_getclosureinfo(HPIVONVM v, PVInteger idx, PVInteger *nparams, PVInteger *nfreevars)
{
  const PVObject &o = at(v, idx);
  switch (o._type)
  {
    // For a native closure, the reported parameter count is the configured check value.
    case OT_NATIVECLOSURE:
      *nparams = o._unVal.pNativeClosure->_nparamscheck;
      *nfreevars = o._unVal.pNativeClosure->_noutervalues;
      return PV_OK;
    case OT_CLOSURE:
      *nparams = o._unVal.pClosure->_function->_nparameters;
      *nfreevars = o._unVal.pClosure->_function->_noutervalues;
      return PV_OK;
    // Both outputs are zeroed before the error is raised, so callers never read stale values.
    default:
      *nparams = 0;
      *nfreevars = 0;
      v->RaiseError("the object is not a closure");
      return PV_ERROR;
  }
}

PVRESULT pv_getclosurename(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr o = at(v, idx);
  switch (o._type)
  {
    // The name object is pushed as stored, whatever its type.
    case OT_NATIVECLOSURE: push(v, o._unVal.pNativeClosure->_name); return PV_OK;
    case OT_CLOSURE: push(v, o._unVal.pClosure->_function->_name); return PV_OK;
    default: v->RaiseError("the target is not a closure"); return PV_ERROR;
  }
}

// Delegates -------------------------------------------------------------------------------------

PVRESULT pv_setdelegate(HPIVONVM v, PVInteger idx)
{
  // The target is at idx and the delegate at the top. Only tables or null may be delegates.
  PVObjectPtr self = at(v, idx), mt = at(v, -1);
  bool ok_value = mt._type == OT_TABLE || mt._type == OT_NULL;
  // Both failure cases report the target's type, even when the delegate value is the one rejected.
  if ((self._type != OT_TABLE && self._type != OT_USERDATA) || !ok_value)
    return pv_raiseunexpectedtype(v, self._type);
  PVTable *d = mt._type == OT_TABLE ? mt._unVal.pTable : nullptr;
  // A null delegate clears the current one. A false answer from SetDelegate is reported as a
  // cycle.
  if (!self._unVal.pDelegable->SetDelegate(d))
  {
    v->RaiseError("delagate cycle");
    return PV_ERROR;
  }
  // The delegate value is popped only on success.
  v->Pop();
  return PV_OK;
}

PVRESULT pv_getdelegate(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr self = at(v, idx);
  if (self._type != OT_TABLE && self._type != OT_USERDATA)
  {
    v->RaiseError("wrong type");
    return PV_ERROR;
  }
  PVTable *d = self._unVal.pDelegable->_delegate;
  // An object without a delegate pushes null rather than failing.
  if (d)
    push(v, PVObjectPtr(d));
  else
    push_null(v);
  return PV_OK;
}

PVRESULT pv_getdefaultdelegate(HPIVONVM v, PVObjectType type)
{
  PVTable *d = nullptr;
  switch (type)
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_STRING:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_CLASS:
    case OT_INSTANCE:
    // Only the listed types are looked up. Any other type, or a listed type whose lookup gives
    // null, raises the error.
    case OT_WEAKREF: d = v->_ss->DefaultDelegate(type); break;
    default: break;
  }
  if (!d)
  {
    v->RaiseError("the type doesn't have a default delegate");
    return PV_ERROR;
  }
  push(v, PVObjectPtr(d));
  return PV_OK;
}

// Classes and instances ---------------------------------------------------------------------------

PVBool pv_instanceof(HPIVONVM v)
{
  // Expects the instance on top and the class below it. Neither is popped, and a type mismatch
  // answers -1 instead of a PVBool.
  const PVObject &inst = at(v, -1), &cls = at(v, -2);
  if (inst._type != OT_INSTANCE || cls._type != OT_CLASS)
  {
    v->RaiseError("invalid param type");
    return -1;
  }
  return inst._unVal.pInstance->InstanceOf(cls._unVal.pClass) ? 1 : 0;
}

PVRESULT pv_getbase(HPIVONVM v, PVInteger idx)
{
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_CLASS, &o) < 0)
    return PV_ERROR;
  PVClass *base = o->_unVal.pClass->_base;
  // A class without a base pushes null.
  if (base)
    push(v, PVObjectPtr(base));
  else
    push_null(v);
  return PV_OK;
}

PVRESULT pv_getclass(HPIVONVM v, PVInteger idx)
{
  PVObject *o;
  if (pv_gettypedarg(v, idx, OT_INSTANCE, &o) < 0)
    return PV_ERROR;
  PVClass *c = o->_unVal.pInstance->_class;
  if (c)
    push(v, PVObjectPtr(c));
  else
    push_null(v);
  return PV_OK;
}

PVRESULT pv_setclassudsize(HPIVONVM v, PVInteger idx, PVInteger udsize)
{
  // The checks run in order: type, then lock, then sign. A locked class keeps its size even for a
  // valid value.
  const PVObject &o = at(v, idx);
  if (o._type != OT_CLASS)
  {
    v->RaiseError("the object is not a class");
    return PV_ERROR;
  }
  if (o._unVal.pClass->_locked)
  {
    v->RaiseError("the class is locked");
    return PV_ERROR;
  }
  if (udsize < 0)
  {
    v->RaiseError("negative size");
    return PV_ERROR;
  }
  o._unVal.pClass->_udsize = uint64_t(udsize);
  return PV_OK;
}

PVRESULT pv_setinstanceup(HPIVONVM v, PVInteger idx, PVUserPointer p)
{
  const PVObject &o = at(v, idx);
  if (o._type != OT_INSTANCE)
  {
    v->RaiseError("the object is not a class instance");
    return PV_ERROR;
  }
  o._unVal.pInstance->_userpointer = p;
  return PV_OK;
}

PVRESULT pv_getinstanceup(HPIVONVM v, PVInteger idx, PVUserPointer *p, PVUserPointer typetag)
{
  const PVObject &o = at(v, idx);
  if (o._type != OT_INSTANCE)
  {
    *p = nullptr;
    v->RaiseError("the object is not a class instance");
    return PV_ERROR;
  }
  PVInstance *inst = o._unVal.pInstance;
  *p = inst->_userpointer;
  if (!typetag)
    return PV_OK;
  // The walk runs up the base chain, so a tag set on any ancestor class matches. A null typetag
  // skips the check.
  for (PVClass *c = inst->_class; c; c = c->_base)
    if (c->_typetag == typetag)
      return PV_OK;
  v->RaiseError("invalid type tag");
  return PV_ERROR;
}

PVRESULT pv_settypetag(HPIVONVM v, PVInteger idx, PVUserPointer typetag)
{
  const PVObject &o = at(v, idx);
  switch (o._type)
  {
    case OT_CLASS: o._unVal.pClass->_typetag = typetag; return PV_OK;
    case OT_USERDATA: o._unVal.pUserData->_typetag = typetag; return PV_OK;
    default: v->RaiseError("invalid object type"); return PV_ERROR;
  }
}

PVRESULT pv_getobjtypetag(const HPVOBJECT *o, PVUserPointer *typetag)
{
  switch (o->_type)
  {
    case OT_CLASS: *typetag = o->_unVal.pClass->_typetag; return PV_OK;
    case OT_USERDATA: *typetag = o->_unVal.pUserData->_typetag; return PV_OK;
    case OT_INSTANCE:
    {
      // An instance reports its class's tag, or null when it has no class.
      PVClass *c = o->_unVal.pInstance->_class;
      *typetag = c ? c->_typetag : nullptr;
      return PV_OK;
    }
    // Other types answer a null tag and PV_ERROR without raising an error.
    default: *typetag = nullptr; return PV_ERROR;
  }
}

PVRESULT pv_gettypetag(HPIVONVM v, PVInteger idx, PVUserPointer *typetag) { return pv_getobjtypetag(&at(v, idx), typetag); }

PVRESULT pv_getuserdata(HPIVONVM v, PVInteger idx, PVUserPointer *p, PVUserPointer *typetag)
{
  PVObject *o;
  // On failure both outputs are cleared. The typetag output is optional.
  if (pv_gettypedarg(v, idx, OT_USERDATA, &o) < 0)
  {
    *p = nullptr;
    if (typetag)
      *typetag = nullptr;
    return PV_ERROR;
  }
  PVUserData *ud = o->_unVal.pUserData;
  *p = ud->Payload();
  if (typetag)
    *typetag = ud->_typetag;
  return PV_OK;
}

void pv_setreleasehook(HPIVONVM v, PVInteger idx, PVRELEASEHOOK hook)
{
  const PVObject &o = at(v, idx);
  switch (o._type)
  {
    case OT_CLASS: o._unVal.pClass->_hook = hook; break;
    case OT_INSTANCE: o._unVal.pInstance->_hook = hook; break;
    case OT_USERDATA: o._unVal.pUserData->_hook = hook; break;
    // Other types are ignored without raising an error.
    default: break;
  }
}

PVRELEASEHOOK pv_getreleasehook(HPIVONVM v, PVInteger idx)
{
  const PVObject &o = at(v, idx);
  switch (o._type)
  {
    case OT_CLASS: return o._unVal.pClass->_hook;
    case OT_INSTANCE: return o._unVal.pInstance->_hook;
    case OT_USERDATA: return o._unVal.pUserData->_hook;
    default: return nullptr;
  }
}

// Weak references and cloning ------------------------------------------------------------------------

void pv_weakref(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr o = at(v, idx);
  // Values that are not reference counted are pushed as they are, so taking a weak reference of an
  // integer pushes the integer itself.
  if (!pv_is_refcounted(o._type))
  {
    push(v, o);
    return;
  }
  push(v, PVObjectPtr(o._unVal.pRefCounted->GetWeakRef(v->_ss->_alloc_ctx, o._type, o._flags)));
}

PVRESULT pv_getweakrefval(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr o = at(v, idx);
  if (o._type != OT_WEAKREF)
  {
    v->RaiseError("the object must be a weakref");
    return PV_ERROR;
  }
  push(v, o._unVal.pWeakRef->_obj);
  return PV_OK;
}

PVRESULT pv_clone(HPIVONVM v, PVInteger idx)
{
  PVObjectPtr o = at(v, idx), res;
  // The clone is pushed only when cloning succeeds.
  if (!v->Clone(o, res))
    return PV_ERROR;
  push(v, res);
  return PV_OK;
}
