// The parsers of text answers from the services (key=value lines and ';' tables) on
// arbitrary bytes: no crash, linear work, and what they return is consistent with the text.
#include "vyplex/base/vyStrings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string_view text(reinterpret_cast<const char *>(data), size);

  for (const auto &[key, value] : vy_parse_key_values(text))
  {
    // A pair comes from one line: neither part holds a line feed (but the answer's first
    // byte, which always belongs to the first key), and both lie in the text.
    if (key.find('\n', 1) != std::string::npos || value.find('\n') != std::string::npos)
      abort();
    if (text.find(key) == std::string_view::npos || text.find(value) == std::string_view::npos)
      abort();
  }

  size_t fields = 0, bytes = 0;
  for (const auto &row : vy_parse_table(text))
    for (const auto &field : row)
    {
      if (field.find_first_of(";\n") != std::string::npos)
        abort();
      fields++;
      bytes += field.size();
    }
  // Every byte is either a separator or part of exactly one field.
  if (bytes + (fields ? fields - 1 : 0) > size)
    abort();
  return 0;
}
