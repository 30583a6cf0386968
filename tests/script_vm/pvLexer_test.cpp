/*
 * Checks the PV lexer by running text through it and comparing token codes, decoded values, line
 * and column counters and error messages with fixed tables. Most cases go through lex_text and
 * codes_of from the shared helper header; some drive a PVLexer directly with Init followed by
 * repeated Lex calls over a TextSource read callback. lex_values feeds the lexer raw integers in
 * place of bytes, to reach values that text cannot hold. lex_in_vm binds the lexer to a VM's
 * shared state, so the allocation context's live-block count shows whether every lexer buffer is
 * returned, on success and after a compile error.
 */
#include "support/commaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lexTestUtil.h"
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvVM.h"

namespace
{
// One case: source text and the expected token codes in order, each code being either a TK_
// constant or the character's own value.
struct CodesCase
{
  const char *src;
  std::vector<int64_t> codes;
};


TEST(PVLexerTokens, OperatorsAndPunctuation)
{
  // Raw mode is used so that '$' comes back as TK_READER_MACRO instead of starting an interpolated
  // string. ".5" shows that a number never starts with a point: the point is its own token and 5
  // an integer.
  const CodesCase cases[] = {
    {"== != <= >= && || <- << >> >>> <=>", {TK_EQ, TK_NE, TK_LE, TK_GE, TK_AND, TK_OR, TK_NEWSLOT, TK_SHIFTL, TK_SHIFTR, TK_USHIFTR, TK_3WAYSCMP}},
    {"+= -= *= /= %= ++ -- :: ...", {TK_PLUSEQ, TK_MINUSEQ, TK_MULEQ, TK_DIVEQ, TK_MODEQ, TK_PLUSPLUS, TK_MINUSMINUS, TK_DOUBLE_COLON, TK_VARPARAMS}},
    {"?. ?[ ?? ?( ?", {TK_NULLGETSTR, TK_NULLGETOBJ, TK_NULLCOALESCE, TK_NULLCALL, '?'}},
    {"( ) , ; [ ] ^ { } ~", {'(', ')', ',', ';', '[', ']', '^', '{', '}', '~'}},
    {"! % & * + - . : < = > | / @", {'!', '%', '&', '*', '+', '-', '.', ':', '<', '=', '>', '|', '/', '@'}},
    // Longest match, without blanks between the operators.
    {"a<=>b>>>=c", {TK_IDENTIFIER, TK_3WAYSCMP, TK_IDENTIFIER, TK_USHIFTR, '=', TK_IDENTIFIER}},
    {"x<-y<<=1", {TK_IDENTIFIER, TK_NEWSLOT, TK_IDENTIFIER, TK_SHIFTL, '=', TK_INTEGER}},
    {"+++---", {TK_PLUSPLUS, '+', TK_MINUSMINUS, '-'}},
    {"a?.b?[c]", {TK_IDENTIFIER, TK_NULLGETSTR, TK_IDENTIFIER, TK_NULLGETOBJ, TK_IDENTIFIER, ']'}},
    // A character with no token of its own comes back as itself for the compiler to reject,
    // bytes above 127 included.
    {"` \x80 \xC3\xA9", {'`', 0x80, 0xC3, 0xA9}},
    {".5", {'.', TK_INTEGER}},
    {"$", {TK_READER_MACRO}},
  };
  // A failing case names its source text, so one table covers many inputs without hiding which one
  // broke.
  for (const CodesCase &c : cases)
  {
    LexResult r = lex_text(c.src, LexMode::Raw);
    ASSERT_FALSE(r.error) << c.src << ": " << *r.error;
    EXPECT_EQ(codes_of(r), c.codes) << c.src;
  }
}

TEST(PVLexerTokens, EveryKeywordHasItsCodeAndText)
{
  const std::pair<const char *, int64_t> words[] = {
    {"while", TK_WHILE}, {"do", TK_DO}, {"if", TK_IF}, {"else", TK_ELSE}, {"break", TK_BREAK},
    {"continue", TK_CONTINUE}, {"return", TK_RETURN}, {"null", TK_NULL}, {"function", TK_FUNCTION},
    {"local", TK_LOCAL}, {"for", TK_FOR}, {"foreach", TK_FOREACH}, {"in", TK_IN},
    {"typeof", TK_TYPEOF}, {"base", TK_BASE}, {"delete", TK_DELETE}, {"try", TK_TRY},
    {"catch", TK_CATCH}, {"throw", TK_THROW}, {"clone", TK_CLONE}, {"yield", TK_YIELD},
    {"resume", TK_RESUME}, {"switch", TK_SWITCH}, {"case", TK_CASE}, {"default", TK_DEFAULT},
    {"this", TK_THIS}, {"class", TK_CLASS}, {"extends", TK_EXTENDS}, {"constructor", TK_CONSTRUCTOR},
    {"instanceof", TK_INSTANCEOF}, {"true", TK_TRUE}, {"false", TK_FALSE}, {"static", TK_STATIC},
    {"enum", TK_ENUM}, {"const", TK_CONST}, {"__LINE__", TK___LINE__}, {"__FILE__", TK___FILE__},
    {"rawcall", TK_RAWCALL}, {"global", TK_GLOBAL}, {"not", TK_NOT},
  };
  // Pins the table at 40 entries, so an entry dropped while editing the list fails here instead of
  // going untested.
  ASSERT_EQ(std::size(words), 40u);
  for (auto [word, code] : words)
  {
    LexResult r = lex_text(word);
    ASSERT_EQ(r.tokens.size(), 1u) << word;
    EXPECT_EQ(r.tokens[0].code, code) << word;
    // Checks both directions: the word lexes to its code, and KeywordText maps the code back to
    // the same word, which render in the interpolation test relies on.
    ASSERT_NE(PVLexer::KeywordText(code), nullptr) << word;
    EXPECT_STREQ(PVLexer::KeywordText(code), word);
  }
  // Codes that are not keywords (identifiers, operators, single characters) have no keyword text;
  // render then falls back to the character or the numeric code.
  EXPECT_EQ(PVLexer::KeywordText(TK_IDENTIFIER), nullptr);
  EXPECT_EQ(PVLexer::KeywordText(TK_EQ), nullptr);
  EXPECT_EQ(PVLexer::KeywordText('('), nullptr);
}

TEST(PVLexerTokens, IdentifiersAreExactAndCaseSensitive)
{
  // Each name differs from a keyword only by case, a prefix, a suffix or length, so keywords must
  // match the whole word exactly.
  const char *names[] = {"While", "iff", "i", "_", "_x1", "nullx", "constructors", "__LINE", "a_very_long_identifier_beyond_keywords"};
  for (const char *n : names)
  {
    LexResult r = lex_text(n);
    ASSERT_EQ(r.tokens.size(), 1u) << n;
    EXPECT_EQ(r.tokens[0].code, TK_IDENTIFIER) << n;
    EXPECT_EQ(r.tokens[0].text, n);
  }
  // `constructor` keeps its text for the compiler.
  EXPECT_EQ(lex_text("constructor").tokens[0].text, "constructor");
  // A literal ends at the first character that cannot continue it.
  LexResult r = lex_text("123abc");
  // No error is raised: "123" ends at 'a', and "abc" starts a new identifier token.
  ASSERT_EQ(codes_of(r), (std::vector<int64_t>{TK_INTEGER, TK_IDENTIFIER}));
  EXPECT_EQ(r.tokens[0].integer, 123);
  EXPECT_EQ(r.tokens[1].text, "abc");
}

// Only the field matching code is compared: integer for TK_INTEGER, real otherwise; the other is
// left at 0.
struct NumberCase
{
  const char *src;
  int64_t code;
  int64_t integer;
  double real;
};

TEST(PVLexerNumbers, EveryBaseAndWrapAround)
{
  // Worked wraps: "18446744073709551616" is 2^64 and becomes 0; "9223372036854775808" is 2^63 and
  // reads as INT64_MIN; octal "02000000000000000000000" is 2 * 8^21 = 2^64, so it also becomes 0.
  // "0x" with no digits is 0; a hex literal takes up to 16 digits.
  const NumberCase cases[] = {
    {"0", TK_INTEGER, 0, 0},
    {"42", TK_INTEGER, 42, 0},
    {"08", TK_INTEGER, 8, 0}, // a leading zero before 8 or 9 is decimal
    {"09", TK_INTEGER, 9, 0},
    {"017", TK_INTEGER, 15, 0},
    {"0777", TK_INTEGER, 511, 0},
    {"0x1F", TK_INTEGER, 31, 0},
    {"0XaBc", TK_INTEGER, 0xabc, 0},
    {"0x", TK_INTEGER, 0, 0},
    {"0x7FFFFFFFFFFFFFFF", TK_INTEGER, INT64_MAX, 0},
    {"0xFFFFFFFFFFFFFFFF", TK_INTEGER, -1, 0},
    {"0x8000000000000000", TK_INTEGER, INT64_MIN, 0},
    {"0x0000000000000001", TK_INTEGER, 1, 0},
    // Decimal and octal literals wrap through 64-bit unsigned arithmetic.
    {"9223372036854775807", TK_INTEGER, INT64_MAX, 0},
    {"9223372036854775808", TK_INTEGER, INT64_MIN, 0},
    {"18446744073709551615", TK_INTEGER, -1, 0},
    {"18446744073709551616", TK_INTEGER, 0, 0},
    {"99999999999999999999999", TK_INTEGER, 200376420520689663, 0},
    {"01777777777777777777777", TK_INTEGER, -1, 0},
    {"02000000000000000000000", TK_INTEGER, 0, 0},
    {"1.5", TK_FLOAT, 0, 1.5},
    {"1.5e+3", TK_FLOAT, 0, 1500},
    {"2E-2", TK_FLOAT, 0, 0.02f},
    {"3e2", TK_FLOAT, 0, 300},
    {"7.", TK_FLOAT, 0, 7},
    {"1.2.3", TK_FLOAT, 0, 1.2f}, // one literal; the conversion stops at the second point
    {"0.25", TK_FLOAT, 0, 0.25},
    {"1e-50", TK_FLOAT, 0, 0},
  };
  for (const NumberCase &c : cases)
  {
    LexResult r = lex_text(c.src);
    ASSERT_FALSE(r.error) << c.src << ": " << *r.error;
    ASSERT_EQ(r.tokens.size(), 1u) << c.src;
    EXPECT_EQ(r.tokens[0].code, c.code) << c.src;
    // The expected real is cast to float and compared with EXPECT_FLOAT_EQ, so reals are checked
    // at single precision; this is why some cases write 0.02f, and why "1e-50" is expected to be
    // 0.
    if (c.code == TK_INTEGER)
      EXPECT_EQ(r.tokens[0].integer, c.integer) << c.src;
    else
      EXPECT_FLOAT_EQ(r.tokens[0].real, static_cast<float>(c.real)) << c.src;
  }
}

TEST(PVLexerNumbers, FloatsBeyondSinglePrecisionBecomeInfinite)
{
  // 3.4028235e38 is the largest float as printed: it lies just above it and rounds to it;
  // 3.40282357e38 lies past half a unit above it and rounds to infinity.
  LexResult r = lex_text("3.4e38 1e39 1e400 3.4028235e38 3.40282357e38");
  ASSERT_EQ(r.tokens.size(), 5u);
  EXPECT_TRUE(std::isfinite(r.tokens[0].real));
  EXPECT_TRUE(std::isinf(r.tokens[1].real));
  EXPECT_TRUE(std::isinf(r.tokens[2].real));
  EXPECT_GT(r.tokens[2].real, 0);
  // An exact comparison: 3.4028235e38 must round to FLT_MAX itself, while the next token must go
  // to infinity, so the conversion rounds instead of clamping.
  EXPECT_EQ(r.tokens[3].real, FLT_MAX);
  EXPECT_TRUE(std::isinf(r.tokens[4].real));
}

TEST(PVLexerNumbers, FloatsIgnoreTheProcessLocale)
{
  // CommaLocale switches the process to a locale with a decimal comma; the test is skipped where
  // no such locale exists.
  CommaLocale loc;
  if (!loc.ok)
    GTEST_SKIP() << "no locale with a decimal comma";
  // Under that locale strtod stops at the '.' and gives 2.0, proving the locale is active before
  // the lexer is shown to read 2.75 anyway.
  ASSERT_EQ(strtod("2.75", nullptr), 2.0); // the process locale really reads a comma
  LexResult r = lex_text("2.75");
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_FLOAT_EQ(r.tokens[0].real, 2.75f);
}

TEST(PVLexerNumbers, HexLiteralFollowedByOtherText)
{
  // "0x" followed by 'g' is integer 0 then identifier "g"; a hex literal has no fraction, so
  // "0x1.5" splits into 1, '.', 5.
  LexResult r = lex_text("0xg 0x1.5");
  EXPECT_EQ(codes_of(r), (std::vector<int64_t>{TK_INTEGER, TK_IDENTIFIER, TK_INTEGER, '.', TK_INTEGER}));
  EXPECT_EQ(r.tokens[0].integer, 0);
  EXPECT_EQ(r.tokens[2].integer, 1);
}

// bytes is a std::string so expected texts can hold a 0 byte (built with the "s" literal).
struct StringCase
{
  const char *src;
  std::string bytes;
};

TEST(PVLexerStrings, EscapesVerbatimAndDocstrings)
{
  using namespace std::string_literals;
  const StringCase cases[] = {
    {R"("")", ""},
    {R"("abc")", "abc"},
    {R"("'")", "'"},
    {R"("\"\'\\")", "\"'\\"},
    {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
    {R"("a\0b")", "a\0b"s},
    {R"("\x41\x4a5")", "AJ5"},
    {R"("\x9z")", "\x09z"},
    {R"("\xFF")", "\xFF"},
    {R"("\u41")", "A"},
    {R"("\u00e9")", "\xC3\xA9"},
    {R"("\u20AC!")", "\xE2\x82\xAC!"},
    {R"("\u12345")", "\xE1\x88\xB4" "5"}, // four digits at most
    {R"("\uD800")", "\xED\xA0\x80"},     // surrogates are encoded like any code point
    {R"("\U0001F600")", "\xF0\x9F\x98\x80"},
    {R"("\U0010FFFF")", "\xF4\x8F\xBF\xBF"},
    {R"("\U00110000x")", "x"}, // beyond Unicode: nothing appended
    {R"("\UFFFFFFFF")", ""},
    {"\"\xC3\xA9\"", "\xC3\xA9"},
    // Verbatim: backslashes stay, "" is one quote, newlines are kept.
    {R"(@"a""b")", "a\"b"},
    {R"(@"a\nb")", "a\\nb"},
    {"@\"x\ny\"", "x\ny"},
    {R"(@"")", ""},
  };
  for (const StringCase &c : cases)
  {
    LexResult r = lex_text(c.src);
    ASSERT_FALSE(r.error) << c.src << ": " << *r.error;
    ASSERT_EQ(r.tokens.size(), 1u) << c.src;
    EXPECT_EQ(r.tokens[0].code, TK_STRING_LITERAL) << c.src;
    EXPECT_EQ(r.tokens[0].text, c.bytes) << c.src;
  }

  // After @@ the docstring reads like a verbatim string, so a doubled quote inside is one quote,
  // and the identifier after it lexes normally.
  LexResult doc = lex_text("@@\"doc \"\"text\"\"\" x");
  ASSERT_EQ(codes_of(doc), (std::vector<int64_t>{TK_DOCSTRING, TK_IDENTIFIER}));
  EXPECT_EQ(doc.tokens[0].text, "doc \"text\"");
  // The docstring reader starts after the character that follows @@, whatever it is.
  LexResult odd = lex_text("@@xab\"");
  ASSERT_EQ(codes_of(odd), (std::vector<int64_t>{TK_DOCSTRING}));
  EXPECT_EQ(odd.tokens[0].text, "ab");
}

TEST(PVLexerStrings, CharacterLiteralsAreSignedBytes)
{
  // The character's byte is read as a signed char: '\x80' is -128, '\xFF' is -1, and the raw byte
  // 0xE9 is 233 - 256 = -23.
  const std::pair<const char *, int64_t> cases[] = {
    {"'a'", 'a'}, {"'\\n'", 10}, {"'\"'", '"'}, {"'\\''", '\''}, {"'\\0'", 0},
    {"'\\x7f'", 127}, {"'\\x80'", -128}, {"'\\xFF'", -1}, {"'\xE9'", -23},
  };
  for (auto [src, value] : cases)
  {
    LexResult r = lex_text(src);
    ASSERT_FALSE(r.error) << src << ": " << *r.error;
    ASSERT_EQ(r.tokens.size(), 1u) << src;
    EXPECT_EQ(r.tokens[0].code, TK_INTEGER) << src;
    EXPECT_EQ(r.tokens[0].integer, value) << src;
  }
}

TEST(PVLexerStrings, LongTextsGrowTheTokenBuffer)
{
  // The one different byte deep inside the text makes a misplaced or repeated chunk after a buffer
  // regrowth show up in the comparison.
  std::string body(100000, 'q');
  body[5000] = 'Z';
  // The same text as a string literal and then as an identifier, so both readers must grow the
  // token buffer.
  LexResult r = lex_text("\"" + body + "\" " + body);
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[0].text, body);
  EXPECT_EQ(r.tokens[1].code, TK_IDENTIFIER);
  EXPECT_EQ(r.tokens[1].text, body);
}

TEST(PVLexerDirectives, DirectiveTokenText)
{
  // The first character after '#' is always taken, even a blank or '!'. The text then runs through
  // letters, digits, ':' and '-' and stops at the blank before the next token.
  const std::pair<const char *, const char *> cases[] = {
    {"#strict", "strict"},
    {"#default:no-plus-concat x", "default:no-plus-concat"},
    {"#pos:10:4 y", "pos:10:4"},
    {"#Strict_1", "Strict_1"},
    {"# x", " x"}, // the character after '#' is taken whatever it is
    {"#!", "!"},
  };
  for (auto [src, text] : cases)
  {
    LexResult r = lex_text(src, LexMode::Raw);
    ASSERT_FALSE(r.error) << src << ": " << *r.error;
    ASSERT_GE(r.tokens.size(), 1u) << src;
    EXPECT_EQ(r.tokens[0].code, TK_DIRECTIVE) << src;
    EXPECT_EQ(r.tokens[0].text, text) << src;
  }
}

TEST(PVLexerPositions, CommentsNewlinesAndCounters)
{
  // previous token, line and column as they stand after each token.
  struct Row
  {
    // The counters read straight after the token is returned.
    int64_t code, previous, line, column;
  };
  struct Case
  {
    const char *src;
    std::vector<Row> rows;
  };
  const Case cases[] = {
    // The first character has column 0, the first after a newline column 1; a crossed newline
    // shows as the previous token.
    {"a\nb", {{TK_IDENTIFIER, 0, 1, 1}, {TK_IDENTIFIER, TK_NEWLINE, 2, 2}}},
    {"a b", {{TK_IDENTIFIER, 0, 1, 1}, {TK_IDENTIFIER, TK_IDENTIFIER, 1, 3}}},
    {"x // note\ny", {{TK_IDENTIFIER, 0, 1, 1}, {TK_IDENTIFIER, TK_NEWLINE, 2, 2}}},
    {"x // note at the end", {{TK_IDENTIFIER, 0, 1, 1}}},
    // A newline inside a block comment or verbatim string adds a line; the column goes on.
    {"/*\n*/x", {{TK_IDENTIFIER, 0, 2, 6}}},
    {"/* a ** b */ ;", {{';', 0, 1, 14}}},
    {"@\"1\n2\"z", {{TK_STRING_LITERAL, 0, 2, 6}, {TK_IDENTIFIER, TK_STRING_LITERAL, 2, 7}}},
    {"\r\n\t\n  q", {{TK_IDENTIFIER, TK_NEWLINE, 3, 4}}},
    {"/* /* */ w */", {{TK_IDENTIFIER, 0, 1, 10}, {'*', TK_IDENTIFIER, 1, 12}, {'/', '*', 1, 13}}},
  };
  for (const Case &c : cases)
  {
    LexResult r = lex_text(c.src);
    ASSERT_FALSE(r.error) << c.src << ": " << *r.error;
    ASSERT_EQ(r.tokens.size(), c.rows.size()) << c.src;
    for (size_t i = 0; i < c.rows.size(); ++i)
    {
      SCOPED_TRACE(testing::Message() << c.src << " token " << i);
      EXPECT_EQ(r.tokens[i].code, c.rows[i].code);
      EXPECT_EQ(r.tokens[i].previous, c.rows[i].previous);
      EXPECT_EQ(r.tokens[i].line, c.rows[i].line);
      EXPECT_EQ(r.tokens[i].column, c.rows[i].column);
    }
  }
}

TEST(PVLexerPositions, TokenLineIsWhereThePreviousTokenEnded)
{
  TextSource src{"a\n\n  b c"};
  // No shared state and no error function: the lexer runs standalone, and errors surface only as
  // PVCompileError.
  PVLexer lex(nullptr);
  lex.Init(nullptr, &TextSource::read, &src, nullptr, nullptr);
  EXPECT_EQ(lex.Lex(), TK_IDENTIFIER);
  EXPECT_EQ(lex.tokenLine, 1);
  EXPECT_EQ(lex.Lex(), TK_IDENTIFIER);
  EXPECT_EQ(lex.tokenLine, 1);
  EXPECT_EQ(lex.currentLine, 3);
  EXPECT_EQ(lex.Lex(), TK_IDENTIFIER);
  EXPECT_EQ(lex.tokenLine, 3);
  EXPECT_EQ(lex.Lex(), TK_EOF);
}

struct ErrorCase
{
  const char *src;
  const char *message;
  int64_t line, column;
};

TEST(PVLexerErrors, MessagesAndPositions)
{
  // Positions are the counters at the moment of failure. For example, "018" is octal because of
  // the leading 0, and fails at column 2 on the 8 (a lone "08" is decimal). In "a..b" the column
  // is 3, after the second point has been read.
  const ErrorCase cases[] = {
    {"a /* open", "missing \"*/\" in comment", 1, 9},
    {"\n#", "error parsing directive", 2, 2},
    {"\"", "error parsing the string", 1, 1},
    {"@\"", "error parsing the string", 1, 2},
    {"@@\"", "error parsing docstring", 1, 3},
    {"@@", "error parsing docstring", 1, 3},
    {"a..b", "invalid token '..'", 1, 3},
    {"..", "invalid token '..'", 1, 2},
    {"x \x01", "unexpected character(control)", 1, 2},
    {"\x7f", "unexpected character(control)", 1, 0},
    {"\f", "unexpected character(control)", 1, 0},
    {"\"ab\ncd\"", "newline in a constant", 1, 3},
    {"'\n'", "newline in a constant", 1, 1},
    {"\"\\q\"", "unrecognised escaper char", 1, 2},
    {"\"\\", "unrecognised escaper char", 1, 2},
    {"\"abc", "unfinished string", 1, 4},
    {"@\"abc", "unfinished string", 1, 5},
    {"''", "empty constant", 1, 2},
    {"'ab'", "constant too long", 1, 4},
    {"'\\u00e9'", "constant too long", 1, 8},
    {"\"\\x\"", "hexadecimal number expected", 1, 3},
    {"\"\\u\"", "hexadecimal number expected", 1, 3},
    {"\"\\U", "hexadecimal number expected", 1, 3},
    {"0x12345678901234567", "too many digits for an Hex number", 1, 19},
    {"018", "invalid octal number", 1, 2},
    {"0779", "invalid octal number", 1, 3},
    {"1e", "exponent expected", 1, 2},
    {"1.5e+x", "exponent expected", 1, 5},
    {"2E-", "exponent expected", 1, 3},
  };
  for (const ErrorCase &c : cases)
  {
    LexResult r = lex_text(c.src);
    ASSERT_TRUE(r.error) << c.src;
    EXPECT_EQ(*r.error, c.message) << c.src;
    EXPECT_EQ(r.errorLine, c.line) << c.src;
    EXPECT_EQ(r.errorColumn, c.column) << c.src;
  }
}

// Read functions that hand out values outside 1..255.
struct ValueSource
{
  // Handed out one per read, in order.
  std::vector<int64_t> values;
  size_t pos = 0;
  static int64_t read(void *p)
  {
    ValueSource *s = static_cast<ValueSource *>(p);
    // Once the values run out it returns 0, which the lexer treats as end of input, as the TK_EOF
    // loop in lex_values shows.
    return s->pos < s->values.size() ? s->values[s->pos++] : 0;
  }
};

// Like lex_text but fed raw values. Only each token's code and integer value are kept, and a
// PVCompileError is turned into the error message.
LexResult lex_values(std::vector<int64_t> values)
{
  LexResult r;
  ValueSource src{std::move(values)};
  PVLexer lex(nullptr);
  try
  {
    lex.Init(nullptr, &ValueSource::read, &src, nullptr, nullptr);
    for (int64_t t; (t = lex.Lex()) != TK_EOF;)
      r.tokens.push_back(Tok{t, "", lex.integerValue});
  }
  catch (const PVCompileError &e)
  {
    r.error = e.what();
  }
  return r;
}

TEST(PVLexerErrors, ReadValuesAboveAByteAreInvalidCharacters)
{
  // Both the first read and a later read are checked for a value past 255.
  EXPECT_EQ(lex_values({256}).error, "Invalid character");         // the first read
  EXPECT_EQ(lex_values({'a', ' ', 0x1000}).error, "Invalid character"); // a later read
  // Negative values are taken as their low byte; classification never sees a negative value.
  LexResult r = lex_values({-23, ' ', -96, ' ', '7'});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(codes_of(r), (std::vector<int64_t>{0xE9, 0xA0, TK_INTEGER}));
  EXPECT_EQ(r.tokens[2].integer, 7);
}

TEST(PVLexerErrors, TheErrorFunctionGetsTheMessageAndLexingStopsEvenIfItReturns)
{
  struct Seen
  {
    std::string message;
    // Stores the message and returns normally; the test shows that Lex still throws afterwards.
    static void record(void *p, const char *m) { static_cast<Seen *>(p)->message = m; }
  } seen;
  TextSource src{"x 'ab'"};
  PVLexer lex(nullptr);
  lex.Init(nullptr, &TextSource::read, &src, &Seen::record, &seen);
  EXPECT_EQ(lex.Lex(), TK_IDENTIFIER);
  EXPECT_THROW(lex.Lex(), PVCompileError);
  EXPECT_EQ(seen.message, "constant too long");
}

TEST(PVLexerLifecycle, ALexerCanBeInitialisedAgain)
{
  PVLexer lex(nullptr);
  TextSource a{"first \"text\"\n"};
  lex.Init(nullptr, &TextSource::read, &a, nullptr, nullptr);
  // Drains the first text to TK_EOF, so the second Init starts from a lexer that has reached the
  // end.
  while (lex.Lex() != TK_EOF)
  {
  }
  // The trailing newline has moved the line counter to 2.
  EXPECT_EQ(lex.currentLine, 2);
  TextSource b{"second"};
  lex.Init(nullptr, &TextSource::read, &b, nullptr, nullptr);
  EXPECT_EQ(lex.previousToken, -1);
  EXPECT_EQ(lex.currentLine, 1);
  EXPECT_EQ(lex.currentColumn, 0);
  ASSERT_EQ(lex.Lex(), TK_IDENTIFIER);
  EXPECT_STREQ(lex.StringValue(), "second");
  EXPECT_EQ(lex.Lex(), TK_EOF);
  EXPECT_TRUE(lex.reachedEnd);
}
} // namespace

namespace
{
// Lexes the whole text with a lexer bound to the VM; answers the live blocks of the VM's
// allocation context seen while the lexer existed.
int64_t lex_in_vm(PVSharedState *ss, const std::string &text, bool *failed)
{
  TextSource src{text};
  PVLexer lex(ss);
  // The current features start empty; a #default directive writes into ss->_defaultLangFeatures
  // through the pointer passed next to them.
  uint64_t features = 0;
  *failed = false;
  try
  {
    lex.Init(ss, &TextSource::read, &src, nullptr, nullptr);
    while (pv_lex_advance(lex, features, &ss->_defaultLangFeatures) != TK_EOF)
    {
    }
  }
  catch (const PVCompileError &)
  {
    *failed = true;
  }
  // The count is taken in the return expression, before lex goes out of scope, so it includes the
  // lexer's buffers; the caller's next count sees them released.
  return pv_vm_allocctx_live_blocks(ss->_alloc_ctx);
}

TEST(PVLexerLifecycle, BuffersUseTheVMsAllocationContextAndAreAllReturned)
{
  // The shared state comes from a real VM, so its allocation context also holds the VM's own
  // blocks; before is the baseline.
  PVVM *v = pv_open(1024);
  PVSharedState *ss = v->_ss;
  const int64_t before = pv_vm_allocctx_live_blocks(ss->_alloc_ctx);
  const std::string long_text(5000, 'w');
  bool failed = false;
  // The text holds a long string that grows the token buffer, an interpolated string with an
  // escaped brace, and a #default directive.
  int64_t during = lex_in_vm(ss, "x = \"" + long_text + "\" + $\"{a}\\{\" #default:strict-bool", &failed);
  EXPECT_FALSE(failed);
  EXPECT_GT(during, before); // token, interpolation and brace buffers
  EXPECT_EQ(pv_vm_allocctx_live_blocks(ss->_alloc_ctx), before);
  // The directive's effect outlives the lexer: it lands in the shared state's default features.
  EXPECT_EQ(ss->_defaultLangFeatures, LF_STRICT_BOOL);
  // An error unwinds through the lexer's destructor: nothing is left behind either.
  lex_in_vm(ss, "y = $\"{" + long_text + " 'ab' }\"", &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(pv_vm_allocctx_live_blocks(ss->_alloc_ctx), before);
  int64_t live = -1;
  // pv_close reports through live how many blocks were still allocated; 0 means the lexer runs
  // left nothing behind.
  pv_close(v, &live);
  EXPECT_EQ(live, 0);
}
} // namespace
