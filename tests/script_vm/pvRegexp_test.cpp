// The regular-expression engine and the logic of the `regexp` class's methods.
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvRegexp.h"
#include "script_vm/pvRegexpClass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The allocation context of the running test; every test ends with all its blocks freed.
PVAllocContext *ctx = nullptr;

class RegexpTest : public ::testing::Test
{
protected:
  void SetUp() override { pv_vm_createallocctx(&ctx); }
  void TearDown() override
  {
    EXPECT_EQ(pv_vm_allocctx_live_blocks(ctx), 0);
    pv_vm_destroyallocctx(&ctx);
  }
};

struct ExpDeleter
{
  void operator()(PVRegexp *e) const { pvstd_regexp_free(e); }
};
using ExpPtr = std::unique_ptr<PVRegexp, ExpDeleter>;

ExpPtr compile(const std::string &pattern)
{
  const char *error = nullptr;
  ExpPtr exp(pvstd_regexp_compile(ctx, pattern.c_str(), &error));
  EXPECT_TRUE(exp) << "pattern '" << pattern << "': " << (error ? error : "");
  return exp;
}

std::string compileError(const std::string &pattern)
{
  const char *error = nullptr;
  ExpPtr exp(pvstd_regexp_compile(ctx, pattern.c_str(), &error));
  if (exp)
    return "(compiled)";
  return error ? error : "(no message)";
}

// What the `search` method answers: "null", "begin,end" or "error: message".
std::string search(const std::string &pattern, const std::string &text, int64_t start = 0)
{
  ExpPtr exp = compile(pattern);
  if (!exp)
    return "(no expression)";
  PVRegexpSpan span{-1, -1};
  const char *error = nullptr;
  switch (pvstd_regexp_method_search(exp.get(), text.data(), static_cast<int64_t>(text.size()), start, &span,
    &error))
  {
    case PVRegexpCall::Null: return "null";
    case PVRegexpCall::Error: return std::string("error: ") + error;
    case PVRegexpCall::Result: break;
  }
  return std::to_string(span.begin) + "," + std::to_string(span.end);
}

// What the `match` method answers: "true", "false" or "error: message".
std::string wholeMatch(const std::string &pattern, const std::string &text)
{
  ExpPtr exp = compile(pattern);
  if (!exp)
    return "(no expression)";
  bool matched = false;
  const char *error = nullptr;
  if (pvstd_regexp_method_match(exp.get(), text.data(), static_cast<int64_t>(text.size()), &matched, &error) ==
      PVRegexpCall::Error)
    return std::string("error: ") + error;
  return matched ? "true" : "false";
}

// What the `capture` method answers: "null", the groups as "b,e b,e ..." or "error: ...".
std::string capture(PVRegexp *exp, const std::string &text, int64_t start = 0)
{
  const char *error = nullptr;
  switch (pvstd_regexp_method_capture(exp, text.data(), static_cast<int64_t>(text.size()), start, &error))
  {
    case PVRegexpCall::Null: return "null";
    case PVRegexpCall::Error: return std::string("error: ") + error;
    case PVRegexpCall::Result: break;
  }
  std::string out;
  for (int64_t g = 0; g < pvstd_regexp_groupcount(exp); ++g)
  {
    const PVRegexpSpan s = pvstd_regexp_method_capturespan(exp, text.data(), g);
    out.append(g ? " " : "").append(std::to_string(s.begin)).append(",").append(std::to_string(s.end));
  }
  return out;
}

std::string capture(const std::string &pattern, const std::string &text, int64_t start = 0)
{
  ExpPtr exp = compile(pattern);
  return exp ? capture(exp.get(), text, start) : "(no expression)";
}

struct SearchCase
{
  const char *pattern;
  std::string text;
  int64_t start;
  const char *expected;
};

// Patterns and texts as C++ literals: "\\d" is the two bytes backslash and d.
const SearchCase searchCases[] = {
  // literals, sequences and the start positions tried
  {"a+b", "xaab", 0, "1,4"},
  {"abc", "ababc", 0, "2,5"},
  {"abc", "ababd", 0, "null"},
  {"a*", "", 0, "null"}, // an empty text never matches
  {"x*", "ab", 0, "0,0"},
  // start positions skipped only where no match can begin
  {"[xy]z|q", "aqyz", 0, "1,2"},
  {"(?:ab|cd)e", "abcde", 0, "2,5"},
  {"a?b", "xb", 0, "1,2"},
  {"(a{0}|c)b", "xb", 0, "1,2"},
  {"\\bx", "ax x", 0, "3,4"},
  // anchors; '^' anchors at the start offset
  {"^a", "ba", 0, "null"},
  {"^a", "ba", 1, "1,2"},
  {"^b", "ab", 0, "null"},
  {"b$", "abab", 0, "3,4"},
  {"a$", "ab", 0, "null"},
  {"^ab$", "ab", 0, "0,2"},
  {"a^", "xa^", 0, "1,3"},  // '^' not at the start of a sequence is a literal
  {"(^b)", "ab", 1, "1,2"}, // after '('
  {"x|^b", "ab", 0, "null"}, // after '|'
  // any byte, newline included
  {"a.c", "xa\nc", 0, "1,4"},
  // classes, negated classes, ranges, escapes inside classes
  {"[abc]+", "xxcabz", 0, "2,5"},
  {"[^abc]+", "abxyc", 0, "2,4"},
  {"[a-cx-z]+", "--bzq", 0, "2,4"},
  {"[\\d_]+", "ab1_2c", 0, "2,5"},
  {"[-a]+", "x-a-", 0, "1,4"},     // '-' first in a class is a literal
  {"[a-c-]+", "x-b-q", 0, "1,4"},  // '-' right after a range is a literal
  {"[--/]+", "a-./b", 0, "1,4"},   // a range starting at '-'
  {"[\\]x]+", "a]x]", 0, "1,4"},   // an escaped ']' stands for itself
  {"[\\b]", "aBb", 0, "2,3"},      // \b inside a class is the letter b
  {"[\\t]", "a\tb", 0, "1,2"},
  {"[a-\\z]+", "-az-", 0, "1,3"}, // a range's end written as an escape
  {"[\\^]", "a^", 0, "1,2"},
  {"[^\\s]+", "  ab ", 0, "2,4"},
  // class escapes
  {"\\d+", "ab123c", 0, "2,5"},
  {"\\D+", "12ab3", 0, "2,4"},
  {"\\w+", " a_1 ", 0, "1,4"},
  {"\\W+", "ab, c", 0, "2,4"},
  {"\\s+", "a \t\nb", 0, "1,4"},
  {"\\S+", "  ab", 0, "2,4"},
  {"\\a+", "12ab3", 0, "2,4"},
  {"\\A+", "ab12c", 0, "2,4"},
  {"\\x+", "xyzAf9g", 0, "3,6"},
  {"\\X+", "af-g", 0, "2,4"},
  {"\\c", "ab\x7f", 0, "2,3"},
  {"\\C+", "\x01" "ab\x02", 0, "1,3"},
  {"\\p+", "ab.,c", 0, "2,4"},
  {"\\P+", ".ab,", 0, "1,3"},
  {"\\l+", "ABcdE", 0, "2,4"},
  {"\\u+", "abCDe", 0, "2,4"},
  // control escapes and escaped specials
  {"a\\tb", "xa\tb", 0, "1,4"},
  {"\\n\\r\\f\\v", "\n\r\f\v", 0, "0,4"},
  {"\\.\\*\\(", "a.*(", 0, "1,4"},
  {"\\\\", "a\\", 0, "1,2"},
  // quantifiers: greedy, never giving back; {n,m} limits
  {"a*a", "aaa", 0, "0,2"}, // stops as soon as the following 'a' can match
  {"x+y", "xxy", 0, "0,3"},
  {"x{2,3}", "xxxx", 0, "0,3"}, // no following node: up to the maximum
  {"x{2}", "xxxx", 0, "0,2"},
  {"x{2,}", "xxxx", 0, "0,4"},
  {"x{3}", "xx", 0, "null"},
  {"x{0}y", "xy", 0, "1,2"},
  {"ab?c", "xacx", 0, "1,3"},
  {"ab?c", "xabcx", 0, "1,4"},
  {"a{2,3}b", "aaaab", 0, "1,5"},
  // a '?' after a quantifier is a literal, not a lazy form
  {"a+?", "aaa", 0, "null"},
  {"a+?", "aa?", 0, "0,3"},
  {"a*{", "aa{", 0, "0,3"}, // so is a '{'
  // alternation
  {"cat|dog", "hotdog", 0, "3,6"},
  {"a|b|c|d", "xxd", 0, "2,3"},
  {"(a|b)+c", "xabbac", 0, "1,6"},
  {"a||b", "x|b", 0, "1,3"}, // the second '|' is a literal
  {"|a", "x|a", 0, "1,3"},   // so is a leading one
  {")", "a)", 0, "1,2"},     // and a ')' where an element is expected
  // groups
  {"(ab)+", "xababx", 0, "1,5"},
  {"(?:ab)+c", "ababc", 0, "0,5"},
  {"((a|b)c)+", "acbcx", 0, "0,4"},
  // balanced pairs
  {"\\m()", "f(a(b)c)d", 0, "1,8"},
  {"\\m()", "f(a(b", 0, "null"},
  {"x\\m[]", "x[[]][]", 0, "0,5"},
  // word boundaries between the previous and the current byte (a word: no white space)
  {"\\bfoo", "xfoo foo", 0, "5,8"},
  {"foo\\b", "foox foo", 0, "5,8"},
  {"\\bfoo\\b", "foo", 0, "0,3"},
  {"\\Bo", "o oo", 0, "3,4"},
  {"\\b", " ", 0, "null"},
  {"a\\b", "ab a", 0, "3,4"},
  {"\\bb", "ab", 1, "1,2"}, // the searched text starts at the offset
  // start offsets outside the text
  {"a", "abc", -1, "error: start offset out of range"},
  {"a", "abc", 4, "error: start offset out of range"},
  {"a", "abc", 3, "null"},
  {"c", "abc", 2, "2,3"},
  // the text ends at its first zero byte
  {"b", std::string("a\0b", 3), 0, "null"},
  {"b", std::string("a\0b", 3), 2, "2,3"},
  // bytes from 0x80 up belong to no class and compare unsigned in ranges
  {"\\w", "\xe9", 0, "null"},
  {"\\W", "a\xe9", 0, "1,2"},
  {"[^a]", "a\xe9", 0, "1,2"},
  {"[ -\\\xff]+", "\x01\xe9 z", 0, "1,4"},
  {"\\\xc3\\\xa9", "caf\xc3\xa9", 0, "3,5"},
  // repetitions of something that can match nothing end
  {"(a*)*b", "aab", 0, "0,3"},
  {"(a*)+", "bbb", 0, "0,0"},
  {"(?:a|b*)*c", "abbac", 0, "0,5"},
  {"(a?){3}", "a", 0, "0,1"},
};

TEST_F(RegexpTest, SearchCases)
{
  for (const SearchCase &c : searchCases)
  {
    EXPECT_EQ(search(c.pattern, c.text, c.start), c.expected) << "pattern '" << c.pattern << "' text '" << c.text
                                                              << "' start " << c.start;
  }
}

TEST_F(RegexpTest, WholeMatch)
{
  struct Case
  {
    const char *pattern;
    std::string text;
    const char *expected;
  };
  const Case cases[] = {
    {"[0-9]+", "123", "true"},
    {"[0-9]+", "12a", "false"},
    {"a*", "", "true"},
    {"a*a", "aaa", "false"}, // what a* took is not given back
    {"a*b", "aaab", "true"},
    {"a||b", "a", "true"},
    {"a||b", "|b", "true"},
    {"a||b", "b", "false"},
    {"(a|b)*", "abba", "true"},
    {"x{2,3}", "xxxx", "false"},
    {"(a?){2}", "a", "true"},
    {"^a$", "a", "true"},
    {"abc", std::string("abc\0d", 5), "true"}, // the text ends at its first zero byte
  };
  for (const Case &c : cases)
    EXPECT_EQ(wholeMatch(c.pattern, c.text), c.expected) << c.pattern << " on '" << c.text << "'";
}

TEST_F(RegexpTest, CapturesRecordEveryGroupByNumber)
{
  struct Case
  {
    const char *pattern;
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
    // a group that took no part reports 0,0
    {"(a)(b)?", "a", "0,1 0,1 0,0"},
    // a group after a nested group is captured
    {"((a)b)(c)", "abc", "0,3 0,2 0,1 2,3"},
    {"(a(b(c)))(d)(e)", "abcde", "0,5 0,3 1,3 2,3 3,4 4,5"},
    {"x(?:(a)b)(c)", "xabc", "0,4 1,2 3,4"},
    // positions count from the start of the text
    {"(b+)(c)", "abbc", "1,4 1,3 3,4"},
    // a repeated group keeps its last iteration, also when a further try fails
    {"(ab)+", "ababx", "0,4 2,4"},
    {"(a)*b", "aab", "0,3 1,2"},
    // the branch that matched
    {"(a)|(b)", "b", "0,1 0,0 0,1"},
    // a path that was tried and abandoned leaves no group records behind
    {"(a)b|ac", "ac", "0,2 0,0"},
    {"(?:(a)x)?ab", "ab", "0,2 0,0"},
    {"(?:(a)(b)x|(a)c)", "abac", "2,4 0,0 0,0 2,3"},
    {"(?:(a)|b)+", "ab", "0,2 0,1"},
    {"(?:x(a)y)*z*", "xayxab", "0,3 1,2"},
    {"(a+)(b)?c|(a+)d", "aad", "0,3 0,0 0,0 0,2"},
    // an empty group match reports 0,0
    {"x(a*)y", "xy", "0,2 0,0"},
    {"a", "b", "null"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(capture(c.pattern, c.text), c.expected) << c.pattern << " on '" << c.text << "'";

  EXPECT_EQ(capture("(b)", "abab", 2), "3,4 3,4");
  EXPECT_EQ(capture("(b)", "ab", 5), "error: start offset out of range");

  // Records of one match do not leak into the next.
  ExpPtr exp = compile("(a)|(b)");
  ASSERT_TRUE(exp);
  EXPECT_EQ(capture(exp.get(), "a"), "0,1 0,1 0,0");
  EXPECT_EQ(capture(exp.get(), "b"), "0,1 0,0 0,1");
  EXPECT_EQ(capture(exp.get(), "c"), "null");

  int64_t count = 0;
  ASSERT_EQ(pvstd_regexp_method_subexpcount(exp.get(), &count, nullptr), PVRegexpCall::Result);
  EXPECT_EQ(count, 3);
  const char *b = nullptr;
  int64_t len = 0;
  EXPECT_FALSE(pvstd_regexp_group(exp.get(), 3, &b, &len));
  EXPECT_FALSE(pvstd_regexp_group(exp.get(), -1, &b, &len));
}

TEST_F(RegexpTest, CompileErrors)
{
  struct Case
  {
    const char *pattern;
    const char *message;
  };
  const Case cases[] = {
    {"[]", "empty class"},
    {"[^]", "empty class"},
    {"(a", "expected paren"},
    {"(?a)", "expected paren"},
    {"(?", "expected paren"},
    {"a{1,2", "expected paren"},
    {"a{1,x}", "expected paren"},
    {"(a*+)", "expected paren"},
    {"a)", "unexpected character"},
    {"a*+", "unexpected character"},
    {"a**", "unexpected character"},
    {"[a-]", "unfinished range"},
    {"[z-a]", "invalid range"},
    {"[\\d-z]", "cannot use character classes in ranges"},
    {"a{", "number expected"},
    {"a{x}", "number expected"},
    {"a{1x}", ", or } expected"},
    {"a{1", ", or } expected"},
    {"a{1234567890}", "overflow in numeric constant"},
    {"a{65535}", "overflow in numeric constant"}, // would not fit its 16-bit field
    {"a{1,70000}", "overflow in numeric constant"},
    {"", "letter expected"},
    {"a|", "letter expected"},
    {"^", "letter expected"},
    {"[abc", "letter expected"},
    {"[a-", "letter expected"},
    {"a\tb", "letter expected"}, // a non-printable byte
    {"[\x01]", "letter expected"},
    {"\\", "letter expected for argument of escape sequence"},
    {"[\\", "letter expected for argument of escape sequence"},
    {"[a-\\", "letter expected for argument of escape sequence"},
    {"\\m", "balanced chars expected"},
    {"\\m(", "balanced chars expected"},
    {"\\mAA", "open/close char can't be the same"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compileError(c.pattern), c.message) << "pattern '" << c.pattern << "'";

  EXPECT_EQ(compileError(std::string(PVREGEXP_MAX_NESTING, '(') + "a" + std::string(PVREGEXP_MAX_NESTING, ')')),
    "(compiled)");
  EXPECT_EQ(compileError(std::string(PVREGEXP_MAX_NESTING + 1, '(') + "a" +
                         std::string(PVREGEXP_MAX_NESTING + 1, ')')),
    "expression too deeply nested");
  EXPECT_EQ(compileError("a{65534}"), "(compiled)");
  EXPECT_EQ(compileError("a{0,}"), "(compiled)");
}

TEST_F(RegexpTest, ConstructorAndMethodsRefuseMissingOrSecondExpressions)
{
  PVRegexp *slot = nullptr;
  const char *error = nullptr;
  ASSERT_EQ(pvstd_regexp_construct(ctx, &slot, "a+", &error), PVRegexpCall::Result);
  ASSERT_NE(slot, nullptr);
  PVRegexp *first = slot;
  EXPECT_EQ(pvstd_regexp_construct(ctx, &slot, "b", &error), PVRegexpCall::Error);
  EXPECT_STREQ(error, "invalid regexp object");
  EXPECT_EQ(slot, first);
  pvstd_regexp_free(slot);

  PVRegexp *empty = nullptr;
  EXPECT_EQ(pvstd_regexp_construct(ctx, &empty, "(a", &error), PVRegexpCall::Error);
  EXPECT_STREQ(error, "expected paren");
  EXPECT_EQ(empty, nullptr);

  // An instance whose constructor never ran holds no expression.
  PVRegexpSpan span{};
  bool matched = false;
  int64_t count = 0;
  EXPECT_EQ(pvstd_regexp_method_search(nullptr, "a", 1, 0, &span, &error), PVRegexpCall::Error);
  EXPECT_STREQ(error, "invalid regexp object");
  EXPECT_EQ(pvstd_regexp_method_match(nullptr, "a", 1, &matched, &error), PVRegexpCall::Error);
  EXPECT_EQ(pvstd_regexp_method_capture(nullptr, "a", 1, 0, &error), PVRegexpCall::Error);
  EXPECT_EQ(pvstd_regexp_method_subexpcount(nullptr, &count, &error), PVRegexpCall::Error);
}

TEST_F(RegexpTest, SearchInRange)
{
  ExpPtr exp = compile("^b+");
  ASSERT_TRUE(exp);
  const std::string text = "abbbc";
  const char *b = nullptr;
  const char *e = nullptr;
  ASSERT_EQ(pvstd_regexp_searchrange(exp.get(), text.data() + 1, text.data() + 3, &b, &e), PVRegexpResult::Match);
  EXPECT_EQ(b - text.data(), 1);
  EXPECT_EQ(e - text.data(), 3); // the range ends the text
  EXPECT_EQ(pvstd_regexp_searchrange(exp.get(), text.data() + 2, text.data() + 2, &b, &e), PVRegexpResult::NoMatch);
  EXPECT_EQ(pvstd_regexp_searchrange(exp.get(), text.data(), text.data() + 5, &b, &e), PVRegexpResult::NoMatch);
}

// Patterns whose look-ahead chains multiply the work per byte, and chains deeper than the
// matcher recurses, give up with an error instead of running (or recursing) without end.
TEST_F(RegexpTest, MatchingAlwaysEnds)
{
  const std::string text(300, 'x');
  EXPECT_EQ(search(".*(.*(.*(.*(.*(.*y)))))", text), "error: expression too complex to match");
  EXPECT_EQ(wholeMatch(".*(.*(.*(.*(.*(.*y)))))", text), "error: expression too complex to match");

  std::string chain;
  for (int i = 0; i < 600; ++i)
    chain += "(a*)";
  EXPECT_EQ(search(chain, std::string(600, 'a')), "error: expression too complex to match");

  // Quadratic work stays within the allowance.
  EXPECT_EQ(search(".*y", std::string(2000, 'x')), "null");
  EXPECT_EQ(search("(.*)(.*)y", std::string(300, 'x') + "y"), "0,301");

  // A long alternation is walked, not recursed into.
  std::string words;
  for (int i = 0; i < 5000; ++i)
    words += (i ? "|w" : "w") + std::to_string(i) + ";";
  EXPECT_EQ(search(words, "xx w4999;"), "3,9");
}

// Every node that scans pays for the bytes it passes over: a search whose work grows with the
// square of the text ends at its time limit, not many times later, whatever kind of node does
// the work. The limit is measured on the wall clock; the thread's CPU time bounds the overrun
// (a loaded machine only lowers it).
TEST_F(RegexpTest, SearchesEndAtTheTimeLimitWhateverNodeScans)
{
  constexpr int64_t LIMIT_MS = 40;
  auto repeated = [](const std::string &unit, size_t bytes) {
    std::string t;
    while (t.size() < bytes)
      t += unit;
    return t;
  };
  auto cpu_ms = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
  };
  const size_t N = 64 << 10;
  struct Case
  {
    const char *what;
    const char *pattern;
    std::string text;
  };
  const Case cases[] = {
    {"balanced pair", "\\m()", std::string(N, '(')},
    {"balanced pair tried as a repetition's stop", "a*\\m()", repeated("a(", N)},
    {"balanced pair in a group", "x|(\\m[])", std::string(N, '[')},
    {"repetition of a byte", "a*b", std::string(N, 'a')},
    {"repetition of a class", "[ab]*c", repeated("ab", N)},
    {"repetition of a group", "(a)*b", std::string(N, 'a')},
    {"repetition of an alternation", "(?:a|b)*c", repeated("ab", N)},
    {"repetition with a look-ahead", "a*(?:b|c)d", std::string(N, 'a')},
  };
  for (const Case &c : cases)
  {
    ExpPtr exp = compile(c.pattern);
    ASSERT_TRUE(exp) << c.what;
    exp->time_limit_ms = LIMIT_MS;
    const char *b = nullptr;
    const char *e = nullptr;
    const double cpu0 = cpu_ms();
    const auto wall0 = std::chrono::steady_clock::now();
    const PVRegexpResult r = pvstd_regexp_search(exp.get(), c.text.data(), c.text.size(), &b, &e);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = cpu_ms() - cpu0;
    EXPECT_EQ(r, PVRegexpResult::TooComplex) << c.what;
    EXPECT_GE(wall, double(LIMIT_MS)) << c.what << ": gave up before the limit";
    EXPECT_LE(cpu, 1.5 * LIMIT_MS) << c.what << ": ran on past the limit";
  }
}

} // namespace
