#include <gtest/gtest.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>
#include "prog/engine2/ioSys/datablk/blkTextNumbers.h"

// BLK reals read exactly as the C library reads them in the C locale: the same value
// (bit for bit) and the same end, for plain decimals and for every other form.
TEST(BlkTextNumbers, RealsReadAsTheCLibraryReadsThem)
{
  const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  std::vector<std::string> texts = {"0", "-0", "+1.5", "  3.25", "\t-7", "1e10", "1e", "1e+", "1E-2x", "1.", ".5", "-.5e-3", "5.",
    "0x1p3", "0X10", "inf", "-Infinity", "nan", "-nan(1)", "1e400", "-1e400", "1e-400", "4.9e-324", "2.2250738585072011e-308",
    "123456789012345678901234567890", "0.1f", "1.5,2", "7e-46", "1e-45", "3.4028236e38", "3.4028234e38", "1..2", "--1", "+-1",
    "", " ", "abc", ".", "-.", "0x", "1e5x", "0.30000000000000004", "9007199254740993", "1.00000005960464477539062500001",
    "00012.50", "1e0000000000000000000001"};
  uint32_t seed = 7;
  for (int i = 0; i < 2000; i++)
  {
    std::string t;
    seed = seed * 1664525u + 1013904223u;
    if (seed & 1)
      t += '-';
    t += std::to_string((seed >> 8) % 100000);
    if (seed & 2)
    {
      t += '.';
      t += std::to_string((seed >> 4) % 1000000);
    }
    if (seed & 4)
    {
      t += 'e';
      t += std::to_string(int((seed >> 12) % 80) - 40);
    }
    texts.push_back(t);
  }
  for (const std::string &t : texts)
  {
    char *ce = nullptr;
    const double cd = strtod_l(t.c_str(), &ce, c);
    const char *e = nullptr;
    const double d = blk_parse_double(t.c_str(), &e);
    EXPECT_EQ(memcmp(&d, &cd, sizeof d), 0) << t << ": " << d << " vs " << cd;
    EXPECT_EQ(e - t.c_str(), ce - t.c_str()) << t;

    const float cf = strtof_l(t.c_str(), &ce, c);
    const float f = blk_parse_float(t.c_str(), &e);
    EXPECT_EQ(memcmp(&f, &cf, sizeof f), 0) << t << ": " << f << " vs " << cf;
    EXPECT_EQ(e - t.c_str(), ce - t.c_str()) << t;
  }
  freelocale(c);
}
