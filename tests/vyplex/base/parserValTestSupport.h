// What the tests of the two tree formats, bencode and JSON, share over VyParserVal trees: a
// writer's text of one value, random trees of a shape each format can hold, and the checks both
// readers and writers pass alike (random trees round-trip, nesting is bounded, floats, an empty
// tree and a tree that holds itself are refused). A failed write or read is a test failure at the caller.
#pragma once

#include "logCapture.h"
#include "vyplex/base/vyParser.h"
#include "vyplex/base/vyParserVal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace parservaltest
{
// The writer's text of one value.
template <class Writer>
std::string written(const VyParserVal &v)
{
  Writer w;
  std::string out;
  EXPECT_TRUE(w.writeValue(out, v));
  return out;
}

// The leaves random_tree makes: integers (a random 32-bit number, a sign and a factor below
// intFactor), strings shorter than textLength of bytes below byteRange and, with bools, booleans.
// Arrays and dictionaries hold up to four members; deeper than four levels only leaves are made.
struct TreeShape
{
  bool bools = false;
  uint32_t intFactor = 0;
  uint32_t textLength = 0;
  uint32_t byteRange = 256;
  std::function<std::string(std::mt19937 &)> key; // a dictionary member's key
};

inline void random_tree(VyParserVal &v, std::mt19937 &rng, const TreeShape &shape, int depth = 0)
{
  const int leafKinds = shape.bools ? 3 : 2;
  const int kind = depth > 4 ? int(rng() % leafKinds) : int(rng() % (leafKinds + 2));
  if (kind == 0)
    v.setInt(int64_t(rng()) * (rng() % 2 ? 1 : -1) * int64_t(rng() % shape.intFactor));
  else if (kind == 1)
  {
    std::string s(rng() % shape.textLength, '\0');
    for (char &c : s)
      c = char(rng() % shape.byteRange);
    v.setString(s);
  }
  else if (kind == leafKinds)
  {
    VyParserVal::Array items(rng() % 5);
    for (VyParserVal &item : items)
      random_tree(item, rng, shape, depth + 1);
    v.setArray(items);
  }
  else if (kind == leafKinds + 1)
  {
    v.setDict({});
    for (int i = int(rng() % 5); i > 0; --i)
      random_tree(v.at(shape.key(rng)), rng, shape, depth + 1);
  }
  else
    v.setBool(rng() % 2);
}

// Random trees written, read back and written again give the same text; `also` checks the tree
// read back against the one written in a format's own terms.
template <class Reader, class Writer>
void expect_random_trees_round_trip(uint32_t seed, int rounds, const TreeShape &shape,
                                    const std::function<void(const VyParserVal &tree, const VyParserVal &read)> &also = {})
{
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round)
  {
    VyParserVal tree;
    random_tree(tree, rng, shape);
    const std::string text = written<Writer>(tree);
    Reader r;
    ASSERT_TRUE(r.parseString(text)) << text;
    EXPECT_EQ(written<Writer>(r.root), text);
    if (also)
      also(tree, r.root);
  }
}

// Text nested as deep as a reader allows is read, one level more is refused, and so is a
// hostile million of openings (quickly, far beyond the stack's reach).
template <class Reader>
void expect_depth_bounded(const std::function<std::string(int depth)> &nested, char open)
{
  Reader r;
  EXPECT_TRUE(r.parseString(nested(VyParser::kMaxDepth))) << open;
  EXPECT_FALSE(r.parseString(nested(VyParser::kMaxDepth + 1))) << open;
  EXPECT_FALSE(r.parseString(std::string(1000000, open))) << open;
}

// A float has no form in either format: writing the tree `fill` makes fails where the float
// stands, after what came before it, with the one log line given. A writer with nothing in its
// root writes nothing and fails.
template <class Writer>
void expect_floats_and_empty_refused(const std::function<void(VyParserVal &root)> &fill, const std::string &before,
                                     const std::string &logLine)
{
  LogCapture log;
  Writer w;
  fill(w.root);
  std::string out;
  EXPECT_FALSE(w.write(out));
  EXPECT_EQ(out, before);
  EXPECT_EQ(log.count(logLine), 1u);

  Writer empty;
  std::string none;
  EXPECT_FALSE(empty.write(none));
  EXPECT_EQ(none, "");
}

// A tree that holds itself fails to write instead of recursing forever.
template <class Writer>
void expect_cyclic_tree_refused()
{
  LogCapture log;
  Writer w;
  w.root.at("self").setInt(0);
  w.root.at("self") = w.root; // the member shares its parent's map
  std::string out;
  EXPECT_FALSE(w.write(out));
  w.root.at("self").reset(); // break the cycle so the storage is freed
}
} // namespace parservaltest
