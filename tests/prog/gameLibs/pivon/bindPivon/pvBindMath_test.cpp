/*
 * Exercises the script math bindings that register_math_script_api installs: each test runs script
 * text in the VM fixture and compares the returned numbers or error strings with worked-out
 * values. MathBindTest registers the API after the base setup, and its helpers turn a script
 * result into a vector of doubles, an error text or a raw object. check_cases pushes tables of
 * NumCase rows through one of those helpers, so a new check is usually one more row with its
 * expected numbers and tolerance. Several tests also confirm that the VM stack is back to empty
 * after script errors and host pushes.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBindMath.h"

#include "prog/gameLibs/pivon/bindPivon/pvMathRandom.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace pivontest;

namespace
{
class MathBindTest : public PivonVmTest
{
protected:
  void SetUp() override
  {
    // The base setup runs first; the math classes are registered after it, so every test starts
    // with them available.
    PivonVmTest::SetUp();
    register_math_script_api();
  }
  // Runs the statements (which return an array of numbers) and gives the numbers.
  std::vector<double> nums(const std::string &code)
  {
    PivonObject res;
    // EXPECT, not ASSERT: gtest's ASSERT macros only compile in functions returning void, so a
    // failed run is recorded and the result is still inspected below.
    EXPECT_TRUE(run(code.c_str(), &res)) << code << ": " << last_error();
    std::vector<double> out;
    // A non-array result yields an empty vector, which then fails the size check in check_cases.
    if (res.valueType() != OT_ARRAY)
    {
      ADD_FAILURE() << code << " gave no array";
      return out;
    }
    // Every element is read as a float slot, so integers such as 5 come back as 5.0 and compare
    // with the same tolerance rule.
    for (PVInteger i = 0; i < res.length(); i++)
      out.push_back(res.floatSlot(i));
    return out;
  }
  // The error text a statement raises ("" when it raises none).
  std::string error_of(const std::string &stmt)
  {
    PivonObject res;
    // The statement runs inside a try block: a thrown value is returned, and a clean run returns
    // "". For example, "Point2(1, 2, 3)" yields "Invalid param count 4".
    std::string code = "try { " + stmt + " } catch (e) { return e } return \"\"";
    EXPECT_TRUE(run(code.c_str(), &res)) << code << ": " << last_error();
    // A thrown non-string turns into a placeholder that no expected text equals, so the comparison
    // fails visibly.
    return res.valueType() == OT_STRING ? res.asString() : "<not a string>";
  }
  PivonObject eval(const std::string &expr)
  {
    PivonObject res;
    EXPECT_TRUE(run(("return " + expr).c_str(), &res)) << expr << ": " << last_error();
    return res;
  }
};

// One script, the numbers it must return in order, and an absolute tolerance applied to each
// number; a tolerance of 0 demands exact equality.
struct NumCase
{
  const char *code;
  std::vector<double> want;
  double tol;
};

// f is a member pointer, so the same loop can drive other helpers. The ASSERT on size returns from
// check_cases at the first mismatch, so later rows of that table are not run.
void check_cases(MathBindTest &t, const std::vector<NumCase> &cases, std::vector<double> (MathBindTest::*f)(const std::string &))
{
  for (const NumCase &c : cases)
  {
    std::vector<double> got = (t.*f)(c.code);
    ASSERT_EQ(got.size(), c.want.size()) << c.code;
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_NEAR(got[i], c.want[i], c.tol) << c.code << " [" << i << "]";
  }
}
} // namespace

// Stands for a public accessor: nums is protected, so tests reach it through this subclass.
class MathBind : public MathBindTest
{
public:
  using MathBindTest::nums;
};

TEST_F(MathBind, PointsConstructOperateAndConvert)
{
  // A non-number constructor argument becomes 0 (Point2(1, "no") gives y 0), while set() leaves
  // that component unchanged. Point * Point is the dot product (1*3 + 2*4 = 11), and % on Point3
  // is the cross product.
  std::vector<NumCase> cases = {
    {"local p = Point2(); return [p.x, p.y]", {0, 0}, 0},
    {"local p = Point2(3, 4); return [p.length(), p.lengthSq()]", {5, 25}, 0},
    {"local p = Point2(1, \"no\"); return [p.x, p.y]", {1, 0}, 0},
    {"local p = Point2(Point2(7, 8)); return [p.x, p.y]", {7, 8}, 0},
    {"return [Point2(1, 2) * Point2(3, 4)]", {11}, 0},
    {"local p = Point2(1, 2) * 2; return [p.x, p.y]", {2, 4}, 0},
    {"local p = -Point2(1, 2); return [p.x, p.y]", {-1, -2}, 0},
    {"local p = Point2(1, 2) + Point2(10, 20); return [p.x, p.y]", {11, 22}, 0},
    {"local p = Point2(1, 2) - Point2(10, 20); return [p.x, p.y]", {-9, -18}, 0},
    {"local p = Point2(0, 0).norm(); return [p.x, p.y]", {0, 0}, 0},
    {"local p = Point2(1e-20, 0).norm(); return [p.x, p.y]", {0, 0}, 0},
    {"local p = Point2(3, 4); p.normalize(); return [p.x, p.y]", {0.6, 0.8}, 1e-6},
    {"local p = Point2(3, 4); local n = p.norm(); return [p.x, n.x]", {3, 0.6}, 1e-6},
    {"local p = Point2(1, 2); p.set(5, \"keep\"); return [p.x, p.y]", {5, 2}, 0},
    {"local p = Point2(1, 2); p.set(Point2(8, 9)); return [p.x, p.y]", {8, 9}, 0},
    {"return [Point2(1, 2).eq(Point2(1, 2)) ? 1 : 0, Point2(1, 2).eq(Point2(1, 3)) ? 1 : 0]", {1, 0}, 0},
    {"local p = Point2(1, 2); p.x = 6; p.y = 7.5; return [p.x, p.y]", {6, 7.5}, 0},
    {"local p = Point3(); return [p.x, p.y, p.z]", {0, 0, 0}, 0},
    {"local p = Point3(1, 0, 0) % Point3(0, 1, 0); return [p.x, p.y, p.z]", {0, 0, 1}, 0},
    {"local p = Point3(2, 3, 4) % Point3(5, 6, 7); return [p.x, p.y, p.z]", {3 * 7 - 4 * 6, 4 * 5 - 2 * 7, 2 * 6 - 3 * 5}, 0},
    {"return [Point3(1, 2, 3) * Point3(4, 5, 6), Point3(2, 3, 6).length(), Point3(2, 3, 6).lengthSq()]", {32, 7, 49}, 1e-6},
    {"local p = Point3(1, 2, 3) * 0.5; return [p.x, p.y, p.z]", {0.5, 1, 1.5}, 0},
    {"local p = -Point3(1, 2, 3) + Point3(1, 1, 1) - Point3(0, 0, 1); return [p.x, p.y, p.z]", {0, -1, -3}, 0},
    {"local p = Point3(0, 3, 4).norm(); return [p.x, p.y, p.z]", {0, 0.6, 0.8}, 1e-6},
    {"local p = Point3(1, 2, 3); p.set(4, null, 6); return [p.x, p.y, p.z]", {4, 2, 6}, 0},
    {"local a = Point3(1, 2, 3); local b = Point3(a); b.x = 9; return [a.x, b.x, a.eq(Point3(1, 2, 3)) ? 1 : 0]", {1, 9, 1}, 0},
  };
  check_cases(*this, cases, &MathBind::nums);
}

TEST_F(MathBind, ColoursConstructOperate)
{
  // Colours default to 1 in every channel, Color4 given three values gets alpha 1, and * between
  // colours multiplies channel by channel: (1,2,3,4)*(2,2,2,0.5) = (2,4,6,2).
  std::vector<NumCase> cases = {
    {"local c = Color3(); return [c.r, c.g, c.b]", {1, 1, 1}, 0},
    {"local c = Color4(0.5, 0.5, 0.5); return [c.r, c.g, c.b, c.a]", {0.5, 0.5, 0.5, 1}, 0},
    {"local c = Color4(); return [c.r, c.g, c.b, c.a]", {1, 1, 1, 1}, 0},
    {"local c = Color4(1, 2, 3, 4) * Color4(2, 2, 2, 0.5); return [c.r, c.g, c.b, c.a]", {2, 4, 6, 2}, 0},
    {"local c = Color3(1, 2, 3) * 2; return [c.r, c.g, c.b]", {2, 4, 6}, 0},
    {"local c = Color3(1, 2, 3) * Color3(3, 2, 1); return [c.r, c.g, c.b]", {3, 4, 3}, 0},
    {"local c = Color3(1, 2, 3) + Color3(1, 1, 1) - Color3(0, 0, 5); return [c.r, c.g, c.b]", {2, 3, -1}, 0},
    {"local c = Color3(); c.set(0.1, \"x\", 0.3); return [c.r, c.g, c.b]", {0.1, 1, 0.3}, 1e-7},
    {"local c = Color4(); c.set(1, 2, 3, 4); c.a = 0.25; return [c.r, c.g, c.b, c.a]", {1, 2, 3, 0.25}, 0},
    {"local c = Color4(Color4(1, 2, 3, 4)); return [c.r, c.g, c.b, c.a]", {1, 2, 3, 4}, 0},
  };
  check_cases(*this, cases, &MathBind::nums);
}

TEST_F(MathBind, MatricesTransformMultiplyAndInvert)
{
  // Indexing a TMatrix hands back a copy of the column, so writing c.x leaves m[3] at 0. m * p
  // applies the translation column and m % p does not. For m % m, n(1,1,1) = (4,9,16): the scales
  // are squared and there is no translation.
  std::vector<NumCase> cases = {
    {"local m = TMatrix(); local p = m * Point3(1, 2, 3); return [p.x, p.y, p.z]", {1, 2, 3}, 0},
    {"local m = TMatrix(); local c = m[3]; c.x = 5; return [m[3].x, c.x]", {0, 5}, 0},
    {"local m = TMatrix(); m.setcol(3, 1, 2, 3); local a = m * Point3(0, 0, 0); local b = m % Point3(0, 0, 0);"
     "return [a.x, a.y, a.z, b.x, b.y, b.z]",
      {1, 2, 3, 0, 0, 0}, 0},
    {"local m = TMatrix(); m[0] = Point3(0, 1, 0); m[1] = Point3(-1, 0, 0); local p = m * Point3(1, 0, 0);"
     "return [p.x, p.y, p.z]",
      {0, 1, 0}, 0},
    {"local m = TMatrix(Point3(2, 0, 0), Point3(0, 3, 0), Point3(0, 0, 4), Point3(1, 1, 1));"
     "local n = m * m; local p = n * Point3(1, 1, 1); return [p.x, p.y, p.z]",
      // n(p) = m(m(p)): m(1,1,1) = (3,4,5); m(3,4,5) = (7,13,21)
      {7, 13, 21}, 0},
    {"local m = TMatrix(Point3(2, 0, 0), Point3(0, 3, 0), Point3(0, 0, 4), Point3(1, 1, 1));"
     "local n = m % m; local p = n * Point3(1, 1, 1); return [p.x, p.y, p.z]",
      {4, 9, 16}, 0},
    {"local m = TMatrix() * 2 + TMatrix() - TMatrix(); local p = m * Point3(1, 2, 3); return [p.x, p.y, p.z]", {2, 4, 6}, 0},
    {"local m = TMatrix(); m.setcol(1, Point3(7, 8, 9)); m.identity(); local p = m[1]; return [p.x, p.y, p.z]", {0, 1, 0}, 0},
  };
  check_cases(*this, cases, &MathBind::nums);

  // m * m.inverse() is the identity for invertible m, over random affine matrices.
  std::vector<double> worst = nums(R"(
    ::math.init_rnd(7)
    local worst = 0.0
    for (local n = 0; n < 50; n++) {
      local m = TMatrix()
      for (local c = 0; c < 4; c++)
        m[c] = Point3(::math.srnd(), ::math.srnd(), ::math.srnd()) + (c < 3 ? Point3(c == 0 ? 3 : 0, c == 1 ? 3 : 0, c == 2 ? 3 : 0) : Point3(0, 0, 0))
      local id = m * m.inverse()
      for (local c = 0; c < 4; c++) {
        local col = id[c]
        local want = [c == 0 ? 1 : 0, c == 1 ? 1 : 0, c == 2 ? 1 : 0]
        foreach (i, x in [col.x, col.y, col.z]) {
          local d = x - want[i]
          if (d < 0) d = -d
          if (d > worst) worst = d
        }
      }
    }
    return [worst])");
  ASSERT_EQ(worst.size(), 1u);
  // Allows for float rounding in the inverse and the product.
  EXPECT_LT(worst[0], 1e-5);
}

TEST_F(MathBind, BoxesAndSpheres)
{
  // An empty BBox2 plus a point is a zero-size box at that point, and adding an empty box changes
  // nothing. BBox2(centre, 4.0) spans centre ± 2. top is the smaller y (leftTop().y is 2 for
  // corners (1,2) and (5,8)). scale(2) doubles the half-sizes about the centre: (0,0,2,4) becomes
  // (-1,-2,3,6).
  std::vector<NumCase> cases = {
    {"local b = BBox2(); return [b.isempty() ? 1 : 0]", {1}, 0},
    {"local b = BBox2() + Point2(1, 2); return [b.left(), b.top(), b.right(), b.bottom(), b.isempty() ? 1 : 0]", {1, 2, 1, 2, 0}, 0},
    {"local b = BBox2(0, 0, 2, 3) + BBox2(); return [b.left(), b.top(), b.right(), b.bottom()]", {0, 0, 2, 3}, 0},
    {"local b = BBox2(0, 0, 2, 3) + BBox2(-1, 1, 1, 5); return [b.left(), b.top(), b.right(), b.bottom()]", {-1, 0, 2, 5}, 0},
    {"local b = BBox2(Point2(0, 0), 4.0); local w = b.width(); local s = b.size();"
     "return [b.left(), b.top(), b.right(), b.bottom(), w.x, w.y, s.x, s.y]",
      {-2, -2, 2, 2, 4, 4, 4, 4}, 0},
    {"local b = BBox2(Point2(1, 2), Point2(5, 8)); local c = b.center(); local rt = b.rightTop(); local lb = b.leftBottom();"
     "return [c.x, c.y, rt.x, rt.y, lb.x, lb.y, b.getMin().x, b.getMax().y, b.leftTop().y, b.rightBottom().x]",
      {3, 5, 5, 2, 1, 8, 1, 8, 2, 5}, 0},
    {"local b = BBox2(0, 0, 2, 2); b.inflate(1); return [b.left(), b.top(), b.right(), b.bottom()]", {-1, -1, 3, 3}, 0},
    {"local b = BBox2(0, 0, 2, 4); b.scale(2); return [b.left(), b.top(), b.right(), b.bottom()]", {-1, -2, 3, 6}, 0},
    {"local b = BBox2(0, 0, 2, 4); b.makebox(Point2(10, 10), 2); return [b.left(), b.bottom()]", {9, 11}, 0},
    {"local b = BBox2(0, 0, 2, 4); b.setempty(); return [b.isempty() ? 1 : 0]", {1}, 0},
    {"local s = BSphere3(); return [s.r, s.r2, s.c.x]", {-1, -1, 0}, 0},
    {"local s = BSphere3(Point3(1, 2, 3), 2); return [s.r, s.r2, s.c.x, s.c.y, s.c.z]", {2, 4, 1, 2, 3}, 0},
    {"local s = BSphere3(Point3(1, 2, 3), 2); s.c.x = 5; s.r = 7; return [s.c.x, s.r, s.r2]", {5, 7, 4}, 0},
    {"local s = BSphere3(Point3(1, 2, 3), 2); local p = Point3(0, 0, 0); s.c = p; p.x = 9; return [s.c.x, s.c.y]", {0, 0}, 0},
  };
  check_cases(*this, cases, &MathBind::nums);
  // Only an instance may be assigned to the centre; a plain number raises this error.
  EXPECT_EQ(error_of("local s = BSphere3(); s.c = 5"), "INSTANCE type assignment mismatch");
}

TEST_F(MathBind, SphereCentreViewOutlivesItsSphere)
{
  // The view keeps the sphere's storage: reading it after the sphere is gone (and after a
  // collection and new allocations that would reuse freed memory) gives the stored centre.
  std::vector<double> got = nums(R"(
    local s = BSphere3(Point3(4, 5, 6), 1)
    local c = s.c
    s = null
    ::collectgarbage()
    local junk = []
    for (local i = 0; i < 100; i++) junk.append(BSphere3(Point3(-1, -1, -1), 3))
    c.y = c.y + 1
    return [c.x, c.y, c.z])");
  // The view still reads the stored centre (4,5,6), and the write through it lands: 5 + 1 gives y
  // 6.
  EXPECT_EQ(got, (std::vector<double>{4, 6, 6}));
}

TEST_F(MathBind, SplinesFollowTheirPointsByLength)
{
  // getPoint clamps its distance to [0, len], and a one-point spline has length 0. Overwriting len
  // to 3 does not change the point found at distance 5 (x stays 5). On a closed spline,
  // getPoint(len) comes back to the first point.
  std::vector<NumCase> cases = {
    {"local s = BezierSpline([Point3(0, 0, 0), Point3(10, 0, 0)]); local p = s.getPoint(5);"
     "return [s.len, p.x, p.y, p.z]",
      {10, 5, 0, 0}, 1e-3},
    {"local s = BezierSpline([Point3(0, 0, 0), Point3(10, 0, 0)]); local a = s.getPoint(-1); local b = s.getPoint(20);"
     "return [a.x, b.x]",
      {0, 10}, 1e-5},
    {"local s = BezierSpline([Point3(0, 0, 0), Point3(10, 0, 0), Point3(20, 0, 0), Point3(30, 0, 0)]);"
     "local p = s.getPoint(15); local q = s.getPoint(25); return [s.len, p.x, q.x]",
      // the end pieces are not uniform in u; the cubic length fit keeps within 0.1 of 30
      {30, 15, 25}, 0.1},
    // A closed square of side 2: four sides, total length a bit above 8 (the corners bulge).
    {"local s = BezierSpline([Point3(0, 0, 0), Point3(2, 0, 0), Point3(2, 2, 0), Point3(0, 2, 0)], true);"
     "local p = s.getPoint(s.len); return [p.x, p.y]",
      {0, 0}, 1e-3},
    {"local s = BezierSpline([Point3(0, 0, 0), Point3(10, 0, 0)]); local d = s.getDir(5); return [d.y, d.z, d.x > 0 ? 1 : 0]", {0, 0, 1}, 1e-5},
    {"local s = BezierSpline([Point3(1, 1, 1)]); return [s.len]", {0}, 0},
    {"local s = BezierSpline([Point3(0, 0, 0), Point3(10, 0, 0)]); s.len = 3; local p = s.getPoint(5); return [s.len, p.x]", {3, 5}, 1e-3},
  };
  check_cases(*this, cases, &MathBind::nums);
  // The four sides give 8 in straight lines. The curve must come out longer, but within 30% of
  // that.
  std::vector<double> closed = nums("local s = BezierSpline([Point3(0, 0, 0), Point3(2, 0, 0), Point3(2, 2, 0), Point3(0, 2, 0)], true); return [s.len]");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_GT(closed[0], 8.0);
  EXPECT_LT(closed[0], 8.0 * 1.3);
}

TEST_F(MathBind, WrongArgumentsAreScriptErrors)
{
  struct Case
  {
    const char *stmt;
    const char *err;
  };
  // The count in "Invalid param count" includes the implicit this: Point2(1, 2, 3) passes four
  // values. Type and range errors, including column indices outside 0..3 or fractional ones, all
  // give "Incorrect function argument".
  const Case cases[] = {
    {"Point2(1, 2, 3)", "Invalid param count 4"},
    {"Point3(1, 2)", "Invalid param count 3"},
    {"Color3(1, 2)", "Invalid param count 3"},
    {"Color4(1, 2, 3, 4, 5)", "Invalid param count 6"},
    {"TMatrix(1, 2)", "Invalid param count 3"},
    {"BSphere3(1, 2, 3)", "Invalid param count 4"},
    {"BBox2(1, 2, 3)", "Invalid param count 4"},
    {"Point2(1, 2).set(1, 2, 3)", "Invalid param count 4"},
    {"Point3(1, 2, 3).set(1)", "Incorrect function argument"},
    {"Color3().set(1, 2)", "Invalid param count 3"},
    {"Point2(Point3(1, 2, 3))", "Incorrect function argument"},
    {"Point2(1, 2) + Point3(1, 2, 3)", "Incorrect function argument"},
    {"Point2(1, 2) * \"x\"", "Incorrect function argument"},
    {"Point3(1, 2, 3) % 5", "Incorrect function argument"},
    {"Point2(1, 2).eq(5)", "Incorrect function argument"},
    {"Color3() * Color4()", "Incorrect function argument"},
    {"TMatrix()[4]", "Incorrect function argument"},
    {"TMatrix()[-1]", "Incorrect function argument"},
    {"TMatrix()[1.5]", "Incorrect function argument"},
    {"TMatrix().foo", "Incorrect function argument"},
    {"local m = TMatrix(); m[4] = Point3()", "Incorrect function argument"},
    {"local m = TMatrix(); m.setcol(\"a\", 1, 2, 3)", "Incorrect function argument"},
    {"local m = TMatrix(); m.setcol(0, 1, \"b\", 3)", "Incorrect function argument"},
    {"local m = TMatrix(); m.setcol(0, 1, 2)", "Invalid param count 4"},
    {"TMatrix() * Point2()", "Incorrect function argument"},
    {"TMatrix(Point3(), Point3(), Point2(), Point3())", "Incorrect function argument"},
    {"BBox2(Point2(), 2)", "Incorrect function argument"},
    {"BBox2(Point2(), \"2\")", "Incorrect function argument"},
    {"BBox2(1, 2, 3, \"4\")", "Incorrect function argument"},
    {"BezierSpline({a = Point3()})", "Incorrect function argument"},
    {"BezierSpline([Point3(), 5])", "Incorrect function argument"},
    {"BezierSpline()", "Invalid param count 1"},
    {"BezierSpline([Point3()]).getPoint(1)", "Incorrect function argument"},
    {"BezierSpline([]).getDir(1)", "Incorrect function argument"},
    {"BezierSpline([Point3(), Point3(1, 0, 0)]).getPoint(\"1\")", "Incorrect function argument"},
    {"BBox2().makebox(Point3(), 1)", "Incorrect function argument"},
    {"BBox2().inflate(null)", "Incorrect function argument"},
    {"Point2.length.call(Point3())", "Incorrect function argument"},
    {"Point2.constructor.call(Point3(), 1, 2)", "Incorrect function argument"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(error_of(c.stmt), c.err) << c.stmt;
  // A BBox2 plus anything else is null, not an error.
  EXPECT_TRUE(eval("BBox2() + 5").isNullValue());
  // Every failing call above must leave the VM stack empty.
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(MathBind, HostCodePushesCopies)
{
  // m.m[3][1] is the y of the translation column, which the script reads back as hostMatrix[3].y.
  TMatrix m = tmatrix_identity();
  m.m[3][1] = 42;
  // push_instance_copy returns 1 after pushing the new instance.
  ASSERT_EQ(push_instance_copy(v, m), 1);
  PivonObject obj;
  // The object takes its own reference to the stack value before the pop, so the instance survives
  // in the root slot.
  obj.attachToStackValue(-1);
  pv_poptop(v);
  root().setSlot("hostMatrix", obj);
  EXPECT_FLOAT_EQ(eval("hostMatrix[3].y").asFloat(), 42.0f);
  // The script value was a copy: changing the host matrix afterwards leaves it at 42.
  m.m[3][1] = 1;
  EXPECT_FLOAT_EQ(eval("hostMatrix[3].y").asFloat(), 42.0f);
  obj.reset();
  // Without its class the push fails and leaves the stack as it was.
  ASSERT_TRUE(run("::TMatrix.constructor <- function() { throw \"no\" }"));
  EXPECT_EQ(push_instance_copy(v, m), 0);
  EXPECT_EQ(pv_gettop(v), 0);
  // A typed member whose result cannot be pushed raises the push error; a raw operator gives null.
  EXPECT_EQ(error_of("::math.makeTM(Point3(0, 0, 1), 1)"), "Push(): could not create INSTANCE copy of TMatrix");
  EXPECT_TRUE(eval("TMatrix.inverse.call(hostMatrix)").isNullValue());
  EXPECT_EQ(pv_gettop(v), 0);
}
