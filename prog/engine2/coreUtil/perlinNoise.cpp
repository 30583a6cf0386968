#include "prog/engine2/coreUtil/perlinNoise.h"

#include <math.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#else
#include <fenv.h>
#endif

PerlinNoiseTables perlin_noise_tables;

namespace
{
// Small deterministic generator (32-bit linear congruential); the tables must not
// depend on the C library's rand.
struct PerlinRandom
{
  unsigned state;
  int next() // 0..32767
  {
    state = state * 214013u + 2531011u;
    return int((state >> 16) & 0x7FFF);
  }
  // Uniform in [-1, 1) in steps of 1/PERLIN_TABLE_SIZE.
  float signedUnit() { return float(next() % (PERLIN_TABLE_SIZE * 2) - PERLIN_TABLE_SIZE) / PERLIN_TABLE_SIZE; }
};

template <int N>
void random_unit_vector(PerlinRandom &rnd, float (&v)[N])
{
  for (;;)
  {
    float len2 = 0;
    for (int k = 0; k < N; k++)
    {
      v[k] = rnd.signedUnit();
      len2 += v[k] * v[k];
    }
    // A zero vector has no direction; draw again.
    if (len2 > 0)
    {
      float inv = 1.0f / sqrtf(len2);
      for (int k = 0; k < N; k++)
        v[k] *= inv;
      return;
    }
  }
}

// Denormal results flush to zero, denormal inputs read as zero, round to nearest.
void set_fp_flush_denormals_round_nearest()
{
#if defined(__x86_64__) || defined(__i386__)
  constexpr unsigned MXCSR_DAZ = 0x0040, MXCSR_FTZ = 0x8000, MXCSR_ROUND_MASK = 0x6000;
  _mm_setcsr((_mm_getcsr() & ~MXCSR_ROUND_MASK) | MXCSR_FTZ | MXCSR_DAZ);
#elif defined(__aarch64__)
  // FZ (bit 24) covers both directions on this architecture; RMode bits 22-23 = 0 is nearest.
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr = (fpcr & ~(3ul << 22)) | (1ul << 24);
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#else
  fesetround(FE_TONEAREST);
#endif
}
} // namespace

void perlin_noise_init(int seed)
{
  PerlinNoiseTables &t = perlin_noise_tables;
  PerlinRandom rnd{unsigned(seed)};
  constexpr int N = PERLIN_TABLE_SIZE;

  for (int i = 0; i < N; i++)
  {
    t.perm[i] = i;
    t.grad1[i] = rnd.signedUnit();
    random_unit_vector(rnd, t.grad2[i]);
    random_unit_vector(rnd, t.grad3[i]);
  }
  // Fisher-Yates shuffle of the lattice indices.
  for (int i = N - 1; i > 0; i--)
  {
    int j = rnd.next() % (i + 1);
    int tmp = t.perm[i];
    t.perm[i] = t.perm[j];
    t.perm[j] = tmp;
  }
  // Repeat the start after the end so that lookups of index + 1 need no wrap.
  for (int i = 0; i < N + 2; i++)
  {
    t.perm[N + i] = t.perm[i];
    t.grad1[N + i] = t.grad1[i];
    t.grad2[N + i][0] = t.grad2[i][0];
    t.grad2[N + i][1] = t.grad2[i][1];
    for (int k = 0; k < 3; k++)
      t.grad3[N + i][k] = t.grad3[i][k];
  }
}

void perlin_noise_init_default()
{
  perlin_noise_init(PERLIN_DEFAULT_SEED);
  set_fp_flush_denormals_round_nearest();
}
