#pragma once

#include <cmath>
#include <limits>

// Narrows a double to float without undefined behaviour for values beyond the float range:
// those become an infinity of their sign, and NaN stays NaN.
inline float vy_narrow_to_float(double d)
{
  if (std::isnan(d))
    return std::numeric_limits<float>::quiet_NaN();
  if (d > std::numeric_limits<float>::max())
    return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max())
    return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}
