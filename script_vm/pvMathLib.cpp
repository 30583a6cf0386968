/*
 * Binds single-precision C math functions, the C library random generator and an integer abs to
 * script names. The generic wrappers read float arguments from stack slots 2 and 3, call the
 * wrapped function and push one result. math_functions pairs each name with its native function
 * and with the parameter count and type mask that registration receives, and an all-null entry
 * ends it. Registration adds the functions first, then three named constants, to the table on the
 * stack top.
 */
#include "script_vm/pvMathLib.h"

#include "script_vm/pvStdRegister.h"

#include <bit>
#include <cmath>
#include <cstdlib>

namespace
{
// One float argument in, one float out: the argument is read as a 32-bit float (an integer
// converts) and the C library's single-precision function gives the result.
template <float (*F)(float)>
PVInteger math_unary(HPIVONVM v)
{
  PVFloat f = 0;
  pv_getfloat(v, 2, &f);
  pv_pushfloat(v, F(f));
  return 1;
}

// Arguments 2 and 3 map to the wrapped function's first and second parameters, so atan2 takes y
// before x.
template <float (*F)(float, float)>
PVInteger math_binary(HPIVONVM v)
{
  PVFloat a = 0, b = 0;
  pv_getfloat(v, 2, &a);
  pv_getfloat(v, 3, &b);
  pv_pushfloat(v, F(a, b));
  return 1;
}

float f_sqrt(float x) { return std::sqrt(x); }
float f_sin(float x) { return sinf(x); }
float f_cos(float x) { return cosf(x); }
float f_asin(float x) { return asinf(x); }
float f_acos(float x) { return acosf(x); }
float f_log(float x) { return logf(x); }
float f_log10(float x) { return log10f(x); }
float f_tan(float x) { return tanf(x); }
float f_atan(float x) { return atanf(x); }
float f_atan2(float y, float x) { return atan2f(y, x); }
float f_pow(float x, float y) { return powf(x, y); }
float f_floor(float x) { return std::floor(x); }
float f_ceil(float x) { return std::ceil(x); }
float f_round(float x) { return roundf(x); }
float f_exp(float x) { return expf(x); }
float f_fabs(float x) { return fabsf(x); }

PVInteger math_srand(HPIVONVM v)
{
  PVInteger seed = 0;
  if (pv_getinteger(v, 2, &seed) < 0)
    return pv_throwerror(v, "invalid param");
  // Only the low 32 bits of the seed reach srand, so a seed of 2^32 + 7 seeds the generator the
  // same as 7.
  srand(unsigned(uint32_t(uint64_t(seed))));
  return 0;
}

PVInteger math_rand(HPIVONVM v)
{
  // Results range from 0 to the C library's own RAND_MAX.
  pv_pushinteger(v, rand());
  return 1;
}

// The magnitude of the argument's low 32 bits read as a signed number: values outside the
// 32-bit range lose their high bits, and -2147483648 gives 2147483648.
PVInteger math_abs(HPIVONVM v)
{
  PVInteger n = 0;
  pv_getinteger(v, 2, &n);
  int64_t low = int32_t(uint32_t(uint64_t(n)));
  pv_pushinteger(v, low < 0 ? -low : low);
  return 1;
}

const PVStdFunction math_functions[] = {
  {"sqrt", math_unary<f_sqrt>, 2, ".n"},
  {"sin", math_unary<f_sin>, 2, ".n"},
  {"cos", math_unary<f_cos>, 2, ".n"},
  {"asin", math_unary<f_asin>, 2, ".n"},
  {"acos", math_unary<f_acos>, 2, ".n"},
  {"log", math_unary<f_log>, 2, ".n"},
  {"log10", math_unary<f_log10>, 2, ".n"},
  {"tan", math_unary<f_tan>, 2, ".n"},
  {"atan", math_unary<f_atan>, 2, ".n"},
  {"atan2", math_binary<f_atan2>, 3, ".nn"},
  {"pow", math_binary<f_pow>, 3, ".nn"},
  {"floor", math_unary<f_floor>, 2, ".n"},
  {"ceil", math_unary<f_ceil>, 2, ".n"},
  {"round", math_unary<f_round>, 2, ".n"},
  {"exp", math_unary<f_exp>, 2, ".n"},
  {"srand", math_srand, 2, ".n"},
  {"rand", math_rand, 1, nullptr},
  {"fabs", math_unary<f_fabs>, 2, ".n"},
  {"abs", math_abs, 2, ".n"},
  {nullptr, nullptr, 0, nullptr},
};
} // namespace

PVInteger pvstd_register_mathlib(HPIVONVM v)
{
  // Each pv_newslot below targets index -3, the table beneath the key and value just pushed.
  pvstd_register_functions(v, math_functions);
  pv_pushstring(v, "RAND_MAX", -1);
  pv_pushinteger(v, 2147483647);
  pv_newslot(v, -3, false);
  pv_pushstring(v, "PI", -1);
  pv_pushfloat(v, std::bit_cast<float>(uint32_t(0x40490FDBu)));
  pv_newslot(v, -3, false);
  pv_pushstring(v, "FLT_MAX", -1);
  pv_pushfloat(v, std::bit_cast<float>(uint32_t(0x7F7FFFFFu)));
  pv_newslot(v, -3, false);
  return 0;
}
