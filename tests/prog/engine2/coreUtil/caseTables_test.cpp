/*
 * Checks the 256-entry case tables that init_case_tables builds, and the helpers built on them.
 * These are single-character conversion, in-place string conversion, and case-blind comparisons
 * whose result is a signed difference of upper-cased bytes. The fixture rebuilds the tables before
 * each test, so each test starts from freshly built tables.
 */
#include "prog/engine2/coreUtil/caseTables.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

namespace
{
struct CaseTablesTest : ::testing::Test
{
  void SetUp() override { init_case_tables(); }
};

// Reduces a comparison result to -1, 0 or 1, so a case can check the order without fixing the
// exact difference.
int sign(int v) { return (v > 0) - (v < 0); }
} // namespace

TEST_F(CaseTablesTest, TablesChangeOnlyAsciiLetters)
{
  for (unsigned c = 0; c < 256; c++)
  {
    // Only 'A'..'Z' and 'a'..'z' move, by 32: 'A' (65) maps to 'a' (97), while '_' (95) and byte
    // 200 map to themselves.
    unsigned char expLower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    unsigned char expUpper = (c >= 'a' && c <= 'z') ? c - 32 : c;
    EXPECT_EQ(lower_case_table[c], expLower) << c;
    EXPECT_EQ(upper_case_table[c], expUpper) << c;
    // Widened as a signed character: 128..255 come back negative.
    EXPECT_EQ(char_to_lower(c), (int)(signed char)expLower) << c;
    EXPECT_EQ(char_to_upper(c), (int)(signed char)expUpper) << c;
  }
  // 0xE9 is not an ASCII letter, so it stays 233, and widened as a signed char it comes back as
  // 233 - 256 = -23.
  EXPECT_EQ(char_to_upper(0xE9), 0xE9 - 256);

  // Rebuilding gives the same tables.
  unsigned char lo[256], up[256];
  memcpy(lo, lower_case_table, 256);
  memcpy(up, upper_case_table, 256);
  init_case_tables();
  EXPECT_EQ(memcmp(lo, lower_case_table, 256), 0);
  EXPECT_EQ(memcmp(up, upper_case_table, 256), 0);
}

TEST_F(CaseTablesTest, StringConversionInPlace)
{
  char s[] = "Data/File_\xC4x.BLK";
  EXPECT_EQ(str_to_lower(s), s);
  EXPECT_STREQ(s, "data/file_\xC4x.blk");
  EXPECT_EQ(str_to_upper(s), s);
  EXPECT_STREQ(s, "DATA/FILE_\xC4X.BLK");
  // A null string is returned as null.
  EXPECT_EQ(str_to_upper(nullptr), nullptr);
  EXPECT_EQ(str_to_lower(nullptr), nullptr);
}

TEST_F(CaseTablesTest, StrIcmp)
{
  struct Case
  {
    const char *a, *b;
    int expSign;
  } cases[] = {
    {"abc", "ABC", 0},
    {"", "", 0},
    {"a_b", "ab", 1},  // '_' sorts after all letters
    {"A[", "Az", 1},   // so does '['
    {"", "a", -1},
    {"abc", "abd", -1},
    {"ab", "abc", -1},
    {"abc", "ab", 1},
    {"\xE9", "\xC9", 1}, // bytes above 127 compare as themselves, unsigned
    {"\x80", "a", 1},
  };
  for (const Case &c : cases)
  {
    // Swapping the operands must flip the sign, which a comparison that only tests equality would
    // fail.
    EXPECT_EQ(sign(str_icmp(c.a, c.b)), c.expSign) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(str_icmp(c.b, c.a)), -c.expSign) << c.b << " vs " << c.a;
  }
  // The result is the difference of the upper-case bytes.
  EXPECT_EQ(str_icmp("a_b", "ab"), '_' - 'B');
  // The empty string ends first, so its terminator 0 is compared with 'A', giving 0 - 65 = -65.
  EXPECT_EQ(str_icmp("", "a"), -'A');
}

TEST_F(CaseTablesTest, StrnIcmpAndMemIcmp)
{
  EXPECT_EQ(strn_icmp("abcX", "ABCy", 3), 0);
  EXPECT_LT(strn_icmp("abcX", "ABCy", 4), 0);
  EXPECT_EQ(strn_icmp("ab", "ab", 10), 0); // stops at the end of equal strings
  // A count of zero or below compares nothing and reports the strings as equal.
  EXPECT_EQ(strn_icmp("a", "b", 0), 0);
  EXPECT_EQ(strn_icmp("a", "b", -3), 0);

  // mem_icmp does not stop at zero bytes.
  const char a[] = {'a', 0, 'x'};
  const char b[] = {'A', 0, 'y'};
  // With n = 2 the embedded zero bytes match and the comparison stops there; with n = 3 it reaches
  // 'x' against 'y', giving 'X' - 'Y' = -1.
  EXPECT_EQ(mem_icmp(a, b, 2), 0);
  EXPECT_EQ(mem_icmp(a, b, 3), 'X' - 'Y');
  EXPECT_EQ(mem_icmp(a, b, 0), 0);
  EXPECT_EQ(mem_icmp(a, b, -1), 0);
}
