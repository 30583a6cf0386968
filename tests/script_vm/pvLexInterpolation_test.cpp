#include <gtest/gtest.h>

#include <sstream>

#include "lexTestUtil.h"

namespace
{
// The token stream as one readable line: strings quoted, directives with their '#', other
// tokens by their text.
std::string render(const LexResult &r)
{
  std::ostringstream o;
  for (const Tok &t : r.tokens)
  {
    if (o.tellp() > 0)
      o << ' ';
    switch (t.code)
    {
      case TK_STRING_LITERAL: o << '"' << t.text << '"'; break;
      case TK_IDENTIFIER: o << t.text; break;
      case TK_DIRECTIVE: o << '#' << t.text; break;
      case TK_INTEGER: o << t.integer; break;
      default:
        if (const char *k = PVLexer::KeywordText(t.code))
          o << k;
        else if (t.code < 256)
          o << static_cast<char>(t.code);
        else
          o << '<' << t.code << '>';
    }
  }
  return o.str();
}

struct ExpansionCase
{
  const char *src;
  const char *tokens;
};

// A position directive holds the line and the column of the character before the opening
// brace or after the closing quote (on the first line, the column of a character is its index).
TEST(PVLexInterpolation, ExpandsIntoAFormatStringAndASubstCall)
{
  const ExpansionCase cases[] = {
    {R"($"abc")", R"("abc" #pos:1:4)"},
    {R"($"")", R"("" #pos:1:1)"},
    {R"($"a{x}b{y+1}")", R"("a{0}b{1}" . subst ( ( #pos:1:2 x ) , ( #pos:1:6 y + 1 ) ) #pos:1:11)"},
    {R"($"{a}{b}")", R"("{0}{1}" . subst ( ( #pos:1:1 a ) , ( #pos:1:4 b ) ) #pos:1:7)"},
    // Escaped quotes and other escapes stay for the string reader.
    {R"($"\"{x}\"\t")", "\"\"{0}\"\t\" . subst ( ( #pos:1:3 x ) ) #pos:1:10"},
    // A quoted brace inside an expression does not close it; brackets and braces nest.
    {R"($"{t["}"]}")", R"("{0}" . subst ( ( #pos:1:1 t [ "}" ] ) ) #pos:1:9)"},
    {R"($"{'}'}")", R"("{0}" . subst ( ( #pos:1:1 125 ) ) #pos:1:6)"},
    {R"($"{ {v=2}.v }")", R"("{0}" . subst ( ( #pos:1:1 { v = 2 } . v ) ) #pos:1:12)"},
    {R"($"{a/b}")", R"("{0}" . subst ( ( #pos:1:1 a / b ) ) #pos:1:6)"},
    // An escaped backslash escapes nothing: the brace after it opens an expression.
    {R"($"a\\{b}")", R"("a\{0}" . subst ( ( #pos:1:4 b ) ) #pos:1:7)"},
    // Bytes above 127 pass through the replacement text unchanged, in literal and expression.
    {"$\"\xC3\xA9{\"\xE2\x82\xAC\"}\"", "\"\xC3\xA9{0}\" . subst ( ( #pos:1:3 \"\xE2\x82\xAC\" ) ) #pos:1:10"},
    // The source goes on after the replacement text.
    {R"(f($"{x}", 2))", R"(f ( "{0}" . subst ( ( #pos:1:3 x ) ) #pos:1:6 , 2 ))"},
  };
  for (const ExpansionCase &c : cases)
  {
    LexResult r = lex_text(c.src);
    ASSERT_FALSE(r.error) << c.src << ": " << *r.error;
    EXPECT_EQ(render(r), c.tokens) << c.src;
  }
}

TEST(PVLexInterpolation, EscapedBracesAreLiteralAndNeverPlaceholders)
{
  const ExpansionCase cases[] = {
    // Without expressions the braces stay in the plain string.
    {R"($"\{x\}")", R"("{x}" #pos:1:6)"},
    {R"($"\{0\}")", R"("{0}" #pos:1:6)"},
    // With expressions every literal brace becomes a placeholder whose argument is the brace
    // itself, so subst cannot take "{0}" written as \{0\} for the first expression.
    {R"($"\{0\}={v}")", R"("{1}0{2}={0}" . subst ( ( #pos:1:7 v ) , "{" , "}" ) #pos:1:10)"},
    {R"($"\{{a}")", R"("{1}{0}" . subst ( ( #pos:1:3 a ) , "{" ) #pos:1:6)"},
    {R"($"{a}\}")", R"("{0}{1}" . subst ( ( #pos:1:1 a ) , "}" ) #pos:1:6)"},
    // Inside an expression an escaped brace is the plain character, e.g. in a string.
    {R"($"{"\{"}")", R"("{0}" . subst ( ( #pos:1:1 "{" ) ) #pos:1:7)"},
  };
  for (const ExpansionCase &c : cases)
  {
    LexResult r = lex_text(c.src);
    ASSERT_FALSE(r.error) << c.src << ": " << *r.error;
    EXPECT_EQ(render(r), c.tokens) << c.src;
  }
}

TEST(PVLexInterpolation, LinesAfterAMultiLineExpressionStayRight)
{
  // Directives applied as the compiler applies them: the expression's lines and every line
  // after the interpolated string are those of the source text.
  LexResult r = lex_text("s = $\"{a +\n   b}, {c\n}\"\nafter\nlast", LexMode::Advanced);
  ASSERT_FALSE(r.error) << *r.error;
  auto line_of = [&](const char *name) {
    for (const Tok &t : r.tokens)
      if (t.code == TK_IDENTIFIER && t.text == name)
        return t.line;
    return int64_t(-1);
  };
  EXPECT_EQ(line_of("s"), 1);
  EXPECT_EQ(line_of("a"), 1);
  EXPECT_EQ(line_of("b"), 2);
  EXPECT_EQ(line_of("c"), 2);
  EXPECT_EQ(line_of("after"), 4);
  EXPECT_EQ(line_of("last"), 5);
  // The format string is reported where the interpolated string starts.
  for (const Tok &t : r.tokens)
  {
    if (t.code == TK_STRING_LITERAL)
    {
      EXPECT_EQ(t.line, 1) << t.text;
    }
  }

  // An error inside an embedded expression is reported on its own line.
  LexResult inner = lex_text("x = 1\ns = $\"{a +\n  'ab'}\"", LexMode::Advanced);
  ASSERT_TRUE(inner.error);
  EXPECT_EQ(*inner.error, "constant too long");
  EXPECT_EQ(inner.errorLine, 3);

  // An error in the scan is reported on the line where it is found.
  LexResult e = lex_text("$\"{a +\n b)}\"");
  ASSERT_TRUE(e.error);
  EXPECT_EQ(*e.error, "in brace order");
  EXPECT_EQ(e.errorLine, 2);
}

TEST(PVLexInterpolation, TheRewriteHidesItsOwnMarkers)
{
  // A newline before an interpolated string is still the previous token of its string, so
  // the statement before it ends there.
  LexResult r = lex_text("a\n$\"x\"");
  ASSERT_EQ(r.tokens.size(), 3u);
  EXPECT_EQ(r.tokens[1].code, TK_STRING_LITERAL);
  EXPECT_EQ(r.tokens[1].previous, TK_NEWLINE);
  // After the replacement text, the next source token follows its last token (a newline in
  // between still shows).
  LexResult n = lex_text("$\"{x}\"\ny", LexMode::Advanced);
  ASSERT_FALSE(n.error) << *n.error;
  EXPECT_EQ(n.tokens.back().text, "y");
  EXPECT_EQ(n.tokens.back().previous, TK_NEWLINE);
  EXPECT_EQ(n.tokens.back().line, 2);
  // One expansion after another.
  LexResult two = lex_text(R"($"{a}" + $"{b}")", LexMode::Advanced);
  ASSERT_FALSE(two.error) << *two.error;
  EXPECT_EQ(render(two), R"("{0}" . subst ( ( a ) ) + "{0}" . subst ( ( b ) ))");
}

struct InterpolationError
{
  const char *src;
  const char *message;
};

TEST(PVLexInterpolation, CompileErrors)
{
  const InterpolationError cases[] = {
    {R"($"{f(}")", "in brace order"},
    {R"($"a}b")", "in brace order"},
    {R"($"{a]}")", "in brace order"},
    {R"($"{x /* c */}")", "comments inside interpolated string are not supported"},
    {R"($"{x // c}")", "comments inside interpolated string are not supported"},
    {R"($"{ $"x" }")", "recursion in reader macro"},
    {R"($ "x")", "expected string"},
    {R"($@"x")", "expected string"},
    {R"($x)", "expected string"},
    {"$", "expected string"},
    // End of input inside the string is the string reader's error.
    {R"($"abc)", "unfinished string"},
    {R"($"{x)", "unfinished string"},
    {R"($"a\)", "unrecognised escaper char"},
    {"$\"", "unfinished string"},
    {"$\"a\nb\"", "newline in a constant"},
    {R"($"\q{x}")", "unrecognised escaper char"},
  };
  for (const InterpolationError &c : cases)
  {
    LexResult r = lex_text(c.src);
    ASSERT_TRUE(r.error) << c.src << " gave " << render(r);
    EXPECT_EQ(*r.error, c.message) << c.src;
  }
}
} // namespace
