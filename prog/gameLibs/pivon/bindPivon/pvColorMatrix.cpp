/*
 * Builds colour matrices as TMatrix values in which row c holds input channel c's weight in each
 * output channel and row 3 holds a constant offset. The diagonal helper gives a pure per-channel
 * scale, which brightness, contrast and blend start from. Saturation and hue shift fill all nine
 * weights.
 */
#include "prog/gameLibs/pivon/bindPivon/pvColorMatrix.h"

#include <cmath>
#include <cstring>

namespace
{
TMatrix diagonal(float r, float g, float b)
{
  return TMatrix{{{r, 0, 0}, {0, g, 0}, {0, 0, b}, {0, 0, 0}}};
}
} // namespace

TMatrix make_brightness_color_matrix(const Color3 &k) { return diagonal(k.r, k.g, k.b); }

TMatrix make_contrast_color_matrix(const Color3 &k, const Color3 &p)
{
  TMatrix m = diagonal(k.r, k.g, k.b);
  // Example: k = 0.5 with pivot 0.5 gives an offset of 0.25, so an input of 1 maps to 0.75 and 0.5
  // stays at 0.5.
  m.m[3][0] = (1 - k.r) * p.r;
  m.m[3][1] = (1 - k.g) * p.g;
  m.m[3][2] = (1 - k.b) * p.b;
  return m;
}

TMatrix make_saturation_color_matrix(const Color3 &s, const Color3 &w)
{
  const float luma[3] = {0.299f, 0.587f, 0.114f};
  const float sat[3] = {s.r, s.g, s.b}, tint[3] = {w.r, w.g, w.b};
  TMatrix m;
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++)
      m.m[c][r] = luma[c] * tint[r] * (1 - sat[r]) + (r == c ? sat[r] : 0.0f);
  m.m[3][0] = m.m[3][1] = m.m[3][2] = 0;
  return m;
}

TMatrix make_hue_shift_color_matrix(float degrees)
{
  float theta = degrees * 0.017453292f;
  float c = cosf(theta), s = sinf(theta);
  uint32_t thirdBits = 0x3EAAAAAA;
  float third;
  memcpy(&third, &thirdBits, sizeof(third));
  float a = third - c * third;
  float d = s * 0.57735026f;
  return TMatrix{{{c + a, a + d, a - d}, {a - d, c + a, a + d}, {a + d, a - d, c + a}, {0, 0, 0}}};
}

TMatrix make_blend_to_color_matrix(const Color3 &c, float t)
{
  TMatrix m = diagonal(1 - t, 1 - t, 1 - t);
  // Example: t = 0.25 towards c.r = 1 maps an input of 0 to 0.25 and an input of 1 to 1.
  m.m[3][0] = t * c.r;
  m.m[3][1] = t * c.g;
  m.m[3][2] = t * c.b;
  return m;
}
