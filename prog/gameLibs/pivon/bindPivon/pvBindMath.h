// Script classes of the engine's math values: Point2, Point3, Color3, Color4, TMatrix, BSphere3,
// BezierSpline and BBox2, and the table "math".
//
// Each instance owns one native value (its user pointer, freed by its release hook); operators
// and methods that yield a value create a new instance holding a copy. Components are bound
// member variables (x, y, z / r, g, b, a / c, r, r2 / len). Arguments of the wrong kind (a
// non-instance where an instance is needed, a non-number where a number is) and argument
// counts outside a member's forms are script errors ("Incorrect function argument",
// "Invalid param count %d") that the script's traps can catch.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pvBezierSpline.h"
#include "prog/gameLibs/pivon/bindPivon/pvMathTypes.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeDispatch.h"

// Creates the eight classes (root table and PivonVM::classRegistry) and fills the table "math".
// Once per VM, on the main thread, after PivonVM::init.
void register_math_script_api();

// Pushes a new instance of the value's class holding a copy: 1 with it on the stack top, 0 with
// the stack as it was.
PVInteger push_instance_copy(HPIVONVM v, const Point2 &p);
PVInteger push_instance_copy(HPIVONVM v, const Point3 &p);
PVInteger push_instance_copy(HPIVONVM v, const Color3 &c);
PVInteger push_instance_copy(HPIVONVM v, const Color4 &c);
PVInteger push_instance_copy(HPIVONVM v, const TMatrix &m);
PVInteger push_instance_copy(HPIVONVM v, const BBox2 &b);

// Type tags of the classes (one identity per class).
namespace pivon_math
{
PVUserPointer tag_point2();
PVUserPointer tag_point3();
PVUserPointer tag_color3();
PVUserPointer tag_color4();
PVUserPointer tag_tmatrix();
PVUserPointer tag_bsphere3();
PVUserPointer tag_bezier_spline();
PVUserPointer tag_bbox2();
} // namespace pivon_math

#define PIVON_MATH_BOUND_CLASS(T, TAG)                                                 \
  template <>                                                                          \
  struct PivonBoundClass<T>                                                            \
  {                                                                                    \
    static PVUserPointer typeTag() { return pivon_math::TAG(); }                       \
    static const char *className() { return #T; }                                      \
    static bool pushCopy(HPIVONVM v, const T &value) { return push_instance_copy(v, value) == 1; } \
  };
PIVON_MATH_BOUND_CLASS(Point2, tag_point2)
PIVON_MATH_BOUND_CLASS(Point3, tag_point3)
PIVON_MATH_BOUND_CLASS(Color3, tag_color3)
PIVON_MATH_BOUND_CLASS(Color4, tag_color4)
PIVON_MATH_BOUND_CLASS(TMatrix, tag_tmatrix)
PIVON_MATH_BOUND_CLASS(BBox2, tag_bbox2)
#undef PIVON_MATH_BOUND_CLASS

// Spheres and splines are taken as arguments but never pushed as copies.
template <>
struct PivonBoundClass<BSphere3>
{
  static PVUserPointer typeTag() { return pivon_math::tag_bsphere3(); }
  static const char *className() { return "BSphere3"; }
  static bool pushCopy(HPIVONVM, const BSphere3 &) { return false; }
};
template <>
struct PivonBoundClass<BezierSpline>
{
  static PVUserPointer typeTag() { return pivon_math::tag_bezier_spline(); }
  static const char *className() { return "BezierSpline"; }
  static bool pushCopy(HPIVONVM, const BezierSpline &) { return false; }
};

// Fills the table "math" (the root table's "math", created when absent). Part of
// register_math_script_api.
void register_math_table();
