#include <gtest/gtest.h>

#include "lexTestUtil.h"

namespace
{
struct FlagsCase
{
  const char *src;
  uint64_t start;
  uint64_t features;
  uint64_t defaults;
};

TEST(PVLangFeatures, DirectivesSetAndClearFeatureFlags)
{
  const uint64_t ALL = ~uint64_t(0);
  const FlagsCase cases[] = {
    {"#strict-bool", 0, LF_STRICT_BOOL, 0},
    {"#no-root-fallback", 0, LF_NO_ROOT_FALLBACK, 0},
    {"#no-func-decl-sugar", 0, LF_NO_FUNC_DECL_SUGAR, 0},
    {"#no-class-decl-sugar", 0, LF_NO_CLASS_DECL_SUGAR, 0},
    {"#no-plus-concat", 0, LF_NO_PLUS_CONCAT, 0},
    {"#explicit-this", 0, LF_EXPLICIT_THIS, 0},
    {"#relaxed-bool", ALL, ALL & ~LF_STRICT_BOOL, 0},
    {"#implicit-root-fallback", ALL, ALL & ~LF_NO_ROOT_FALLBACK, 0},
    {"#allow-func-decl-sugar", ALL, ALL & ~LF_NO_FUNC_DECL_SUGAR, 0},
    {"#allow-class-decl-sugar", ALL, ALL & ~LF_NO_CLASS_DECL_SUGAR, 0},
    {"#allow-plus-concat", ALL, ALL & ~LF_NO_PLUS_CONCAT, 0},
    {"#implicit-this", ALL, ALL & ~LF_EXPLICIT_THIS, 0},
    {"#strict", 0, ALL, 0},
    {"#relaxed", ALL, 0, 0},
    {"#strict\n#relaxed-bool", 0, ALL & ~LF_STRICT_BOOL, 0},
    {"#explicit-this #no-plus-concat #implicit-this", 0, LF_NO_PLUS_CONCAT, 0},
    // Bits of the starting set that no word names are kept, and only `relaxed` clears them.
    {"#strict-bool", 0x100, 0x101, 0},
    {"#relaxed-bool", 0x101, 0x100, 0},
    // With the default: prefix the VM's starting set changes too.
    {"#default:no-plus-concat", 0, LF_NO_PLUS_CONCAT, LF_NO_PLUS_CONCAT},
    {"#default:strict #default:allow-func-decl-sugar", 0, ALL & ~LF_NO_FUNC_DECL_SUGAR,
     ALL & ~LF_NO_FUNC_DECL_SUGAR},
    {"#default:strict-bool #explicit-this", 0, LF_STRICT_BOOL | LF_EXPLICIT_THIS, LF_STRICT_BOOL},
  };
  for (const FlagsCase &c : cases)
  {
    LexResult r = lex_text(c.src, LexMode::Advanced, c.start);
    ASSERT_FALSE(r.error) << c.src << ": " << *r.error;
    EXPECT_TRUE(r.tokens.empty()) << c.src;
    EXPECT_EQ(r.features, c.features) << c.src;
    EXPECT_EQ(r.defaults, c.defaults) << c.src;
  }
}

TEST(PVLangFeatures, DirectivesAreTransparentToTheGrammar)
{
  // Between two tokens of one expression.
  LexResult r = lex_text("a + #strict b", LexMode::Advanced);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(codes_of(r), (std::vector<int64_t>{TK_IDENTIFIER, '+', TK_IDENTIFIER}));
  EXPECT_EQ(r.features, ~uint64_t(0));

  // A directive alone on a line keeps the line end before the next token visible; one in the
  // middle of a line does not invent one.
  struct Case
  {
    const char *src;
    int64_t previous;
  };
  const Case cases[] = {
    {"a\n#strict\nb", TK_NEWLINE},
    {"a\n#strict b", TK_NEWLINE},
    {"a #strict\nb", TK_NEWLINE},
    {"a #strict b", TK_DIRECTIVE},
    {"a\n#strict #relaxed b", TK_NEWLINE},
  };
  for (const Case &c : cases)
  {
    LexResult l = lex_text(c.src, LexMode::Advanced);
    ASSERT_EQ(l.tokens.size(), 2u) << c.src;
    EXPECT_EQ(l.tokens[1].previous, c.previous) << c.src;
  }
}

TEST(PVLangFeatures, PositionDirectivesMoveTheCounters)
{
  LexResult r = lex_text("#pos:10:4 x\ny", LexMode::Advanced);
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[0].line, 10);
  EXPECT_EQ(r.tokens[0].column, 6); // 4, then the blank and `x` are read
  EXPECT_EQ(r.tokens[1].line, 11);
  // An error right after a position directive is reported at the position it gives.
  LexResult e = lex_text("#pos:7:20 'ab'", LexMode::Advanced);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.errorLine, 7);
  EXPECT_EQ(e.errorColumn, 25);
  // Numbers beyond the reported range are held at the largest line, and counting goes on
  // from there without overflowing.
  LexResult big = lex_text("#pos:99999999999999999999999:99999999999999999999\n\nz", LexMode::Advanced);
  ASSERT_FALSE(big.error) << *big.error;
  ASSERT_EQ(big.tokens.size(), 1u);
  EXPECT_EQ(big.tokens[0].line, int64_t(INT32_MAX) + 2);
}

TEST(PVLangFeatures, DirectiveErrors)
{
  const std::pair<const char *, const char *> cases[] = {
    {"#pos:x", "expected line number after #pos:"},
    {"#pos:", "expected line number after #pos:"},
    {"#pos:-1:1", "expected line number after #pos:"},
    {"#pos:3", "expected ':'"},
    {"#pos:3x", "expected ':'"},
    {"#pos:3:", "expected column number after #pos:<line>:"},
    {"#pos:3:a", "expected column number after #pos:<line>:"},
    {"#default:pos:1:1", "unsupported directive"},
    {"#Strict", "unsupported directive"},
    {"#strict-bool2", "unsupported directive"},
    {"#default:", "unsupported directive"},
    {"#default", "unsupported directive"},
    {"# strict", "unsupported directive"},
    {"#", "error parsing directive"},
    {"x #", "error parsing directive"},
  };
  for (auto [src, message] : cases)
  {
    LexResult r = lex_text(src, LexMode::Advanced);
    ASSERT_TRUE(r.error) << src;
    EXPECT_EQ(*r.error, message) << src;
  }
}
} // namespace
