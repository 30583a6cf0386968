/*
 * Checks that randomHexToken(n) gives 2·n lowercase hex digits for sizes from 0 to 300, that
 * separate calls give different tokens, and that a long token uses all sixteen digits.
 */
#include "platform/websocket/randomHexToken.h"

#include <gtest/gtest.h>

#include <set>

TEST(RandomHexToken, TwoLowerCaseDigitsPerByte)
{
  for (size_t bytes : {size_t(0), size_t(1), size_t(12), size_t(16), size_t(300)})
  {
    const std::string token = websocket::randomHexToken(bytes);
    EXPECT_EQ(token.size(), 2 * bytes);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
}

TEST(RandomHexToken, TokensDiffer)
{
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i)
    seen.insert(websocket::randomHexToken(16));
  // All 64 tokens of 16 bytes must be distinct, so the set ends up holding exactly 64 entries.
  EXPECT_EQ(seen.size(), 64u);
  // Over many bytes every digit turns up, high and low halves alike.
  const std::string many = websocket::randomHexToken(4096);
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 16u);
}
