/*
 * Builds a row's native closure with one free variable: an 8-byte userdata holding a copy of the
 * implementation's address.
 */
#include "launcher/script_api/nativeDispatchers.h"

#include <cstring>

bool push_native_closure(HPIVONVM v, const NativeRow &row)
{
  void *holder = pv_newuserdata(v, 8);
  if (!holder)
    return false;
  static_assert(sizeof(row.impl) == 8);
  std::memcpy(holder, &row.impl, 8);
  if (pv_newclosure(v, row.dispatcher, 1) != PV_OK)
  {
    pv_pop(v, 1);
    return false;
  }
  pv_setnativeclosurename(v, -1, row.name);
  return true;
}
