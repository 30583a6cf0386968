/*
 * Checks the Perlin noise module against its seeded table construction and against values that its
 * noise, fractal and shaping functions must produce. RefTables rebuilds the permutation and
 * gradient tables from a seed on its own, so the tables filled by perlin_noise_init can be
 * compared entry by entry. The fixture reseeds with 1 before each test. The value tests read
 * perlin_noise_tables directly to work out the expected noise by hand. The last test runs a small
 * script VM on the main thread and on a worker thread, to show that the float mode set by
 * perlin_noise_init_default stays on the thread that ran it.
 */
#include "prog/gameLibs/pivon/bindPivon/pvPerlinNoise.h"

#include "prog/engine2/coreUtil/perlinNoise.h"
#include "prog/gameLibs/pivon/bindPivon/pvBindMath.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// The tables as the construction describes them, rebuilt here on their own.
struct RefTables
{
  // p holds 256 shuffled indices followed by a copy of its first 258, 514 entries in all. The
  // gradient arrays use the same layout.
  int p[514];
  float g1[514], g2[514][2], g3[514][3];
  explicit RefTables(unsigned seed)
  {
    unsigned x = seed;
    // Each draw steps a 32-bit linear congruential state; the multiply wraps modulo 2^32, as
    // unsigned arithmetic does. (x >> 16) & 0x1FF lies in 0..511, so subtracting 256 and dividing
    // by 256 gives -1 to 255/256 in steps of 1/256.
    auto draw = [&x]() {
      x = x * 1103515245u + 12345u;
      return float(int((x >> 16) & 0x1FF) - 256) / 256;
    };
    // The draw order per index matters: one draw for g1, two for g2 and three for g3. Index i
    // therefore uses six draws before i + 1 starts.
    for (int i = 0; i < 256; i++)
    {
      p[i] = i;
      g1[i] = draw();
      float a = draw(), b = draw();
      float l = std::sqrt(a * a + b * b);
      // A zero-length random vector would divide by zero, so it falls back to the unit vector
      // along the first axis.
      g2[i][0] = l > 0 ? a / l : 1;
      g2[i][1] = l > 0 ? b / l : 0;
      float c = draw(), d = draw(), e = draw();
      l = std::sqrt(c * c + d * d + e * e);
      g3[i][0] = l > 0 ? c / l : 1;
      g3[i][1] = l > 0 ? d / l : 0;
      g3[i][2] = l > 0 ? e / l : 0;
    }
    // Shuffles from the top down, swapping entry i with the entry picked by bits 16 to 23 of the
    // next state, which can be any of 0..255. The state continues from where the gradient draws
    // stopped, so the order depends on every earlier draw.
    for (int i = 255; i > 0; i--)
    {
      x = x * 1103515245u + 12345u;
      std::swap(p[i], p[(x >> 16) & 0xFF]);
    }
    // Copies entries 0..257 to 256..513 so the arrays repeat with period 256. For example, p[300]
    // equals p[44], and p[513] equals p[257], which was itself copied from p[1].
    for (int i = 0; i < 258; i++)
    {
      p[256 + i] = p[i];
      g1[256 + i] = g1[i];
      memcpy(g2[256 + i], g2[i], sizeof(g2[i]));
      memcpy(g3[256 + i], g3[i], sizeof(g3[i]));
    }
  }
};

class PerlinNoiseTest : public ::testing::Test
{
protected:
  // Seeds with 1 so every test sees the same tables, whatever ran before it.
  void SetUp() override { perlin_noise_init(1); }
};
} // namespace

TEST_F(PerlinNoiseTest, TablesFollowTheSeededConstruction)
{
  // Pins the value of the default seed; that seed is then among the seeds rebuilt and compared
  // below.
  EXPECT_EQ(PERLIN_DEFAULT_SEED, 0x42C5FFB1);
  for (unsigned seed : {1u, unsigned(PERLIN_DEFAULT_SEED), 987654321u})
  {
    perlin_noise_init(int(seed));
    RefTables ref(seed);
    const PerlinNoiseTables &t = perlin_noise_tables;
    for (int i = 0; i < 514; i++)
    {
      ASSERT_EQ(t.perm[i], ref.p[i]) << seed << " " << i;
      // perlin_perm folds any index into 0..255, which matches the repeating layout of the table.
      ASSERT_EQ(perlin_perm(i), ref.p[i & 255]);
      // grad1 must match exactly, while the normalized 2D and 3D gradients need match only to
      // float precision.
      ASSERT_EQ(t.grad1[i], ref.g1[i]);
      ASSERT_FLOAT_EQ(t.grad2[i][0], ref.g2[i][0]);
      ASSERT_FLOAT_EQ(t.grad2[i][1], ref.g2[i][1]);
      for (int k = 0; k < 3; k++)
        ASSERT_FLOAT_EQ(t.grad3[i][k], ref.g3[i][k]);
    }
  }
}

TEST_F(PerlinNoiseTest, NoiseValues)
{
  // Zero at lattice points in every dimension.
  for (int i = -3; i <= 3; i++)
  {
    // Multiples of 7 from -21 to 21, paired with other whole coordinates, are lattice points,
    // where the noise must be exactly zero.
    float f = float(i * 7);
    EXPECT_EQ(perlin_noise1(f), 0.0f);
    EXPECT_EQ(perlin_noise2(Point2{f, float(i)}), 0.0f);
    EXPECT_EQ(perlin_noise3(Point3{f, float(-i), 2.0f}), 0.0f);
    EXPECT_EQ(perlin_noise4(f, float(i), 5.0f, float(-2 * i)), 0.0f);
  }
  // 1D between lattice points: the blend of the two gradient ramps.
  const PerlinNoiseTables &t = perlin_noise_tables;
  for (float x : {0.25f, 0.5f, 3.7f, -1.3f, 300.2f})
  {
    // Worked case x = -1.3: floor is -2, so r = 0.7, b0 = -2 & 255 = 254 and b1 = 255. The
    // smoothstep weight is s = 0.49 * (3 - 1.4) = 0.784, blending r times the gradient at
    // perm[254] toward (r - 1) times the gradient at perm[255].
    float fl = std::floor(x), r = x - fl;
    int b0 = int(fl) & 255, b1 = (b0 + 1) & 255;
    double s = r * r * (3 - 2.0 * r);
    double want = r * t.grad1[t.perm[b0]] + s * ((r - 1) * t.grad1[t.perm[b1]] - r * t.grad1[t.perm[b0]]);
    EXPECT_NEAR(perlin_noise1(x), want, 1e-6) << x;
  }
  // Continuous and bounded.
  float prev = perlin_noise4(0.0f, 0.3f, 0.7f, 0.1f);
  // Steps of 0.01 along x. A jump of 0.1 or more between neighbours would show a break, and the
  // loose bounds of 3 and 1.5 only catch runaway values.
  for (int i = 1; i <= 400; i++)
  {
    float x = i * 0.01f;
    float n4 = perlin_noise4(x, 0.3f, 0.7f, 0.1f), n3 = perlin_noise3(Point3{x, 0.4f, 1.9f});
    EXPECT_LT(std::fabs(n4 - prev), 0.1f) << x;
    EXPECT_LT(std::fabs(n4), 3.0f);
    EXPECT_LT(std::fabs(n3), 1.5f);
    prev = n4;
  }
  // The lattice repeats every 256 cells (up to the rounding of the larger coordinates).
  EXPECT_NEAR(perlin_noise4(0.3f, 1.6f, 2.2f, 0.9f), perlin_noise4(256.3f, 1.6f, 258.2f, 0.9f), 1e-5);
  EXPECT_NEAR(perlin_noise3(Point3{0.3f, 1.6f, 2.2f}), perlin_noise3(Point3{256.3f, 1.6f, 2.2f}), 1e-5);
}

TEST_F(PerlinNoiseTest, FractalSumsTurbulenceBiasGain)
{
  const float h = 0.8f;
  const float x = 0.37f;
  // One octave is plain noise. With two octaves, the second samples at lacunarity times x with
  // weight lacunarity^(-H), here 2^-0.8.
  EXPECT_FLOAT_EQ(perlin_fbm1(x, h, 2, 1), perlin_noise1(x));
  EXPECT_NEAR(perlin_fbm1(x, h, 2, 2), perlin_noise1(x) + perlin_noise1(2 * x) * std::pow(2.0, -h), 1e-6);
  // 1.5 octaves: the whole octaves run while i < 1.5 (i = 0, 1), then half of the next.
  EXPECT_NEAR(perlin_fbm1(x, h, 2, 1.5f), perlin_noise1(x) + perlin_noise1(2 * x) * std::pow(2.0, -h) +
                                            0.5 * perlin_noise1(4 * x) * std::pow(4.0, -h), 1e-6);
  // Another lacunarity with the same H uses its own weights.
  EXPECT_NEAR(perlin_fbm1(x, h, 3, 2), perlin_noise1(x) + perlin_noise1(3 * x) * std::pow(3.0, -h), 1e-6);
  // At lacunarity 1.9 the scaled coordinate passes 2^24 near octave 28. From there every float is
  // a whole number, where noise is zero, so octaves 50 to 59 add exactly nothing.
  EXPECT_EQ(perlin_fbm1(x, h, 1.9f, 60), perlin_fbm1(x, h, 1.9f, 50));
  Point2 p2{0.3f, 0.4f};
  // fbm2 scales the point in place by the lacunarity once per octave, so after 3 octaves at
  // lacunarity 2 it holds 8 times its start. That is why a fresh copy, q2, feeds the expected sum.
  float s2 = perlin_fbm2(p2, h, 2, 3);
  EXPECT_FLOAT_EQ(p2.x, 0.3f * 8);
  EXPECT_FLOAT_EQ(p2.y, 0.4f * 8);
  Point2 q2{0.3f, 0.4f};
  EXPECT_NEAR(s2, perlin_noise2(q2) + perlin_noise2(Point2{0.6f, 0.8f}) * std::pow(2.0, -h) +
                    perlin_noise2(Point2{1.2f, 1.6f}) * std::pow(4.0, -h), 1e-6);
  Point3 p3{0.1f, 0.2f, 0.3f};
  float s3 = perlin_fbm3(p3, h, 2, 1);
  EXPECT_FLOAT_EQ(s3, perlin_noise3(Point3{0.1f, 0.2f, 0.3f}));
  // Even a single octave leaves p3 doubled, with z going from 0.3 to 0.6.
  EXPECT_FLOAT_EQ(p3.z, 0.6f);

  Point3 t{0.3f, 0.6f, 0.9f};
  // The expected values are sums of |noise(f * t)| / f over doubling frequencies. At limit 0.99
  // there is no term at all; at limit 2 there are the f = 1 and f = 2 terms.
  EXPECT_EQ(perlin_turbulence3(t, 0.99f), 0.0f);
  EXPECT_NEAR(perlin_turbulence3(t, 2), std::fabs(perlin_noise3(Point3{0.6f, 1.2f, 1.8f})) / 2 + std::fabs(perlin_noise3(t)), 1e-6);

  // A bias of 0.5 leaves the value unchanged, while a bias of 0.25 squares 0.25 here: 0.25^2 =
  // 0.0625.
  EXPECT_NEAR(perlin_bias(0.3f, 0.5f), 0.3f, 1e-6);
  EXPECT_NEAR(perlin_bias(0.25f, 0.25f), 0.0625f, 1e-6);
  for (float b : {0.1f, 0.5f, 0.9f})
  {
    // Inputs within 0.0005 of either end come out as exactly 0 or 1 for every bias tried, and the
    // midpoint stays at 0.5.
    EXPECT_EQ(perlin_gain(0.0005f, b), 0.0f);
    EXPECT_EQ(perlin_gain(0.9995f, b), 1.0f);
    EXPECT_NEAR(perlin_gain(0.5f, b), 0.5f, 1e-6);
  }
  // b = 0.5: p = 1, the identity.
  EXPECT_NEAR(perlin_gain(0.2f, 0.5f), 0.2f, 1e-6);
  EXPECT_NEAR(perlin_gain(0.8f, 0.5f), 0.8f, 1e-6);
  // b = 0.75: p = 2: 2a^2 below the middle, 1 - 2(1-a)^2 above.
  EXPECT_NEAR(perlin_gain(0.25f, 0.75f), 0.125f, 1e-6);
  EXPECT_NEAR(perlin_gain(0.75f, 0.75f), 0.875f, 1e-6);
}

// Flush-to-zero is set by the default init on the thread that runs it only: the script VM on
// another thread still prints and compares denormal floats as before.
TEST(PerlinNoiseFloatMode, DefaultInitLeavesOtherThreadsAlone)
{
  // Opens a fresh VM on the calling thread and asks a script whether 1e-40 compares above zero,
  // how it prints and whether half of it is still positive, then closes the VM. The answer
  // reflects that thread's float mode.
  auto script_view = []() {
    PivonVM::init(0);
    PivonObject res;
    bool ok = pivontest::run("local d = 1e-40; return (d > 0 ? \"pos \" : \"zero \") + d.tostring() + \" \" + (d * 0.5 > 0)", &res);
    std::string text = ok && res.valueType() == OT_STRING ? res.asString() : "<failed>";
    PivonVM::shutdown();
    return text;
  };
  // The before and after readings run on the main thread, which never calls the init. The worker
  // thread runs the default init first, then the same script.
  std::string before = script_view();
  std::string onInitThread;
  std::thread([&] {
    perlin_noise_init_default();
    onInitThread = script_view();
  }).join();
  std::string after = script_view();
  // The value reads as positive here both before and after the worker ran, so the worker's mode
  // did not reach this thread.
  EXPECT_EQ(before.substr(0, 4), "pos ");
  EXPECT_EQ(after, before);
  // Where the mode is set, denormals read as zero.
  EXPECT_EQ(onInitThread.substr(0, 5), "zero ");
}
