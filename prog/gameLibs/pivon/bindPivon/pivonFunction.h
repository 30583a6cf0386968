// PivonFunction: calls a script closure (or any callable value) from host code.
//
//   PivonFunction<bool> f(thisObj, closure);   // or PivonFunction<> for no result
//   bool ok = f("arg", 2);
//
// Arguments are pushed by their host type (pivon_push: bools, integers, floating values, texts,
// PivonObjects, ...); the call raises errors, so the VM's error handler reports a failure first.
// A failed call throws PivonError "PivonFunction<> call failed" unless a host error callback is
// installed (has_script_error_callback), in which case it answers as for a null result.
// The stack is always left as it was, also when the call throws.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvScriptErrorHandler.h"
#include "script_vm/pvApiCall.h"

#include <type_traits>

namespace pivon_detail
{
// Reads a call's result (on the stack top) as R.
template <class R>
R read_result(HPIVONVM v)
{
  if constexpr (std::is_same_v<R, void>)
    return;
  else if constexpr (std::is_same_v<R, bool>)
  {
    PVBool b = 0;
    pv_tobool(v, -1, &b);
    return b != 0;
  }
  else if constexpr (std::is_integral_v<R>)
  {
    PVInteger i = 0;
    pv_getinteger(v, -1, &i);
    return R(i);
  }
  else if constexpr (std::is_floating_point_v<R>)
  {
    PVFloat f = 0;
    pv_getfloat(v, -1, &f);
    return R(f);
  }
  else
  {
    static_assert(std::is_same_v<R, PivonObject>, "PivonFunction result: void, bool, a number or PivonObject");
    PivonObject o;
    o.attachToStackValue(-1);
    return o;
  }
}
} // namespace pivon_detail

template <class R = void>
class PivonFunction
{
public:
  PivonFunction() = default;
  PivonFunction(const PivonObject &self, const PivonObject &closure) : vm(PivonVM::vm()), thisObj(self), func(closure) {}
  PivonFunction(HPIVONVM v, const PivonObject &self, const PivonObject &closure) : vm(v), thisObj(self), func(closure) {}
  // The value found under the name in `self` (a get with delegation; null when absent).
  PivonFunction(HPIVONVM v, const PivonObject &self, const char *name) : vm(v), thisObj(self), func(self.slotValue(name)) {}

  bool isNull() const { return func.isNullValue(); }

  template <class... A>
  R operator()(const A &...args) const
  {
    HPIVONVM v = vm;
    if (!v)
      throw PivonError("PivonFunction<> call failed");
    PVInteger top = pv_gettop(v);
    func.push();
    thisObj.push();
    (pivon_push(v, args), ...);
    if (pv_call(v, PVInteger(sizeof...(A)) + 1, true, true) != PV_OK)
    {
      pv_pushnull(v);
      if (!has_script_error_callback(v))
      {
        pv_settop(v, top);
        throw PivonError("PivonFunction<> call failed");
      }
    }
    if constexpr (std::is_same_v<R, void>)
      pv_settop(v, top);
    else
    {
      R res = pivon_detail::read_result<R>(v);
      pv_settop(v, top);
      return res;
    }
  }

  HPIVONVM vm = nullptr;
  PivonObject thisObj;
  PivonObject func;
};
