// Formats arbitrary format texts over a mix of records: nothing may crash, the
// counted length must match the written one, and cut output must stay in bounds.
#include "prog/engine2/coreUtil/formatter.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{
const float floats[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const int32_t ints[6] = {1, -2, 3, -4, 5, -6};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  // The first byte picks the record kinds, the second the number of records.
  uint8_t pick = data[0];
  int count = data[1] % 8;
  std::string fmt((const char *)data + 2, size - 2);

  FmtArg args[8];
  for (int i = 0; i < 8; i++)
  {
    int kind = (pick + i * 7) % 20; // 0 and 19 are unknown kinds
    if (kind == FMT_STR)
      args[i] = FmtArg("text");
    else if (kind == FMT_INT)
      args[i] = FmtArg(int64_t(pick) * 1000003 - 5);
    else if (kind == FMT_DOUBLE)
      args[i] = FmtArg(double(pick) / 3.0);
    else if (kind == FMT_COLOR)
      args[i] = FmtArg::color(0x80FF2010u + pick);
    else if (kind == FMT_PTR)
      args[i] = FmtArg((const void *)&pick);
    else if (kind == FMT_IPOINT2 || kind == FMT_IPOINT3 || kind == FMT_IPOINT4 || kind == FMT_IBBOX2 || kind == FMT_IBBOX3)
      args[i] = FmtArg::of(kind, ints);
    else
      args[i] = FmtArg::of(kind, floats);
  }

  int len = format_length(fmt.c_str(), args, count);
  if (len < 0 || len > (1 << 20))
    return 0; // huge widths: leave them to the C formatter's limits
  char *buf = (char *)malloc(size_t(len) + 1);
  int n = format_to_buffer(buf, len + 1, fmt.c_str(), args, count);
  // ("%c" of 0 may put a zero byte inside the text, so lengths are not strlen'd.)
  if (n != len || buf[n] != 0)
    abort();
  std::string full(buf, size_t(n));
  free(buf);

  // A cut buffer holds a prefix of the full text.
  int small = int(pick % 17) + 1;
  char cut[18];
  int m = format_to_buffer(cut, small, fmt.c_str(), args, count);
  if (m < 0 || m >= small || cut[m] != 0 || memcmp(full.data(), cut, size_t(m)) != 0)
    abort();
  return 0;
}
