/*
 * Exercises VyParserVal, a value handle that is null, int, float, bool, string, dictionary or
 * array, and VyParser, whose root is such a value. The tests check that reads of absent or
 * mismatched data give zero-like defaults without inserting anything. They check that at() and the
 * setters change the kind, and how strings, floats and ints convert into one another. They also
 * check that copies of a handle share storage, that dictionary keys iterate in unsigned byte
 * order, and what parse and dump do on empty input and on a small tree.
 */
#include "vyplex/base/vyParserVal.h"
#include "vyplex/base/vyParser.h"

#include "logCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
// Collects the dictionary's keys in the order getDict() iterates them, so tests can compare both
// the key set and its order; a null handle gives an empty list, since its getDict() is empty.
std::vector<std::string> keys_of(const VyParserVal &v)
{
  std::vector<std::string> keys;
  for (const auto &kv : v.getDict())
    keys.push_back(kv.first);
  return keys;
}
} // namespace

// A default handle is null: every typed getter returns its zero value and lookups by key return
// null, and the final empty() shows none of these reads turned it into another kind.
TEST(VyParserVal, EmptyHandleReadsAsNullWithoutChanging)
{
  VyParserVal v;
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(v.isInt() || v.isFloat() || v.isBool() || v.isString() || v.isDict() || v.isArray());
  EXPECT_EQ(v.getInt(), 0);
  EXPECT_EQ(v.getFloat(), 0.0f);
  EXPECT_FALSE(v.getBool());
  EXPECT_EQ(v.toString(), "");
  EXPECT_TRUE(v.getDict().empty());
  EXPECT_TRUE(v.getArray().empty());
  EXPECT_TRUE(v.getBytes().empty());
  EXPECT_TRUE(v["x"].isNull());
  EXPECT_TRUE(v.get("x").isNull());
  EXPECT_TRUE(v.empty());
}

TEST(VyParserVal, ExactlyOneKindTestHolds)
{
  // Index 0 stays default so the loop also covers the null kind; each of the seven entries must
  // report exactly one kind test as true.
  VyParserVal vals[7];
  vals[1].setInt(1);
  vals[2].setFloat(1.5f);
  vals[3].setBool(true);
  vals[4].setString("s");
  vals[5].setDict({});
  vals[6].setArray({});
  for (const VyParserVal &v : vals)
  {
    // The bools add as 0 or 1, so the sum counts how many kind tests hold.
    int kinds = v.isInt() + v.isFloat() + v.isBool() + v.isString() + v.isDict() + v.isArray() + v.isNull();
    EXPECT_EQ(kinds, 1);
    // The Alt forms of the dictionary and array tests must agree with the plain ones for every
    // kind.
    EXPECT_EQ(v.isDictAlt(), v.isDict());
    EXPECT_EQ(v.isArrayAlt(), v.isArray());
  }
}

TEST(VyParserVal, ReadingAMissingKeyNeverInserts)
{
  VyParserVal d;
  d.at("a").setInt(1);
  // operator[] on a missing key returns a null value by reference without adding the key, unlike
  // at(), which inserts.
  const VyParserVal &missing = d["x"];
  EXPECT_TRUE(missing.isNull());
  EXPECT_FALSE(d.hasKey("x"));
  EXPECT_TRUE(d.get("x").isNull());
  EXPECT_FALSE(d.hasKey("x"));
  EXPECT_EQ(d.getDict().size(), 1u);
  // Nested reads through missing members stay empty.
  EXPECT_EQ(d["x"]["y"]["z"].getInt(), 0);
  EXPECT_EQ(d["a"].getInt(), 1);
}

// Three threads look up 50 present and 10 absent keys at once through operator[]; since reads
// never insert, the tree must still hold exactly 50 keys afterwards.
TEST(VyParserVal, ConcurrentReadersOfOneTree)
{
  VyParserVal tree;
  for (int i = 0; i < 50; ++i)
    tree.at(std::string("k").append(std::to_string(i))).setInt(i);
  auto reader = [&tree] {
    for (int round = 0; round < 200; ++round)
      for (int i = 0; i < 60; ++i)
      {
        // Keys k50 to k59 were never set and must read as null in every round.
        const VyParserVal &m = tree[std::string("k").append(std::to_string(i))];
        if (i < 50)
          EXPECT_EQ(m.getInt(), i);
        else
          EXPECT_TRUE(m.isNull());
      }
  };
  std::thread a(reader), b(reader), c(reader);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(tree.getDict().size(), 50u);
}

TEST(VyParserVal, AtTurnsOtherKindsIntoADictionary)
{
  // at() on an int discards the int and turns the value into a dictionary holding just the new
  // key.
  VyParserVal v;
  v.setInt(7);
  v.at("k").setString("v");
  ASSERT_TRUE(v.isDict());
  EXPECT_EQ(keys_of(v), std::vector<std::string>{"k"});
  EXPECT_EQ(v["k"].toString(), "v");
  // Inserting through at adds the key with an empty member.
  v.at("z");
  EXPECT_TRUE(v.hasKey("z"));
  EXPECT_TRUE(v["z"].isNull());
  v.erase("z");
  // Erasing a key that is not present is accepted and changes nothing.
  v.erase("absent");
  EXPECT_FALSE(v.hasKey("z"));
}

TEST(VyParserVal, SettersReplaceTheKind)
{
  VyParserVal v;
  v.setBool(true);
  v.setInt(5);
  EXPECT_TRUE(v.isInt());
  EXPECT_EQ(v.getInt(), 5);
  // Setting a bool after an int replaces the kind, so getInt no longer sees the 5 and returns 0,
  // while getBool reads the new true.
  v.setBool(true);
  EXPECT_FALSE(v.isInt());
  EXPECT_EQ(v.getInt(), 0);
  EXPECT_TRUE(v.getBool());
  // setChars takes an explicit length, so the embedded NUL and the 'c' after it are kept and
  // toString returns all 4 bytes.
  v.setChars("ab\0c", 4);
  EXPECT_EQ(v.toString(), std::string("ab\0c", 4));
  v.reset();
  EXPECT_TRUE(v.empty());
}

TEST(VyParserVal, ConversionsBetweenKinds)
{
  // Strings convert by reading a leading number after whitespace and stopping at the first other
  // character: "42abc" gives 42, "2.5" gives int 2 but float 2.5, and text with no number gives 0.
  // Magnitudes beyond int64 clamp to INT64_MAX or INT64_MIN, while the float side still reads
  // 1e20.
  struct Case
  {
    const char *text;
    int64_t asInt;
    float asFloat;
  } cases[] = {
    {"42abc", 42, 42.0f},
    {"", 0, 0.0f},
    {"  -17", -17, -17.0f},
    {"abc", 0, 0.0f},
    {"2.5", 2, 2.5f},
    {"99999999999999999999", INT64_MAX, 1e20f},
    {"-99999999999999999999", INT64_MIN, -1e20f},
  };
  for (const Case &c : cases)
  {
    VyParserVal s;
    s.setString(c.text);
    EXPECT_EQ(s.getInt(), c.asInt) << c.text;
    EXPECT_FLOAT_EQ(s.getFloat(), c.asFloat) << c.text;
    // A string never reads as true, not even one that starts with a number.
    EXPECT_FALSE(s.getBool());
  }

  VyParserVal f;
  f.setFloat(2.9f);
  // Float to int truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
  EXPECT_EQ(f.getInt(), 2);
  f.setFloat(-2.9f);
  EXPECT_EQ(f.getInt(), -2);
  f.setFloat(0.5f);
  EXPECT_EQ(f.toString(), "0.5");
  // A float such as 0.5 reads as false here, while the int 3 below reads as true.
  EXPECT_FALSE(f.getBool());
  // NaN maps to 0, and floats beyond the int64 range clamp to its two ends.
  f.setFloat(NAN);
  EXPECT_EQ(f.getInt(), 0);
  f.setFloat(1e30f);
  EXPECT_EQ(f.getInt(), INT64_MAX);
  f.setFloat(-1e30f);
  EXPECT_EQ(f.getInt(), INT64_MIN);

  VyParserVal i;
  i.setInt(3);
  EXPECT_EQ(i.getFloat(), 3.0f);
  EXPECT_TRUE(i.getBool());
  EXPECT_EQ(i.toString(), "3");
  i.setInt(INT64_MIN);
  // INT64_MIN is printed in full, although its magnitude has no positive int64 counterpart.
  EXPECT_EQ(i.toString(), "-9223372036854775808");
}

TEST(VyParserVal, CopiesShareStorage)
{
  VyParserVal a;
  a.setString("one");
  // Copying a handle shares the underlying node, so a setter called on b changes what a reads.
  VyParserVal b = a;
  b.setString("two");
  EXPECT_EQ(a.toString(), "two");

  VyParserVal d1;
  d1.at("x").setInt(1);
  VyParserVal d2 = d1;
  d2.at("y").setInt(2); // in-place insertion is seen by both
  EXPECT_TRUE(d1.hasKey("y"));
  // setDict gives d2 fresh storage, detaching it from d1, which keeps both keys.
  d2.setDict({}); // new storage for d2 only
  EXPECT_TRUE(d2.getDict().empty());
  EXPECT_EQ(d1.getDict().size(), 2u);
  d1.erase("x");
  EXPECT_FALSE(d1.hasKey("x"));

  VyParserVal arr;
  VyParserVal::Array items(2);
  items[0].setInt(1);
  items[1].setString("s");
  // arr is built from items, and the checks below show how a string element and an int element
  // differ once the source changes.
  arr.setArray(items);
  items[1].setString("changed"); // elements share string storage with the source
  EXPECT_EQ(arr.getArray()[1].toString(), "changed");
  items[0].setInt(9); // scalars were copied
  EXPECT_EQ(arr.getArray()[0].getInt(), 1);
}

TEST(VyParserVal, AssignFollowsTheOtherKind)
{
  VyParserVal s, empty;
  s.setString("x");
  // Assigning a null handle makes s null as well, rather than leaving the string in place.
  s.assign(empty);
  EXPECT_TRUE(s.empty());

  VyParserVal i, b;
  i.setInt(3);
  b.setBool(true);
  i.assign(b);
  EXPECT_TRUE(i.isBool());
  EXPECT_TRUE(i.getBool());

  // Self-assignment keeps the value.
  i.assign(i);
  EXPECT_TRUE(i.getBool());

  // A member assigned its own parent dictionary: the old node goes only after the
  // handle holds its new value.
  VyParserVal d;
  d.at("child").at("leaf").setInt(4);
  VyParserVal holder;
  holder.at("p").setInt(1);
  VyParserVal child = d["child"];
  d = child;
  EXPECT_EQ(d["leaf"].getInt(), 4);
  // d now holds the dictionary {leaf: 4}; assigning one of its own members replaces it with the
  // int 4.
  d = d["leaf"];
  EXPECT_EQ(d.getInt(), 4);
}

TEST(VyParserVal, KeysIterateInUnsignedByteOrder)
{
  // Keys sort as unsigned bytes: 'A' comes before 'a', a prefix comes before its extensions ("a"
  // before "ab"), and the 0xFF byte comes last rather than first as a signed char would sort.
  VyParserVal d;
  for (const char *k : {"b", "a", "ab", "\xFF", "A"})
    d.at(k).setInt(1);
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"A", "a", "ab", "b", "\xFF"}));
  // Keys are whole std::strings, so an embedded NUL is part of the key and "a\0b" differs from
  // "a\0c".
  d.at(std::string("a\0b", 3)).setInt(2);
  EXPECT_EQ(d[std::string("a\0b", 3)].getInt(), 2);
  EXPECT_FALSE(d.hasKey(std::string("a\0c", 3)));
}

TEST(VyParser, EmptyInputFailsWithoutTouchingRoot)
{
  // parse of an empty buffer and parseString of an empty string both return false and leave the
  // root's earlier int untouched.
  VyParser p;
  p.root.setInt(3);
  EXPECT_FALSE(p.parse({}));
  EXPECT_FALSE(p.parseString(""));
  EXPECT_EQ(p.root.getInt(), 3);
}

TEST(VyParser, DumpListsTheTree)
{
  VyParser p;
  p.root.at("b").setInt(1);
  VyParserVal::Array items(2);
  items[0].setString("s");
  items[1].setBool(true);
  p.root.at("a").setArray(items);
  p.root.at("c").setFloat(0.5f);
  // dump logs one line per element: dictionary keys in sorted order with a colon, each scalar
  // tagged by a letter for its kind, a bool printed as 1, and nested arrays in brackets indented
  // further than their key.
  LogCapture log;
  p.dump();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"{", "  a:", "  [", "     [s] s", "     [b] 1", "  ]", "  b:",
                           "   [i] 1", "  c:", "   [f] 0.5", "}"}));
}
