/*
 * A single 32-bit linear congruential state drives every output. step advances it; math_rnd,
 * math_frnd and math_srnd keep only its upper bits. math_gauss_rnd uses bits 23..30 to pick one of
 * 256 pieces of a table and bits 16..22 as the position inside that piece. Each table is a
 * piecewise-linear inverse normal distribution scaled by its sigma, built once on first use, so
 * uniform bits come out roughly normal.
 */
#include "prog/gameLibs/pivon/bindPivon/pvMathRandom.h"

#include <cmath>

uint32_t math_rnd_state = 0x498500B9u;

namespace
{
uint32_t step()
{
  // Unsigned arithmetic wraps modulo 2^32, which is the generator's intended modulus.
  math_rnd_state = math_rnd_state * 1103515245u + 12345u;
  return math_rnd_state;
}

// The inverse of the standard normal distribution function, by bisection.
double inverse_normal(double p)
{
  // Bisection over [-10, 10]: 100 halvings shrink the interval far below double precision, and any
  // p whose quantile lies outside that range gets clamped near an end.
  double lo = -10, hi = 10;
  for (int i = 0; i < 100; i++)
  {
    double mid = (lo + hi) / 2;
    if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p)
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2;
}

struct GaussTables
{
  GaussRndPiece t[GAUSS_RND_TABLES][GAUSS_RND_PIECES];
  GaussTables()
  {
    const double sigma[GAUSS_RND_TABLES] = {0.3, 0.2, 0.1};
    for (int k = 0; k < GAUSS_RND_TABLES; k++)
    {
      // Piece i starts at sigma * invPhi(i / 256); the first starts at -1, the last ends at 1.
      float start[GAUSS_RND_PIECES + 1];
      start[0] = -1;
      start[GAUSS_RND_PIECES] = 1;
      for (int i = 1; i < GAUSS_RND_PIECES; i++)
        start[i] = float(sigma[k] * inverse_normal(double(i) / GAUSS_RND_PIECES));
      // The slope spreads a piece over 128 positions. For example, piece 0 of table 0 runs from -1
      // to 0.3 * invPhi(1/256), about -0.798, so its slope is about 0.00158.
      for (int i = 0; i < GAUSS_RND_PIECES; i++)
        t[k][i] = {(start[i + 1] - start[i]) / 128, start[i]};
    }
  }
};
} // namespace

const GaussRndPiece (&gauss_rnd_table())[GAUSS_RND_TABLES][GAUSS_RND_PIECES]
{
  // This function-local static is built on the first call only, and its initialisation is
  // thread-safe under C++11.
  static const GaussTables tables;
  return tables.t;
}

int math_rnd() { return int((step() >> 16) & 0x7FFF); }

float math_frnd() { return float((step() >> 16) & 0x7FFF) * 3.0517578e-05f; }

// Masking with 0xFFFE yields even values 0..65534; after subtracting 32768 and scaling, 0 maps to
// -1 and 65534 maps to 1 - 2^-14.
float math_srnd() { return float(int((step() >> 15) & 0xFFFE) - 32768) * 3.0517578e-05f; }

float math_gauss_rnd(int table)
{
  uint32_t s = step();
  // The table index is not checked here, so callers must keep it within 0..2.
  const GaussRndPiece &p = gauss_rnd_table()[table][(s >> 23) & 0xFF];
  // The position q is at most 127, so the last piece never quite reaches its end at 1.
  return float((s >> 16) & 0x7F) * p.slope + p.offset;
}
