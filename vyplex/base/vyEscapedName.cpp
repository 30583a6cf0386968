/*
 * Escapes a name for messages in one pass, reserving the input size because most bytes are copied
 * unchanged.
 */
#include "vyplex/base/vyEscapedName.h"

#include <cstdint>

std::string vy_escaped_name(std::string_view name)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (char c : name)
  {
    const uint8_t b = uint8_t(c);
    switch (b)
    {
    case 0: out += "\\0"; break;
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    default:
      if (b < 0x20 || b == 0x7f)
      {
        out += "\\x";
        // High nibble first: the byte 0x1b gives '1' and then 'b'.
        out += digits[b >> 4];
        out += digits[b & 15];
      }
      else
        out += c;
    }
  }
  return out;
}
