// UTF-8 <-> UCS-2 conversion of any bytes: never loses the whole text, and what it
// produces converts back and forth unchanged.
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyStrings.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string input(reinterpret_cast<const char *>(data), size);
  std::u16string units = vy_utf8_to_ucs2(input);
  if (units.size() > input.size() || (size > 0 && units.empty()))
    abort();
  std::string text = vy_ucs2_to_utf8(units);
  if (vy_ucs2_to_utf8(vy_utf8_to_ucs2(text)) != text)
    abort();
  // Arbitrary units (lone surrogates included) become valid UTF-8.
  std::string from_units = vy_ucs2_bytes_to_utf8(input);
  if (size >= 2 && from_units.empty())
    abort();
  if (vy_ucs2_to_utf8(vy_utf8_to_ucs2(from_units)) != from_units)
    abort();
  return 0;
}
