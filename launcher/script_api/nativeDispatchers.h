// The dispatchers of the launcher's native functions, and native_row, which makes a row of the
// registration table from a plain C++ function:
//
//   static bool mountDir(const char *name, const char *folder);
//   native_row<&mountDir>("mountDir")
//
// One dispatcher serves every implementation of one signature. The implementation's address
// travels in the native closure's one free variable, an 8-byte userdata without type tag, which
// during a call sits on top of the frame, above the arguments; position 1 is `this`, arguments
// start at position 2.
//
// Argument kinds (every argument is tested before any is fetched; a failed test raises the
// script error "Incorrect function argument" and the implementation is not called):
//   const char *   exactly a string; the VM's own text, valid during the call
//   int            any number; the script integer (a float truncated toward zero) cut to its
//                  low 32 bits as a signed int (4294967297 gives 1)
//   int64_t        any number; the whole script integer (a float truncated toward zero), for
//                  durations and rates that must not wrap at 32 bits
//   float          any number, as a 32-bit float
//   bool           null, bool, integer or float; its truth value
//   PivonObject    anything (a missing argument gives a null object); released after the call
// Arguments beyond the signature are ignored; a missing argument of a tested kind fails its test.
// Result kinds: void (null), bool, int (widened to the 64-bit script integer), float,
// const char * (copied by the VM at once; null gives null; return script_str_result's text or a
// literal), PivonObject (its value).
//
// A PivonError thrown by a fetch or by the implementation becomes a script error with the
// error's message (the VM turns any other C++ exception into a script error too).
#pragma once

#include "launcher/script_api/nativeRow.h"
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "script_vm/pvApi.h"
#include "script_vm/pvApiCall.h"

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace native_detail
{
inline constexpr const char *INCORRECT_ARGUMENT = "Incorrect function argument";
inline constexpr const char *FETCH_FAILED = "pv_get*() failed (type error)";

template <class T>
struct NativeArg;

template <>
struct NativeArg<const char *>
{
  static bool test(HPIVONVM v, PVInteger i, PVInteger) { return pv_gettype(v, i) == OT_STRING; }
  static const char *fetch(HPIVONVM v, PVInteger i, PVInteger)
  {
    const char *s = nullptr;
    if (pv_getstring(v, i, &s) != PV_OK)
      throw PivonError(FETCH_FAILED);
    return s;
  }
};

template <>
struct NativeArg<int>
{
  static bool test(HPIVONVM v, PVInteger i, PVInteger) { return (uint32_t(pv_gettype(v, i)) & PVOBJECT_NUMERIC) != 0; }
  static int fetch(HPIVONVM v, PVInteger i, PVInteger)
  {
    PVInteger n = 0;
    if (pv_getinteger(v, i, &n) != PV_OK)
      throw PivonError(FETCH_FAILED);
    return int(int32_t(uint32_t(uint64_t(n)))); // the low 32 bits, as signed
  }
};

template <>
struct NativeArg<int64_t>
{
  static bool test(HPIVONVM v, PVInteger i, PVInteger) { return (uint32_t(pv_gettype(v, i)) & PVOBJECT_NUMERIC) != 0; }
  static int64_t fetch(HPIVONVM v, PVInteger i, PVInteger)
  {
    PVInteger n = 0;
    if (pv_getinteger(v, i, &n) != PV_OK)
      throw PivonError(FETCH_FAILED);
    return int64_t(n);
  }
};

template <>
struct NativeArg<float>
{
  static bool test(HPIVONVM v, PVInteger i, PVInteger) { return (uint32_t(pv_gettype(v, i)) & PVOBJECT_NUMERIC) != 0; }
  static float fetch(HPIVONVM v, PVInteger i, PVInteger)
  {
    PVFloat f = 0;
    if (pv_getfloat(v, i, &f) != PV_OK)
      throw PivonError(FETCH_FAILED);
    return float(f);
  }
};

template <>
struct NativeArg<bool>
{
  static bool test(HPIVONVM v, PVInteger i, PVInteger) { return (uint32_t(pv_gettype(v, i)) & PVOBJECT_CANBEFALSE) != 0; }
  static bool fetch(HPIVONVM v, PVInteger i, PVInteger)
  {
    PVBool b = 0;
    pv_tobool(v, i, &b);
    return b != 0;
  }
};

template <>
struct NativeArg<PivonObject>
{
  static bool test(HPIVONVM, PVInteger, PVInteger) { return true; }
  // lastArg: the last argument position (the holder above it is no argument).
  static PivonObject fetch(HPIVONVM v, PVInteger i, PVInteger lastArg)
  {
    if (i > lastArg)
      return PivonObject();
    HPVOBJECT h;
    if (pv_getstackobj(v, i, &h) != PV_OK)
      throw PivonError(FETCH_FAILED);
    return PivonObject(h);
  }
};

template <class T>
using arg_t = NativeArg<std::conditional_t<std::is_same_v<std::remove_cvref_t<T>, PivonObject>, PivonObject, T>>;

template <class T>
inline constexpr bool is_any = std::is_same_v<std::remove_cvref_t<T>, PivonObject>;

template <class T>
inline constexpr bool is_arg_kind = std::is_same_v<T, const char *> || std::is_same_v<T, int> || std::is_same_v<T, int64_t> ||
                                    std::is_same_v<T, float> || std::is_same_v<T, bool> ||
                                    std::is_same_v<std::remove_cvref_t<T>, PivonObject>;
template <class R>
inline constexpr bool is_result_kind = std::is_void_v<R> || std::is_same_v<R, bool> || std::is_same_v<R, int> ||
                                       std::is_same_v<R, float> || std::is_same_v<R, const char *> ||
                                       std::is_same_v<R, PivonObject>;

template <class R, class... A, size_t... I>
PVInteger dispatch(HPIVONVM v, R (*impl)(A...), PVInteger top, std::index_sequence<I...>)
{
  // Position top holds the implementation holder; a missing argument of a tested kind meets
  // the holder (a userdata) or an empty slot and fails its test.
  if (!((is_any<A> || (PVInteger(I) + 2 <= top && arg_t<A>::test(v, PVInteger(I) + 2, top - 1))) && ...))
    return pv_throwerror(v, INCORRECT_ARGUMENT);
  if constexpr (std::is_void_v<R>)
  {
    impl(arg_t<A>::fetch(v, PVInteger(I) + 2, top - 1)...);
    return 0;
  }
  else
  {
    R res = impl(arg_t<A>::fetch(v, PVInteger(I) + 2, top - 1)...);
    pivon_push(v, res);
    return 1;
  }
}
} // namespace native_detail

// The dispatcher of the signature R(A...): a native VM function.
template <class R, class... A>
PVInteger native_dispatcher(HPIVONVM v)
{
  return pivon_native_guard(v, [v]() -> PVInteger {
    PVInteger top = pv_gettop(v);
    PVUserPointer payload = nullptr;
    if (top < 1 || pv_getuserdata(v, top, &payload, nullptr) != PV_OK || !payload)
      throw PivonError(native_detail::FETCH_FAILED);
    R (*impl)(A...) = nullptr;
    static_assert(sizeof(impl) == 8, "the implementation holder is 8 bytes");
    std::memcpy(&impl, payload, sizeof(impl));
    return native_detail::dispatch(v, impl, top, std::index_sequence_for<A...>{});
  });
}

namespace native_detail
{
template <class F>
struct RowOf;
template <class R, class... A>
struct RowOf<R (*)(A...)>
{
  static_assert((is_arg_kind<A> && ...), "argument kinds: const char *, int, int64_t, float, bool, PivonObject");
  static_assert(is_result_kind<R>, "result kinds: void, bool, int, float, const char *, PivonObject");
  static NativeRow make(const char *name, R (*fn)(A...))
  {
    return NativeRow{name, &native_dispatcher<R, A...>, reinterpret_cast<void *>(fn)};
  }
};
} // namespace native_detail

// A row of the registration table for the implementation Fn under the script name.
template <auto Fn>
NativeRow native_row(const char *name)
{
  return native_detail::RowOf<decltype(Fn)>::make(name, Fn);
}

// Pushes the native closure of a row (its dispatcher over an 8-byte holder of the
// implementation's address) onto the VM's stack. False when the holder cannot be made (nothing
// is pushed then).
bool push_native_closure(HPIVONVM v, const NativeRow &row);
