/*
 * Implements the container methods that both delegates share, on a common iteration and callback
 * path. next_entry steps a table or array using a position that the caller keeps between steps.
 * call_element and call_reduce pick how many values to pass from the callback's declared parameter
 * count, and call_callback does the push, the call and the stack restore. each, findindex and
 * findvalue walk with these helpers and turn a callback failure into the native error result -1.
 */
#include "script_vm/pvContainerDelegates.h"

#include "script_vm/pvApi.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvArray.h"
#include "script_vm/pvClosure.h"
#include "script_vm/pvFuncProto.h"
#include "script_vm/pvTable.h"

namespace pv_delegate
{
int64_t fail(PVVM *v, const char *text)
{
  pv_throwerror(v, text);
  return -1;
}

bool refuse_frozen(PVVM *v, const PVObject &self)
{
  if (!(self._flags & PVOBJ_FLAG_IMMUTABLE))
    return false;
  v->RaiseError("trying to modify immutable '%s'", GetTypeName(self));
  return true;
}

int64_t callback_params(const PVObject &f, int64_t native_default)
{
  if (f._type == OT_CLOSURE)
    return f._unVal.pClosure->_function->_nparameters;
  if (f._type == OT_NATIVECLOSURE && f._unVal.pNativeClosure->_nparamscheck > 0)
    return f._unVal.pNativeClosure->_nparamscheck;
  return native_default;
}

bool call_callback(PVVM *v, const PVObject &f, const PVObject &self, const PVObject *vals, int64_t count,
  PVObjectPtr &res)
{
  PVInteger top = pv_gettop(v);
  pv_pushobject(v, f);
  pv_pushobject(v, self);
  for (int64_t i = 0; i < count; i++)
    pv_pushobject(v, vals[i]);
  // The argument count adds one for `this`; on failure res is left untouched and the stack is
  // still reset below.
  bool ok = pv_call(v, count + 1, 1, 1) == PV_OK;
  if (ok)
    res = v->Top();
  pv_settop(v, top);
  return ok;
}

bool call_element(PVVM *v, const PVObject &f, int64_t nparams, const PVObject &self, const PVObject &key,
  const PVObject &val, PVObjectPtr &res)
{
  const PVObject vals[3] = {val, key, self};
  // Example: nparams 3 (this, value, key) gives count 2, so value and key are passed; nparams 1 or
  // 2 passes only the value.
  int64_t count = nparams > 3 ? 3 : nparams > 2 ? 2 : 1;
  return call_callback(v, f, self, vals, count, res);
}

bool call_reduce(PVVM *v, const PVObject &f, int64_t nparams, const PVObject &self, const PVObject &acc,
  const PVObject &key, const PVObject &val, PVObjectPtr &res)
{
  const PVObject vals[4] = {acc, val, key, self};
  // Accumulator and value are always passed; nparams 4 adds the key, and 5 or more adds the
  // container.
  int64_t count = nparams > 4 ? 4 : nparams > 3 ? 3 : 2;
  return call_callback(v, f, self, vals, count, res);
}

bool next_entry(const PVObject &self, PVObjectPtr &pos, PVObjectPtr &key, PVObjectPtr &val)
{
  int64_t n = self._type == OT_TABLE ? self._unVal.pTable->Next(false, pos, key, val)
                                     : self._unVal.pArray->Next(pos, key, val);
  if (n < 0)
    return false;
  // The returned step result is where the next step resumes, so the caller must keep pos between
  // calls.
  pos = PVObjectPtr(n);
  return true;
}

namespace
{
// Walks this with the callback in argument 2 until the callback answers true (found) or the
// walk ends; false on a callback error.
bool find_entry(PVVM *v, bool &found, PVObjectPtr &key, PVObjectPtr &val)
{
  PVObjectPtr self = arg(v, 1), f = arg(v, 2), pos, res;
  // A native callback without a positive parameter check counts as declaring 4, so it receives
  // value, key and container.
  int64_t np = callback_params(f, 4);
  found = false;
  while (next_entry(self, pos, key, val))
  {
    if (!call_element(v, f, np, self, key, val, res))
      return false;
    // Any result that is not false by the VM's rules counts as a match and stops the walk.
    if (!PVVM::IsFalse(res))
    {
      found = true;
      return true;
    }
  }
  return true;
}
} // namespace

int64_t each(PVVM *v)
{
  PVObjectPtr self = arg(v, 1), f = arg(v, 2), pos, key, val, res;
  int64_t np = callback_params(f, 4);
  while (next_entry(self, pos, key, val))
    if (!call_element(v, f, np, self, key, val, res))
      return -1;
  return 0;
}

int64_t findindex(PVVM *v)
{
  bool found;
  PVObjectPtr key, val;
  if (!find_entry(v, found, key, val))
    return -1;
  if (!found)
    return 0;
  pv_pushobject(v, key);
  return 1;
}

int64_t findvalue(PVVM *v)
{
  // nargs counts `this`, so at most the callback and one default value are accepted.
  if (nargs(v) > 3)
    return fail(v, "Too many arguments for findvalue()");
  bool found;
  PVObjectPtr key, val;
  if (!find_entry(v, found, key, val))
    return -1;
  if (found)
    pv_pushobject(v, val);
  else if (nargs(v) > 2)
    pv_push(v, 3);
  else
    return 0;
  return 1;
}

int64_t clear(PVVM *v)
{
  // The frozen check runs first, so an immutable container is never cleared.
  if (refuse_frozen(v, arg(v, 1)) || pv_clear(v, 1) < 0)
    return -1;
  // Pushes slot 1, so the call yields the cleared container itself.
  pv_push(v, 1);
  return 1;
}

int64_t tostring(PVVM *v) { return pv_tostring(v, 1) < 0 ? -1 : 1; }

int64_t weakref(PVVM *v)
{
  pv_weakref(v, 1);
  return 1;
}
} // namespace pv_delegate
