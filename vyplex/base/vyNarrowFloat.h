// Narrowing of parsed numbers to the float that the value trees store: the JSON reader's numbers
// and the float reading of string values. A double beyond the float range would be undefined
// behaviour as a plain cast; here it becomes an infinity of its sign, and NaN stays NaN.
// Pure and inline.
#pragma once

#include <cmath>
#include <limits>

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
