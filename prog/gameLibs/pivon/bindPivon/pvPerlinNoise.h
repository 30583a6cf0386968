// Gradient noise over the engine's Perlin tables (prog/engine2/coreUtil/perlinNoise.h): classic
// noise in one to three dimensions, improved noise in four, fractal sums, turbulence, bias and
// gain. Not thread-safe: the tables and the fractal-sum caches are process-wide.
#pragma once

#include "prog/engine2/ioSys/datablk/blkValueTypes.h"

int perlin_perm(int i); // the permutation entry i & 255
float perlin_noise1(float x);
float perlin_noise2(const Point2 &p);
float perlin_noise3(const Point3 &p);
float perlin_noise4(float x, float y, float z, float w);
// Fractal sums of `octaves` octaves (at most 50; a fractional part adds a partial octave) with
// weights f^-H, f growing by lacunarity per octave. The 2D and 3D forms scale the caller's point.
float perlin_fbm1(float x, float h, float lacunarity, float octaves);
float perlin_fbm2(Point2 &p, float h, float lacunarity, float octaves);
float perlin_fbm3(Point3 &p, float h, float lacunarity, float octaves);
// Sum of |noise3(p freq)| / freq while freq >= 1, halving freq; 0 for freq < 1.
float perlin_turbulence3(const Point3 &p, float freq);
float perlin_bias(float a, float b);
float perlin_gain(float a, float b);
