#include "script_vm/pvObjApi.h"

#include "script_vm/pvUserData.h"

int64_t pv_objget(PVVM *v, const PVObject &o, const PVObject &k, PVObject &out, bool raw)
{
  PVObjectPtr res;
  uint64_t flags = PVVM::GET_FLAG_DO_NOT_RAISE_ERROR | (raw ? PVVM::GET_FLAG_RAW : 0);
  // A miss leaves no message, also when a delegate or _get consulted on the way left one.
  PVObjectPtr saved = v->_lasterror;
  if (!v->Get(o, k, res, flags, 1))
  {
    v->_lasterror = saved;
    return -1;
  }
  // A plain copy of the record: no reference of its own.
  out._type = res._type;
  out._flags = res._flags;
  out._unVal = res._unVal;
  return 0;
}

bool pv_objistrue(const PVObject &o) { return !PVVM::IsFalse(o); }

bool pv_objequal(PVVM *v, const PVObject &a, const PVObject &b, int64_t &out)
{
  bool comparable = a._type == OT_NULL || b._type == OT_NULL || a._type == b._type ||
                    ((a._type & PVOBJECT_NUMERIC) && (b._type & PVOBJECT_NUMERIC));
  if (!comparable)
    return false;
  return v->Compare(a, b, out);
}

int64_t pv_objgetuserdata(const PVObject &o, void **payload, void **typetag)
{
  if (o._type != OT_USERDATA)
    return -1;
  PVUserData *u = o._unVal.pUserData;
  *payload = u->Payload();
  if (typetag)
    *typetag = u->_typetag;
  return 0;
}
