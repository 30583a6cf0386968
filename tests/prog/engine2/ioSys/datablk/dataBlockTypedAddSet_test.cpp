/*
 * Checks DataBlock's typed add and set for all twelve param types through a typed gtest fixture,
 * followed by the INT/INT64 mix, string and bool records, null names and a very large block. The
 * fixture pairs each type T with OTHER, a type that conflicts with it, so a single test body
 * covers every type. Add appends even under an existing name, and set changes the first match or
 * appends. A conflicting type is refused with -1 and a non-fatal report unless
 * blk_allow_type_change is on.
 */
#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "blkTestUtil.h"

// Every param type runs through the same add / set / remove checks.
template <typename TC>
class DataBlockTypedParams : public testing::Test
{
protected:
  static constexpr int T = TC::value;
  // A type that conflicts with T for the add operations.
  static constexpr int OTHER = T == TYPE_REAL ? TYPE_STRING : TYPE_REAL;
  // Members are built in declaration order, so the pipe exists before the scope takes its address,
  // and blk is destroyed first.
  BlkSwitchesCleared cleared;
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope{&pipe};
  DataBlock blk;

  std::string conflictText(const char *name, int existing) const
  {
    // Builds the exact text of a conflict report; these blocks have no source name, so the report
    // shows <unknown>.
    return std::string("BLK param '") + name + "' already exists with type: " + datablock_param_type_name(existing) +
           " in file <unknown>";
  }
};

using AllParamTypes = testing::Types<std::integral_constant<int, TYPE_STRING>, std::integral_constant<int, TYPE_INT>,
  std::integral_constant<int, TYPE_REAL>, std::integral_constant<int, TYPE_POINT2>, std::integral_constant<int, TYPE_POINT3>,
  std::integral_constant<int, TYPE_POINT4>, std::integral_constant<int, TYPE_IPOINT2>, std::integral_constant<int, TYPE_IPOINT3>,
  std::integral_constant<int, TYPE_BOOL>, std::integral_constant<int, TYPE_E3DCOLOR>, std::integral_constant<int, TYPE_MATRIX>,
  std::integral_constant<int, TYPE_INT64>>;
TYPED_TEST_SUITE(DataBlockTypedParams, AllParamTypes);

TYPED_TEST(DataBlockTypedParams, AddSetAndConflicts)
{
  constexpr int T = TestFixture::T, O = TestFixture::OTHER;
  DataBlock &b = this->blk;
  const auto v0 = blk_sample<T>(0), v1 = blk_sample<T>(1);

  // addParam returns the index of the new param.
  EXPECT_EQ(b.template addParam<T>("x", v0), 0);
  EXPECT_EQ(b.template addParam<T>("x", v1), 1) << "add appends even when the name exists";
  EXPECT_EQ(b.getParamType(0), T);
  EXPECT_TRUE(blk_same<T>(b.template getByIndex<T>(0), v0));
  EXPECT_TRUE(blk_same<T>(b.template getByIndex<T>(1), v1));

  // Another type under the same name is refused and reported.
  EXPECT_EQ(b.template addParam<O>("x", blk_sample<O>(0)), -1);
  EXPECT_EQ(this->pipe.last(), this->conflictText("x", T));
  EXPECT_FALSE(this->pipe.entries.back().fatal);
  EXPECT_EQ(b.paramCount(), 2);

  // set changes the first param of the name in place.
  EXPECT_EQ(b.template setParam<T>("x", v1), 0);
  EXPECT_TRUE(blk_same<T>(b.template getByIndex<T>(0), v1));
  EXPECT_EQ(b.paramCount(), 2);
  // set on a name it does not find appends at index 2, after the two x params.
  EXPECT_EQ(b.template setParam<T>("fresh", v0), 2) << "set appends a name it does not find";

  // set on a param of a conflicting type is refused while type changes are off.
  b.template addParam<O>("y", blk_sample<O>(0));
  // Counting the reports first makes the refused set add exactly one new report.
  const size_t reports = this->pipe.entries.size();
  EXPECT_EQ(b.template setParam<T>("y", v0), -1);
  ASSERT_EQ(this->pipe.entries.size(), reports + 1);
  EXPECT_EQ(this->pipe.last(), this->conflictText("y", O));
  // The y param at index 3 keeps its original type.
  EXPECT_EQ(b.getParamType(3), O);
}

TYPED_TEST(DataBlockTypedParams, RemovalKeepsOtherParams)
{
  constexpr int T = TestFixture::T;
  DataBlock &b = this->blk;
  const TMatrix tm = blk_sample<TYPE_MATRIX>(1);
  b.addInt64("before", -123456789012LL);
  b.addStr("str", "string before");
  b.template addParam<T>("x", blk_sample<T>(0));
  b.addTm("after_tm", tm);
  b.addIPoint2("after_ip", {11, 12});
  b.addReal("after_r", 0.25f);
  // Pool size before the removal; removing x must shrink it by exactly T's pool words, which is
  // zero for types kept in the record.
  const int pool = b.poolWordCount();

  EXPECT_TRUE(b.removeParam("x"));
  // Six params minus x leaves five.
  EXPECT_EQ(b.paramCount(), 5);
  EXPECT_EQ(b.poolWordCount(), pool - datablock_param_pool_words(T));
  EXPECT_EQ(b.getInt64("before", 0), -123456789012LL);
  EXPECT_STREQ(b.getStr("str", nullptr), "string before");
  TMatrix got = b.getTm("after_tm", {});
  EXPECT_EQ(memcmp(&got, &tm, sizeof tm), 0);
  EXPECT_EQ(b.getIPoint2("after_ip", {}).y, 12);
  EXPECT_FLOAT_EQ(b.getReal("after_r", 0), 0.25f);
}

TYPED_TEST(DataBlockTypedParams, TypeChangeSwitchReplacesEveryParamOfTheName)
{
  constexpr int T = TestFixture::T, O = TestFixture::OTHER;
  DataBlock &b = this->blk;
  b.addInt("first", 1);
  b.template addParam<O>("x", blk_sample<O>(0));
  b.addInt("mid", 2);
  b.template addParam<O>("x", blk_sample<O>(1));
  b.addPoint2("last", {5, 6});
  blk_allow_type_change = true;
  // With type changes allowed, set replaces both x params of type O with one x of type T.
  const int idx = b.template setParam<T>("x", blk_sample<T>(1));
  ASSERT_GE(idx, 0);
  EXPECT_EQ(b.paramCount(), 4);
  EXPECT_EQ(b.countParamsNamed(b.getNameId("x")), 1);
  EXPECT_EQ(b.getParamType(idx), T);
  EXPECT_TRUE(blk_same<T>(b.template getByIndex<T>(idx), blk_sample<T>(1)));
  // Either way, five records become four, and first, mid and last keep their order around the
  // single x.
  if (BlkParamTraits<T>::words == 0)
    EXPECT_EQ(idx, 1) << "a record value takes the first one's place";
  else
    EXPECT_EQ(idx, 3) << "a pool value goes to the end";
  EXPECT_EQ(b.getPoint2("last", {}).y, 6);
  EXPECT_EQ(b.getInt("mid", 0), 2);
}

TEST(DataBlockAddSet, IntAndInt64Mix)
{
  BlkSwitchesCleared cleared;
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock b;
  // INT and INT64 may share a name in add, but REAL may not, and the report names the type of the
  // existing param.
  EXPECT_EQ(b.addInt("x", 1), 0);
  EXPECT_EQ(b.addInt("x", 2), 1);
  EXPECT_EQ(b.addInt64("x", 3), 2);
  EXPECT_EQ(b.addReal("x", 4), -1);
  EXPECT_EQ(pipe.last(), "BLK param 'x' already exists with type: TYPE_INT in file <unknown>");

  DataBlock c;
  c.addInt64("x", 5000000000LL);
  c.addReal("y", 1);
  // setInt on an INT64 turns it into an INT in place and frees its pool words, leaving the pool
  // empty.
  EXPECT_EQ(c.setInt("x", 9), 0);
  EXPECT_EQ(c.getParamType(0), TYPE_INT);
  EXPECT_EQ(c.getParamType(1), TYPE_REAL);
  EXPECT_EQ(c.getInt("x", 0), 9);
  EXPECT_EQ(c.poolWordCount(), 0);

  DataBlock d;
  d.addInt("x", 1);
  d.addReal("y", 2);
  // setInt64 on an INT moves the param to the end as an INT64, so the REAL y shifts to index 0.
  EXPECT_EQ(d.setInt64("x", 7), 1);
  EXPECT_EQ(d.getParamType(0), TYPE_REAL);
  EXPECT_EQ(d.getParamType(1), TYPE_INT64);
  EXPECT_EQ(d.getInt64("x", 0), 7);
  // Neither conversion between INT and INT64 reports anything; the only report is the one from the
  // refused REAL add.
  EXPECT_TRUE(pipe.entries.size() == 1);
}

TEST(DataBlockAddSet, StringSetKeepsOrMovesTheStringId)
{
  DataBlock b;
  EXPECT_EQ(b.setStr("x", "medium text"), 0);
  // For STRING the record value is a string id: a shorter text keeps it, and a longer one gets a
  // new id.
  const uint32_t id = b.getParamRecord(0).v;
  EXPECT_EQ(b.setStr("x", "short"), 0);
  EXPECT_EQ(b.getParamRecord(0).v, id);
  EXPECT_STREQ(b.getStr("x", nullptr), "short");
  EXPECT_EQ(b.setStr("x", "a much much longer text than before"), 0);
  EXPECT_NE(b.getParamRecord(0).v, id);
  EXPECT_STREQ(b.getStr("x", nullptr), "a much much longer text than before");
  const char *same = b.getStr("x", nullptr);
  // Setting the text already stored, passing the block's own pointer, must leave the text intact.
  EXPECT_EQ(b.setStr("x", same), 0);
  EXPECT_STREQ(b.getStr("x", nullptr), "a much much longer text than before");
  // Null text stores id 0, which reads back as an empty string rather than the default.
  EXPECT_EQ(b.setStr("x", nullptr), 0);
  EXPECT_EQ(b.getParamRecord(0).v, 0u);
  EXPECT_STREQ(b.getStr("x", "default"), "");
}

TEST(DataBlockAddSet, NullNamesAndRecords)
{
  DataBlock b;
  EXPECT_EQ(b.setStr(nullptr, "a"), 0);
  EXPECT_EQ(b.setStr(nullptr, "b"), 1) << "no name, nothing to find";
  EXPECT_EQ(b.getParamNameId(0), -1);
  // The first record word holds the type in its low 4 bits and the name id above them; with no
  // name, the upper 28 bits are all ones.
  EXPECT_EQ(b.getParamRecord(0).w0 >> 4, 0x0FFFFFFFu);
  EXPECT_EQ(b.getParamRecord(0).w0 & 0xF, uint32_t(TYPE_STRING));

  b.setBool("flag", true);
  const int i = b.findParam("flag");
  EXPECT_EQ(b.getParamRecord(i).v, 1u);
  b.getParamRecord(i).v |= 0xAB00; // bytes above the low one are not touched
  b.setBool("flag", false);
  // Setting false clears only the low byte and leaves 0xAB00.
  EXPECT_EQ(b.getParamRecord(i).v, 0xAB00u);
  EXPECT_FALSE(b.getBool("flag", true));
  b.setBool("flag", true);
  EXPECT_TRUE(b.getBoolByIndex(i));
}

TEST(DataBlockAddSet, ConflictOnAQuietBlockWithoutPipeStaysSilent)
{
  BlkSwitchesCleared cleared;
  blk_fatal_on_type_error = true; // would end the program if it were reported
  DataBlock b;
  b.setQuiet(true);
  b.addStr("x", "s");
  // A quiet block with no pipe refuses both conflicts with -1, and the fatal switch does not end
  // the program.
  EXPECT_EQ(b.addInt("x", 1), -1);
  EXPECT_EQ(b.setReal("x", 1), -1);
  EXPECT_EQ(b.paramCount(), 1);
}

// "k" followed by the number (built by appending: operator+ chains on temporaries
// draw a false -Wrestrict from g++ 12 at -O3).
static std::string k_name(int i)
{
  std::string s("k");
  s += std::to_string(i);
  return s;
}

// Large blocks find the first param of a name through an index: every change of the
// records (append, removal, rename, type change by set) must leave the answers of a
// plain scan, and appending stays linear.
TEST(DataBlockAddSet, LargeBlockAnswersLikeAScan)
{
  BlkSwitchesCleared cleared;
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  blk_allow_type_change = true;
  DataBlock b;
  // 320000 distinct names k0 to k319999, each asserted to land at its own index i.
  constexpr int n = 320000;
  for (int i = 0; i < n; i++)
    ASSERT_EQ(b.addInt(k_name(i).c_str(), i), i);
  EXPECT_EQ(b.addStr("k5", "s"), -1);
  EXPECT_EQ(pipe.last(), "BLK param 'k5' already exists with type: TYPE_INT in file <unknown>");

  ASSERT_TRUE(b.removeParam("k5"));
  EXPECT_EQ(b.addStr("k5", "s"), n - 1) << "the name is free again after its removal";
  EXPECT_EQ(b.setInt("k6", 66), 5) << "indices after the removed one moved down";
  b.renameParam(0, "renamed");
  // k0 is gone after the rename, so setReal appends at index n: n-1 params remain after the
  // removal, plus the re-added k5.
  EXPECT_EQ(b.setReal("k0", 1.5f), n) << "the renamed param no longer answers to its old name";
  EXPECT_EQ(b.setStr("renamed", "t"), 0) << "type change by set keeps the first place of a record type";
  EXPECT_EQ(b.addInt("renamed", 1), -1);
  // k100 was at index 100 and moved to 99 after k5 was removed.
  EXPECT_EQ(b.setInt("k100", 7), 99);
  EXPECT_EQ(b.getIntByIndex(99), 7);
  // findParam and setInt must agree for names spread across the whole block.
  for (int i : {1, 2, 1000, n / 2, n - 1})
    EXPECT_EQ(b.findParam(k_name(i).c_str()), b.setInt(k_name(i).c_str(), i)) << i;
  b.compact();
  // After compact, k7 is still found at index 6.
  EXPECT_EQ(b.setInt("k7", 8), 6);
}
