/*
 * Exercises the lenient JSON reader VyJson and the compact writer VyJsoner with table-driven
 * cases. Each case parses into a new reader and compares describe() of its root, or builds a tree,
 * writes it and compares the text. Reading and writing meet in round trips, where written text is
 * read back and must match byte for byte or by description. Helpers from the test support header
 * drive the depth, refusal, cycle and random-tree checks. The last cases change members of parsed
 * trees, where objects may share key texts, booleans or small integers, and show that each member
 * keeps its own value.
 */
#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyJsoner.h"

#include "logCapture.h"
#include "parserValTestSupport.h"
#include "tempFolder.h"
#include "vyplex/base/vyPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace parservaltest;

namespace
{
// Compact description of a tree for table-driven checks: integers as digits, floats
// with an f suffix, strings quoted raw, bools, empty handles as ~, arrays and
// dictionaries bracketed.
std::string describe(const VyParserVal &v)
{
  // The type checks run in this order, and a value that answers none of them, such as a fresh
  // handle or a parsed null, falls through to "~". Float text comes from toString(), so 12.5 shows
  // as "12.5f" and an infinite value as "inff".
  if (v.isInt())
    return std::to_string(v.getInt());
  if (v.isFloat())
    return v.toString() + "f";
  if (v.isBool())
    return v.getBool() ? "true" : "false";
  if (v.isString())
    return "'" + v.toString() + "'";
  if (v.isArray())
  {
    std::string s = "[";
    // A blank goes in only once s holds more than the opening bracket, so the array [1,2] becomes
    // "[1 2]" with no leading blank.
    for (const VyParserVal &item : v.getArray())
      s += (s.size() > 1 ? " " : "") + describe(item);
    return s + "]";
  }
  if (v.isDict())
  {
    std::string s = "{";
    // Members come out in the dictionary's own order, which the expected strings show as sorted by
    // key: {"b":5,"a":6} reads "{a=6 b=5}".
    for (const auto &[k, m] : v.getDict())
      s += (s.size() > 1 ? " " : "") + k + "=" + describe(m);
    return s + "}";
  }
  return "~";
}

std::string to_json(const VyParserVal &v) { return written<VyJsoner>(v); }
} // namespace

// Bytes that start no value are passed over: "x1" reads 1, and "DONE" reaches the end with success
// and the root untouched. The first complete value wins and what follows is dropped, so "truex" is
// true. Integers past the int64 range clamp to its limits. A dot makes a float even without
// digits, so "-.e5" reads 0f while "-e5" reads integer 0, but a leading dot with no sign is
// skipped, so ".5" reads 5. An exponent with no digits is dropped and leaves an integer, so "1e+"
// reads 1.
TEST(VyJson, ReadsValuesLeniently)
{
  struct Case
  {
    std::string input;
    bool ok;
    std::string tree; // describe() of root; "~" for an untouched fresh root
  } cases[] = {
    // plain status words and white space: success, root untouched
    {"DONE", true, "~"},
    {"  \t\r\n", true, "~"},
    {"x1", true, "1"},
    {"tru", false, "~"},
    {"true", true, "true"},
    {"false", true, "false"},
    {"fals", false, "~"},
    {"null", true, "~"},
    {"nul", false, "~"},
    {"truex", true, "true"},
    // numbers
    {"12", true, "12"},
    {"-7", true, "-7"},
    {"12.5", true, "12.5f"},
    {"1.", true, "1f"},
    {"-.5", true, "-0.5f"},
    {"-", true, "0"},
    {"1.2.3", true, "1.2f"},
    {"9223372036854775807", true, "9223372036854775807"},
    {"9223372036854775808", true, "9223372036854775807"},
    {"-9223372036854775809", true, "-9223372036854775808"},
    {"007", true, "7"},
    // exponents
    {"1e5", true, "100000f"},
    {"1E5", true, "100000f"},
    {"2.5e-3", true, "0.0025f"},
    {"-1.5E+2", true, "-150f"},
    {"1e", true, "1"},
    {"1e+", true, "1"},
    {"1ex", true, "1"},
    {"-e5", true, "0"},
    {".5", true, "5"},
    {"-.e5", true, "0f"},
    {"-.5e1", true, "-5f"},
    {"1e400", true, "inff"},
    {"-1e400", true, "-inff"},
    {"1e-400", true, "0f"},
    {"0." + std::string(400, '0') + "1", true, "0f"},
    {"1" + std::string(400, '0') + ".0", true, "inff"},
    // strings
    {"\"abc\"", true, "'abc'"},
    {"\"\"", true, "''"},
    {"\"a\\\"b\\'c\\/d\\\\e\"", true, "'a\"b'c/d\\e'"},
    {"\"\\q\"", true, "''"},
    {"\"abc", false, "~"},
    {"\"abc\\", false, "~"},
    {"\"\\u0041\"", true, "'A'"},
    {"\"\\u00411\"", true, "'A1'"},
    {"\"\\u004\"", false, "~"},
    {"\"\\u12\"", false, "~"},
    // objects
    {"{}", true, "{}"},
    {"{ }", true, "{}"},
    {"{\"a\":1}", true, "{a=1}"},
    {"{\"a\" 1}", true, "{a=1}"},
    {"{\"a\"::1,}", true, "{a=1}"},
    {"{\"a\":1 \"b\":2}", true, "{a=1 b=2}"},
    {"{\"a\":1,\"a\":2}", true, "{a=2}"},
    {"{\"a\":null}", true, "{a=~}"},
    {"{\"a\":{\"b\":[1,{\"c\":true}]}}", true, "{a={b=[1 {c=true}]}}"},
    {"{1:2}", false, "~"},
    {"{\"a\":1", false, "~"},
    {"{\"a\":", false, "~"},
    {"{", false, "~"},
    // arrays
    {"[]", true, "[]"},
    {"[ ]", true, "[]"},
    {"[1,,2]", true, "[1 2]"},
    {"[,1]", true, "[1]"},
    {"[1,null]", true, "[1 ~]"},
    {"[1 2]", true, "[1 2]"},
    {"[1,", false, "~"},
    {"[", false, "~"},
    // bytes after the first complete value are ignored
    {"[1] garbage {", true, "[1]"},
    {"{\"status\":\"OK\"}trailing", true, "{status='OK'}"},
  };
  for (const Case &c : cases)
  {
    VyJson r;
    // Every case checks both the result and the tree, so a failing input must also leave the root
    // unset. The input is printed as context when an expectation fails.
    EXPECT_EQ(r.parseString(c.input), c.ok) << c.input;
    EXPECT_EQ(describe(r.root), c.tree) << c.input;
  }
}

TEST(VyJson, UnicodeEscapes)
{
  struct Case
  {
    const char *input;
    std::string bytes;
  } cases[] = {
    {"\"\\u00e9\"", "\xC3\xA9"},
    {"\"\\u20AC\"", "\xE2\x82\xAC"},
    {"\"\\u0000x\"", std::string("\0x", 2)},
    // a surrogate pair combines into one four-byte character
    {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
    {"\"\\uD834\\uDD1E!\"", "\xF0\x9D\x84\x9E!"},
    // a lone surrogate has no UTF-8 form: it becomes U+FFFD
    {"\"\\ud83d\"", "\xEF\xBF\xBD"},
    {"\"\\ude00\"", "\xEF\xBF\xBD"},
    {"\"\\ud800x\"", "\xEF\xBF\xBD" "x"},
    {"\"\\udbff\\udbff\\udc00\"", "\xEF\xBF\xBD\xF4\x8F\xB0\x80"},
    {"\"\\ud83d\\u0041\"", "\xEF\xBF\xBD" "A"},
    {"\"\\ude00\\ud83d\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\"\\ud83d\\n\"", "\xEF\xBF\xBD\n"},
    // raw bytes pass through unchanged
    {"\"\xC3\xA9\x01\"", "\xC3\xA9\x01"},
  };
  for (const Case &c : cases)
  {
    VyJson r;
    ASSERT_TRUE(r.parseString(c.input)) << c.input;
    EXPECT_EQ(r.root.toString(), c.bytes) << c.input;
  }

  // parseUnicodeEscape is called directly, with the cursor at the 'u' after the backslash. It
  // consumes the u and four hex digits, five of the nine bytes, so left drops from 9 to 4 and
  // "rest" is still unread.
  VyJson r;
  VyParserVal::Bytes out;
  std::string esc = "u00e9rest";
  const uint8_t *cur = reinterpret_cast<const uint8_t *>(esc.data());
  uint32_t left = uint32_t(esc.size());
  ASSERT_TRUE(r.parseUnicodeEscape(&cur, &left, out));
  EXPECT_EQ(out, (VyParserVal::Bytes{0xC3, 0xA9}));
  EXPECT_EQ(left, 4u);
}

// A failed parse keeps the previous root. A bare status word such as OK also leaves it in place.
// Only a value replaces the root, and null replaces it with an empty handle.
TEST(VyJson, FailedParseLeavesRootAsItWas)
{
  VyJson r;
  ASSERT_TRUE(r.parseString("{\"a\":1}"));
  EXPECT_FALSE(r.parseString("[1,2"));
  EXPECT_FALSE(r.parseString("{\"b\":\"unterminated"));
  EXPECT_TRUE(r.parseString("OK"));
  EXPECT_EQ(describe(r.root), "{a=1}");
  EXPECT_TRUE(r.parseString("null"));
  EXPECT_TRUE(r.root.empty());
}

// kept holds its own handle to the first string. Parsing again must therefore give the root new
// storage rather than overwrite bytes that kept still reads.
TEST(VyJson, StringReplacesSharedTextWithNewStorage)
{
  VyJson r;
  ASSERT_TRUE(r.parseString("\"first\""));
  VyParserVal kept = r.root;
  ASSERT_TRUE(r.parseString("\"second\""));
  EXPECT_EQ(kept.toString(), "first");
  EXPECT_EQ(r.root.toString(), "second");
}

TEST(VyJson, NestingDepthIsBounded)
{
  expect_depth_bounded<VyJson>([](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); }, '[');
  expect_depth_bounded<VyJson>(
    [](int depth) {
      std::string s;
      // Wrapping depth - 1 objects around an innermost {} gives exactly depth levels; depth 3
      // gives {"k":{"k":{}}}.
      for (int i = 0; i < depth - 1; ++i)
        s += "{\"k\":";
      return s + "{}" + std::string(size_t(depth - 1), '}');
    },
    '{');
}

TEST(VyJson, SingleRules)
{
  VyJson r;
  VyParserVal v;
  // run applies one rule through a member pointer and returns the number of bytes left unread, or
  // -1 if the rule fails. "12," therefore returns 1 for the comma that parseNumber leaves. v is
  // reused across calls, so each rule overwrites it.
  auto run = [&](bool (VyJson::*rule)(const uint8_t **, uint32_t *, VyParserVal &), const std::string &in) {
    const uint8_t *cur = reinterpret_cast<const uint8_t *>(in.data());
    uint32_t left = uint32_t(in.size());
    bool ok = (r.*rule)(&cur, &left, v);
    return ok ? int(left) : -1;
  };
  EXPECT_EQ(run(&VyJson::parseNumber, "12,"), 1);
  EXPECT_EQ(v.getInt(), 12);
  EXPECT_EQ(run(&VyJson::parseNumber, "x"), -1);
  EXPECT_EQ(run(&VyJson::parseString, "\"s\"x"), 1);
  EXPECT_EQ(v.toString(), "s");
  EXPECT_EQ(run(&VyJson::parseString, "s"), -1);
  EXPECT_EQ(run(&VyJson::parseObject, "{\"a\":1}"), 0);
  EXPECT_EQ(run(&VyJson::parseArray, "[1]"), 0);
  // parseArray refuses input that opens an object.
  EXPECT_EQ(run(&VyJson::parseArray, "{}"), -1);
  EXPECT_EQ(run(&VyJson::parseBool, "false"), 0);
  EXPECT_FALSE(v.getBool());
  EXPECT_EQ(run(&VyJson::parseNull, "null"), 0);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(run(&VyJson::parseNull, "nil"), -1);
}

// Keys are written sorted whatever order they were set in, and the solidus is escaped, so setting
// b then a gives {"a":"x\/y","b":1}.
TEST(VyJsoner, WritesCompactJsonInKeyOrder)
{
  VyJsoner w;
  w.root.at("b").setInt(1);
  w.root.at("a").setString("x/y");
  std::string out;
  ASSERT_TRUE(w.write(out));
  EXPECT_EQ(out, "{\"a\":\"x\\/y\",\"b\":1}");

  VyParserVal::Array items(2);
  items[0].setInt(1);
  items[1].setInt(2);
  VyParserVal arr;
  arr.setArray(items);
  EXPECT_EQ(to_json(arr), "[1,2]");
  VyParserVal b;
  b.setBool(true);
  EXPECT_EQ(to_json(b), "true");
  b.setBool(false);
  EXPECT_EQ(to_json(b), "false");
  VyParserVal d;
  d.setDict({});
  EXPECT_EQ(to_json(d), "{}");
  // Empty arrays and dictionaries still write their brackets.
  arr.setArray({});
  EXPECT_EQ(to_json(arr), "[]");
}

TEST(VyJsoner, EscapesStrings)
{
  struct Case
  {
    std::string bytes;
    std::string json;
  } cases[] = {
    {"\t\n\r\b\f", "\"\\t\\n\\r\\b\\f\""},
    {"\"\\/", "\"\\\"\\\\\\/\""},
    {std::string("\x01\x0B\x1F\0", 4), "\"\\u0001\\u000b\\u001f\\u0000\""},
    {"\xC3\xA9\x7F", "\"\xC3\xA9\x7F\""},
    {"plain text", "\"plain text\""},
  };
  for (const Case &c : cases)
  {
    VyParserVal v;
    v.setString(c.bytes);
    EXPECT_EQ(to_json(v), c.json);
    // and it reads back to the same bytes
    VyJson r;
    ASSERT_TRUE(r.parseString(c.json));
    EXPECT_EQ(r.root.toString(), c.bytes);
  }
}

TEST(VyJsoner, RefusesFloatsAndEmptyValues)
{
  // The float member b sits between two integer members. The prefix argument is the text up to b's
  // value, and the last argument is the message expected for it.
  expect_floats_and_empty_refused<VyJsoner>(
    [](VyParserVal &root) {
      root.at("a").setInt(1);
      root.at("b").setFloat(0.5f);
      root.at("c").setInt(3);
    },
    "{\"a\":1,\"b\":", "Value type incompatible with JSON");
}

TEST(VyJsoner, CyclicTreeFails) { expect_cyclic_tree_refused<VyJsoner>(); }

TEST(VyJson, RandomTreesRoundTrip)
{
  TreeShape shape;
  shape.bools = true;
  shape.intFactor = 100000;
  shape.textLength = 30;
  shape.byteRange = 128; // any ASCII, control bytes included
  // A key is one to four copies of a single lower-case letter, which makes repeated keys within
  // one dictionary likely. Trees are compared through describe(), so both the number types and the
  // bytes must survive the round trip.
  shape.key = [](std::mt19937 &rng) { return std::string(1 + rng() % 4, char('a' + rng() % 26)); };
  expect_random_trees_round_trip<VyJson, VyJsoner>(
    99, 300, shape, [](const VyParserVal &tree, const VyParserVal &read) { EXPECT_EQ(describe(read), describe(tree)); });
}

TEST(VyJsoner, FilesRoundTrip)
{
  LogCapture log;
  TempFolder dir;
  const VyPath path = dir.path("body.json");
  VyJsoner w;
  w.root.at("login").setString("user");
  w.root.at("ids").setArray(VyParserVal::Array(0));
  ASSERT_TRUE(w.writeFile(path));
  VyJson r;
  ASSERT_TRUE(r.parseFile(path));
  EXPECT_EQ(describe(r.root), "{ids=[] login='user'}");
  w.root.at("f").setFloat(1.0f);
  // The second write is refused for the float member, and reading the file again still gives the
  // first content, so a failed write leaves the existing file as it was.
  EXPECT_FALSE(w.writeFile(path));
  ASSERT_TRUE(r.parseFile(path));
  EXPECT_EQ(describe(r.root), "{ids=[] login='user'}");
}

// Objects of one list share their key texts and key arrays, and all booleans of a
// document share two nodes: whatever the order, repetition and nesting of the keys,
// every object reads its own members, and changing one member changes no other object.
TEST(VyJson, ObjectsWithAlikeKeysReadTheirOwnMembers)
{
  const struct
  {
    const char *json, *expected;
  } cases[] = {
    {R"([{"a":1,"b":2},{"a":3,"b":4},{"b":5,"a":6}])", "[{a=1 b=2} {a=3 b=4} {a=6 b=5}]"},
    {R"([{"id":1,"price":2,"owned":true},{"id":3,"price":4,"owned":false},{"id":5,"price":6,"owned":true}])",
     "[{id=1 owned=true price=2} {id=3 owned=false price=4} {id=5 owned=true price=6}]"},
    {R"([{"ab":1,"a":2},{"a":3,"ab":4,"abc":5},{"a":6}])", "[{a=2 ab=1} {a=3 ab=4 abc=5} {a=6}]"},
    {R"([{"k":1,"k":2},{"k":3},{"k":{"k":4,"j":true}},{"j":false,"k":5}])", "[{k=2} {k=3} {k={j=true k=4}} {j=false k=5}]"},
    {R"([{"x\n":1},{"x\n":2},{"x\u0041":3},{"xA":4}])", "[{x\n=1} {x\n=2} {xA=3} {xA=4}]"},
    {R"({"a":{"a":{"a":1}},"b":{"a":{"a":2}}})", "{a={a={a=1}} b={a={a=2}}}"},
  };
  for (const auto &c : cases)
  {
    VyJson r;
    ASSERT_TRUE(r.parseString(c.json)) << c.json;
    EXPECT_EQ(describe(r.root), c.expected) << c.json;
  }

  // list and first are handles into the parsed tree. Changing a and on in the first object must
  // not reach the second object, whose on was read as the same true.
  VyJson r;
  ASSERT_TRUE(r.parseString(R"([{"a":1,"on":true},{"a":2,"on":true}])"));
  VyParserVal list = r.root;
  VyParserVal first = list.getArray()[0];
  first.at("a").setInt(10);
  first.at("on").setBool(false);
  EXPECT_EQ(describe(first), "{a=10 on=false}");
  EXPECT_EQ(describe(r.root.getArray()[1]), "{a=2 on=true}");
}

// In a large answer the small integers share one node per value: every member still
// reads its own number (negative, at the table's edges, beyond it), and changing one
// member changes no other.
TEST(VyJson, LargeAnswerSharesSmallIntegers)
{
  // 7, 0 and 1023 repeat within one round, while 1024 and the large value fall outside the small
  // range, so equal small numbers recur across thousands of objects.
  const int64_t values[] = {0, 1, 7, 1023, 1024, -1, 7, 0, 1023, 123456789012};
  std::string json = "[";
  std::string expected = "[";
  // 70 * 1024 / 64 + 1 = 1121 rounds of ten objects give 11210 objects. The assertion below
  // confirms that the text exceeds 64 KiB.
  const size_t rounds = 70 * 1024 / 64 + 1; // past the size where the table is used
  for (size_t i = 0; i < rounds; ++i)
    for (int64_t v : values)
    {
      json.append(json.size() > 1 ? "," : "").append("{\"n\":").append(std::to_string(v)).append(",\"pad\":\"....\"}");
      expected.append(expected.size() > 1 ? " " : "").append("{n=").append(std::to_string(v)).append(" pad='....'}");
    }
  json += "]";
  expected += "]";
  ASSERT_GT(json.size(), size_t(64 * 1024));
  VyJson r;
  ASSERT_TRUE(r.parseString(json));
  EXPECT_EQ(describe(r.root), expected);

  const VyParserVal::Array &items = r.root.getArray();
  ASSERT_EQ(items.size(), rounds * std::size(values));
  VyParserVal second = items[1]; // n = 1, as are the 11th, 21st, ...
  second.at("n").setInt(5);
  EXPECT_EQ(second["n"].getInt(), 5);
  // items[11] still reads 1, and items[2] and items[5] keep 7 and -1, so the change reached only
  // its own object.
  EXPECT_EQ(items[11]["n"].getInt(), 1);
  EXPECT_EQ(items[2]["n"].getInt(), 7);
  EXPECT_EQ(items[5]["n"].getInt(), -1);
}
