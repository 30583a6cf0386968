// The scripts' shared pseudo-random generator (the C standard's example generator, outputs
// 0..32767) and its uniform, signed and approximately normal outputs.
#pragma once

#include <cstdint>

// The generator state; 0x498500B9 at start.
extern uint32_t math_rnd_state;

// Each call advances the state once.
int math_rnd();         // 0..32767
float math_frnd();      // [0, 1)
float math_srnd();      // [-1, 1), steps of 2^-14
// Approximately normal in [-1, 1) from table 0 (sigma 0.3), 1 (0.2) or 2 (0.1); the table must
// be 0..2.
float math_gauss_rnd(int table);

constexpr int GAUSS_RND_TABLES = 3;
constexpr int GAUSS_RND_PIECES = 256;
// One piece of a table maps a position q (0..127) to q * slope + offset.
struct GaussRndPiece
{
  float slope, offset;
};
// The three tables (built on first use).
const GaussRndPiece (&gauss_rnd_table())[GAUSS_RND_TABLES][GAUSS_RND_PIECES];
