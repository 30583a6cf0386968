/*
 * Tests the free string helpers: splitting by a character, a string or NUL bytes, joining over an
 * index range, trimming, replacing in narrow and UTF-16 text, and prefix tests with null
 * arguments. It also covers SHA-1 digests and hex, human-readable sizes, shell-style argument
 * quoting, UTF-8 and UCS-2 conversion, and parsing of key=value text and ';' tables. Table-driven
 * cases trace edge inputs such as empty strings, separators at either end, null pointers and
 * malformed encodings.
 */
#include "vyplex/base/vyStrings.h"

#include <gtest/gtest.h>

#include <cstring>

using Strings = std::vector<std::string>;
using namespace std::string_literals;

TEST(VyStrings, SplitChar)
{
  // A trailing separator adds no empty last part, but a leading one gives an empty first part, so
  // "," yields one empty string and ",," yields two.
  struct Case
  {
    std::string in;
    Strings out;
  } cases[] = {
    {"a,b,,c", {"a", "b", "", "c"}},
    {"a,", {"a"}},
    {",a", {"", "a"}},
    {"", {}},
    {",", {""}},
    {",,", {"", ""}},
    {"abc", {"abc"}},
    {"a\0b,c"s, {"a", "c"}}, // a part is text up to its NUL byte
  };
  for (const Case &c : cases)
    EXPECT_EQ(vy_split_char(c.in, ','), c.out) << "input " << c.in;
}

TEST(VyStrings, SplitStrAndSets)
{
  // vy_split_str follows the same end rule, so a trailing "::" adds nothing.
  EXPECT_EQ(vy_split_str("a::b::", "::"), (Strings{"a", "b"}));
  EXPECT_EQ(vy_split_str("::a", "::"), (Strings{"", "a"}));
  EXPECT_EQ(vy_split_str("ab", "abc"), (Strings{"ab"})); // separator longer than input
  EXPECT_EQ(vy_split_str("a:b", ""), (Strings{"a:b"}));  // empty separator ends
  // The set variants drop duplicates and hold their parts sorted.
  EXPECT_EQ(vy_split_to_set("b,a,b", ','), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(vy_split_to_set_str("x--y--x", "--"), (std::set<std::string>{"x", "y"}));
  EXPECT_TRUE(vy_split_to_set("", ',').empty());
}

TEST(VyStrings, SplitBytesReadsEachPartToItsNul)
{
  const char raw[] = "ab\0cd\0"; // 7 bytes with the literal's own terminator
  std::vector<uint8_t> v(raw, raw + sizeof(raw));
  // Each NUL ends a part, so the two inner NULs and the terminator give "ab", "cd" and an empty
  // third part; bytes with no NUL at all form one part.
  EXPECT_EQ(vy_split_bytes(v, 0), (Strings{"ab", "cd", ""}));
  std::vector<uint8_t> unterminated{'x', 'y'};
  EXPECT_EQ(vy_split_bytes(unterminated, 0), (Strings{"xy"}));
  EXPECT_TRUE(vy_split_bytes({}, 0).empty());
}

TEST(VyStrings, JoinRule)
{
  Strings abc{"a", "b", "c"};
  EXPECT_EQ(vy_join_char({"a", "b"}, ','), "a,b");
  EXPECT_EQ(vy_join_char({}, ','), "");
  // The optional arguments are a start index and a count. A start at or past the size gives an
  // empty string, start 1 with count 10 runs from "b" to the end, and count 0 gives nothing.
  EXPECT_EQ(vy_join_char(abc, ',', 5), "");
  EXPECT_EQ(vy_join_char(abc, ',', 3), "");
  EXPECT_EQ(vy_join_char(abc, ',', 1, 10), "b,c");
  EXPECT_EQ(vy_join_char(abc, ',', 0, 2), "a,b");
  EXPECT_EQ(vy_join_char(abc, ',', 1, 0), "");
  // Empty elements at the start leave no separator; later ones do.
  EXPECT_EQ(vy_join_char({"", "a"}, ','), "a");
  EXPECT_EQ(vy_join_char({"a", "", "b"}, ','), "a,,b");
  EXPECT_EQ(vy_join_char({"a", ""}, ','), "a,");
  // vy_join_str takes a multi-character separator and the same start index.
  EXPECT_EQ(vy_join_str(abc, ", ", 1), "b, c");
  // The list and set variants keep the empty-first rule; in a set the empty string sorts first, so
  // it leaves no trace in the output.
  EXPECT_EQ(vy_join_list_char({"", "x", "y"}, '/'), "x/y");
  EXPECT_EQ(vy_join_list_str({"x", "y"}, "::"), "x::y");
  EXPECT_EQ(vy_join_set_char({"b", "a"}, ';'), "a;b");
  EXPECT_EQ(vy_join_set({"b", "a", ""}, "--"), "a--b");
}

TEST(VyStrings, Trim)
{
  // Only space, tab, CR and LF are trimmed, from both ends; vertical tab and form feed stay.
  // vy_trim_bytes must agree with vy_trim on every case.
  struct Case
  {
    std::string in, out;
  } cases[] = {
    {"  a\t\r", "a"},
    {"\va", "\va"},
    {"a\f", "a\f"},
    {" \t\r\n ", ""},
    {"", ""},
    {"\n a b \n", "a b"},
    {"x", "x"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(vy_trim(c.in), c.out);
    EXPECT_EQ(vy_trim_bytes(c.in), c.out);
  }
}

TEST(VyStrings, Replace)
{
  // Replacement moves past each inserted text, so replacing "a" with "ab" in "aaa" gives "ababab"
  // instead of rescanning its own output. An empty search string leaves the text unchanged.
  EXPECT_EQ(vy_replace("aaa", "a", "ab"), "ababab");
  EXPECT_EQ(vy_replace("abcabc", "bc", ""), "aa");
  EXPECT_EQ(vy_replace("abc", "", "x"), "abc");
  EXPECT_EQ(vy_replace_char("a.b.c", '.', '/'), "a/b/c");
  EXPECT_EQ(vy_replace_char_str("a.b", '.', ".."), "a..b");
  // The _w variants apply the same rules to UTF-16 strings.
  EXPECT_EQ(vy_replace_w(u"aaa", u"a", u"ab"), u"ababab");
  EXPECT_EQ(vy_replace_char_w(u"a.b", u'.', u'/'), u"a/b");
  EXPECT_EQ(vy_replace_char_str_w(u"a.b", u'.', u"--"), u"a--b");
}

TEST(VyStrings, StartsWith)
{
  // vy_starts_with treats an empty subject as matching nothing, not even the empty prefix, and a
  // null prefix gives false. vy_str_starts_with also rejects a null on either side, but reports ""
  // as starting with "".
  EXPECT_FALSE(vy_starts_with("", "a"));
  EXPECT_FALSE(vy_starts_with("", ""));
  EXPECT_FALSE(vy_starts_with("abc", nullptr));
  EXPECT_TRUE(vy_starts_with("abc", ""));
  EXPECT_TRUE(vy_starts_with("abc", "ab"));
  EXPECT_TRUE(vy_starts_with("abc", "abc"));
  EXPECT_FALSE(vy_starts_with("abc", "abcd"));
  EXPECT_FALSE(vy_starts_with("abc", "b"));
  EXPECT_FALSE(vy_str_starts_with(nullptr, "a"));
  EXPECT_FALSE(vy_str_starts_with("a", nullptr));
  EXPECT_FALSE(vy_str_starts_with("a", "ab"));
  EXPECT_TRUE(vy_str_starts_with("ab", "a"));
  EXPECT_TRUE(vy_str_starts_with("", ""));
}

TEST(VyStrings, Sha1AndHex)
{
  const char abc[] = "abc";
  const char *expected = "a9993e364706816aba3e25717850c26c9cd0d89d";
  // Whatever size the output vector starts with (empty, larger, or already 20 bytes), vy_sha1 must
  // leave exactly 20 bytes and overwrite the 0xEE filler.
  for (size_t initial : {size_t(0), size_t(32), size_t(20), size_t(5)})
  {
    std::vector<uint8_t> digest(initial, 0xEE);
    vy_sha1(abc, 3, digest);
    ASSERT_EQ(digest.size(), 20u);
    EXPECT_EQ(vy_to_hex(digest.data(), digest.size()), expected);
  }
  EXPECT_EQ(vy_sha1_hex(abc, 3), expected);
  EXPECT_EQ(vy_sha1_hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Each byte becomes two lowercase hex digits, with a leading zero where needed.
  EXPECT_EQ(vy_to_hex(bytes, 4), "000fa0ff");
  EXPECT_EQ(vy_to_hex(bytes, 0), "");
}

TEST(VyStrings, FormatSize)
{
  // Sizes keep one decimal and move to the next unit once they exceed 512 of the current one. 512
  // stays "512.0B", while 513 becomes 513/1024, shown as "0.5KB". 600 MiB is 600/1024 of a GB,
  // about 0.59, shown as "0.6GB". A negative size stays in bytes.
  struct Case
  {
    int64_t size;
    const char *out;
  } cases[] = {
    {0, "0.0B"},
    {300, "300.0B"},
    {512, "512.0B"},
    {513, "0.5KB"},
    {1536, "1.5KB"},
    {1048576, "1.0MB"},
    {600ll << 20, "0.6GB"},
    {5368709120ll, "5.0GB"},
    {-5, "-5.0B"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vy_format_size(c.size, "GB", "MB", "KB", "B"), c.out) << c.size;
  // The unit labels are caller text, so rates use the same scale with "/s" labels.
  EXPECT_EQ(vy_format_size(2048, "GB/s", "MB/s", "KB/s", "B/s"), "2.0KB/s");
}

TEST(VyStrings, QuoteAndJoinArgs)
{
  // A null or empty argument quotes to nothing; an argument with a space is wrapped in single
  // quotes, and one without is returned as is.
  EXPECT_EQ(vy_quote_arg(nullptr), "");
  EXPECT_EQ(vy_quote_arg(""), "");
  EXPECT_EQ(vy_quote_arg("a b"), "'a b'");
  EXPECT_EQ(vy_quote_arg("ab"), "ab");
  const char *args[] = {"prog", "", "-x", nullptr, "a b", "c"};
  // vy_join_args starts at the given index and skips null and empty entries, so a count of 2 from
  // index 1 covers only the empty string and yields nothing.
  EXPECT_EQ(vy_join_args(args, 6, 1), "-x 'a b' c");
  EXPECT_EQ(vy_join_args(args, 6, 0), "prog -x 'a b' c");
  EXPECT_EQ(vy_join_args(args, 2, 1), "");
}

TEST(VyStrings, Utf8ToUcs2)
{
  struct Case
  {
    std::string in;
    std::u16string out;
  } cases[] = {
    {"", u""},
    {"a\xC3\xA9", {0x0061, 0x00E9}},
    {"\xE2\x82\xAC", {0x20AC}},
    // Outside the basic plane: a surrogate pair, never an empty string.
    {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
    {"x\xF0\x9F\x98\x80y", {'x', 0xD83D, 0xDE00, 'y'}},
    // Invalid bytes become U+FFFD; the rest of the text is kept.
    {"\xFF", {0xFFFD}},
    {"a\xFF" "b", {'a', 0xFFFD, 'b'}},
    {"\xC3(", {0xFFFD, '('}},
    {"ab\xE2\x82", {'a', 'b', 0xFFFD}}, // cut off at the end
    {"\xC0\xAF", {0xFFFD, 0xFFFD}},     // overlong form
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(vy_utf8_to_ucs2(c.in), c.out) << c.in;
    // Each case is also converted into a string that already holds text, which must be replaced
    // rather than appended to.
    std::u16string into = u"stale";
    vy_utf8_to_ucs2_into(c.in, into);
    EXPECT_EQ(into, c.out);
  }
}

// Lone or cut-off surrogates become the replacement character U+FFFD, and a valid pair becomes one
// four-byte sequence.
TEST(VyStrings, Ucs2ToUtf8)
{
  struct Case
  {
    std::u16string in;
    std::string out;
  } cases[] = {
    {u"", ""},
    {{0x20AC}, "\xE2\x82\xAC"},
    {{0x0061, 0x00E9}, "a\xC3\xA9"},
    {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
    {{'a', 0xDC00, 'b'}, "a\xEF\xBF\xBD" "b"}, // lone low surrogate
    {{'a', 0xD800}, "a\xEF\xBF\xBD"},          // high surrogate cut off at the end
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(vy_ucs2_to_utf8(c.in), c.out);
    // As in the other direction, the _into form must overwrite the earlier contents.
    std::string into = "stale";
    vy_ucs2_to_utf8_into(c.in, into);
    EXPECT_EQ(into, c.out);
  }
  // Round trip through both directions.
  std::string text = "Velkrin \xD0\x9F\xD1\x80\xD0\xB8 \xE6\xBC\xA2 \xF0\x9F\x8E\xAE";
  EXPECT_EQ(vy_ucs2_to_utf8(vy_utf8_to_ucs2(text)), text);
  // Byte form: little-endian units, an odd last byte ignored.
  EXPECT_EQ(vy_ucs2_bytes_to_utf8(std::string_view("\xAC\x20\x61", 3)), "\xE2\x82\xAC");
  // A single byte is less than one unit and gives empty output.
  EXPECT_EQ(vy_ucs2_bytes_to_utf8(std::string_view("\x61", 1)), "");
}

TEST(VyStrings, ParseKeyValues)
{
  using Map = std::map<std::string, std::string>;
  // Lines are split on LF with a trailing CR dropped, and lines without '=' are skipped. A value
  // keeps any later '=', as in "x=y", and a repeated key keeps its last value, so "a" ends as "3".
  EXPECT_EQ(vy_parse_key_values("a=1\nb=2\r\nnoeq\nc=x=y\na=3"), (Map{{"a", "3"}, {"b", "2"}, {"c", "x=y"}}));
  EXPECT_EQ(vy_parse_key_values("k="), (Map{{"k", ""}}));
  EXPECT_TRUE(vy_parse_key_values("=").empty()); // first byte belongs to the key
  EXPECT_EQ(vy_parse_key_values("=a=b"), (Map{{"=a", "b"}}));
  EXPECT_TRUE(vy_parse_key_values("").empty());
  EXPECT_EQ(vy_parse_key_values("a\nb\n=c\nd=\n"), (Map{{"", "c"}, {"d", ""}}));
  // '=' on a later line does not make an earlier line a pair. A long answer of empty
  // lines is read in one pass (it used to take seconds).
  const std::string many = std::string(1 << 20, '\n') + "k=v\n" + std::string(1 << 20, '\n') + "x";
  EXPECT_EQ(vy_parse_key_values(many), (Map{{"k", "v"}}));
}

TEST(VyStrings, ParseTable)
{
  using Rows = std::vector<Strings>;
  // Rows split on LF and cells on ';'. A final LF adds no empty row, but a lone LF still gives one
  // row with one empty cell. Unlike vy_split_char, a trailing ';' gives an empty last cell.
  EXPECT_EQ(vy_parse_table("a;b\nc;;d\n"), (Rows{{"a", "b"}, {"c", "", "d"}}));
  EXPECT_EQ(vy_parse_table("a;b\nc"), (Rows{{"a", "b"}, {"c"}}));
  EXPECT_EQ(vy_parse_table("a;"), (Rows{{"a", ""}}));
  EXPECT_EQ(vy_parse_table("\n"), (Rows{{""}}));
  EXPECT_TRUE(vy_parse_table("").empty());
}

TEST(VyStrings, SetIndexedValues)
{
  // Entries are stored under name[index]. With a count of 4, the null third text makes the call
  // return false after w[1] is written, and w[3] is never reached. A null array with count 0
  // succeeds.
  std::map<std::string, std::string> m;
  const char *texts[] = {"x", "y", nullptr, "z"};
  EXPECT_TRUE(vy_set_indexed_values(m, "v", texts, 2));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"v[0]", "x"}, {"v[1]", "y"}}));
  EXPECT_FALSE(vy_set_indexed_values(m, "w", texts, 4));
  EXPECT_EQ(m.count("w[1]"), 1u);
  EXPECT_EQ(m.count("w[3]"), 0u);
  EXPECT_TRUE(vy_set_indexed_values(m, "n", nullptr, 0));
}
