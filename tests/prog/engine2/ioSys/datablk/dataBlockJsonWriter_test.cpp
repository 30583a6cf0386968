/*
 * Checks saveToJsonStream output. Params that share a name are gathered into one array at the
 * place of the first, and bare keys are used where allowed. The param and block budgets decide
 * layout: a block whose contents fitsInline writes them on one line, otherwise each entry goes on
 * its own line. Values are written per type, keys and strings are escaped, and a throwing stream
 * makes the save return false.
 */
#include "prog/engine2/ioSys/datablk/dataBlockJsonWriter.h"
#include "prog/engine2/ioSys/memStreams.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Writes b as JSON into a growable memory stream and returns the text. bare allows unquoted keys,
// and params and blocks are the inline budgets.
std::string json_of(const DataBlock &b, bool bare, int params, int blocks)
{
  DynamicMemGeneralSaveCB cb(default_allocator, 0, 256);
  EXPECT_TRUE(b.saveToJsonStream(cb, bare, params, blocks));
  return std::string(cb.data(), size_t(cb.size()));
}

TEST(DataBlockJson, RepeatedNamesBecomeArraysAtTheFirstPlace)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addStr("b", "x");
  b.addInt("a", 2);
  EXPECT_EQ(json_of(b, true, 100, 100), "{ a:[1, 2], b:\"x\"}");
  // With zero budgets nothing is inline, so even the array of a puts one element per line,
  // indented by a space.
  EXPECT_EQ(json_of(b, true, 0, 0), "{\na:[\n 1,\n 2\n],\nb:\"x\"\n}");
  b.addInt("a", 3);
  EXPECT_EQ(json_of(b, false, 100, 100), "{ \"a\":[1, 2, 3], \"b\":\"x\"}");
}

TEST(DataBlockJson, NestedBlocksOverSeveralLines)
{
  DataBlock b;
  b.addInt("p", 1);
  b.addNewBlock("c")->addInt("q", 2);
  b.addNewBlock("c");
  // Two blocks named c become an array of objects, and an empty block writes {}.
  EXPECT_EQ(json_of(b, true, 0, 0), "{\np:1,\n\nc:[\n {\n  q:2\n },\n {}\n]\n}");
}

TEST(DataBlockJson, WholeTreeOnOneLineWithLargeBudgets)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addNewBlock("x")->addInt("b", 2);
  b.addNewBlock("y");
  EXPECT_EQ(json_of(b, true, 10, 10), "{ a:1, x:{ b:2}, y:{} }");
}

TEST(DataBlockJson, ParamsOnOneLineButBlockOverSeveral)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addInt("b", 2);
  b.addNewBlock("x")->addInt("c", 3);
  b.addNewBlock("y")->addInt("d", 4);
  // The root's two params fit the params budget of 2 and share one line, but the root as a whole
  // is not inline. So each child goes on its own line, and each child, holding one param, is
  // itself inline.
  EXPECT_EQ(json_of(b, true, 2, 1), "{\na:1, b:2, \n\nx:{ c:3},\ny:{ d:4}\n}");
}

TEST(DataBlockJson, ValuesByType)
{
  DataBlock b;
  b.addInt("i", -3);
  b.addReal("r", 0.25f);
  b.addPoint2("p2", {1, 2.5f});
  b.addPoint3("p3", {1, 2, 3});
  b.addPoint4("p4", {1, 2, 3, 4});
  b.addIPoint2("i2", {5, -6});
  b.addIPoint3("ip", {1, -2, 3});
  b.addBool("b", false);
  b.addE3dcolor("c", E3DCOLOR{0x80102030u});
  b.addInt64("l", int64_t(1) << 40);
  // Colour 0x80102030 prints 16, 32, 48 from the lower three bytes and 128 from the top byte,
  // last. 1 << 40 prints as the full integer 1099511627776.
  EXPECT_EQ(json_of(b, true, 100, 100),
    "{ i:-3, r:0.25, p2:[1, 2.5], p3:[1, 2, 3], p4:[1, 2, 3, 4], i2:[5, -6], ip:[1, -2, 3], b:false, "
    "c:[16, 32, 48, 128], l:1099511627776}");

  DataBlock m;
  TMatrix tm{};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      tm.m[r][c] = float(r * 3 + c);
  m.addTm("tm", tm);
  // The matrix is written as twelve numbers row by row, with a double space between rows. m[r][c]
  // = r*3+c makes them 0 to 11.
  EXPECT_EQ(json_of(m, true, 100, 100), "{ tm:[0, 1, 2,  3, 4, 5,  6, 7, 8,  9, 10, 11]}");
  // A matrix weighs four params.
  EXPECT_FALSE(m.fitsInline(3, 0));
  EXPECT_TRUE(m.fitsInline(4, 0));
}

TEST(DataBlockJson, KeysAndStringEscapes)
{
  DataBlock b;
  b.addInt("true", 1);
  b.addInt("a-b", 2);
  b.addInt("_x1", 3);
  b.addInt("9a", 4);
  b.addStr("s", "l1\nl2\tq\"\\");
  // Keys are quoted when they are true, contain '-' or start with a digit, while _x1 stays bare.
  // In strings, a newline becomes a backslash followed by the newline itself, the tab stays raw,
  // and quote and backslash are escaped.
  EXPECT_EQ(json_of(b, true, 100, 100), "{ \"true\":1, \"a-b\":2, _x1:3, \"9a\":4, s:\"l1\\\nl2\tq\\\"\\\\\"}");
  DynamicMemGeneralSaveCB cb(default_allocator, 0, 64);
  // null is quoted even when bare is allowed, ok is quoted because bare is off, and a null key
  // writes "".
  write_json_key(cb, "null", true);
  write_json_key(cb, "ok", false);
  write_json_key(cb, "a\nb", true);
  write_json_key(cb, nullptr, true);
  EXPECT_EQ(std::string(cb.data(), size_t(cb.size())), "\"null\"\"ok\"\"a\\\nb\"\"\"");
}

TEST(DataBlockJson, ChildBudgetsAreCheckedAgainstTheRemainder)
{
  DataBlock b;
  b.addInt("a", 1);
  DataBlock *x = b.addNewBlock("x");
  x->addInt("p", 1);
  x->addInt("q", 2);
  // The root uses 1 of 3 params, leaving 2 for x, which has 2. With a budget of 2, the child's
  // remainder is 1. With a block budget of 0, no child fits.
  EXPECT_TRUE(b.fitsInline(3, 1));
  EXPECT_FALSE(b.fitsInline(2, 1)); // the child gets 1 param of budget, it has 2
  EXPECT_FALSE(b.fitsInline(3, 0));
  // Siblings are each checked against the same remainder, not against each other.
  b.addNewBlock("y")->addInt("r", 1);
  EXPECT_TRUE(b.fitsInline(3, 2));
}

// Throws SaveException once the bytes written would pass n. tell always returns 0.
struct FailingSave : IBaseSave
{
  int left;
  explicit FailingSave(int n) : left(n) {}
  void write(const void *, int size) override
  {
    if (size > left)
      throw SaveException("full", 0);
    left -= size;
  }
  int tell() override { return 0; }
  void seekTo(int) override {}
  void seekToEnd(int) override {}
  const char *getTargetName() override { return "failing"; }
  void flush() override {}
};

TEST(DataBlockJson, StreamFailureGivesFalse)
{
  DataBlock b;
  b.addStr("key", "a fairly long value that will not fit");
  FailingSave cb(10);
  // The output is longer than 10 bytes, so the write throws, and saveToJsonStream must return
  // false instead of letting the exception out.
  EXPECT_FALSE(b.saveToJsonStream(cb, true, 100, 100));
  FailingSave roomy(1000);
  EXPECT_TRUE(b.saveToJsonStream(roomy, true, 100, 100));
}
} // namespace
