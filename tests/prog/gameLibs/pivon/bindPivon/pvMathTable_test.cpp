/*
 * Checks the script math table that register_math_script_api installs: the seeded random
 * generators and their pinned sequences, the Gaussian lookup tables, angle wrapping, and the
 * rotation and colour matrix builders. Each test runs script text through the fixture's VM, and
 * the helpers reduce results to plain values: nums reads a returned array as doubles and error_of
 * turns a thrown script error into its message. Matrix builders are checked by applying the built
 * matrix to a Point3 inside the script and comparing the image with independent double-precision
 * formulas such as rotate. Setup must register the math API after the base VM exists, because
 * every script reaches it through ::math.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBindMath.h"

#include "prog/gameLibs/pivon/bindPivon/pvMathRandom.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pivontest;

namespace
{
class MathTableTest : public PivonVmTest
{
protected:
  void SetUp() override
  {
    // The base setup creates the VM, so it has to run before anything is registered into it.
    PivonVmTest::SetUp();
    register_math_script_api();
  }
  // Reads each array element with floatSlot. A failed run or a non-array result gives an empty
  // vector, which the callers' size assertions then catch.
  std::vector<double> nums(const std::string &code)
  {
    PivonObject res;
    EXPECT_TRUE(run(code.c_str(), &res)) << code << ": " << last_error();
    std::vector<double> out;
    if (res.valueType() == OT_ARRAY)
      for (PVInteger i = 0; i < res.length(); i++)
        out.push_back(res.floatSlot(i));
    return out;
  }
  // The statement runs inside a script try/catch that returns the caught value. A statement that
  // does not throw returns an empty string, and a non-string error becomes "<not a string>".
  std::string error_of(const std::string &stmt)
  {
    PivonObject res;
    EXPECT_TRUE(run(("try { " + stmt + " } catch (e) { return e } return \"\"").c_str(), &res)) << last_error();
    return res.valueType() == OT_STRING ? res.asString() : "<not a string>";
  }
  // The image of the colour/point (x, y, z) under the matrix the expression makes.
  std::vector<double> apply(const std::string &matrixExpr, double x, double y, double z)
  {
    // %.9g gives enough significant digits to carry a float32 coordinate into the script text
    // without changing it.
    char buf[512];
    snprintf(buf, sizeof(buf), "local p = (%s) * Point3(%.9g, %.9g, %.9g); return [p.x, p.y, p.z]", matrixExpr.c_str(), x, y, z);
    return nums(buf);
  }
};

// The size is asserted first, so an empty vector from a failed run stops the check instead of
// being indexed.
void expect_vec(const std::vector<double> &got, double x, double y, double z, double tol, const std::string &what)
{
  ASSERT_EQ(got.size(), 3u) << what;
  EXPECT_NEAR(got[0], x, tol) << what;
  EXPECT_NEAR(got[1], y, tol) << what;
  EXPECT_NEAR(got[2], z, tol) << what;
}

// Rodrigues' rotation of v about the unit axis k by the angle, in double precision.
void rotate(const double k[3], double angle, const double v[3], double out[3])
{
  // k must be unit length, which is why callers normalise the axis first. The formula is v cos +
  // (k × v) sin + k (k·v)(1 − cos), with the cross product written out component by component.
  double c = cos(angle), s = sin(angle), kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  double cross[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
  for (int i = 0; i < 3; i++)
    out[i] = v[i] * c + cross[i] * s + k[i] * kv * (1 - c);
}
} // namespace

TEST_F(MathTableTest, GeneratorSequences)
{
  EXPECT_EQ(nums("::math.init_rnd(1); return [::math.rnd(), ::math.rnd(), ::math.rnd()]"), (std::vector<double>{16838, 5758, 10113}));
  // Seed 0 makes the first draw 0, so frnd gives 0.0 and srnd gives −1.0, the bottom of its range.
  // The following rnd is 21468 in each of these three lines, which shows that frnd and srnd
  // consume exactly one step.
  EXPECT_EQ(nums("::math.init_rnd(0); return [::math.rnd(), ::math.rnd()]"), (std::vector<double>{0, 21468}));
  EXPECT_EQ(nums("::math.init_rnd(0); return [::math.frnd(), ::math.rnd()]"), (std::vector<double>{0.0, 21468}));
  EXPECT_EQ(nums("::math.init_rnd(0); return [::math.srnd(), ::math.rnd()]"), (std::vector<double>{-1.0, 21468}));
  // A float seed is truncated; frnd and srnd scale the same step as rnd.
  EXPECT_EQ(nums("::math.init_rnd(1.75); return [::math.rnd()]"), (std::vector<double>{16838}));
  std::vector<double> f = nums("::math.init_rnd(1); return [::math.frnd(), ::math.srnd()]");
  ASSERT_EQ(f.size(), 2u);
  // frnd divides the raw step by 32768: with seed 1, 16838 / 32768 is about 0.5139.
  EXPECT_DOUBLE_EQ(f[0], 16838.0 / 32768);
  // srnd maps a raw step r to (2 r − 32768) / 32768: the second step, 5758, gives −21252 / 32768,
  // about −0.6486.
  EXPECT_DOUBLE_EQ(f[1], (2.0 * 5758 - 32768) / 32768);
  EXPECT_EQ(error_of("::math.init_rnd(\"1\")"), "Incorrect function argument");
  // randomize takes the engine clock; the state it leaves still gives values in range.
  std::vector<double> r = nums("::math.randomize(); return [::math.rnd(), ::math.frnd()]");
  // After randomize the sequence is unknown, so only the ranges are checked: rnd in 0..32767 and
  // frnd below 1.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_GE(r[0], 0);
  EXPECT_LE(r[0], 32767);
  EXPECT_LT(r[1], 1.0);
}

TEST(MathTableFreshProcess, FirstRndIs23535)
{
  // The threadsafe style re-executes the test binary for the child process instead of forking. The
  // child therefore starts with a generator that no other test has touched.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child prints the first draw on stderr and exits with 0. The parent matches the printed
  // text, so a failed run shows up as −1 in the output.
  EXPECT_EXIT(
    {
      PivonVM::init(0);
      register_math_script_api();
      PivonObject res;
      bool ok = run("return ::math.rnd()", &res);
      fprintf(stderr, "first rnd %d\n", ok ? int(res.asInteger()) : -1);
      PivonVM::shutdown();
      exit(0);
    },
    ::testing::ExitedWithCode(0), "first rnd 23535");
}

TEST_F(MathTableTest, GaussTablesFollowTheNormalDistribution)
{
  struct Row
  {
    int table, piece;
    double slope, offset;
  };
  // Reference rows of the three tables.
  const Row rows[] = {
    {0, 0, 0.0015723703, -1.0},
    {0, 1, 0.00057077344, -0.79873657},
    {0, 2, 0.00035572032, -0.72567749},
    {0, 127, 0.0000228875, -0.0030517001},
    {0, 129, 0.0000231266, 0.0028076},
    {0, 254, 0.00054359378, 0.72143549},
    {0, 255, 0.0016326907, 0.79101563},
    {1, 0, 0.0036559103, -1.0},
    {1, 1, 0.00037908516, -0.53204352},
    {1, 255, 0.0036892891, 0.52777100},
    {2, 0, 0.0057342052, -1.0},
    {2, 2, 0.00011825547, -0.2417603},
    {2, 255, 0.0057508945, 0.26388550},
  };
  // These values scale the tolerance for each table: table 0 is checked to 0.025 × 0.3 = 0.0075,
  // and table 2 to 0.0025.
  const double sigma[3] = {0.3, 0.2, 0.1};
  // Each piece is a line, offset + slope × step, over 128 steps. Consecutive pieces join: row 0/0
  // ends at −1 + 128 × 0.0015723703 ≈ −0.79874, which is the offset of row 0/1.
  const auto &t = gauss_rnd_table();
  for (const Row &r : rows)
  {
    const GaussRndPiece &p = t[r.table][r.piece];
    EXPECT_NEAR(p.offset, r.offset, 0.025 * sigma[r.table]) << r.table << "/" << r.piece;
    // The end of the piece (128 steps on) within the same tolerance.
    EXPECT_NEAR(p.offset + 128 * p.slope, r.offset + 128 * r.slope, 0.025 * sigma[r.table]) << r.table << "/" << r.piece;
  }
  for (int k = 0; k < 3; k++)
  {
    // The last piece of every table ends at 1.0. For table 0 that is 0.79101563 + 128 ×
    // 0.0016326907 ≈ 1.0.
    EXPECT_FLOAT_EQ(t[k][255].offset + 128 * t[k][255].slope, 1.0f);
    // Offsets rise strictly from piece to piece, so each table is monotonic.
    for (int i = 1; i < 256; i++)
      EXPECT_GT(t[k][i].offset, t[k][i - 1].offset) << k << "/" << i;
  }
  // Script side: default table 0, the selector, and refused selectors.
  std::vector<double> g = nums(R"(
    ::math.init_rnd(5); local a = ::math.gauss_rnd()
    ::math.init_rnd(5); local b = ::math.gauss_rnd(0)
    ::math.init_rnd(5); local c = ::math.gauss_rnd(false)
    local lo = 1.0, hi = -1.0
    for (local i = 0; i < 2000; i++) { local x = ::math.gauss_rnd(2); if (x < lo) lo = x; if (x > hi) hi = x }
    return [a, b, c, lo, hi])");
  ASSERT_EQ(g.size(), 5u);
  // Calling with no selector, with 0 and with false, all under the same seed, gives the same draw.
  // So the default selector is table 0, and false is taken as 0.
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[0], g[2]);
  EXPECT_GE(g[3], -1.0);
  EXPECT_LT(g[4], 1.0);
  // The refused selectors are 3, −1 and 1e10.
  for (const char *bad : {"::math.gauss_rnd(3)", "::math.gauss_rnd(-1)", "::math.gauss_rnd(1e10)"})
    EXPECT_EQ(error_of(bad), "Incorrect function argument") << bad;
  // Every seed picks a piece inside the tables: run the generator over states with all high bits.
  for (uint32_t hi = 0; hi < 256; hi++)
  {
    // The generator state is written directly. The low 24 bits stay at one fixed pattern while the
    // top byte takes all 256 values, and each result must stay in [−1, 1).
    math_rnd_state = (hi << 24) ^ 0x00ABCDEFu;
    float x = math_gauss_rnd(2);
    EXPECT_GE(x, -1.0f);
    EXPECT_LT(x, 1.0f);
  }
}

TEST_F(MathTableTest, AngleWrapping)
{
  const double PI = 3.14159265358979;
  for (double a : {3 * PI / 2, -7.0, PI, -PI, 0.5, 100.0, -100.0, 6.0, 2 * PI})
  {
    // Independent: wrap in double precision into (-pi, pi].
    double want = fmod(a, 2 * PI);
    // fmod keeps the sign of a, so the result is folded once more into range. For example, 3π/2
    // gives 4.712, which is above π, so it becomes −π/2, while −7 gives −0.717 and stays as it is.
    if (want > PI)
      want -= 2 * PI;
    else if (want < -PI)
      want += 2 * PI;
    char buf[128];
    // %.17g writes the double exactly, so the script wraps the same value as the reference.
    snprintf(buf, sizeof(buf), "return [::math.norm_s_ang(%.17g)]", a);
    std::vector<double> got = nums(buf);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], want, 2e-5) << a;
  }
  // 3.1415927 lies slightly above the double π, yet the result must stay near +π rather than wrap
  // to −π.
  std::vector<double> pi = nums("return [::math.norm_s_ang(3.1415927)]");
  EXPECT_NEAR(pi[0], PI, 1e-6);
  EXPECT_EQ(error_of("::math.norm_s_ang(null)"), "Incorrect function argument");
}

TEST_F(MathTableTest, RotationMatrices)
{
  struct Case
  {
    double axis[3], angle;
  };
  const Case cases[] = {
    {{0, 0, 1}, M_PI / 2}, {{1, 0, 0}, 0.3}, {{1, 2, 3}, -1.2}, {{0, 5, 0}, 2.5}, {{-1, 1, 0.5}, 4.0}};
  const double vecs[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, -2, 5}};
  for (const Case &c : cases)
  {
    // The script is passed the unnormalised axis, and only the reference rotation uses the unit
    // axis. The comparison therefore also requires makeTM to normalise the axis itself.
    double len = sqrt(c.axis[0] * c.axis[0] + c.axis[1] * c.axis[1] + c.axis[2] * c.axis[2]);
    double k[3] = {c.axis[0] / len, c.axis[1] / len, c.axis[2] / len};
    char m[160];
    snprintf(m, sizeof(m), "::math.makeTM(Point3(%g, %g, %g), %.17g)", c.axis[0], c.axis[1], c.axis[2], c.angle);
    for (const auto &vv : vecs)
    {
      double want[3];
      rotate(k, c.angle, vv, want);
      expect_vec(apply(m, vv[0], vv[1], vv[2]), want[0], want[1], want[2], 2e-5, m);
    }
  }
  // A zero axis must give an exact identity, so the tolerance here is 0.
  expect_vec(apply("::math.makeTM(Point3(0, 0, 0), 1)", 1, 2, 3), 1, 2, 3, 0, "zero axis");
  EXPECT_EQ(error_of("::math.makeTM(Point2(0, 0), 1)"), "Incorrect function argument");
  EXPECT_EQ(error_of("::math.makeTM(Point3(0, 0, 1))"), "Incorrect function argument");
}

TEST_F(MathTableTest, ColourMatrices)
{
  const double colours[][3] = {{1, 0, 0}, {0.2, 0.5, 0.9}, {0, 0, 0}, {1, 1, 1}};
  for (const auto &c : colours)
  {
    double r = c[0], g = c[1], b = c[2];
    // Brightness scales each channel by its own factor: (0.5, 2, 1) halves red, doubles green and
    // keeps blue.
    expect_vec(apply("::math.make_brightness_color_matrix(Color3(0.5, 2, 1))", r, g, b), 0.5 * r, 2 * g, b, 1e-6, "brightness");
    expect_vec(apply("::math.make_brightness_color_matrix(Color3(1, 1, 1))", r, g, b), r, g, b, 1e-7, "brightness 1");
    // out = k in + (1 - k) p
    expect_vec(apply("::math.make_contrast_color_matrix(Color3(1.5, 0.5, 0), Color3(0.5, 0.25, 0.75))", r, g, b),
      1.5 * r - 0.5 * 0.5, 0.5 * g + 0.5 * 0.25, 0.75, 1e-6, "contrast");
    expect_vec(apply("::math.make_contrast_color_matrix(Color3(1, 1, 1), Color3(0.3, 0.3, 0.3))", r, g, b), r, g, b, 1e-7, "contrast 1");
    // out = s in + (1 - s) w Y
    double y = 0.299 * r + 0.587 * g + 0.114 * b;
    expect_vec(apply("::math.make_saturation_color_matrix(Color3(0.25, 0.5, 1), Color3(1, 0.5, 2))", r, g, b),
      0.25 * r + 0.75 * 1 * y, 0.5 * g + 0.5 * 0.5 * y, b, 1e-6, "saturation");
    // blend: out = (1 - t) in + t c
    expect_vec(apply("::math.make_blend_to_color_matrix(Color3(0.1, 0.2, 0.3), 0.25)", r, g, b),
      0.75 * r + 0.025, 0.75 * g + 0.05, 0.75 * b + 0.075, 1e-6, "blend");
    expect_vec(apply("::math.make_blend_to_color_matrix(Color3(0.1, 0.2, 0.3), 1)", r, g, b), 0.1, 0.2, 0.3, 1e-7, "blend 1");
    // hue shift: rotation about the grey axis
    const double grey[3] = {1 / sqrt(3.0), 1 / sqrt(3.0), 1 / sqrt(3.0)};
    for (double deg : {0.0, 35.0, 120.0, -200.0})
    {
      double want[3];
      // The reference treats the colour as a vector and rotates it by the angle in degrees about
      // the unit grey axis.
      rotate(grey, deg * M_PI / 180, c, want);
      char m[96];
      snprintf(m, sizeof(m), "::math.make_hue_shift_color_matrix(%g)", deg);
      expect_vec(apply(m, r, g, b), want[0], want[1], want[2], 2e-6, m);
    }
  }
  // Saturation 0 with unit weights maps pure red to its luma, 0.299, in every channel.
  expect_vec(apply("::math.make_saturation_color_matrix(Color3(0, 0, 0), Color3(1, 1, 1))", 1, 0, 0), 0.299, 0.299, 0.299, 1e-7, "grey");
  // A 120° turn about the grey axis cycles the channels, so red becomes green.
  expect_vec(apply("::math.make_hue_shift_color_matrix(120)", 1, 0, 0), 0, 1, 0, 1e-6, "hue 120");
  EXPECT_EQ(error_of("::math.make_brightness_color_matrix(Color4())"), "Incorrect function argument");
  EXPECT_EQ(error_of("::math.make_blend_to_color_matrix(Color3(), \"x\")"), "Incorrect function argument");
}
