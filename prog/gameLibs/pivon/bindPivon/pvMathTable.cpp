// The table "math": angle wrapping, the shared random generator, rotations and colour matrices.
#include "prog/gameLibs/pivon/bindPivon/pvBindMath.h"
#include "prog/gameLibs/pivon/bindPivon/pvColorMatrix.h"
#include "prog/gameLibs/pivon/bindPivon/pvMathRandom.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "script_vm/pvApiCall.h"

#include <cmath>

namespace
{
// fmodf keeps the sign of a, so r lies in (-2pi, 2pi) and a single fold lands it in [-pi, pi]. For
// example, 4 becomes 4 - 6.283 = -2.283, while -7 gives fmodf = -0.717, which stays as it is.
float norm_s_ang(float a)
{
  constexpr float TWO_PI = 6.2831855f, PI = 3.1415927f;
  float r = fmodf(a, TWO_PI);
  if (r > PI)
    return r - TWO_PI;
  if (r < -PI)
    return r + TWO_PI;
  return r;
}
float frnd() { return math_frnd(); }
float srnd() { return math_srnd(); }
int rnd() { return math_rnd(); }
// The current time is truncated to 32 bits to seed the state; init_rnd likewise keeps only the low
// 32 bits of its seed.
void randomize() { math_rnd_state = uint32_t(getCurTime()); }
void init_rnd(int64_t seed) { math_rnd_state = uint32_t(seed); }

TMatrix makeTM(const Point3 &axis, float angle)
{
  float len = sqrtf(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  // The negated comparison catches a zero length, and isnan catches NaN components; either way the
  // result is the identity rather than a division by zero.
  if (!(len != 0) || std::isnan(len))
    return tmatrix_identity();
  float x = axis.x / len, y = axis.y / len, z = axis.z / len;
  float c = cosf(angle), s = sinf(angle), t = 1 - c;
  // This is the axis-angle rotation (Rodrigues' formula) on the normalised axis, with a zero
  // translation row.
  return TMatrix{{{t * x * x + c, t * x * y + s * z, t * x * z - s * y},
    {t * x * y - s * z, t * y * y + c, t * y * z + s * x}, {t * x * z + s * y, t * y * z - s * x, t * z * z + c},
    {0, 0, 0}}};
}

// gauss_rnd([table]): the selector is an integer (a float truncated, a bool 0 or 1, any other
// value 0); selectors outside 0..2 are refused.
PVInteger gauss_rnd(HPIVONVM v)
{
  // Slot 1 holds this, so the optional table selector sits in slot 2; without it, table 0 is used.
  PVInteger k = 0;
  if (pv_gettop(v) >= 2)
  {
    PVObjectType t = pv_gettype(v, 2);
    if (t & PVOBJECT_NUMERIC)
      pv_getinteger(v, 2, &k);
    else if (t == OT_BOOL)
    {
      PVBool b = 0;
      pv_getbool(v, 2, &b);
      k = b ? 1 : 0;
    }
  }
  // This check also rejects truncated floats such as 3.7 or -0.5 when they fall outside 0..2.
  if (k < 0 || k >= GAUSS_RND_TABLES)
    return pv_throwerror(v, "Incorrect function argument");
  pv_pushfloat(v, math_gauss_rnd(int(k)));
  return 1;
}
} // namespace

void register_math_table()
{
  // An existing "math" table is reused, so its other slots survive registration.
  PivonObject &root = *PivonVM::rootTable();
  PivonObject math = root.slotValue("math");
  if (math.isNullValue())
  {
    math = PivonVM::newTable();
    root.setSlot("math", math);
  }
  // Each of these goes through pivon_dispatch, which checks the argument types before calling.
  register_native_function<&norm_s_ang>(math, "norm_s_ang");
  register_native_function<&frnd>(math, "frnd");
  register_native_function<&srnd>(math, "srnd");
  register_native_function<&rnd>(math, "rnd");
  PivonObject fn;
  // gauss_rnd is registered as a raw native rather than through the dispatcher, because it coerces
  // its optional argument itself.
  CreateFunctionInTable(fn, math, &gauss_rnd, "gauss_rnd", "*");
  register_native_function<&randomize>(math, "randomize");
  register_native_function<&init_rnd>(math, "init_rnd");
  register_native_function<&makeTM>(math, "makeTM");
  register_native_function<&make_brightness_color_matrix>(math, "make_brightness_color_matrix");
  register_native_function<&make_contrast_color_matrix>(math, "make_contrast_color_matrix");
  register_native_function<&make_saturation_color_matrix>(math, "make_saturation_color_matrix");
  register_native_function<&make_hue_shift_color_matrix>(math, "make_hue_shift_color_matrix");
  register_native_function<&make_blend_to_color_matrix>(math, "make_blend_to_color_matrix");
}
