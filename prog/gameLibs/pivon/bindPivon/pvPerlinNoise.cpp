/*
 * Computes gradient noise in one to four dimensions, plus fractal sums, turbulence, and bias and
 * gain curves. One to three dimensions hash lattice corners through the engine's shared
 * permutation and gradient tables and blend them with a cubic curve. Four dimensions use a local
 * permutation and a quintic fade. The fractal sums call the single-octave noise repeatedly,
 * scaling the point each octave and weighting by per-dimension cached powers.
 */
#include "prog/gameLibs/pivon/bindPivon/pvPerlinNoise.h"

#include "prog/engine2/coreUtil/perlinNoise.h"

#include <algorithm>
#include <cmath>

namespace
{
const PerlinNoiseTables &T = perlin_noise_tables;

// The improved-noise reference permutation, stored twice.
const unsigned char IMPROVED_PERM[256] = {151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36,
  103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117,
  35, 11, 32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27,
  166, 77, 146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
  65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100,
  109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, 59,
  227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155,
  167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251,
  34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199,
  106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114, 67, 29, 24, 72, 243,
  141, 128, 195, 78, 66, 215, 61, 156, 180};
// Masks the index, so sums of a hashed value and a cell coordinate stay inside the 256 entries.
int P(int i) { return IMPROVED_PERM[i & 255]; }

// The cubic 3t^2 - 2t^3, computed in double, gives 0 at t = 0, 0.5 at t = 0.5 and 1 at t = 1.
float s_curve(float t) { return float(double(t) * t * (3.0 - 2.0 * t)); }
float lerp(float t, float a, float b) { return a + t * (b - a); }

// Splits one coordinate into its cell and two offsets. For -1.25, floor is -2, b0 = 254 after the
// mask, b1 = 255, r0 = 0.75 and r1 = -0.25.
struct Lattice
{
  int b0, b1;
  float r0, r1;
  explicit Lattice(float v)
  {
    float f = floorf(v);
    b0 = int(f) & 255;
    b1 = (b0 + 1) & 255;
    r0 = v - f;
    r1 = r0 - 1;
  }
};

float improved_grad(int h, float a, float b, float c, float d)
{
  // Bits 3 and 4 pick which three of the four offsets contribute, and bits 2, 1 and 0 pick their
  // signs. For example, h = 9 gives sel 1, so the result is -d - a + b.
  int sel = (h >> 3) & 3;
  float e1, e2, e3;
  if (sel == 1)
    e1 = d, e2 = a, e3 = b;
  else if (sel == 2)
    e1 = c, e2 = d, e3 = a;
  else
    e1 = b, e2 = c, e3 = d;
  return ((h & 4) ? e1 : -e1) + ((h & 2) ? e2 : -e2) + ((h & 1) ? e3 : -e3);
}

// The quintic 6t^5 - 15t^4 + 10t^3 has first and second derivatives that vanish at 0 and 1.
float fade(float f) { return f * f * f * (f * (f * 6 - 15) + 10); }

// Fractal-sum weights per dimension, kept for the last H and lacunarity: all entries are
// computed, so the weight of a partial octave after the last whole one is always defined.
struct FbmCache
{
  float h = -100000, lacunarity = 0;
  float weight[52] = {};
};
FbmCache fbmCache[3];

const float *fbm_weights(int dim, float h, float lacunarity)
{
  FbmCache &c = fbmCache[dim - 1];
  // The sentinel h of -100000 forces the first fill. After that, weights are recomputed only when
  // H moves by more than 1e-5 or lacunarity changes. With H = 1 and lacunarity 2 the table starts
  // 1, 0.5, 0.25.
  if (fabsf(h - c.h) > 1e-5f || lacunarity != c.lacunarity)
  {
    c.h = h;
    c.lacunarity = lacunarity;
    float f = 1;
    for (float &w : c.weight)
    {
      w = powf(f, -h);
      f *= lacunarity;
    }
  }
  return c.weight;
}

template <class Noise, class Scale>
float fbm(int dim, float h, float lacunarity, float octaves, Noise noise, Scale scale)
{
  // Capping at 50 keeps the index within the 52 weights. For 49.5, the loop ends with i at 50 and
  // the partial octave reads w[50].
  octaves = std::min(octaves, 50.0f);
  const float *w = fbm_weights(dim, h, lacunarity);
  float sum = 0;
  int i = 0;
  for (; i < octaves; i++)
  {
    sum += noise() * w[i];
    scale();
  }
  float rem = octaves - truncf(octaves);
  if (rem > 0)
    sum += rem * noise() * w[i];
  return sum;
}
} // namespace

// Reads the engine table, not the local permutation used by perlin_noise4.
int perlin_perm(int i) { return T.perm[i & 255]; }

float perlin_noise1(float x)
{
  Lattice l(x);
  float u = l.r0 * T.grad1[T.perm[l.b0]], v = l.r1 * T.grad1[T.perm[l.b1]];
  return lerp(s_curve(l.r0), u, v);
}

float perlin_noise2(const Point2 &p)
{
  Lattice lx(p.x), ly(p.y);
  int i = T.perm[lx.b0], j = T.perm[lx.b1];
  // Corner hashes hash the x cell first, then add the y cell and hash again. perlin_noise3 adds
  // the z cell to these as a final offset into its gradient table.
  int b00 = T.perm[i + ly.b0], b10 = T.perm[j + ly.b0], b01 = T.perm[i + ly.b1], b11 = T.perm[j + ly.b1];
  auto at = [](int b, float rx, float ry) { return rx * T.grad2[b][0] + ry * T.grad2[b][1]; };
  float sx = s_curve(lx.r0), sy = s_curve(ly.r0);
  float a = lerp(sx, at(b00, lx.r0, ly.r0), at(b10, lx.r1, ly.r0));
  float b = lerp(sx, at(b01, lx.r0, ly.r1), at(b11, lx.r1, ly.r1));
  return lerp(sy, a, b);
}

float perlin_noise3(const Point3 &p)
{
  Lattice lx(p.x), ly(p.y), lz(p.z);
  int i = T.perm[lx.b0], j = T.perm[lx.b1];
  int b00 = T.perm[i + ly.b0], b10 = T.perm[j + ly.b0], b01 = T.perm[i + ly.b1], b11 = T.perm[j + ly.b1];
  auto at = [](int b, float rx, float ry, float rz) {
    return rx * T.grad3[b][0] + ry * T.grad3[b][1] + rz * T.grad3[b][2];
  };
  float sx = s_curve(lx.r0), sy = s_curve(ly.r0), sz = s_curve(lz.r0);
  float a0 = lerp(sx, at(b00 + lz.b0, lx.r0, ly.r0, lz.r0), at(b10 + lz.b0, lx.r1, ly.r0, lz.r0));
  float b0 = lerp(sx, at(b01 + lz.b0, lx.r0, ly.r1, lz.r0), at(b11 + lz.b0, lx.r1, ly.r1, lz.r0));
  float c = lerp(sy, a0, b0);
  float a1 = lerp(sx, at(b00 + lz.b1, lx.r0, ly.r0, lz.r1), at(b10 + lz.b1, lx.r1, ly.r0, lz.r1));
  float b1 = lerp(sx, at(b01 + lz.b1, lx.r0, ly.r1, lz.r1), at(b11 + lz.b1, lx.r1, ly.r1, lz.r1));
  float d = lerp(sy, a1, b1);
  return lerp(sz, c, d);
}

float perlin_noise4(float x, float y, float z, float w)
{
  float v[4] = {x, y, z, w}, f[4], u[4];
  int cell[4];
  for (int k = 0; k < 4; k++)
  {
    float fl = floorf(v[k]);
    cell[k] = int(fl) & 255;
    f[k] = v[k] - fl;
    u[k] = fade(f[k]);
  }
  float val[16];
  // Corner c uses bit 0 for x, bit 1 for y, bit 2 for z and bit 3 for w, so corner 5 is offset (1,
  // 0, 1, 0) from the cell.
  for (int c = 0; c < 16; c++)
  {
    int i = c & 1, j = (c >> 1) & 1, k = (c >> 2) & 1, l = (c >> 3) & 1;
    int h = P(P(P(P(cell[0] + i) + cell[1] + j) + cell[2] + k) + cell[3] + l);
    val[c] = improved_grad(h, f[0] - i, f[1] - j, f[2] - k, f[3] - l);
  }
  // Interpolate along x, then y, z and w.
  for (int axis = 0, n = 16; axis < 4; axis++, n /= 2)
    for (int c = 0; c < n / 2; c++)
      val[c] = lerp(u[axis], val[2 * c], val[2 * c + 1]);
  // After the four halvings (16 to 8 to 4 to 2 to 1), val[0] holds the blended value. Each pass
  // merges entries 2c and 2c+1, which differ only in the lowest remaining axis bit.
  return val[0];
}

float perlin_fbm1(float x, float h, float lacunarity, float octaves)
{
  return fbm(1, h, lacunarity, octaves, [&] { return perlin_noise1(x); }, [&] { x *= lacunarity; });
}

// The lambda scales p in place, so the caller's point ends multiplied by lacunarity once per
// octave step taken.
float perlin_fbm2(Point2 &p, float h, float lacunarity, float octaves)
{
  return fbm(2, h, lacunarity, octaves, [&] { return perlin_noise2(p); }, [&] {
    p.x *= lacunarity;
    p.y *= lacunarity;
  });
}

float perlin_fbm3(Point3 &p, float h, float lacunarity, float octaves)
{
  return fbm(3, h, lacunarity, octaves, [&] { return perlin_noise3(p); }, [&] {
    p.x *= lacunarity;
    p.y *= lacunarity;
    p.z *= lacunarity;
  });
}

float perlin_turbulence3(const Point3 &p, float freq)
{
  float t = 0;
  // With freq 4, it sums terms at 4, 2 and 1, each divided by its frequency, so higher frequencies
  // weigh less.
  for (; freq >= 1; freq *= 0.5f)
    t += fabsf(perlin_noise3(Point3{p.x * freq, p.y * freq, p.z * freq})) / freq;
  return t;
}

// Makes b the output at a = 0.5; b = 0.5 gives exponent 1 and returns a unchanged.
float perlin_bias(float a, float b) { return powf(a, logf(b) / logf(0.5f)); }

float perlin_gain(float a, float b)
{
  // The ends are clamped to exact 0 and 1. Between them, b = 0.5 gives p = 1 and the identity
  // curve, and the two halves mirror each other around a = 0.5.
  if (a < 0.001f)
    return 0;
  if (a > 0.999f)
    return 1;
  float p = logf(1 - b) / logf(0.5f);
  if (a < 0.5f)
    return powf(2 * a, p) / 2;
  return float(1 - pow(2 - 2 * double(a), double(p)) / 2);
}
