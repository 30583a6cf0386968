// The order of dictionary and member keys in the bencode and JSON readers: plain byte order
// (bytes compared as unsigned, a prefix before its longer keys), the order std::string has, so
// that trees the readers sort agree with the maps of the public interface. Pure, inline, usable
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Keys are short: a plain loop beats a call to memcmp.
inline bool vy_key_less(std::string_view a, std::string_view b)
{
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n > 16)
    return a < b;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return uint8_t(a[i]) < uint8_t(b[i]);
  return a.size() < b.size();
}
