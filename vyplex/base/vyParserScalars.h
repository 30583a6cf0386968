// How a parsed scalar reads as another type (an integer or float as text, a float as an
// integer), shared by the value tree (VyParserVal) and the document tree (VyParserDoc) so that
// both answer alike. Conversions that would be undefined as plain casts (NaN, values beyond the
// 64-bit range) have a defined answer instead. Pure and inline; no errors, no logging.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

// Decimal text of an integer.
inline std::string vy_parser_int_text(int64_t val)
{
  char buf[32];
  int n = std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(val));
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

// Shortest "%g" text of a float.
inline std::string vy_parser_float_text(float val)
{
  char buf[64];
  int n = std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(val));
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

// Truncation toward zero; NaN reads as 0 and values beyond the 64-bit range saturate,
// where a plain conversion would be undefined.
inline int64_t vy_parser_float_int(float val)
{
  if (std::isnan(val))
    return 0;
  if (val >= 9223372036854775808.0f)
    return std::numeric_limits<int64_t>::max();
  if (val < -9223372036854775808.0f)
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(val);
}
