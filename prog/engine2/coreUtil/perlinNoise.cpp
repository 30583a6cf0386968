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
// The tables' own generator (32-bit linear congruential, the C standard's example constants), so
// that they do not depend on the C library's random().
struct PerlinRandom
{
  unsigned state;
  unsigned step()
  {
    state = state * 1103515245u + 12345u;
    return state;
  }
  // Uniform in [-1, 1) in steps of 1/PERLIN_TABLE_SIZE.
  float signedUnit() { return float(int((step() >> 16) & 0x1FF) - PERLIN_TABLE_SIZE) / PERLIN_TABLE_SIZE; }
};

// Scales v to unit length; a zero vector becomes the first axis.
template <int N>
void make_unit(float (&v)[N])
{
  float len2 = 0;
  for (int k = 0; k < N; k++)
    len2 += v[k] * v[k];
  float len = sqrtf(len2);
  if (len > 0)
    for (int k = 0; k < N; k++)
      v[k] /= len;
  else
    for (int k = 0; k < N; k++)
      v[k] = k == 0 ? 1.0f : 0.0f;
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
    for (float &g : t.grad2[i])
      g = rnd.signedUnit();
    make_unit(t.grad2[i]);
    for (float &g : t.grad3[i])
      g = rnd.signedUnit();
    make_unit(t.grad3[i]);
  }
  // Shuffle of the lattice indices.
  for (int i = N - 1; i > 0; i--)
  {
    int j = int((rnd.step() >> 16) & 0xFF);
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
