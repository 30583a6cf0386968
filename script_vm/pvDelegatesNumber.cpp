/*
 * Supplies the default delegate methods of numbers and booleans: conversion to integer, float,
 * string and a one-byte character, plus weakref. `this` is read straight from the frame's stack
 * base. The two exported conversions also accept strings, parsing them with strtod and strtoll
 * through parse_float and parse_int, and answer null for other types.
 */
#include "script_vm/pvDelegatesNumber.h"

#include "script_vm/pvApiCall.h"
#include "script_vm/pvNarrowFloat.h"
#include "script_vm/pvString.h"
#include "script_vm/pvVM.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// `this` is the slot at the current frame's stack base.
inline const PVObjectPtr &self(PVVM *v) { return v->_stack[uint64_t(v->_stackbase)]; }


// Parses a float from a zero-terminated text; false when nothing was consumed.
bool parse_float(const char *s, float &out)
{
  char *end = nullptr;
  double d = strtod(s, &end);
  if (end == s)
    return false;
  // The double from strtod is narrowed to float. Text after the number is ignored, so "3.5kg"
  // gives 3.5.
  out = pv_narrow_to_float(d);
  return true;
}

// Parses an integer in `base` from a zero-terminated text; false when nothing was consumed
// or the base is not one the parser knows (0 or 2..36). Values beyond the integer range
// saturate at its ends.
bool parse_int(const char *s, int64_t base, int64_t &out)
{
  if (base != 0 && (base < 2 || base > 36))
    return false;
  char *end = nullptr;
  // On overflow strtoll answers LLONG_MAX or LLONG_MIN and sets errno; errno is never read
  // afterwards, so out-of-range text saturates. Base 0 lets a prefix pick the base.
  errno = 0;
  long long n = strtoll(s, &end, int(base));
  if (end == s)
    return false;
  out = int64_t(n);
  return true;
}

bool has_any(const char *s, const char *chars) { return strpbrk(s, chars) != nullptr; }

int64_t cannot_convert(PVVM *v) { return pv_throwerror(v, "cannot convert the string"); }

int64_t number_tostring(PVVM *v)
{
  if (pv_tostring(v, 1) != PV_OK)
    return -1;
  return 1;
}

int64_t number_tochar(PVVM *v)
{
  const PVObjectPtr &o = self(v);
  int64_t n = o._type == OT_INTEGER ? o._unVal.nInteger
    : o._type == OT_FLOAT           ? pv_float_to_int(o._unVal.fFloat)
                                    : (o._unVal.nInteger != 0 ? 1 : 0);
  // Only the low 8 bits are kept, as a one-byte string: 321 gives byte 65, -1 gives byte 255, and
  // a bool gives byte 0 or 1.
  char c = char(uint8_t(uint64_t(n) & 0xFF));
  pv_pushstring(v, &c, 1);
  return 1;
}

int64_t number_weakref(PVVM *v)
{
  pv_weakref(v, 1);
  return 1;
}
} // namespace

int64_t pv_delegate_tointeger(PVVM *v)
{
  const PVObjectPtr &o = self(v);
  switch (o._type)
  {
    case OT_BOOL: pv_pushinteger(v, o._unVal.nInteger != 0 ? 1 : 0); return 1;
    case OT_INTEGER: pv_pushinteger(v, o._unVal.nInteger); return 1;
    case OT_FLOAT: pv_pushinteger(v, pv_float_to_int(o._unVal.fFloat)); return 1;
    case OT_STRING:
    {
      int64_t base = 10;
      if (pv_gettop(v) > 1)
      {
        const PVObjectPtr &b = v->_stack[uint64_t(v->_stackbase + 1)];
        base = b._type == OT_INTEGER ? b._unVal.nInteger : pv_float_to_int(b._unVal.fFloat);
      }
      const char *s = o._unVal.pString->_val;
      // Below base 14, '.', 'e' or 'E' marks float text; from base 14 up only '.' does. The float
      // branch ignores the base and truncates, so "1.9" gives 1 and "1e3" gives 1000; otherwise
      // "ff" in base 16 gives 255.
      bool floaty = base < 14 ? has_any(s, ".eE") : has_any(s, ".");
      if (floaty)
      {
        float f;
        if (!parse_float(s, f))
          return cannot_convert(v);
        pv_pushinteger(v, pv_float_to_int(f));
        return 1;
      }
      int64_t n;
      if (!parse_int(s, base, n))
        return cannot_convert(v);
      pv_pushinteger(v, n);
      return 1;
    }
    default: return 0;
  }
}

int64_t pv_delegate_tofloat(PVVM *v)
{
  const PVObjectPtr &o = self(v);
  switch (o._type)
  {
    case OT_BOOL: pv_pushfloat(v, o._unVal.nInteger != 0 ? 1.0f : 0.0f); return 1;
    case OT_INTEGER: pv_pushfloat(v, float(o._unVal.nInteger)); return 1;
    case OT_FLOAT: pv_pushfloat(v, o._unVal.fFloat); return 1;
    case OT_STRING:
    {
      const char *s = o._unVal.pString->_val;
      float f;
      // There is no base here. Text without '.', 'e' or 'E' is parsed as a base-10 integer and
      // then converted, so "16777217" becomes 16777216.0 because a float keeps 24 bits.
      if (has_any(s, ".eE"))
      {
        if (!parse_float(s, f))
          return cannot_convert(v);
      }
      else
      {
        int64_t n;
        if (!parse_int(s, 10, n))
          return cannot_convert(v);
        f = float(n);
      }
      pv_pushfloat(v, f);
      return 1;
    }
    default: return 0;
  }
}

const PVRegFunction pv_number_delegate_funcs[] = {
  {"tointeger", pv_delegate_tointeger, 1, "n|b"},
  {"tofloat", pv_delegate_tofloat, 1, "n|b"},
  {"tostring", number_tostring, 1, "."},
  {"tochar", number_tochar, 1, "n|b"},
  {"weakref", number_weakref, 1, nullptr},
  {nullptr, nullptr, 0, nullptr},
};
