/*
 * Tests that the BLK number readers answer exactly as the C library does. blk_parse_double and
 * blk_parse_float are checked against strtod_l and strtof_l in the C locale. blk_parse_integer is
 * checked against strtoll with base 0, including its overflow flag. blk_scan_list is checked
 * against blk_scan with the equivalent pattern. Every check compares both the value and where
 * reading stopped. Inputs are fixed edge cases plus texts from linear congruential generators with
 * fixed seeds, so every run sees the same texts.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>
#include "prog/engine2/ioSys/datablk/blkTextNumbers.h"

// BLK reals read exactly as the C library reads them in the C locale: the same value
// (bit for bit) and the same end, for plain decimals and for every other form.
TEST(BlkTextNumbers, RealsReadAsTheCLibraryReadsThem)
{
  // A C locale object makes the decimal point '.' whatever the process locale is.
  const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  std::vector<std::string> texts = {"0", "-0", "+1.5", "  3.25", "\t-7", "1e10", "1e", "1e+", "1E-2x", "1.", ".5", "-.5e-3", "5.",
    "0x1p3", "0X10", "inf", "-Infinity", "nan", "-nan(1)", "1e400", "-1e400", "1e-400", "4.9e-324", "2.2250738585072011e-308",
    "123456789012345678901234567890", "0.1f", "1.5,2", "7e-46", "1e-45", "3.4028236e38", "3.4028234e38", "1..2", "--1", "+-1",
    "", " ", "abc", ".", "-.", "0x", "1e5x", "0.30000000000000004", "9007199254740993", "1.00000005960464477539062500001",
    "00012.50", "1e0000000000000000000001", "16777216", "16777217", "16777215.5", "1677721.7", "0.0000000001",
    "0.00000000001", "1.0000000001", "9007199254740992", "9007199254740991.5", "0.1234567890123456789",
    "1234567890123456789", "12345678901234567890", "1.2345678901234567890", "0.0000000000000000000001", "3.4e", "2.5.1",
    "0000000000000000000001", "1.00000000000000000000", "-16777216.0", "0.3", "0.7", "100000000.1"};
  // Decimals near the limits of exactly held integers and powers of ten, with up to
  // 22 fraction digits and leading zeros.
  uint32_t r = 11;
  // Sign from the low bit, 0 to 9 integer digits and 0 to 22 fraction digits. With no integer
  // digits a fraction of at least one digit is forced, so a text such as ".7" or "-.7" is never an
  // empty or sign-only string.
  for (int i = 0; i < 3000; i++)
  {
    r = r * 1664525u + 1013904223u;
    std::string t = (r & 1) ? "-" : "";
    const int int_digits = int((r >> 3) % 10), frac_digits = int((r >> 7) % 23);
    for (int d = 0; d < int_digits; d++)
      t += char('0' + (r = r * 1664525u + 1013904223u) % 10);
    if (frac_digits || int_digits == 0)
    {
      t += '.';
      for (int d = 0; d < std::max(frac_digits, 1); d++)
        t += char('0' + (r = r * 1664525u + 1013904223u) % 10);
    }
    texts.push_back(t);
  }
  // A second generator: an integer part of 0 to 99999, an optional fraction of up to six digits,
  // and an optional exponent from -40 to 39.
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
    // memcmp instead of == so that -0 differs from 0 and NaNs compare by their bits, since NaN
    // never equals itself.
    EXPECT_EQ(memcmp(&d, &cd, sizeof d), 0) << t << ": " << d << " vs " << cd;
    // End offsets must agree too: for "1e" both readers stop after "1", and for "1E-2x" both stop
    // before the x.
    EXPECT_EQ(e - t.c_str(), ce - t.c_str()) << t;

    const float cf = strtof_l(t.c_str(), &ce, c);
    const float f = blk_parse_float(t.c_str(), &e);
    EXPECT_EQ(memcmp(&f, &cf, sizeof f), 0) << t << ": " << f << " vs " << cf;
    EXPECT_EQ(e - t.c_str(), ce - t.c_str()) << t;
  }
  freelocale(c);
}

// Integers read as strtoll reads them (base 10, 16 and 8 by prefix), with overflow
// reported for text beyond the 64-bit range, for 1 to 25 digits.
TEST(BlkTextNumbers, IntegersReadAsStrtollReadsThem)
{
  // The fixed cases include the int64 limits and one past them, the unsigned 64-bit maximum, hex,
  // and octal prefixes. In "019" octal reading stops at the 9, so the value is 1 and reading ends
  // after "01".
  std::vector<std::string> texts = {"0", "-0", "+7", " 42", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "18446744073709551615", "18446744073709551616", "99999999999999999999", "1234567890123456789",
    "0x7fffffffffffffff", "0x8000000000000000", "017", "019", "0x", "12ab", "", "-", "00000000000000000000000000042"};
  uint32_t r = 5;
  // A nonzero first digit keeps base 0 decimal. Up to 25 digits goes past the 64-bit range, so
  // overflow reports are exercised.
  for (int i = 0; i < 2000; i++)
  {
    r = r * 1664525u + 1013904223u;
    std::string t = (r & 1) ? "-" : "";
    t += char('1' + (r >> 5) % 9);
    for (int d = 1, n = 1 + int((r >> 9) % 25); d < n; d++)
      t += char('0' + (r = r * 1664525u + 1013904223u) % 10);
    texts.push_back(t);
  }
  for (const std::string &t : texts)
  {
    // strtoll sets ERANGE only on overflow and leaves errno untouched otherwise, so it must be
    // cleared first.
    errno = 0;
    char *ce = nullptr;
    const long long cv = strtoll(t.c_str(), &ce, 0);
    const bool c_ovf = errno == ERANGE;
    const char *e = nullptr;
    // ovf starts true, so a reader that never clears it fails on every text that does not
    // overflow.
    bool ovf = true;
    const int64_t v = blk_parse_integer(t.c_str(), &e, 0, &ovf);
    EXPECT_EQ(v, cv) << t;
    EXPECT_EQ(ovf, c_ovf) << t;
    EXPECT_EQ(e - t.c_str(), ce - t.c_str()) << t;
  }
}

// The list reader of the point and colour values answers exactly as the pattern
// scanner does with the pattern it stands for: conversions, values and rest.
TEST(BlkTextNumbers, ListScanMatchesThePatternScan)
{
  // Texts cover blanks around commas, missing or extra items, hex and octal prefixes, values
  // beyond 32 bits, and trailing junk.
  const std::vector<std::string> texts = {"1,2", " 1 , 2 ", "1,2,3", "1,2,3,", "1,2,3,x", "1 2", "1,,2", ",1", "", "  ",
    "0x10, 010, -3", "1.5,2.5,3.5,4.5", "1e3 ,\t-2.5e-1", "4294967296,1", "2147483647,-2147483648", "2147483648,0",
    "1;2", "255,128,64,32,16", "7, 8 ,9 , 10", ".5,5.,-.5", "inf, nan", "1,2 junk"};
  for (const std::string &t : texts)
    for (char conv : {'f', 'd', 'i'})
      for (int count = 2; count <= 4; count++)
      {
        // For example, conv 'f' with count 3 gives " %f , %f , %f".
        std::string pattern = std::string(" %") + conv;
        for (int i = 1; i < count; i++)
          pattern += std::string(" , %") + conv;
        // Each 32-bit slot receives one converted value. Both arrays start zeroed, so slots
        // neither reader writes still compare equal.
        uint32_t a[4] = {}, b[4] = {};
        void *const outs[] = {&a[0], &a[1], &a[2], &a[3]};
        const char *rest_a = nullptr, *rest_b = nullptr;
        const int na = blk_scan(t.c_str(), pattern.c_str(), outs, &rest_a);
        const int nb = blk_scan_list(t.c_str(), conv, count, b, &rest_b);
        SCOPED_TRACE("'" + t + "' with '" + pattern + "'");
        ASSERT_EQ(na, nb);
        EXPECT_EQ(rest_a - t.c_str(), rest_b - t.c_str());
        // na may be negative, and then no values are compared.
        for (int i = 0; i < std::max(na, 0); i++)
          EXPECT_EQ(a[i], b[i]) << "value " << i;
      }
}
