// Argument dispatchers: script-callable natives generated from plain host functions.
//
//   static int add(int a, int b) { return a + b; }
//   register_native_function<&add>(table, "add");
//
// The generated native reads argument i of the host function from stack slot i + 1 (slot 1 is
// `this`, which is not passed), after checking its type:
//   const char *          a string;
//   integers              a number (a float is truncated);
//   float / double        a number;
//   bool                  null, a number or a bool (its truth: null, 0 and 0.0 are false);
//   PivonObject           any value;
//   T *, T &, const T &   for a bound class T (PivonBoundClass<T> below): an instance whose class
//                         chain carries T's type tag and whose native pointer is set.
// A failed check (or a missing argument) is the script error "Incorrect function argument";
// arguments beyond the host function's are ignored. A read that fails after its check throws
// PivonError "pv_get*() failed (type error)". The result: none gives null; values are pushed
// with pivon_push; a bound-class value is pushed as a new instance owning a copy of it (failing
// with "Push(): could not create INSTANCE copy of <class name>").
// A PivonError thrown by the host function becomes a script error with its message.
//
// Bound classes: specialise PivonBoundClass<T> with
//   static PVUserPointer typeTag();
//   static const char *className();
//   static bool pushCopy(HPIVONVM v, const T &value);   // pushes a new instance owning a copy
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "script_vm/pvApiCall.h"

#include <tuple>
#include <type_traits>
#include <utility>

// Specialised by each bound class (see above).
template <class T>
struct PivonBoundClass;

template <class T>
concept PivonBoundType = requires(HPIVONVM v, const T &val) {
  { PivonBoundClass<T>::typeTag() } -> std::convertible_to<PVUserPointer>;
  { PivonBoundClass<T>::className() } -> std::convertible_to<const char *>;
  { PivonBoundClass<T>::pushCopy(v, val) } -> std::convertible_to<bool>;
};

// Pushes a bound-class value as a new instance owning a copy; throws PivonError when it cannot.
template <PivonBoundType T>
void pivon_push(HPIVONVM v, const T &value)
{
  if (!PivonBoundClass<T>::pushCopy(v, value))
    throw PivonError::format("Push(): could not create INSTANCE copy of %s", PivonBoundClass<T>::className());
}

namespace pivon_detail
{
constexpr const char *INCORRECT_ARGUMENT = "Incorrect function argument";
constexpr const char *READ_FAILED = "pv_get*() failed (type error)";

template <class T>
using bare_t = std::remove_cvref_t<T>;

// One argument type: check(v, idx) and get(v, idx).
template <class T, class = void>
struct ArgReader;

template <>
struct ArgReader<const char *>
{
  static bool check(HPIVONVM v, PVInteger i) { return pv_gettype(v, i) == OT_STRING; }
  static const char *get(HPIVONVM v, PVInteger i)
  {
    const char *s = nullptr;
    if (pv_getstring(v, i, &s) != PV_OK)
      throw PivonError(READ_FAILED);
    return s;
  }
};

template <>
struct ArgReader<bool>
{
  static bool check(HPIVONVM v, PVInteger i) { return (pv_gettype(v, i) & PVOBJECT_CANBEFALSE) != 0; }
  static bool get(HPIVONVM v, PVInteger i)
  {
    PVBool b = 0;
    pv_tobool(v, i, &b);
    return b != 0;
  }
};

template <class T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
{
  static bool check(HPIVONVM v, PVInteger i) { return (pv_gettype(v, i) & PVOBJECT_NUMERIC) != 0; }
  static T get(HPIVONVM v, PVInteger i)
  {
    PVInteger n = 0;
    if (pv_getinteger(v, i, &n) != PV_OK)
      throw PivonError(READ_FAILED);
    return T(n);
  }
};

template <class T>
struct ArgReader<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
  static bool check(HPIVONVM v, PVInteger i) { return (pv_gettype(v, i) & PVOBJECT_NUMERIC) != 0; }
  static T get(HPIVONVM v, PVInteger i)
  {
    PVFloat f = 0;
    if (pv_getfloat(v, i, &f) != PV_OK)
      throw PivonError(READ_FAILED);
    return T(f);
  }
};

template <>
struct ArgReader<PivonObject>
{
  static bool check(HPIVONVM, PVInteger) { return true; }
  static PivonObject get(HPIVONVM v, PVInteger i)
  {
    HPVOBJECT h;
    pv_getstackobj(v, i, &h);
    return PivonObject(h);
  }
};

template <PivonBoundType T>
T *bound_pointer(HPIVONVM v, PVInteger i)
{
  if (pv_gettype(v, i) != OT_INSTANCE)
    return nullptr;
  PVUserPointer p = nullptr;
  if (pv_getinstanceup(v, i, &p, PivonBoundClass<T>::typeTag()) != PV_OK)
  {
    pv_reseterror(v);
    return nullptr;
  }
  return static_cast<T *>(p);
}

// A pointer or reference to a bound class.
template <class P>
struct BoundArg
{
  using T = std::remove_cvref_t<std::remove_pointer_t<P>>;
  static bool check(HPIVONVM v, PVInteger i) { return bound_pointer<T>(v, i) != nullptr; }
  static P get(HPIVONVM v, PVInteger i)
  {
    T *p = bound_pointer<T>(v, i);
    if (!p)
      throw PivonError(READ_FAILED);
    if constexpr (std::is_pointer_v<P>)
      return p;
    else
      return *p;
  }
};

template <class P>
struct ArgFor
{
  using type = ArgReader<bare_t<P>>;
};
template <class P>
  requires(std::is_pointer_v<P> && PivonBoundType<std::remove_cv_t<std::remove_pointer_t<P>>>)
struct ArgFor<P>
{
  using type = BoundArg<P>;
};
template <class P>
  requires(std::is_reference_v<P> && PivonBoundType<std::remove_cvref_t<P>>)
struct ArgFor<P>
{
  using type = BoundArg<P>;
};
template <>
struct ArgFor<char *>
{
  using type = ArgReader<const char *>;
};

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)>
{
  using result = R;
  using args = std::tuple<A...>;
  static constexpr size_t count = sizeof...(A);
};

template <class Sig, size_t... I>
bool check_all(HPIVONVM v, std::index_sequence<I...>)
{
  PVInteger top = pv_gettop(v);
  return ((PVInteger(I) + 2 <= top &&
            ArgFor<std::tuple_element_t<I, typename Sig::args>>::type::check(v, PVInteger(I) + 2)) &&
          ...);
}

template <auto F, class Sig, size_t... I>
PVInteger call_with_args(HPIVONVM v, std::index_sequence<I...>)
{
  using R = typename Sig::result;
  if constexpr (std::is_same_v<R, void>)
  {
    F(ArgFor<std::tuple_element_t<I, typename Sig::args>>::type::get(v, PVInteger(I) + 2)...);
    return 0;
  }
  else
  {
    R res = F(ArgFor<std::tuple_element_t<I, typename Sig::args>>::type::get(v, PVInteger(I) + 2)...);
    pivon_push(v, res);
    return 1;
  }
}
} // namespace pivon_detail

// The native function for the host function F.
template <auto F>
PVInteger pivon_dispatch(HPIVONVM v)
{
  using Sig = pivon_detail::Signature<decltype(F)>;
  return pivon_native_guard(v, [v]() -> PVInteger {
    auto seq = std::make_index_sequence<Sig::count>{};
    if (!pivon_detail::check_all<Sig>(v, seq))
      return pv_throwerror(v, pivon_detail::INCORRECT_ARGUMENT);
    return pivon_detail::call_with_args<F, Sig>(v, seq);
  });
}

// Adds the slot name -> native closure of pivon_dispatch<F> (no parameter count: the dispatcher
// checks the arguments) to the table or class, as a new non-static slot. False when the slot
// cannot be made.
template <auto F>
bool register_native_function(const PivonObject &table, const char *name)
{
  HPIVONVM v = pivon_object_vm();
  if (!v)
    return false;
  PVInteger top = pv_gettop(v);
  table.push();
  pv_pushstring(v, name, -1);
  pv_newclosure(v, &pivon_dispatch<F>, 0);
  pv_setnativeclosurename(v, -1, name);
  bool ok = pv_newslot(v, -3, false) == PV_OK;
  pv_settop(v, top);
  return ok;
}
