#pragma once

// Tables of the engine's gradient (Perlin) noise: a permutation of the lattice
// indices and random gradients in one, two and three dimensions. The noise
// functions read them; they are filled once at start-up.

constexpr int PERLIN_TABLE_SIZE = 256;
// Every table holds the PERLIN_TABLE_SIZE entries followed by copies of its first
// PERLIN_TABLE_SIZE + 2 entries, so that a lookup of (index + 1) needs no wrap.
constexpr int PERLIN_TABLE_LEN = PERLIN_TABLE_SIZE * 2 + 2;

// The fixed seed that perlin_noise_init_default uses.
constexpr int PERLIN_DEFAULT_SEED = 0x42C5FFB1;

struct PerlinNoiseTables
{
  int perm[PERLIN_TABLE_LEN];       // permutation of 0..PERLIN_TABLE_SIZE-1
  float grad1[PERLIN_TABLE_LEN];    // in [-1, 1)
  float grad2[PERLIN_TABLE_LEN][2]; // unit vectors
  float grad3[PERLIN_TABLE_LEN][3]; // unit vectors
};

// Written only by perlin_noise_init (on the main thread during start-up), read afterwards.
extern PerlinNoiseTables perlin_noise_tables;

// Fills the tables from the seed: the same seed always gives the same tables.
void perlin_noise_init(int seed);

// Fills the tables from PERLIN_DEFAULT_SEED, then sets the calling thread's
// floating-point control: denormal results flush to zero, denormal inputs read as
// zero, rounding to nearest.
void perlin_noise_init_default();
