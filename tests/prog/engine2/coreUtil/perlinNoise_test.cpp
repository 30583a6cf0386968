#include "prog/engine2/coreUtil/perlinNoise.h"

#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace
{
PerlinNoiseTables snapshot() { return perlin_noise_tables; }

bool same_tables(const PerlinNoiseTables &a, const PerlinNoiseTables &b) { return memcmp(&a, &b, sizeof(a)) == 0; }
} // namespace

TEST(PerlinNoise, TablesArePermutationAndUnitGradients)
{
  perlin_noise_init(PERLIN_DEFAULT_SEED);
  const PerlinNoiseTables &t = perlin_noise_tables;
  constexpr int N = PERLIN_TABLE_SIZE;

  std::vector<int> seen(N, 0);
  int fixedPoints = 0;
  for (int i = 0; i < N; i++)
  {
    ASSERT_GE(t.perm[i], 0);
    ASSERT_LT(t.perm[i], N);
    seen[t.perm[i]]++;
    fixedPoints += t.perm[i] == i;
  }
  for (int v = 0; v < N; v++)
    EXPECT_EQ(seen[v], 1) << v;
  EXPECT_LT(fixedPoints, 16); // actually shuffled

  for (int i = 0; i < N; i++)
  {
    EXPECT_GE(t.grad1[i], -1.0f);
    EXPECT_LT(t.grad1[i], 1.0f);
    EXPECT_NEAR(hypotf(t.grad2[i][0], t.grad2[i][1]), 1.0f, 1e-5f) << i;
    EXPECT_NEAR(sqrtf(t.grad3[i][0] * t.grad3[i][0] + t.grad3[i][1] * t.grad3[i][1] + t.grad3[i][2] * t.grad3[i][2]), 1.0f, 1e-5f)
      << i;
  }
  // The tail repeats the start.
  for (int i = 0; i < N + 2; i++)
  {
    EXPECT_EQ(t.perm[N + i], t.perm[i]);
    EXPECT_EQ(t.grad1[N + i], t.grad1[i]);
    EXPECT_EQ(memcmp(t.grad2[N + i], t.grad2[i], sizeof(t.grad2[i])), 0);
    EXPECT_EQ(memcmp(t.grad3[N + i], t.grad3[i], sizeof(t.grad3[i])), 0);
  }
}

TEST(PerlinNoise, SameSeedSameTables)
{
  perlin_noise_init(PERLIN_DEFAULT_SEED);
  PerlinNoiseTables first = snapshot();
  perlin_noise_init(12345);
  EXPECT_FALSE(same_tables(first, perlin_noise_tables));
  perlin_noise_init(PERLIN_DEFAULT_SEED);
  EXPECT_TRUE(same_tables(first, perlin_noise_tables));

  // The default init uses the built-in seed. Run it on a thread of its own so that
  // its floating-point mode does not stay on the test thread.
  perlin_noise_init(777);
  std::thread([] { perlin_noise_init_default(); }).join();
  EXPECT_TRUE(same_tables(first, perlin_noise_tables));
}

#if defined(__x86_64__) || defined(__i386__)
TEST(PerlinNoise, DefaultInitSetsFlushToZeroAndRoundToNearest)
{
  unsigned mxcsr = 0;
  volatile float denormResult = 1.0f, denormInput = 1.0f;
  std::thread([&] {
    // Start from the opposite: rounding toward zero, denormals kept.
    _mm_setcsr((_mm_getcsr() & ~0x8040u) | 0x6000u);
    perlin_noise_init_default();
    mxcsr = _mm_getcsr();

    volatile float tiny = FLT_MIN;
    denormResult = tiny / 4.0f; // a denormal result flushes to zero
    // The smallest positive denormal times 2^30 would be a normal number, unless
    // the denormal input is read as zero.
    unsigned bits = 1;
    float denorm;
    memcpy(&denorm, &bits, sizeof(denorm));
    volatile float in = denorm;
    denormInput = in * 1073741824.0f;
  }).join();

  EXPECT_EQ(mxcsr & 0x8000u, 0x8000u) << "flush to zero";
  EXPECT_EQ(mxcsr & 0x0040u, 0x0040u) << "denormals are zero";
  EXPECT_EQ(mxcsr & 0x6000u, 0u) << "round to nearest";
  EXPECT_EQ(denormResult, 0.0f);
  EXPECT_EQ(denormInput, 0.0f);
}
#endif
