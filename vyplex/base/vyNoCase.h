// Comparing text without regard to ASCII letter case: only 'A'..'Z' fold to 'a'..'z' (the C
// locale's tolower, which the updater libraries never change); every other byte, 0x80 and up
// included, is compared as it is. The order compares the folded bytes as unsigned values and,
// on a common prefix, puts the shorter text first; the manifest's tag and pack sets keep that
// order. VyNoCaseLess is transparent, so sets of std::string are searched by string_view.
// Pure, inline, usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline uint8_t vy_lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + ('a' - 'A')) : c; }

// <0, 0 or >0 as a comes before, with or after b.
inline int vy_compare_no_case(std::string_view a, std::string_view b)
{
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
  {
    const uint8_t x = vy_lower(uint8_t(a[i])), y = vy_lower(uint8_t(b[i]));
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool vy_equals_no_case(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && vy_compare_no_case(a, b) == 0;
}

inline bool vy_starts_with_no_case(std::string_view text, std::string_view prefix)
{
  return text.size() >= prefix.size() && vy_equals_no_case(text.substr(0, prefix.size()), prefix);
}

struct VyNoCaseLess
{
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return vy_compare_no_case(a, b) < 0; }
};
