// The line reader of loadTextFile over any bytes: it ends, every piece holds at most 1,023
// bytes, no piece holds a line feed or ends with a carriage return, and the pieces together
// hold no more bytes than the input.
#include "launcher/script_api/fileScriptFunctions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  std::vector<char> bytes(data, data + size);
  FILE *f = fmemopen(bytes.data(), bytes.size(), "r");
  if (!f)
    return 0;
  std::vector<std::string> lines = read_text_lines(f);
  fclose(f);
  size_t total = 0;
  for (const std::string &l : lines)
  {
    if (l.size() > 1023 || l.find('\n') != std::string::npos || (!l.empty() && l.back() == '\r'))
      abort();
    total += l.size();
  }
  if (total > size)
    abort();
  return 0;
}
