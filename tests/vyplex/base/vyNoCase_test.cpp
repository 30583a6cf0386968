#include "vyplex/base/vyNoCase.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace std::string_literals;

TEST(VyNoCase, CompareAndEquals)
{
  struct Case
  {
    std::string a, b;
    int order; // sign of vy_compare_no_case(a, b)
  } cases[] = {
    {"", "", 0},
    {"Pack_Core", "pACK_cORE", 0},
    {"AZ", "az", 0},
    {"@[", "`{", -1},                // the bytes beside 'A'..'Z' and 'a'..'z' do not fold
    {"abc", "abd", -1},
    {"ab", "ABC", -1},               // on a common prefix the shorter comes first
    {"abc", "AB", 1},
    {"\xC3\x89", "\xC3\xA9", -1},    // bytes from 0x80 on are left as they are
    {"\xC4", "\xE4", -1},
    {"z", "\x80", -1},               // and compare as unsigned, after ASCII
    {"a\0b"s, "A\0B"s, 0},           // a NUL byte is a byte like any other
    {"a\0b"s, "a"s, 1},
    {"_", "a", -1},                  // '_' (0x5F) sorts before the folded letters, not among the upper case
    {"_", "A", -1},
  };
  for (const Case &c : cases)
  {
    const int there = vy_compare_no_case(c.a, c.b), back = vy_compare_no_case(c.b, c.a);
    EXPECT_EQ((there > 0) - (there < 0), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
    EXPECT_EQ(vy_equals_no_case(c.a, c.b), c.order == 0) << c.a << " vs " << c.b;
    EXPECT_EQ(VyNoCaseLess()(c.a, c.b), c.order < 0) << c.a << " vs " << c.b;
  }
}

TEST(VyNoCase, StartsWith)
{
  EXPECT_TRUE(vy_starts_with_no_case("PACK_core", "pack_"));
  EXPECT_TRUE(vy_starts_with_no_case("Location: x", "location:"));
  EXPECT_TRUE(vy_starts_with_no_case("abc", ""));
  EXPECT_FALSE(vy_starts_with_no_case("pac", "pack_"));   // shorter than the prefix
  EXPECT_FALSE(vy_starts_with_no_case("\xC9tat", "\xE9")); // no folding above ASCII
}

TEST(VyNoCase, LessKeepsOneOfEachSpellingAndFindsByView)
{
  std::set<std::string, VyNoCaseLess> tags{"Sign", "bin", "BIN", "exe", "sign"};
  EXPECT_EQ(tags.size(), 3u);
  EXPECT_EQ(*tags.begin(), "bin"); // the first spelling inserted stays
  EXPECT_NE(tags.find(std::string_view("SIGN")), tags.end());
  EXPECT_EQ(tags.find(std::string_view("sig")), tags.end());
}
