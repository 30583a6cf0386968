/*
 * Exercises DataBlock's typed getters and checked setters. By-index getters return neutral values
 * on a bad index or a different type. By-name getters look only at the first param with that name
 * and otherwise return the caller's default. Required getters return neutral values and send a
 * report through the error pipe. Reports are gathered by a CollectingPipe that ErrorPipeScope
 * installs for the scope, and each carries a fatal flag that follows the global blk_fatal_*
 * switches. Setters change a value only when its type matches, except INT and INT64, which convert
 * and move pool words.
 */
#include <gtest/gtest.h>
#include <string>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "blkTestUtil.h"

namespace
{
// Compares raw bytes against an identity matrix with a zero translation row, so every float must
// match exactly.
bool is_identity(const TMatrix &m)
{
  const TMatrix id{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
  return memcmp(&m, &id, sizeof m) == 0;
}
// Checks for an all-zero matrix, the neutral value of getTmRequired, which differs from the
// identity that getTmByIndex returns.
bool is_zero(const TMatrix &m)
{
  const TMatrix z{};
  return memcmp(&m, &z, sizeof m) == 0;
}
} // namespace

TEST(DataBlockGetByIndex, NeutralValues)
{
  DataBlock b;
  b.addInt("i", 3);
  b.addStr("empty", "");
  b.addReal("r", 2.5f);

  // Indices -1 and paramCount() lie just outside the valid range and both give TYPE_NONE.
  EXPECT_EQ(b.getParamType(-1), TYPE_NONE);
  EXPECT_EQ(b.getParamType(b.paramCount()), TYPE_NONE);
  // Param 0 is an INT, so the string getter gives null and the real getter gives 0, with no
  // conversion.
  EXPECT_EQ(b.getStrByIndex(0), nullptr);
  EXPECT_STREQ(b.getStrByIndex(1), "");
  EXPECT_EQ(b.getRealByIndex(0), 0.f) << "no conversion from INT";
  EXPECT_EQ(b.getIntByIndex(2), 0);
  EXPECT_EQ(b.getIntByIndex(5), 0);
  // A matrix request for a wrong type or a bad index gives the identity, not zeros.
  EXPECT_TRUE(is_identity(b.getTmByIndex(2)));
  EXPECT_TRUE(is_identity(b.getTmByIndex(-1)));
  Point3 p = b.getPoint3ByIndex(0);
  EXPECT_TRUE(p.x == 0 && p.y == 0 && p.z == 0);
  IPoint2 ip = b.getIPoint2ByIndex(9);
  EXPECT_TRUE(ip.x == 0 && ip.y == 0);
  EXPECT_FALSE(b.getBoolByIndex(0));
  EXPECT_EQ(b.getE3dcolorByIndex(0).u, 0u);
  EXPECT_EQ(b.getInt64ByIndex(2), 0);
}

// getIntByIndex on an INT64 returns the value when it fits in 32 bits. Otherwise it returns 0 and
// sends one non-fatal report with the value in hex. 4294967296 is 0x100000000, one past the 32-bit
// range, and -2147483649 shows as its 64-bit two's complement 0xFFFFFFFF7FFFFFFF.
TEST(DataBlockGetByIndex, IntAndInt64Rules)
{
  BlkSwitchesCleared cleared;
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock b;
  struct Case
  {
    int64_t stored;
    int expected;
    const char *report; // null: none
  } cases[] = {
    {5, 5, nullptr},
    {-5, -5, nullptr},
    {2147483647, 2147483647, nullptr},
    {-2147483648LL, int(-2147483647 - 1), nullptr},
    {4294967296LL, 0, "getInt() for int64=0x100000000"},
    {-2147483649LL, 0, "getInt() for int64=0xFFFFFFFF7FFFFFFF"},
  };
  for (const Case &c : cases)
  {
    // Remembering the count lets each case check only the reports it caused.
    const size_t before = pipe.entries.size();
    // Every case adds another param named v, and the returned index addresses the new one, not the
    // first v.
    const int i = b.addInt64("v", c.stored);
    EXPECT_EQ(b.getIntByIndex(i), c.expected) << c.stored;
    EXPECT_EQ(b.getInt64ByIndex(i), c.stored);
    if (c.report)
    {
      ASSERT_EQ(pipe.entries.size(), before + 1) << c.stored;
      EXPECT_EQ(pipe.last(), c.report);
      EXPECT_FALSE(pipe.entries.back().fatal);
    }
    else
      EXPECT_EQ(pipe.entries.size(), before) << c.stored;
  }
  const int neg = b.addInt("n", -1);
  // Read as INT64, an INT is sign-extended, so -1 stays -1.
  EXPECT_EQ(b.getInt64ByIndex(neg), -1);
}

TEST(DataBlockGetByName, FirstParamDecidesAndDefaults)
{
  DataBlock c;
  c.addInt("x", 1);
  // Adding by the existing name id makes a second param named x, of type REAL.
  c.addNewRealByNameId(c.getNameId("x"), 2.f);
  EXPECT_EQ(c.getInt("x", 9), 1);
  // The lookup stops at the first x, an INT, so the REAL x behind it is never seen and the default
  // comes back.
  EXPECT_EQ(c.getReal("x", 9.f), 9.f) << "the first param named x is an INT";

  c.addInt64("big", 5000000000LL);
  c.addInt64("small", -7);
  c.addInt("neg", -1);
  // By name, an INT64 that does not fit in 32 bits gives the default 42 rather than 0.
  EXPECT_EQ(c.getInt("big", 42), 42);
  EXPECT_EQ(c.getInt64("big", 0), 5000000000LL);
  EXPECT_EQ(c.getInt("small", 0), -7);
  EXPECT_EQ(c.getInt64("small", 0), -7);
  EXPECT_EQ(c.getInt64("neg", 0), -1);

  c.addStr("s", nullptr);
  // A string stored from null reads as the empty string, not as the default.
  EXPECT_STREQ(c.getStr("s", "default"), "");
  const char *def = "default";
  // A missing name returns the very default pointer passed in, compared here by address.
  EXPECT_EQ(c.getStr("missing", def), def);
  EXPECT_EQ(c.getStr(nullptr, def), def);
  // Looking up a name that was never added must not insert it into the shared name map.
  const int names = c.getNameMap()->nameCount();
  EXPECT_EQ(c.getInt("never added", 3), 3);
  EXPECT_EQ(c.getNameMap()->nameCount(), names);
  EXPECT_EQ(c.getIntByNameId(-1, 4), 4);

  const TMatrix tm = blk_sample<TYPE_MATRIX>(0);
  c.addTm("tm", tm);
  TMatrix got = c.getTm("tm", TMatrix{});
  EXPECT_EQ(memcmp(&got, &tm, sizeof tm), 0);
  c.addE3dcolor("col", E3DCOLOR{0x01020304});
  EXPECT_EQ(c.getE3dcolor("col", E3DCOLOR{0}).u, 0x01020304u);
  // The first x is an INT, so the colour getter returns the default 77. Likewise, a Point2 request
  // on a Point4 returns its default.
  EXPECT_EQ(c.getE3dcolor("x", E3DCOLOR{77}).u, 77u);
  c.addPoint4("p4", {1, 2, 3, 4});
  EXPECT_EQ(c.getPoint4("p4", {}).w, 4);
  EXPECT_EQ(c.getPoint2("p4", {8, 9}).x, 8);
}

TEST(DataBlockRequired, ReportsMissingAndWrongTypes)
{
  BlkSwitchesCleared cleared;
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock root;
  root.getNameMap()->setSrcName("cfg/settings.blk");
  // Reports name the block and the source file set on the name map. The root's own name is empty,
  // as the report for x below shows.
  DataBlock *b = root.addNewBlock("section");
  b->addInt("a", 1);
  b->addNewStrByNameId(b->getNameId("a"), "text");
  b->addInt64("big", 1);
  b->addStr("s", "");
  b->addInt("i", 5);

  // The first a is an INT, so the string request is a type error even though a STRING a follows.
  EXPECT_EQ(b->getStrRequired("a"), nullptr);
  EXPECT_EQ(pipe.last(), "BLK type error: block='section', param='a' (TYPE_STRING expected) in file <cfg/settings.blk>");
  EXPECT_TRUE(pipe.entries.back().fatal == false);

  // Required getters do not convert between INT and INT64 in either direction, even for the value
  // 1, which fits.
  EXPECT_EQ(b->getIntRequired("big"), 0);
  EXPECT_EQ(pipe.last(), "BLK type error: block='section', param='big' (TYPE_INT expected) in file <cfg/settings.blk>");
  EXPECT_EQ(b->getInt64Required("i"), 0);
  EXPECT_EQ(pipe.last(), "BLK type error: block='section', param='i' (TYPE_INT64 expected) in file <cfg/settings.blk>");

  const int names = root.getNameMap()->nameCount();
  // A missing param gives 0 and a missing report, and the lookup adds no name.
  EXPECT_EQ(b->getRealRequired("nowhere"), 0.f);
  EXPECT_EQ(pipe.last(), "BLK param missing: block='section', param='nowhere' in file <cfg/settings.blk>");
  EXPECT_EQ(root.getNameMap()->nameCount(), names);
  // A type error for a matrix returns all zeros.
  EXPECT_TRUE(is_zero(b->getTmRequired("a")));

  EXPECT_EQ(root.getBoolRequired("x"), false);
  EXPECT_EQ(pipe.last(), "BLK param missing: block='', param='x' in file <cfg/settings.blk>");

  // Required calls that succeed add no report.
  const size_t before = pipe.entries.size();
  EXPECT_STREQ(b->getStrRequired("s"), "");
  EXPECT_EQ(b->getIntRequired("i"), 5);
  EXPECT_EQ(pipe.entries.size(), before);

  // With the switch on, the next missing report is marked fatal. The pipe only records it, so the
  // test continues.
  blk_fatal_on_missing_param = true;
  b->getIntRequired("absent");
  EXPECT_TRUE(pipe.entries.back().fatal) << "the pipe is told the switch";
}

TEST(DataBlockRequired, WithoutPipeOnAQuietBlockNothingIsReported)
{
  BlkSwitchesCleared cleared;
  // Both fatal switches are on and no pipe is installed, so the test only gets through if the
  // quiet block makes no report while returning null and a zero point.
  blk_fatal_on_missing_param = blk_fatal_on_type_error = true;
  DataBlock b;
  b.setQuiet(true);
  b.addInt("i", 1);
  EXPECT_EQ(b.getStrRequired("i"), nullptr);
  EXPECT_EQ(b.getPoint2Required("none").x, 0.f);
}

TEST(DataBlockCheckedSetters, ChangeOnlyTheirOwnType)
{
  BlkSwitchesCleared cleared;
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock b;
  const int i = b.addInt("n", 3);
  const int s = b.addStr("s", "text");

  // Param 0 is an INT. The report gives the index, the name, the stored and requested type
  // numbers, and <unknown> because no source name is set. The value stays 3.
  EXPECT_FALSE(b.setRealByIndex(i, 1.f));
  EXPECT_EQ(pipe.last(), "BLK param #0 (n) conflicting type 2 (TYPE_INT) != 3 (TYPE_REAL) in file <unknown>");
  EXPECT_EQ(b.getIntByIndex(i), 3);

  const size_t before = pipe.entries.size();
  // An out-of-range index only returns false and sends no report.
  EXPECT_FALSE(b.setIntByIndex(b.paramCount(), 1));
  EXPECT_FALSE(b.setIntByIndex(-1, 1));
  EXPECT_EQ(pipe.entries.size(), before);

  // Setting a string to its own current text keeps the same string id v.
  const uint32_t sid = b.getParamRecord(s).v;
  EXPECT_TRUE(b.setStrByIndex(s, b.getStr("s", nullptr)));
  EXPECT_EQ(b.getParamRecord(s).v, sid);
  EXPECT_TRUE(b.setStrByIndex(s, "tx"));
  EXPECT_STREQ(b.getStrByIndex(s), "tx");

  const int p = b.addPoint3("p", {1, 2, 3});
  EXPECT_TRUE(b.setPoint3ByIndex(p, {4, 5, 6}));
  EXPECT_EQ(b.getPoint3ByIndex(p).z, 6);
  const int c = b.addBool("c", false);
  EXPECT_TRUE(b.setBoolByIndex(c, true));
  EXPECT_TRUE(b.getBoolByIndex(c));
}

TEST(DataBlockCheckedSetters, IntAndInt64SwitchTypes)
{
  DataBlock b;
  const int big = b.addInt64("big", 5000000000LL);
  // setIntByIndex on an INT64 changes the param to INT instead of failing.
  EXPECT_TRUE(b.setIntByIndex(big, 9));
  EXPECT_EQ(b.getParamType(big), TYPE_INT);
  EXPECT_EQ(b.getIntByIndex(big), 9);

  DataBlock c;
  const int n = c.addInt("n", 3);
  EXPECT_TRUE(c.setInt64ByIndex(n, -5000000000LL));
  EXPECT_EQ(c.getParamType(n), TYPE_INT64);
  EXPECT_EQ(c.getInt64ByIndex(n), -5000000000LL);
  // The converted param takes two pool words. As the only pool user, those words sit at the pool
  // start, so v is 0.
  EXPECT_EQ(c.poolWordCount(), 2);
  EXPECT_EQ(c.getParamRecord(n).v, 0u) << "its words are the last two of the pool";
}

TEST(DataBlockCheckedSetters, Int64FromIntKeepsThePoolInParamOrder)
{
  DataBlock b;
  // The pool keeps params' words in param order. Converting n, which sits between p0 and p1, must
  // place its two words between theirs and shift the later ones.
  b.addPoint2("p0", {1, 2});
  const int n = b.addInt("n", 3);
  b.addPoint3("p1", {4, 5, 6});
  b.addInt64("big", 7000000000LL);
  ASSERT_TRUE(b.setInt64ByIndex(n, 8000000000LL));
  EXPECT_EQ(b.getInt64ByIndex(n), 8000000000LL);

  // The pool indices grow with the param index.
  int last = -1;
  for (int i = 0; i < b.paramCount(); i++)
    if (datablock_param_pool_words(b.getParamType(i)))
    {
      // Strictly greater also means no two params share a pool offset.
      EXPECT_GT(int(b.getParamRecord(i).v), last);
      last = int(b.getParamRecord(i).v);
    }

  // Removing the converted param leaves every other value intact.
  EXPECT_TRUE(b.removeParamById(n));
  EXPECT_EQ(b.getPoint2("p0", {}).y, 2);
  EXPECT_EQ(b.getPoint3("p1", {}).z, 6);
  EXPECT_EQ(b.getInt64("big", 0), 7000000000LL);
  // Removing n leaves the words of p0, p1 and big, 8 in all.
  EXPECT_EQ(b.poolWordCount(), 2 + 4 + 2);
  // Removing the first pool user shifts the others down, and their values must still read back.
  EXPECT_TRUE(b.removeParam("p0"));
  EXPECT_EQ(b.getPoint3("p1", {}).x, 4);
  EXPECT_EQ(b.getInt64("big", 0), 7000000000LL);
}
