// Case-insensitive byte ordering shared by the manifest's tag and pack sets: bytes are
// compared after ASCII tolower as unsigned values; on a common prefix the shorter
// text comes first. Transparent, so sets of std::string can be searched by string_view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline uint8_t vyd_lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + ('a' - 'A')) : c; }

inline int vyd_compare_no_case(std::string_view a, std::string_view b)
{
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
  {
    const uint8_t x = vyd_lower(uint8_t(a[i])), y = vyd_lower(uint8_t(b[i]));
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool vyd_equals_no_case(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && vyd_compare_no_case(a, b) == 0;
}

struct VydNoCaseLess
{
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return vyd_compare_no_case(a, b) < 0; }
};
