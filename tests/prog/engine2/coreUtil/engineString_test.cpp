/*
 * Checks String, a growable zero-terminated text buffer tied to an allocator. Its size counts the
 * terminator, and its capacity grows by half or to the exact need. Emptying a string or assigning
 * shorter text keeps its block. Formatting methods take the formatter's records or C variable
 * arguments. The tests compare sizes, capacities and returned positions with worked values,
 * including operations whose source lies inside the string itself.
 */
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/callStack.h"

#include <gtest/gtest.h>

#include <stdarg.h>

#include <string>

TEST(EngineString, EmptyAndAssign)
{
  String s;
  // A default string belongs to string_allocator and still gives an empty text from str().
  EXPECT_EQ(s.allocator(), string_allocator);
  EXPECT_EQ(s.size(), 0);
  EXPECT_STREQ(s.str(), "");
  EXPECT_EQ(s.length(), 0);

  s.assign("hello");
  EXPECT_EQ(s.size(), 6);
  // The first allocation takes a capacity of 64 though "hello" needs only 6.
  EXPECT_EQ(s.capacity(), 64);
  EXPECT_EQ(s.length(), 5);
  char *block = s.data();
  for (const char *empty : {(const char *)nullptr, ""})
  {
    s.assign("hello");
    s.assign(empty);
    EXPECT_EQ(s.size(), 0);
    EXPECT_STREQ(s.str(), "");
    EXPECT_EQ(s.capacity(), 64);
    // Assigning null or "" keeps the existing block, writes a zero at its start and sets size 0.
    EXPECT_EQ(s.data(), block);
    EXPECT_EQ(block[0], 0);
  }
  s = "abc";
  s.clear();
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.data(), block);

  // assigning a part of itself
  s = "abcdef";
  // The source points into the string's own block, so assign has to cope with the overlap:
  // "abcdef" from offset 2 gives "cdef".
  s.assign(s.str() + 2);
  EXPECT_STREQ(s.str(), "cdef");
}

TEST(EngineString, GrowthRule)
{
  String s;
  // append returns the offset where the new bytes land, which is 0 for an empty string.
  EXPECT_EQ(s.append("abc", 3), 0);
  EXPECT_EQ(s.size(), 4);
  EXPECT_EQ(s.capacity(), 64);

  // capacity 64, used 64 -> 96 -> 144, by half each time
  s.assign(std::string(63, 'x').c_str());
  EXPECT_EQ(s.size(), 64);
  EXPECT_EQ(s.capacity(), 64);
  // 63 characters and the terminator fill 64 exactly; one more needs 65, so growth takes 64 + 32 =
  // 96, and the return is the old length 63.
  EXPECT_EQ(s.append("y", 1), 63);
  EXPECT_EQ(s.capacity(), 96);
  s.assign(std::string(95, 'x').c_str());
  EXPECT_EQ(s.capacity(), 96);
  s.append("y", 1);
  // 95 characters fill 96 again, so one more grows the capacity to 96 + 48 = 144.
  EXPECT_EQ(s.capacity(), 144);
  EXPECT_EQ(s.length(), 96);

  // a need beyond one and a half times is taken as it is
  String t;
  t.assign(std::string(200, 'z').c_str());
  // A need of 201 is larger than growing by half would give, so the capacity is exactly 201.
  EXPECT_EQ(t.capacity(), 201);
  t.assign("short");
  EXPECT_EQ(t.capacity(), 201); // capacities never shrink

  // formatting grows by the same rule
  String f;
  f.format(0, "%s", fmt_args(std::string(70, 'a')).data(), 1);
  EXPECT_EQ(f.size(), 71);
  // 70 characters and the terminator take exactly 71 from empty; then 76 are needed, and 71 grown
  // by half gives 71 + 35 = 106.
  EXPECT_EQ(f.capacity(), 71);
  f.format(0, "%s", fmt_args(std::string(75, 'a')).data(), 1);
  EXPECT_EQ(f.capacity(), 106);
}

TEST(EngineString, InsertAndAppend)
{
  String s("world");
  // A negative position is clamped to 0 and one past the end to the length; insert returns the
  // position it used.
  EXPECT_EQ(s.insert(-5, "hello ", 6), 0);
  EXPECT_STREQ(s.str(), "hello world");
  EXPECT_EQ(s.insert(1000, "!", 1), 11);
  EXPECT_STREQ(s.str(), "hello world!");
  // A null source inserts that many blanks.
  EXPECT_EQ(s.insert(5, nullptr, 2), 5);
  EXPECT_STREQ(s.str(), "hello   world!");
  EXPECT_EQ(s.insert(3, "x", 0), 3);
  // A zero length inserts nothing and returns the position, here the end of the text.
  EXPECT_EQ(s.append("x", 0), s.length());
  EXPECT_EQ(s.append(nullptr, 2), 14);
  EXPECT_STREQ(s.str(), "hello   world!  ");
  // The bytes come from the string itself, so they have to be read correctly even if appending
  // reallocates the block.
  EXPECT_EQ(s.append(s.str(), 5), 16); // bytes of itself
  EXPECT_STREQ(s.str(), "hello   world!  hello");

  String e;
  // Inserting into an empty string at position 7 lands at 0.
  EXPECT_EQ(e.insert(7, "ab", 2), 0);
  EXPECT_STREQ(e.str(), "ab");
  String sp;
  EXPECT_EQ(sp.append(nullptr, 3), 0);
  EXPECT_STREQ(sp.str(), "   ");
  String none;
  // Inserting zero bytes into an empty string leaves its size at 0.
  EXPECT_EQ(none.insert(3, "ab", 0), 0);
  EXPECT_EQ(none.size(), 0);
}

TEST(EngineString, Formatting)
{
  String s;
  // printf returns the text length 3, while size adds the terminator to give 4.
  EXPECT_EQ(s.printf(0, "%s=%d", "a", 5), 3);
  EXPECT_STREQ(s.str(), "a=5");
  EXPECT_EQ(s.size(), 4);
  // aprintf returns the number of characters added, the four of "/2.5".
  EXPECT_EQ(s.aprintf(0, "/%@", 2.5), 4);
  EXPECT_STREQ(s.str(), "a=5/2.5");

  // zero records: the format is copied literally
  EXPECT_EQ(s.format(0, "100% %d", nullptr, 0), 7);
  EXPECT_STREQ(s.str(), "100% %d");

  // appendFormat writes at strlen of the text
  String z;
  z.assign("ab\0cd", 5);
  EXPECT_EQ(z.size(), 6);
  FmtArg x("X");
  // The embedded zero makes strlen 2, so the formatted X is written over it and the size drops
  // from 6 to 4.
  EXPECT_EQ(z.appendFormat(0, "%s", &x, 1), 1);
  EXPECT_EQ(z.size(), 4);
  EXPECT_STREQ(z.str(), "abX");

  String ins("ac");
  FmtArg n(5);
  // insertFormat takes the position first and returns the number of characters inserted: "<5>" is
  // 3.
  EXPECT_EQ(ins.insertFormat(1, 0, "<%d>", &n, 1), 3);
  EXPECT_STREQ(ins.str(), "a<5>c");

  // a formatted constructor lands on string_allocator
  String made(0, "%s-%d", "k", 3);
  EXPECT_STREQ(made.str(), "k-3");
  EXPECT_EQ(made.allocator(), string_allocator);
  String other(temp_allocator);
  other = "old";
  other.initFormat(0, "%d", &n, 1);
  // initFormat resets the allocator to string_allocator as well as replacing the text.
  EXPECT_EQ(other.allocator(), string_allocator);
  EXPECT_STREQ(other.str(), "5");

  // records built from strings
  String name("blk");
  // String arguments become text records, and an empty String prints as nothing.
  EXPECT_EQ(s.printf(0, "%s.%s", name, String()), 4);
  EXPECT_STREQ(s.str(), "blk.");
}

namespace
{
int vpf(String &s, int initial, const char *f, ...)
{
  va_list ap;
  va_start(ap, f);
  int r = s.vprintf(initial, f, ap);
  va_end(ap);
  return r;
}
int vaf(String &s, int hint, const char *f, ...)
{
  va_list ap;
  va_start(ap, f);
  int r = s.vappendf(hint, f, ap);
  va_end(ap);
  return r;
}
} // namespace

TEST(EngineString, CVariableArguments)
{
  String s;
  EXPECT_EQ(vpf(s, 0, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(s.str(), "12-ab");
  EXPECT_EQ(s.size(), 6);
  std::string longText(300, 'q');
  // An initial size of 8 is too small for 301 characters, yet the result is complete.
  EXPECT_EQ(vpf(s, 8, "%s!", longText.c_str()), 301);
  EXPECT_EQ(s.length(), 301);
  EXPECT_EQ(s.str()[300], '!');

  String a("x");
  EXPECT_EQ(vaf(a, 0, "%d", 42), 2);
  EXPECT_STREQ(a.str(), "x42");
  // vappendf returns the characters appended; a hint of 2 is too small for 300, yet the result is
  // complete.
  EXPECT_EQ(vaf(a, 2, "%s", longText.c_str()), 300);
  EXPECT_EQ(a.length(), 303);
  String e;
  // A large hint on an empty string does not change the result.
  EXPECT_EQ(vaf(e, 100, "%s", "abc"), 3);
  EXPECT_STREQ(e.str(), "abc");
}

TEST(EngineString, PrefixSuffixCase)
{
  String s("bc");
  EXPECT_FALSE(s.suffix("abc"));
  EXPECT_TRUE(s.suffix("c"));
  EXPECT_TRUE(s.suffix(""));
  EXPECT_TRUE(s.prefix(""));
  EXPECT_TRUE(s.prefix("b"));
  EXPECT_FALSE(s.prefix("bcd"));
  String e;
  EXPECT_TRUE(e.prefix(""));
  EXPECT_FALSE(e.suffix("a"));

  init_case_tables(); // start-up fills the case tables
  String m("MiXeD_1\xC4");
  // Only ASCII letters change; the digit, '_' and the byte 0xC4 stay as they are.
  m.toLower();
  EXPECT_STREQ(m.str(), "mixed_1\xC4");
  m.toUpper();
  EXPECT_STREQ(m.str(), "MIXED_1\xC4");
}

TEST(EngineString, Find)
{
  String s("a/b/c.blk");
  EXPECT_EQ(s.find("/"), s.str() + 1);
  EXPECT_EQ(s.find("/", s.str() + 2), s.str() + 3);
  EXPECT_EQ(s.find("zz"), nullptr);
  EXPECT_EQ(s.findChar('/'), s.str() + 1);
  EXPECT_EQ(s.findChar('/', s.str() + 2), s.str() + 3);
  // With forward false the search runs backward from the end, or from just before the given
  // pointer, so starting at the first byte finds nothing.
  EXPECT_EQ(s.findChar('/', nullptr, false), s.str() + 3);
  EXPECT_EQ(s.findChar('/', s.str() + 3, false), s.str() + 1);
  EXPECT_EQ(s.findChar('a', s.str() + 1, false), s.str());
  EXPECT_EQ(s.findChar('a', s.str(), false), nullptr);
  EXPECT_EQ(s.findChar('q'), nullptr);
  String e;
  EXPECT_EQ(e.findChar('a'), nullptr);
  EXPECT_EQ(e.findChar('a', nullptr, false), nullptr);
}

TEST(EngineString, ReplaceTable)
{
  struct Case
  {
    const char *text, *pattern, *replacement, *replaced, *replacedAll;
  };
  // An empty pattern makes replace put the replacement before each character and at the end, while
  // replaceAll leaves the text alone. Matches do not overlap, so "aaa" with "aa" gives "ba".
  const Case cases[] = {
    {"{n}{n}", "{n}", "7", "77", "77"},
    {"{{n}", "{n}", "7", "{7", "{7"},
    {"ab", "", "X", "XaXbX", "ab"},
    {"", "", "X", "X", ""},
    {"aaa", "aa", "b", "ba", "ba"},
    {"a::b..c", ":", "", "ab..c", "ab..c"},
    {"../x/..", "..", "", "/x/", "/x/"},
    {"abc", "abc", "", "", ""},
    {"hello", "l", "LL", "heLLLLo", "heLLLLo"},
    {"none", "zz", "y", "none", "none"},
  };
  for (const Case &c : cases)
  {
    String a(c.text), b(c.text);
    a.replace(c.pattern, c.replacement);
    b.replaceAll(c.pattern, c.replacement);
    EXPECT_STREQ(a.str(), c.replaced) << c.text << " / " << c.pattern;
    EXPECT_STREQ(b.str(), c.replacedAll) << c.text << " / " << c.pattern;
  }
  String gone("abc");
  gone.replaceAll("abc", "");
  // Removing the whole text leaves size 0.
  EXPECT_EQ(gone.size(), 0);
}

TEST(EngineString, CopyAndMove)
{
  String a("text", temp_allocator);
  String b(a);
  // A copy gets its own block and keeps the source's allocator.
  EXPECT_NE(a.data(), b.data());
  EXPECT_EQ(b.allocator(), temp_allocator);
  EXPECT_STREQ(b.str(), "text");
  String c(std::move(a));
  EXPECT_STREQ(c.str(), "text");
  // The moved-from string is left empty but readable.
  EXPECT_EQ(a.size(), 0);
  EXPECT_STREQ(a.str(), "");
  b = c;
  EXPECT_STREQ(b.str(), "text");
  a = std::move(b);
  EXPECT_STREQ(a.str(), "text");
}

TEST(EngineString, BlocksReturnToTheirAllocator)
{
  // Comparing live blocks before and after the scope shows that every block allocated here is
  // freed, including those dropped when growing.
  int before = mem_get_ptr_count(false);
  {
    String s("abc", temp_allocator);
    s.append(std::string(500, 'x').c_str());
    s.replace("x", "yy");
    s.initFormat(0, "%s", fmt_args("moved").data(), 1);
    String t(0, "%d", 5);
  }
  EXPECT_EQ(mem_get_ptr_count(false), before);
}

TEST(EngineString, CallStackText)
{
  void *frames[8];
  capture_call_stack(frames, 8);
  String s(frames, 8);
  // Built from a call stack, the string has a fixed size of 8188, while the text inside it is
  // shorter.
  EXPECT_EQ(s.size(), 8188);
  EXPECT_EQ(s.allocator(), string_allocator);
  EXPECT_TRUE(s.prefix("Call stack ("));
  EXPECT_LT(strlen(s.str()), 8188u);
}
