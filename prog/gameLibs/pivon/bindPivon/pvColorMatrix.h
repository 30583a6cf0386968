// Colour matrices: TMatrix transforms applied to a colour (r, g, b) as to a point,
// out = col0 r + col1 g + col2 b + col3.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pvMathTypes.h"

// Scales each channel by k.
TMatrix make_brightness_color_matrix(const Color3 &k);
// Moves each channel away from or towards the pivot p: out = k in + (1 - k) p.
TMatrix make_contrast_color_matrix(const Color3 &k, const Color3 &p);
// Mixes each channel with the grey value Y (BT.601 weights) tinted by w: out = s in + (1 - s) w Y.
TMatrix make_saturation_color_matrix(const Color3 &s, const Color3 &w);
// Rotates the colour about the grey axis (1, 1, 1) by the angle in degrees.
TMatrix make_hue_shift_color_matrix(float degrees);
// Moves the colour towards c by the fraction t.
TMatrix make_blend_to_color_matrix(const Color3 &c, float t);
