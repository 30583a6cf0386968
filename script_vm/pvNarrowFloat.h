// A double narrowed to the VM's float for every input, without the undefined conversion of
// out-of-range values: what rounds to the largest float (up to half a unit above it) gives
// it, anything beyond gives the infinity of its sign, and NaN stays NaN.
#pragma once

#include <cfloat>
#include <cmath>

inline float pv_narrow_to_float(double d)
{
  // 2^128 - 2^103: half a unit above the largest float, where rounding goes to infinity.
  constexpr double overflow_edge = 0x1.ffffffp127;
  if (d >= overflow_edge)
    return HUGE_VALF;
  if (d <= -overflow_edge)
    return -HUGE_VALF;
  if (d > double(FLT_MAX))
    return FLT_MAX;
  if (d < -double(FLT_MAX))
    return -FLT_MAX;
  return static_cast<float>(d);
}
