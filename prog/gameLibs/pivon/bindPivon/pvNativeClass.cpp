/*
 * Each function records the stack top first, so any failure leaves the VM stack as it was.
 * register_native_class also restores the stack on success, and create_native_instance succeeds
 * with exactly one new instance on top.
 */
#include "prog/gameLibs/pivon/bindPivon/pvNativeClass.h"

#include "script_vm/pvApiCall.h"

bool register_native_class(HPIVONVM v, PivonObject &out, PVUserPointer typeTag, const char *className,
  const char *baseName)
{
  PVInteger top = pv_gettop(v);
  pv_pushroottable(v);
  pv_pushstring(v, className, -1);
  bool hasBase = false;
  if (baseName)
  {
    pv_pushstring(v, baseName, -1);
    // With the stack as root, className, baseName, the lookup at -3 replaces baseName with the
    // root table's value; any value that is not a class is refused.
    if (pv_get(v, -3) != PV_OK || pv_gettype(v, -1) != OT_CLASS)
    {
      pv_settop(v, top);
      return false;
    }
    hasBase = true;
  }
  if (pv_newclass(v, hasBase) != PV_OK)
  {
    pv_settop(v, top);
    return false;
  }
  out.attachToStackValue(-1);
  // Index -3 is the root table, with the class name and the class above it.
  if (pv_settypetag(v, -1, typeTag) != PV_OK || pv_newslot(v, -3, false) != PV_OK)
  {
    pv_settop(v, top);
    return false;
  }
  pv_settop(v, top);
  return true;
}

bool create_native_instance(HPIVONVM v, const char *className, PVUserPointer nativePtr, PVRELEASEHOOK hook)
{
  PVInteger top = pv_gettop(v);
  pv_pushroottable(v);
  pv_pushstring(v, className, -1);
  if (pv_rawget(v, -2) != PV_OK || pv_gettype(v, -1) != OT_CLASS || pv_createinstance(v, -1) != PV_OK)
  {
    pv_settop(v, top);
    return false;
  }
  // Stack: root table, class, instance: keep the instance alone.
  pv_remove(v, -2);
  // The first removal drops the class and the second drops the root table.
  pv_remove(v, -2);
  pv_setinstanceup(v, -1, nativePtr);
  pv_setreleasehook(v, -1, hook);
  return true;
}

PVUserPointer native_instance_at(HPIVONVM v, PVInteger idx)
{
  // The type is checked first, so any other value yields null without a VM error.
  if (pv_gettype(v, idx) != OT_INSTANCE)
    return nullptr;
  PVUserPointer p = nullptr;
  if (pv_getinstanceup(v, idx, &p, nullptr) != PV_OK)
    return nullptr;
  return p;
}
