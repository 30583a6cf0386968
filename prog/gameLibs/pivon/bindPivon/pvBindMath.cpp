/*
 * Exposes the engine's math values to scripts as native classes whose instances each own one value
 * through their user pointer. Each class is identified by the address of a private anchor.
 * make_class stores the class in the class registry under that address, and push_copy_generic
 * later finds it there to build result instances, so registration must come before any operator
 * that returns a value. Constructors write through store_constructed or a sphere or spline
 * variant, raw members read the stack themselves, and method<> adapts typed free functions by
 * checking and converting their arguments. BSphere3 centre views share a reference-counted block
 * with their sphere.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBindMath.h"

#include "prog/engine2/memory/memAlloc.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvBoundVar.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeClass.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "script_vm/pvApiCall.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pivon_math
{
namespace
{
// Each anchor exists only for its address. The tag functions hand out these distinct addresses as
// class identities, and make_class uses the same address, cast to an integer, as the class's key
// in the registry.
char point2Anchor, point3Anchor, color3Anchor, color4Anchor, tmatrixAnchor, sphereAnchor, splineAnchor, bbox2Anchor;
}
PVUserPointer tag_point2() { return &point2Anchor; }
PVUserPointer tag_point3() { return &point3Anchor; }
PVUserPointer tag_color3() { return &color3Anchor; }
PVUserPointer tag_color4() { return &color4Anchor; }
PVUserPointer tag_tmatrix() { return &tmatrixAnchor; }
PVUserPointer tag_bsphere3() { return &sphereAnchor; }
PVUserPointer tag_bezier_spline() { return &splineAnchor; }
PVUserPointer tag_bbox2() { return &bbox2Anchor; }
} // namespace pivon_math

namespace
{
using pivon_detail::ArgFor;
using pivon_detail::bound_pointer;

// ---- argument helpers of the raw members ----------------------------------------------------

PVInteger bad_arg(HPIVONVM v) { return pv_throwerror(v, pivon_detail::INCORRECT_ARGUMENT); }

// The count is the whole stack size with `this` included, so Point2(1, 2, 3) has a top of 4 and
// the script sees "Invalid param count 4". The 64-byte buffer holds the fixed text plus any int.
PVInteger bad_count(HPIVONVM v)
{
  char buf[64];
  snprintf(buf, sizeof(buf), "Invalid param count %d", int(pv_gettop(v)));
  return pv_throwerror(v, buf);
}

// An index past the stack top gives null, so callers can probe optional arguments without reading
// out of range. A negative index, as spline_ctor uses, always passes this check, and the class
// check itself is left to bound_pointer.
template <class T>
T *inst_at(HPIVONVM v, PVInteger idx)
{
  return idx <= pv_gettop(v) ? bound_pointer<T>(v, idx) : nullptr;
}

// Integers and floats both pass, since only the PVOBJECT_NUMERIC flag is tested. A slot beyond the
// top counts as no number.
bool is_num(HPIVONVM v, PVInteger idx) { return idx <= pv_gettop(v) && (pv_gettype(v, idx) & PVOBJECT_NUMERIC); }

// Reads any number as a float. A failed read throws PivonError, which is left to the surrounding
// pivon_native_guard; callers test is_num first.
float num_at(HPIVONVM v, PVInteger idx)
{
  PVFloat f = 0;
  if (pv_getfloat(v, idx, &f) != PV_OK)
    throw PivonError(pivon_detail::READ_FAILED);
  return f;
}

// A number argument, or 0 when the argument is no number.
float num_or_zero(HPIVONVM v, PVInteger idx) { return is_num(v, idx) ? num_at(v, idx) : 0.0f; }

// ---- storage -------------------------------------------------------------------------------

template <class T>
int64_t free_value(void *p, int64_t)
{
  // Release hook that store_constructed installs: it deletes the block made with new T, ignores
  // the second argument and returns 1.
  delete static_cast<T *>(p);
  return 1;
}

// Stores the constructed value in `this` (slot 1): into its storage when it has one (a
// constructor called again), else into a new block owned by the instance.
template <class T>
PVInteger store_constructed(HPIVONVM v, const T &value)
{
  // The tagged getinstanceup fails both when slot 1 is no instance and when the instance belongs
  // to another class. Any error it set is reset so that only the argument error is raised.
  PVUserPointer up = nullptr;
  if (pv_gettype(v, 1) != OT_INSTANCE || pv_getinstanceup(v, 1, &up, PivonBoundClass<T>::typeTag()) != PV_OK)
  {
    pv_reseterror(v);
    return bad_arg(v);
  }
  // A non-null pointer means the constructor runs on an instance that already has storage, so the
  // value is assigned in place and no second block or hook is made.
  if (up)
    *static_cast<T *>(up) = value;
  else
  {
    pv_setinstanceup(v, 1, new T(value));
    pv_setreleasehook(v, 1, &free_value<T>);
  }
  return 0;
}

// Builds the instance by looking the class up in the registry under its tag's integer value and
// calling it with the root table as `this`. That runs the class constructor in its one-slot form,
// for example Point2 storing (0, 0), so a block exists before the value is copied into it. With no
// registry it returns 0 and pushes nothing.
template <class T>
PVInteger push_copy_generic(HPIVONVM v, const T &value)
{
  PivonObject *registry = PivonVM::classRegistry();
  if (!registry)
    return 0;
  // The saved top lets any failed step below drop every value pushed since.
  PVInteger top = pv_gettop(v);
  registry->push();
  pv_pushinteger(v, PVInteger(reinterpret_cast<intptr_t>(PivonBoundClass<T>::typeTag())));
  PVUserPointer up = nullptr;
  bool ok = pv_get(v, -2) == PV_OK && pv_gettype(v, -1) == OT_CLASS;
  if (ok)
  {
    pv_pushroottable(v);
    ok = pv_call(v, 1, true, true) == PV_OK;
  }
  if (ok)
  {
    // Stack: registry, class, instance.
    pv_remove(v, -2);
    // Removing -2 twice drops the class and then the registry, leaving only the instance, exactly
    // one slot above the saved top, as a return of 1 promises.
    pv_remove(v, -2);
    // up must be non-null, which holds only when the class constructor stored a block.
    ok = pv_gettype(v, -1) == OT_INSTANCE && pv_getinstanceup(v, -1, &up, PivonBoundClass<T>::typeTag()) == PV_OK && up;
  }
  if (!ok)
  {
    pv_reseterror(v);
    pv_settop(v, top);
    return 0;
  }
  *static_cast<T *>(up) = value;
  return 1;
}

// ---- typed members: `this` in slot 1 checked against the class, the parameters from slot 2 --

template <class F>
struct MethodSig;
// Splits a free function whose first parameter is T& into the self type, the result type and the
// remaining parameter types, which become script arguments from slot 2 on. For example,
// bbox2_makebox gives self BBox2, result void, args (const Point2 &, float) and count 2.
template <class R, class T, class... A>
struct MethodSig<R (*)(T &, A...)>
{
  using self = T;
  using result = R;
  using args = std::tuple<A...>;
  static constexpr size_t count = sizeof...(A);
};

template <auto F, class Sig, size_t... I>
PVInteger call_method(HPIVONVM v, typename Sig::self &self, std::index_sequence<I...>)
{
  using R = typename Sig::result;
  if constexpr (std::is_same_v<R, void>)
  {
    F(self, ArgFor<std::tuple_element_t<I, typename Sig::args>>::type::get(v, PVInteger(I) + 2)...);
    return 0;
  }
  else
  {
    R res = F(self, ArgFor<std::tuple_element_t<I, typename Sig::args>>::type::get(v, PVInteger(I) + 2)...);
    pivon_push(v, res);
    return 1;
  }
}

// The call is refused with the argument error when slot 1 holds no instance of the self class or
// when check_all rejects the arguments, so F never runs on the wrong kind. A PivonError thrown by
// F, such as spline_point on an empty spline, is caught by the guard.
template <auto F>
PVInteger method(HPIVONVM v)
{
  using Sig = MethodSig<decltype(F)>;
  return pivon_native_guard(v, [v]() -> PVInteger {
    auto *self = bound_pointer<typename Sig::self>(v, 1);
    auto seq = std::make_index_sequence<Sig::count>{};
    if (!self || !pivon_detail::check_all<Sig>(v, seq))
      return bad_arg(v);
    return call_method<F, Sig>(v, *self, seq);
  });
}

// A raw member run under the guard that turns a thrown PivonError into a script error.
template <PVInteger (*F)(HPIVONVM)>
PVInteger raw(HPIVONVM v)
{
  return pivon_native_guard(v, [v]() { return F(v); });
}

// fn is only a handle for the call. Each member does its own argument checking on the stack.
void add_member(const PivonObject &cls, const char *name, PVFUNCTION f)
{
  PivonObject fn;
  CreateFunctionInTable(fn, cls, f, name, "*");
}

// ---- vectors ---------------------------------------------------------------------------------

constexpr float NORM_EPS = 4e-19f;

Point2 p2add(Point2 a, Point2 b) { return {a.x + b.x, a.y + b.y}; }
Point2 p2sub(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
Point2 p2mul(Point2 a, float k) { return {a.x * k, a.y * k}; }
Point3 p3add(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 p3sub(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 p3mul(Point3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float p3dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A length at or below NORM_EPS scales by 0, so the zero vector stays (0, 0) instead of dividing
// by zero. For example, (3, 4) has length 5 and becomes (0.6, 0.8).
Point2 p2norm(Point2 p)
{
  float len = sqrtf(p.x * p.x + p.y * p.y);
  return p2mul(p, len > NORM_EPS ? 1.0f / len : 0.0f);
}
// Same rule in three components: (0, 0, 2) becomes (0, 0, 1), and (0, 0, 0) stays zero.
Point3 p3norm(Point3 p)
{
  float len = sqrtf(p3dot(p, p));
  return p3mul(p, len > NORM_EPS ? 1.0f / len : 0.0f);
}

// Point2
PVInteger point2_ctor(HPIVONVM v)
{
  // The top counts `this`, so 1 is Point2(), 2 copies another Point2 and 3 takes x and y. A
  // coordinate that is no number becomes 0 rather than an error, so Point2("a", 5) gives (0, 5).
  switch (pv_gettop(v))
  {
    case 1: return store_constructed(v, Point2{0, 0});
    case 2:
    {
      Point2 *o = inst_at<Point2>(v, 2);
      return o ? store_constructed(v, *o) : bad_arg(v);
    }
    case 3: return store_constructed(v, Point2{num_or_zero(v, 2), num_or_zero(v, 3)});
    default: return bad_count(v);
  }
}
// Serves both _add and _sub through the template argument. Both operands must be Point2 instances;
// the result is a new instance and the operands are left as they were.
template <Point2 (*OP)(Point2, Point2)>
PVInteger point2_binary(HPIVONVM v)
{
  Point2 *a = inst_at<Point2>(v, 1), *b = inst_at<Point2>(v, 2);
  return a && b ? push_instance_copy(v, OP(*a, *b)) : bad_arg(v);
}
// Point2 * Point2 is the dot product returned as a float, so (1, 2) * (3, 4) = 11. Point2 * number
// returns a scaled copy. The instance test comes first, so only a non-instance reaches the number
// test.
PVInteger point2_mul(HPIVONVM v)
{
  Point2 *a = inst_at<Point2>(v, 1);
  if (!a)
    return bad_arg(v);
  if (Point2 *b = inst_at<Point2>(v, 2))
  {
    pv_pushfloat(v, a->x * b->x + a->y * b->y);
    return 1;
  }
  return is_num(v, 2) ? push_instance_copy(v, p2mul(*a, num_at(v, 2))) : bad_arg(v);
}
PVInteger point2_unm(HPIVONVM v)
{
  Point2 *a = inst_at<Point2>(v, 1);
  return a ? push_instance_copy(v, Point2{-a->x, -a->y}) : bad_arg(v);
}
PVInteger point2_norm(HPIVONVM v)
{
  Point2 *a = inst_at<Point2>(v, 1);
  return a ? push_instance_copy(v, p2norm(*a)) : bad_arg(v);
}
// Changes the instance in place and returns nothing. With one Point2 argument it copies that
// point. With two arguments, each number replaces its component and anything else keeps it, so
// set(null, 7) on (1, 2) gives (1, 7).
PVInteger point2_set(HPIVONVM v)
{
  Point2 *a = inst_at<Point2>(v, 1);
  if (!a)
    return bad_arg(v);
  switch (pv_gettop(v))
  {
    case 2:
    {
      Point2 *o = inst_at<Point2>(v, 2);
      if (!o)
        return bad_arg(v);
      *a = *o;
      return 0;
    }
    case 3:
      if (is_num(v, 2))
        a->x = num_at(v, 2);
      if (is_num(v, 3))
        a->y = num_at(v, 3);
      return 0;
    default: return bad_count(v);
  }
}
// Exact float comparison with no tolerance.
PVInteger point2_eq(HPIVONVM v)
{
  Point2 *a = inst_at<Point2>(v, 1), *b = inst_at<Point2>(v, 2);
  if (!a || !b)
    return bad_arg(v);
  pv_pushbool(v, a->x == b->x && a->y == b->y);
  return 1;
}
// normalize changes the instance in place, while the raw norm returns a normalized copy and leaves
// the instance unchanged.
void point2_normalize(Point2 &p) { p = p2norm(p); }
float point2_length(Point2 &p) { return sqrtf(p.x * p.x + p.y * p.y); }
float point2_length_sq(Point2 &p) { return p.x * p.x + p.y * p.y; }

// Point3
PVInteger point3_ctor(HPIVONVM v)
{
  // Forms by top: 1 is zero, 2 copies a Point3 and 4 reads x, y, z, with non-numbers read as 0. A
  // top of 3, meaning two coordinates, is a count error.
  switch (pv_gettop(v))
  {
    case 1: return store_constructed(v, Point3{0, 0, 0});
    case 2:
    {
      Point3 *o = inst_at<Point3>(v, 2);
      return o ? store_constructed(v, *o) : bad_arg(v);
    }
    case 4: return store_constructed(v, Point3{num_or_zero(v, 2), num_or_zero(v, 3), num_or_zero(v, 4)});
    default: return bad_count(v);
  }
}
// Used for Point3's _modulo: (1, 0, 0) % (0, 1, 0) gives (0, 0, 1).
Point3 p3cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
template <Point3 (*OP)(Point3, Point3)>
PVInteger point3_binary(HPIVONVM v)
{
  Point3 *a = inst_at<Point3>(v, 1), *b = inst_at<Point3>(v, 2);
  return a && b ? push_instance_copy(v, OP(*a, *b)) : bad_arg(v);
}
// Point3 * Point3 yields the dot product as a float, for example (1, 2, 3) * (4, 5, 6) = 32.
// Point3 * number yields a scaled copy.
PVInteger point3_mul(HPIVONVM v)
{
  Point3 *a = inst_at<Point3>(v, 1);
  if (!a)
    return bad_arg(v);
  if (Point3 *b = inst_at<Point3>(v, 2))
  {
    pv_pushfloat(v, p3dot(*a, *b));
    return 1;
  }
  return is_num(v, 2) ? push_instance_copy(v, p3mul(*a, num_at(v, 2))) : bad_arg(v);
}
PVInteger point3_unm(HPIVONVM v)
{
  Point3 *a = inst_at<Point3>(v, 1);
  return a ? push_instance_copy(v, Point3{-a->x, -a->y, -a->z}) : bad_arg(v);
}
PVInteger point3_norm(HPIVONVM v)
{
  Point3 *a = inst_at<Point3>(v, 1);
  return a ? push_instance_copy(v, p3norm(*a)) : bad_arg(v);
}
PVInteger point3_set(HPIVONVM v)
{
  Point3 *a = inst_at<Point3>(v, 1);
  if (!a)
    return bad_arg(v);
  switch (pv_gettop(v))
  {
    case 2:
    {
      Point3 *o = inst_at<Point3>(v, 2);
      if (!o)
        return bad_arg(v);
      *a = *o;
      return 0;
    }
    case 4:
    {
      // The pointer array lets one loop apply the per-component rule: an argument that is no
      // number keeps its component.
      float *c[3] = {&a->x, &a->y, &a->z};
      for (int i = 0; i < 3; i++)
        if (is_num(v, 2 + i))
          *c[i] = num_at(v, 2 + i);
      return 0;
    }
    default: return bad_count(v);
  }
}
PVInteger point3_eq(HPIVONVM v)
{
  Point3 *a = inst_at<Point3>(v, 1), *b = inst_at<Point3>(v, 2);
  if (!a || !b)
    return bad_arg(v);
  pv_pushbool(v, a->x == b->x && a->y == b->y && a->z == b->z);
  return 1;
}
void point3_normalize(Point3 &p) { p = p3norm(p); }
float point3_length(Point3 &p) { return sqrtf(p3dot(p, p)); }
float point3_length_sq(Point3 &p) { return p3dot(p, p); }

// Colours: N float components from r on.
template <class C, int N>
float *comps(C &c)
{
  // The size check ties N to the type, so a wrong N fails to compile. The loops treat the
  // components as N consecutive floats starting at r.
  static_assert(sizeof(C) == N * sizeof(float));
  return &c.r;
}

// The fill loop stops at i = top - 2, so it writes top - 1 components: a top of 4 fills r, g and b
// and leaves any fourth component as C{} set it. Components that are no number become 0.
template <class C, int N>
PVInteger color_ctor(HPIVONVM v)
{
  PVInteger top = pv_gettop(v);
  if (top == 1)
    return store_constructed(v, C{});
  if (top == 2)
  {
    C *o = inst_at<C>(v, 2);
    return o ? store_constructed(v, *o) : bad_arg(v);
  }
  // Color3: r, g, b; Color4: r, g, b (alpha 1) or r, g, b, a.
  if (top == N + 1 || (N == 4 && top == 4))
  {
    C c{};
    float *d = comps<C, N>(c);
    for (int i = 0; i + 2 <= top; i++)
      d[i] = num_or_zero(v, 2 + i);
    return store_constructed(v, c);
  }
  return bad_count(v);
}

// Copies a, then adds or subtracts b component by component. OP is fixed per member at compile
// time.
template <class C, int N, int OP> // OP: 0 add, 1 sub
PVInteger color_binary(HPIVONVM v)
{
  C *a = inst_at<C>(v, 1), *b = inst_at<C>(v, 2);
  if (!a || !b)
    return bad_arg(v);
  C res = *a;
  float *d = comps<C, N>(res), *s = comps<C, N>(*b);
  for (int i = 0; i < N; i++)
    d[i] = OP == 0 ? d[i] + s[i] : d[i] - s[i];
  return push_instance_copy(v, res);
}

// A colour operand multiplies component by component, so (1, 0.5, 0) * (0.5, 0.5, 0.5) = (0.5,
// 0.25, 0). A number scales all N components, which includes alpha for Color4. Neither operand is
// changed.
template <class C, int N>
PVInteger color_mul(HPIVONVM v)
{
  C *a = inst_at<C>(v, 1);
  if (!a)
    return bad_arg(v);
  C res = *a;
  float *d = comps<C, N>(res);
  if (C *b = inst_at<C>(v, 2))
  {
    float *s = comps<C, N>(*b);
    for (int i = 0; i < N; i++)
      d[i] *= s[i];
  }
  else if (is_num(v, 2))
  {
    float k = num_at(v, 2);
    for (int i = 0; i < N; i++)
      d[i] *= k;
  }
  else
    return bad_arg(v);
  return push_instance_copy(v, res);
}

// set(r, g, b[, a]): every component needs its argument; one that is no number stays.
template <class C, int N>
PVInteger color_set(HPIVONVM v)
{
  // Unlike the constructor, set takes exactly N arguments, so Color4.set(1, 0, 0) has a top of 4
  // and raises the count error.
  C *a = inst_at<C>(v, 1);
  if (!a)
    return bad_arg(v);
  if (pv_gettop(v) != N + 1)
    return bad_count(v);
  float *d = comps<C, N>(*a);
  for (int i = 0; i < N; i++)
    if (is_num(v, 2 + i))
      d[i] = num_at(v, 2 + i);
  return 0;
}

// TMatrix
Point3 &col(TMatrix &m, int i) { return *reinterpret_cast<Point3 *>(m.m[i]); }
// col views column i of the matrix as a Point3. Columns 0 to 2 are combined by tm_dir and column 3
// is the offset that tm_point adds. The assertion below checks that the four columns are packed as
// four Point3.
const Point3 &col(const TMatrix &m, int i) { return *reinterpret_cast<const Point3 *>(m.m[i]); }
static_assert(sizeof(TMatrix) == 4 * sizeof(Point3));

// x, y and z weight columns 0, 1 and 2 with no offset. With columns (0, 1, 0), (-1, 0, 0) and (0,
// 0, 1), the vector (1, 0, 0) maps to (0, 1, 0).
Point3 tm_dir(const TMatrix &m, Point3 p) { return p3add(p3add(p3mul(col(m, 0), p.x), p3mul(col(m, 1), p.y)), p3mul(col(m, 2), p.z)); }
Point3 tm_point(const TMatrix &m, Point3 p) { return p3add(tm_dir(m, p), col(m, 3)); }
// Each of b's first three columns is mapped by tm_dir of a. The offset column becomes a applied to
// b's offset as a point, so tm_point(a * b, p) equals tm_point(a, tm_point(b, p)). With
// withTranslation false, as % uses, the offset column is zero.
TMatrix tm_mul(const TMatrix &a, const TMatrix &b, bool withTranslation)
{
  TMatrix r;
  for (int j = 0; j < 3; j++)
    col(r, j) = tm_dir(a, col(b, j));
  col(r, 3) = withTranslation ? tm_point(a, col(b, 3)) : Point3{0, 0, 0};
  return r;
}

// Forms by top: 1 is identity, 2 copies a TMatrix, and 5 takes four Point3 columns in order, the
// fourth being the offset. A column that is no Point3 aborts before anything is stored.
PVInteger tmatrix_ctor(HPIVONVM v)
{
  switch (pv_gettop(v))
  {
    case 1: return store_constructed(v, tmatrix_identity());
    case 2:
    {
      TMatrix *o = inst_at<TMatrix>(v, 2);
      return o ? store_constructed(v, *o) : bad_arg(v);
    }
    case 5:
    {
      TMatrix m;
      for (int i = 0; i < 4; i++)
      {
        Point3 *c = inst_at<Point3>(v, 2 + i);
        if (!c)
          return bad_arg(v);
        col(m, i) = *c;
      }
      return store_constructed(v, m);
    }
    default: return bad_count(v);
  }
}
// The right operand decides the result. A Point3 is transformed as a point, offset included; a
// TMatrix composes with its offset kept; a number scales all twelve elements, offset included.
// Point3 is tested first.
PVInteger tmatrix_mul(HPIVONVM v)
{
  TMatrix *a = inst_at<TMatrix>(v, 1);
  if (!a)
    return bad_arg(v);
  if (Point3 *p = inst_at<Point3>(v, 2))
    return push_instance_copy(v, tm_point(*a, *p));
  if (TMatrix *b = inst_at<TMatrix>(v, 2))
    return push_instance_copy(v, tm_mul(*a, *b, true));
  if (!is_num(v, 2))
    return bad_arg(v);
  float k = num_at(v, 2);
  TMatrix r = *a;
  for (auto &c : r.m)
    for (float &e : c)
      e *= k;
  return push_instance_copy(v, r);
}
// Adds or subtracts element by element over all four columns of three rows.
template <int OP>
PVInteger tmatrix_binary(HPIVONVM v)
{
  TMatrix *a = inst_at<TMatrix>(v, 1), *b = inst_at<TMatrix>(v, 2);
  if (!a || !b)
    return bad_arg(v);
  TMatrix r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++)
      r.m[i][j] = OP == 0 ? a->m[i][j] + b->m[i][j] : a->m[i][j] - b->m[i][j];
  return push_instance_copy(v, r);
}
// The % operator ignores a's offset: a Point3 is transformed as a direction, and a TMatrix product
// gets a zero offset column.
PVInteger tmatrix_modulo(HPIVONVM v)
{
  TMatrix *a = inst_at<TMatrix>(v, 1);
  if (!a)
    return bad_arg(v);
  if (Point3 *p = inst_at<Point3>(v, 2))
    return push_instance_copy(v, tm_dir(*a, *p));
  TMatrix *b = inst_at<TMatrix>(v, 2);
  return b ? push_instance_copy(v, tm_mul(*a, *b, false)) : bad_arg(v);
}
// The column index of _get/_set/setcol: an integer 0..3, else the argument is refused.
bool column_at(HPIVONVM v, PVInteger idx, int &out)
{
  if (idx > pv_gettop(v) || pv_gettype(v, idx) != OT_INTEGER)
    return false;
  PVInteger i = 0;
  pv_getinteger(v, idx, &i);
  out = int(i);
  // out is written even for an index out of range, but callers use it only when true is returned;
  // 4 sets out to 4 and returns false.
  return i >= 0 && i <= 3;
}
// Serves setcol and the _set metamethod, m[i] = p, and changes the matrix in place. With a top of
// 3 the value must be a Point3. With a top of 5 all three values must be numbers, unlike
// Point3.set, which skips non-numbers.
PVInteger tmatrix_setcol(HPIVONVM v)
{
  TMatrix *a = inst_at<TMatrix>(v, 1);
  int c = 0;
  if (!a || !column_at(v, 2, c))
    return bad_arg(v);
  PVInteger top = pv_gettop(v);
  if (top == 3)
  {
    Point3 *p = inst_at<Point3>(v, 3);
    if (!p)
      return bad_arg(v);
    col(*a, c) = *p;
    return 0;
  }
  if (top != 5)
    return bad_count(v);
  if (!is_num(v, 3) || !is_num(v, 4) || !is_num(v, 5))
    return bad_arg(v);
  col(*a, c) = Point3{num_at(v, 3), num_at(v, 4), num_at(v, 5)};
  return 0;
}
// m[i] returns a copy of column i as a new Point3, so changing that copy leaves the matrix
// unchanged. A failed push throws, and the guard in raw reports it.
PVInteger tmatrix_get(HPIVONVM v)
{
  TMatrix *a = inst_at<TMatrix>(v, 1);
  int c = 0;
  if (!a || !column_at(v, 2, c))
    return bad_arg(v);
  return push_instance_copy(v, col(*a, c)) ? 1 : throw PivonError("Push(): could not create INSTANCE copy of Point3");
}

// Inverts the 3x3 part by cofactors over the determinant. The new offset is the inverted part
// applied to the old offset, negated, so tm_point(inverse, tm_point(m, p)) gives p back. A pure
// offset of (1, 2, 3) inverts to identity with offset (-1, -2, -3).
TMatrix tmatrix_inverse_of(const TMatrix &m)
{
  const float(*a)[3] = m.m; // a[col][row]
  // Element (row r, column c) of A is a[c][r].
  auto e = [&](int r, int c) { return a[c][r]; };
  float det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
              e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  TMatrix r;
  // inv(row i, column j) = cofactor(j, i) / det.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
    {
      // The cyclic indices pick the two rows and two columns left after deleting row j and column
      // i, and their cyclic order already carries the cofactor's sign. For example, i = 0 and j =
      // 1 use rows 2, 0 and columns 1, 2.
      int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      float cof = e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0);
      r.m[j][i] = cof / det;
    }
  col(r, 3) = p3mul(tm_dir(r, col(m, 3)), -1.0f);
  return r;
}
PVInteger tmatrix_inverse(HPIVONVM v)
{
  TMatrix *a = inst_at<TMatrix>(v, 1);
  return a ? push_instance_copy(v, tmatrix_inverse_of(*a)) : bad_arg(v);
}
void tmatrix_identity_method(TMatrix &m) { m = tmatrix_identity(); }

// BSphere3: the storage block counts the references of the sphere instance and of the Point3
// views of its centre (reading s.c), so a view stays valid after the sphere is gone.
struct SphereBlock
{
  BSphere3 s;
  // One reference for the sphere instance plus one for each centre view that sphere_get hands out;
  // the block is freed when the last one is released.
  uint32_t refs;
};
// These zero offsets make the block, its sphere and the sphere's centre share one address.
// sphere_get relies on this when it casts the BSphere3 pointer to the block, and a view released
// with user pointer &b->s.c still frees the right block.
static_assert(offsetof(SphereBlock, s) == 0 && offsetof(BSphere3, c) == 0);

// The release hook shared by the sphere and its views: each release drops one reference.
int64_t release_sphere_block(void *p, int64_t)
{
  SphereBlock *b = static_cast<SphereBlock *>(p);
  if (--b->refs == 0)
    delete b;
  return 1;
}

// Forms by top: 1 is the default sphere, 2 copies a BSphere3, and 3 takes a centre Point3 and a
// radius, with r2 derived as r * r, so radius 3 gives r2 9. A radius that is no number becomes 0.
// Storage is a SphereBlock whose count starts at 1 for the instance, so store_constructed is not
// used.
PVInteger sphere_ctor(HPIVONVM v)
{
  BSphere3 s;
  switch (pv_gettop(v))
  {
    case 1: break;
    case 2:
    {
      BSphere3 *o = inst_at<BSphere3>(v, 2);
      if (!o)
        return bad_arg(v);
      s = *o;
      break;
    }
    case 3:
    {
      Point3 *c = inst_at<Point3>(v, 2);
      if (!c)
        return bad_arg(v);
      s.c = *c;
      s.r = num_or_zero(v, 3);
      s.r2 = s.r * s.r;
      break;
    }
    default: return bad_count(v);
  }
  PVUserPointer up = nullptr;
  if (pv_gettype(v, 1) != OT_INSTANCE || pv_getinstanceup(v, 1, &up, pivon_math::tag_bsphere3()) != PV_OK)
  {
    pv_reseterror(v);
    return bad_arg(v);
  }
  // A reconstructed sphere keeps its block and reference count, so existing centre views see the
  // new centre.
  if (up)
    static_cast<SphereBlock *>(up)->s = s;
  else
  {
    pv_setinstanceup(v, 1, new SphereBlock{s, 1});
    pv_setreleasehook(v, 1, &release_sphere_block);
  }
  return 0;
}

// "_get" of BSphere3: "c" yields a Point3 view of the centre that shares the storage block;
// the other members go through the bound-variable reader.
PVInteger sphere_get(HPIVONVM v)
{
  return pivon_native_guard(v, [v]() -> PVInteger {
    const char *key = nullptr;
    if (pv_gettop(v) >= 2 && pv_gettype(v, 2) == OT_STRING && pv_getstring(v, 2, &key) == PV_OK && !strcmp(key, "c"))
    {
      // The cast through void * is valid only because of the zero offsets asserted after
      // SphereBlock.
      auto *b = static_cast<SphereBlock *>(static_cast<void *>(inst_at<BSphere3>(v, 1)));
      if (!b)
        return bad_arg(v);
      // The view's user pointer points into the block and its hook is the block's hook. The count
      // is raised only after the view exists, so a failed creation adds no reference.
      if (!create_native_instance(v, "Point3", &b->s.c, &release_sphere_block))
        throw PivonError("getVar(): Could not create instance: Point3");
      b->refs++;
      return 1;
    }
    return instance_var_get_metamethod(v);
  });
}

// BezierSpline
void *spline_block_alloc() { return default_allocator->alloc(sizeof(BezierSpline)); }
// Pairs with the placement new in spline_ctor: it runs the destructor itself, then returns the raw
// block to default_allocator, which supplied it.
int64_t free_spline(void *p, int64_t)
{
  BezierSpline *s = static_cast<BezierSpline *>(p);
  s->~BezierSpline();
  default_allocator->free(s);
  return 1;
}

// Takes an array of Point3 and an optional closed flag; a second argument that is not a bool
// leaves the spline open. Each element is fetched by pushing its index, and the stack is cut back
// to top after each read. Every element must be a Point3, and building starts only after all are
// read, so a bad element leaves an existing spline untouched.
PVInteger spline_ctor(HPIVONVM v)
{
  PVInteger top = pv_gettop(v);
  if (top != 2 && top != 3)
    return bad_count(v);
  if (pv_gettype(v, 2) != OT_ARRAY)
    return bad_arg(v);
  bool closed = false;
  if (top == 3 && pv_gettype(v, 3) == OT_BOOL)
  {
    PVBool b = 0;
    pv_getbool(v, 3, &b);
    closed = b != 0;
  }
  PVInteger n = pv_getsize(v, 2);
  // A negative size gives an empty vector, and the loop below does not run.
  std::vector<Point3> pts(size_t(n > 0 ? n : 0));
  for (PVInteger i = 0; i < n; i++)
  {
    pv_pushinteger(v, i);
    if (pv_get(v, 2) != PV_OK)
    {
      pv_settop(v, top);
      return bad_arg(v);
    }
    Point3 *p = inst_at<Point3>(v, -1);
    pv_settop(v, top);
    if (!p)
      return bad_arg(v);
    pts[size_t(i)] = *p;
  }
  PVUserPointer up = nullptr;
  if (pv_gettype(v, 1) != OT_INSTANCE || pv_getinstanceup(v, 1, &up, pivon_math::tag_bezier_spline()) != PV_OK)
  {
    pv_reseterror(v);
    return bad_arg(v);
  }
  BezierSpline *s = static_cast<BezierSpline *>(up);
  if (!s)
  {
    // A reconstructed spline is rebuilt in its existing object; only the first construction
    // allocates and sets the hook.
    s = new (spline_block_alloc()) BezierSpline();
    pv_setinstanceup(v, 1, s);
    pv_setreleasehook(v, 1, &free_spline);
  }
  s->buildFromPoints(pts.data(), int(n), closed);
  pv_pushinteger(v, 1);
  return 1;
}
// An empty spline, with segCount below 1, throws the argument error instead of sampling; getDir
// below has the same rule.
Point3 spline_point(BezierSpline &s, float t)
{
  if (s.segCount < 1)
    throw PivonError(pivon_detail::INCORRECT_ARGUMENT);
  return s.getPoint(t);
}
Point3 spline_dir(BezierSpline &s, float t)
{
  if (s.segCount < 1)
    throw PivonError(pivon_detail::INCORRECT_ARGUMENT);
  return s.getDir(t);
}

// BBox2
BBox2 box_around(Point2 c, float size)
{
  // A square of side size centred on c: c (10, 10) and size 4 give limits (8, 8) to (12, 12).
  BBox2 b;
  b.lim[0] = {c.x - size / 2, c.y - size / 2};
  b.lim[1] = {c.x + size / 2, c.y + size / 2};
  return b;
}
// Forms by top: 1 is the default box and 2 a copy. A top of 3 is either two Point2 limits or a
// centre Point2 and a float size; a top of 5 is four numbers x0, y0, x1, y1, all of which must be
// numbers.
PVInteger bbox2_ctor(HPIVONVM v)
{
  switch (pv_gettop(v))
  {
    case 1: return store_constructed(v, BBox2{});
    case 2:
    {
      BBox2 *o = inst_at<BBox2>(v, 2);
      return o ? store_constructed(v, *o) : bad_arg(v);
    }
    case 3:
    {
      Point2 *lo = inst_at<Point2>(v, 2);
      if (!lo)
        return bad_arg(v);
      if (Point2 *hi = inst_at<Point2>(v, 3))
      {
        BBox2 b;
        b.lim[0] = *lo;
        b.lim[1] = *hi;
        return store_constructed(v, b);
      }
      // The size is a float; an integer size is refused like any other kind.
      if (pv_gettype(v, 3) != OT_FLOAT)
        return bad_arg(v);
      return store_constructed(v, box_around(*lo, num_at(v, 3)));
    }
    case 5:
    {
      for (int i = 2; i <= 5; i++)
        if (!is_num(v, i))
          return bad_arg(v);
      BBox2 b;
      b.lim[0] = {num_at(v, 2), num_at(v, 3)};
      b.lim[1] = {num_at(v, 4), num_at(v, 5)};
      return store_constructed(v, b);
    }
    default: return bad_count(v);
  }
}
// Returns a grown copy and leaves the left box unchanged. A box operand adds the union of limits
// by fminf and fmaxf, skipped when that box isEmpty. A Point2 operand stretches the limits to
// include the point.
PVInteger bbox2_add(HPIVONVM v)
{
  BBox2 *a = inst_at<BBox2>(v, 1);
  if (!a)
    return bad_arg(v);
  BBox2 r = *a;
  if (BBox2 *b = inst_at<BBox2>(v, 2))
  {
    if (!b->isEmpty())
    {
      r.lim[0] = {fminf(r.lim[0].x, b->lim[0].x), fminf(r.lim[0].y, b->lim[0].y)};
      r.lim[1] = {fmaxf(r.lim[1].x, b->lim[1].x), fmaxf(r.lim[1].y, b->lim[1].y)};
    }
  }
  else if (Point2 *p = inst_at<Point2>(v, 2))
  {
    r.lim[0] = {fminf(r.lim[0].x, p->x), fminf(r.lim[0].y, p->y)};
    r.lim[1] = {fmaxf(r.lim[1].x, p->x), fmaxf(r.lim[1].y, p->y)};
  }
  else
    return 0;
  return push_instance_copy(v, r);
}
void bbox2_setempty(BBox2 &b) { b = BBox2{}; }
bool bbox2_isempty(BBox2 &b) { return b.isEmpty(); }
void bbox2_makebox(BBox2 &b, const Point2 &c, float size) { b = box_around(c, size); }
// The midpoint of the limits: (0, 0) to (4, 2) has centre (2, 1), and width gives (4, 2).
Point2 bbox2_center(BBox2 &b) { return p2mul(p2add(b.lim[0], b.lim[1]), 0.5f); }
Point2 bbox2_width(BBox2 &b) { return p2sub(b.lim[1], b.lim[0]); }
// Moves each side outward by d, so width and height each grow by 2 * d.
void bbox2_inflate(BBox2 &b, float d)
{
  b.lim[0] = p2sub(b.lim[0], Point2{d, d});
  b.lim[1] = p2add(b.lim[1], Point2{d, d});
}
// Scales each limit about the centre: (0, 0) to (4, 2) scaled by 2 around (2, 1) becomes (-2, -1)
// to (6, 3).
void bbox2_scale(BBox2 &b, float s)
{
  Point2 c = bbox2_center(b);
  for (Point2 &l : b.lim)
    l = p2add(p2mul(p2sub(l, c), s), c);
}
float bbox2_left(BBox2 &b) { return b.lim[0].x; }
float bbox2_right(BBox2 &b) { return b.lim[1].x; }
// top reads lim[0].y and bottom lim[1].y, which is why leftTop below is bbox2_min and rightBottom
// is bbox2_max.
float bbox2_top(BBox2 &b) { return b.lim[0].y; }
float bbox2_bottom(BBox2 &b) { return b.lim[1].y; }
Point2 bbox2_min(BBox2 &b) { return b.lim[0]; }
Point2 bbox2_max(BBox2 &b) { return b.lim[1]; }
Point2 bbox2_right_top(BBox2 &b) { return {b.lim[1].x, b.lim[0].y}; }
Point2 bbox2_left_bottom(BBox2 &b) { return {b.lim[0].x, b.lim[1].y}; }

// ---- registration --------------------------------------------------------------------------

PivonObject make_class(PVUserPointer tag, const char *name)
{
  // Registers the class by name and stores it in the registry under the tag's integer value, the
  // key push_copy_generic looks up. Failure throws with the class name.
  HPIVONVM v = PivonVM::vm();
  PivonObject cls;
  if (!register_native_class(v, cls, tag, name, nullptr))
    throw PivonError::format("register_math_script_api(): could not create class %s", name);
  PivonVM::classRegistry()->setSlot(PVInteger(reinterpret_cast<intptr_t>(tag)), cls);
  return cls;
}

// Fills the descriptor that getBoundVarInfo returns for name: a float lying offset bytes into the
// instance's native value.
void bind_float(const PivonObject &cls, const char *name, size_t offset)
{
  BoundVarInfo &r = getBoundVarInfo(cls, name);
  r.value = offset;
  r.type = BOUND_VAR_FLOAT;
  r.access = 0;
  r.typeName = "float";
  r.size = sizeof(float);
}

// Copy function of the BSphere3 "c" binding: a byte copy of one Point3.
void copy_point3(void *dst, const void *src) { memcpy(dst, src, sizeof(Point3)); }
} // namespace

// One overload per class whose values are pushed as copies; BSphere3 and BezierSpline have none.
PVInteger push_instance_copy(HPIVONVM v, const Point2 &p) { return push_copy_generic(v, p); }
PVInteger push_instance_copy(HPIVONVM v, const Point3 &p) { return push_copy_generic(v, p); }
PVInteger push_instance_copy(HPIVONVM v, const Color3 &c) { return push_copy_generic(v, c); }
PVInteger push_instance_copy(HPIVONVM v, const Color4 &c) { return push_copy_generic(v, c); }
PVInteger push_instance_copy(HPIVONVM v, const TMatrix &m) { return push_copy_generic(v, m); }
PVInteger push_instance_copy(HPIVONVM v, const BBox2 &b) { return push_copy_generic(v, b); }

// Each block makes one class, adds its members and, for classes with bound fields, binds them and
// calls prepare_bound_var_class after them. TMatrix binds no fields; its columns are reached
// through _get and _set. BSphere3 adds its own _get after preparing, and that _get hands keys
// other than c to the bound-variable reader.
void register_math_script_api()
{
  using namespace pivon_math;
  {
    PivonObject c = make_class(tag_point2(), "Point2");
    // normalize goes through method<> and changes the instance; norm below is raw and returns a
    // copy.
    add_member(c, "normalize", &method<&point2_normalize>);
    add_member(c, "constructor", &raw<&point2_ctor>);
    add_member(c, "_add", &raw<&point2_binary<&p2add>>);
    add_member(c, "_sub", &raw<&point2_binary<&p2sub>>);
    add_member(c, "_mul", &raw<&point2_mul>);
    add_member(c, "_unm", &raw<&point2_unm>);
    add_member(c, "norm", &raw<&point2_norm>);
    add_member(c, "set", &raw<&point2_set>);
    add_member(c, "eq", &raw<&point2_eq>);
    add_member(c, "length", &method<&point2_length>);
    add_member(c, "lengthSq", &method<&point2_length_sq>);
    bind_float(c, "x", offsetof(Point2, x));
    bind_float(c, "y", offsetof(Point2, y));
    prepare_bound_var_class(c);
  }
  {
    PivonObject c = make_class(tag_point3(), "Point3");
    add_member(c, "normalize", &method<&point3_normalize>);
    add_member(c, "constructor", &raw<&point3_ctor>);
    add_member(c, "_add", &raw<&point3_binary<&p3add>>);
    add_member(c, "_sub", &raw<&point3_binary<&p3sub>>);
    add_member(c, "_mul", &raw<&point3_mul>);
    // Point3 maps % to the cross product; Point2 has no _modulo.
    add_member(c, "_modulo", &raw<&point3_binary<&p3cross>>);
    add_member(c, "_unm", &raw<&point3_unm>);
    add_member(c, "norm", &raw<&point3_norm>);
    add_member(c, "set", &raw<&point3_set>);
    add_member(c, "eq", &raw<&point3_eq>);
    add_member(c, "length", &method<&point3_length>);
    add_member(c, "lengthSq", &method<&point3_length_sq>);
    bind_float(c, "x", offsetof(Point3, x));
    bind_float(c, "y", offsetof(Point3, y));
    bind_float(c, "z", offsetof(Point3, z));
    prepare_bound_var_class(c);
  }
  {
    PivonObject c = make_class(tag_color3(), "Color3");
    add_member(c, "constructor", &raw<&color_ctor<Color3, 3>>);
    add_member(c, "_mul", &raw<&color_mul<Color3, 3>>);
    add_member(c, "_add", &raw<&color_binary<Color3, 3, 0>>);
    add_member(c, "_sub", &raw<&color_binary<Color3, 3, 1>>);
    add_member(c, "set", &raw<&color_set<Color3, 3>>);
    bind_float(c, "r", offsetof(Color3, r));
    bind_float(c, "g", offsetof(Color3, g));
    bind_float(c, "b", offsetof(Color3, b));
    prepare_bound_var_class(c);
  }
  {
    PivonObject c = make_class(tag_color4(), "Color4");
    add_member(c, "constructor", &raw<&color_ctor<Color4, 4>>);
    add_member(c, "_mul", &raw<&color_mul<Color4, 4>>);
    add_member(c, "_add", &raw<&color_binary<Color4, 4, 0>>);
    add_member(c, "_sub", &raw<&color_binary<Color4, 4, 1>>);
    add_member(c, "set", &raw<&color_set<Color4, 4>>);
    bind_float(c, "r", offsetof(Color4, r));
    bind_float(c, "g", offsetof(Color4, g));
    bind_float(c, "b", offsetof(Color4, b));
    bind_float(c, "a", offsetof(Color4, a));
    prepare_bound_var_class(c);
  }
  {
    PivonObject c = make_class(tag_tmatrix(), "TMatrix");
    add_member(c, "identity", &method<&tmatrix_identity_method>);
    add_member(c, "constructor", &raw<&tmatrix_ctor>);
    add_member(c, "_mul", &raw<&tmatrix_mul>);
    add_member(c, "_add", &raw<&tmatrix_binary<0>>);
    add_member(c, "_sub", &raw<&tmatrix_binary<1>>);
    add_member(c, "_modulo", &raw<&tmatrix_modulo>);
    add_member(c, "_set", &raw<&tmatrix_setcol>);
    add_member(c, "setcol", &raw<&tmatrix_setcol>);
    add_member(c, "inverse", &raw<&tmatrix_inverse>);
    add_member(c, "_get", &raw<&tmatrix_get>);
  }
  {
    PivonObject c = make_class(tag_bsphere3(), "BSphere3");
    // The centre is bound as a Point3 instance variable with copy_point3 as its copy function,
    // while reads of c go through sphere_get.
    BoundVarInfo &rc = getBoundVarInfo(c, "c");
    rc.value = offsetof(BSphere3, c);
    rc.type = BOUND_VAR_INSTANCE;
    rc.access = 0;
    rc.typeName = "Point3";
    rc.size = sizeof(Point3);
    rc.varTypeTag = tag_point3();
    rc.copyFunc = &copy_point3;
    bind_float(c, "r", offsetof(BSphere3, r));
    bind_float(c, "r2", offsetof(BSphere3, r2));
    prepare_bound_var_class(c);
    add_member(c, "_get", &sphere_get);
    add_member(c, "constructor", &raw<&sphere_ctor>);
  }
  {
    PivonObject c = make_class(tag_bezier_spline(), "BezierSpline");
    add_member(c, "constructor", &raw<&spline_ctor>);
    add_member(c, "getPoint", &method<&spline_point>);
    add_member(c, "getDir", &method<&spline_dir>);
    bind_float(c, "len", offsetof(BezierSpline, len));
    prepare_bound_var_class(c);
  }
  {
    PivonObject c = make_class(tag_bbox2(), "BBox2");
    add_member(c, "constructor", &raw<&bbox2_ctor>);
    add_member(c, "_add", &raw<&bbox2_add>);
    add_member(c, "setempty", &method<&bbox2_setempty>);
    add_member(c, "isempty", &method<&bbox2_isempty>);
    add_member(c, "makebox", &method<&bbox2_makebox>);
    add_member(c, "center", &method<&bbox2_center>);
    add_member(c, "width", &method<&bbox2_width>);
    add_member(c, "inflate", &method<&bbox2_inflate>);
    add_member(c, "scale", &method<&bbox2_scale>);
    add_member(c, "left", &method<&bbox2_left>);
    add_member(c, "right", &method<&bbox2_right>);
    add_member(c, "top", &method<&bbox2_top>);
    add_member(c, "bottom", &method<&bbox2_bottom>);
    add_member(c, "getMin", &method<&bbox2_min>);
    add_member(c, "getMax", &method<&bbox2_max>);
    // size and width share bbox2_width, just as leftTop shares bbox2_min and rightBottom shares
    // bbox2_max.
    add_member(c, "size", &method<&bbox2_width>);
    add_member(c, "leftTop", &method<&bbox2_min>);
    add_member(c, "rightTop", &method<&bbox2_right_top>);
    add_member(c, "leftBottom", &method<&bbox2_left_bottom>);
    add_member(c, "rightBottom", &method<&bbox2_max>);
  }
  // The table "math" is filled last, after all eight classes exist.
  register_math_table();
}
