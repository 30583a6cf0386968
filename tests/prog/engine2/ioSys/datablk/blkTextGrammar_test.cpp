/*
 * Tests the text parser of BLK files through BlkTextLoad, whose reports and log lines name the
 * file t.blk. It checks each type suffix and its value syntax, which numbers and compound values
 * are accepted, and the @override, @delete, @delete-all and @clone-last directives on params and
 * blocks. Unknown directives are dropped, while @include and @comment names are kept as ordinary
 * params. Two final tests load very large blocks and grow a block again after its closing brace,
 * and check that order, same-type duplicates and type conflicts survive both.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "blkTextTestUtil.h"

namespace
{
// Every type suffix, with the value syntax each accepts.
TEST(BlkTextGrammar, EveryTypeSuffixReadsItsValue)
{
  // The ip3 line mixes a hex prefix (0x10 reads as 16) and an octal one (010 reads as 8); the
  // matrix is four bracketed rows of three.
  BlkTextLoad l("s:t=\"text\"\n"
                "i:i=-12\n"
                "r:r=2.5\n"
                "p2:p2=1, 2\n"
                "p3:p3= 1 ,2,  3\n"
                "p4:p4=1,2,3,4.5\n"
                "ip2:ip2=1, -2\n"
                "ip3:ip3=0x10, 010, 3\n"
                "b:b=yes\n"
                "c:c=1, 2, 3, 4\n"
                "m:m=[[1, 2, 3] [4, 5, 6] [7, 8, 9] [10, 11, 12]]\n"
                "i64:i64=-5000000000\n");
  ASSERT_TRUE(l.ok) << l.report();
  const DataBlock &b = l.blk;
  ASSERT_EQ(b.paramCount(), 12);
  const int types[] = {TYPE_STRING, TYPE_INT, TYPE_REAL, TYPE_POINT2, TYPE_POINT3, TYPE_POINT4, TYPE_IPOINT2, TYPE_IPOINT3, TYPE_BOOL,
    TYPE_E3DCOLOR, TYPE_MATRIX, TYPE_INT64};
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(b.getParamType(i), types[i]);
  EXPECT_STREQ(b.getStr("s", nullptr), "text");
  EXPECT_EQ(b.getInt("i", 0), -12);
  EXPECT_EQ(b.getReal("r", 0), 2.5f);
  EXPECT_TRUE(blk_same<TYPE_POINT2>(b.getPoint2("p2", {}), Point2{1, 2}));
  EXPECT_TRUE(blk_same<TYPE_POINT3>(b.getPoint3("p3", {}), Point3{1, 2, 3}));
  EXPECT_TRUE(blk_same<TYPE_POINT4>(b.getPoint4("p4", {}), Point4{1, 2, 3, 4.5f}));
  EXPECT_TRUE(blk_same<TYPE_IPOINT2>(b.getIPoint2("ip2", {}), IPoint2{1, -2}));
  EXPECT_TRUE(blk_same<TYPE_IPOINT3>(b.getIPoint3("ip3", {}), IPoint3{16, 8, 3}));
  EXPECT_TRUE(b.getBool("b", false));
  // For c=1,2,3,4 the fourth component lands in the top byte and the first three follow it, giving
  // 0x04010203.
  EXPECT_EQ(b.getE3dcolor("c", E3DCOLOR{0}).u, 0x04010203u);
  const TMatrix m = b.getTm("m", TMatrix{});
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_EQ(m.m[r][c], float(r * 3 + c + 1));
  EXPECT_EQ(b.getInt64("i64", 0), -5000000000LL);
}

struct ValueCase
{
  const char *stmt;
  bool valid;
};

// Validity of values, including numbers that do not fit and text after numbers.
TEST(BlkTextGrammar, ValueValidity)
{
  // Decimal ints must fit the signed 32-bit range, while hex and octal may give any 32-bit
  // pattern; an empty quoted string reads as 0 but "5 " is rejected; colors need three or four
  // components.
  const ValueCase cases[] = {
    {"v:i=0x10", true},
    {"v:i=010", true},
    {"v:i=08", false},
    {"v:i=\"5 \"", false},
    {"v:i=\"\"", true},
    {"v:i=2147483647", true},
    {"v:i=-2147483648", true},
    {"v:i=2147483648", false},
    {"v:i=-2147483649", false},
    {"v:i=0x100000000", false},
    {"v:i=0xFFFFFFFF", true}, // a 32-bit pattern, read as -1
    {"v:i=037777777777", true},
    {"v:i=4294967295", false}, // decimal must fit the signed range
    {"v:i=99999999999999999999999", false},
    {"v:i=12abc", false},
    {"v:r=1.5e3", true},
    {"v:r=1.5x", false},
    {"v:r=;", true},
    {"v:b=Yes", true},
    {"v:b=TRUE", true},
    {"v:b=oFF", true},
    {"v:b=2", false},
    {"v:c=1,2,3", true},
    {"v:c=1,2", false},
    {"v:c=1,2,3,4,5", false},
    {"v:c=1,2,3,x", false},
    {"v:c=1,2,99999999999", false},
    {"v:p2=1,2", true},
    {"v:p2=1", false},
    {"v:p2=1,2 junk", false},
    {"v:p2=\"1,2  \"", true},
    {"v:p3=1,2,3,4", false},
    {"v:ip2=1,2147483648", false},
    {"v:ip3=1,2,3", true},
    {"v:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,0]]", true},
    {"v:m=[[1,0,0] [0,1,0] [0,0,1]]", false},
    {"v:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,0]] extra", false},
    {"v:i64=9223372036854775807", true},
    {"v:i64=-9223372036854775808", true},
    {"v:i64=9223372036854775808", false},
    {"v:i64=12 apples", false},
    {"v:i64=x", false},
  };
  for (const ValueCase &c : cases)
  {
    BlkTextLoad l(c.stmt);
    EXPECT_EQ(l.ok, c.valid) << c.stmt << " / " << l.report();
    if (!c.valid)
    {
      EXPECT_NE(l.report().find(" value in line "), std::string::npos) << l.report();
    }
  }
}

TEST(BlkTextGrammar, NumericEdgeValues)
{
  BlkTextLoad l("a:i=0x10\nb:i=010\nc:i=\"\"\nd:c=300, 0, 1\ne:i64=-9223372036854775808\nf:i=-2147483648\ng:c=-1,0,0,0\nh:i=0xFFFFFFFF\n");
  ASSERT_TRUE(l.ok) << l.report();
  EXPECT_EQ(l.blk.getInt("a", -1), 16);
  EXPECT_EQ(l.blk.getInt("b", -1), 8);
  EXPECT_EQ(l.blk.getInt("c", -1), 0);
  EXPECT_EQ(l.blk.getE3dcolor("d", E3DCOLOR{0}).u, 0xFF2C0001u); // 300 mod 256 = 44, alpha 255
  EXPECT_EQ(l.blk.getInt64("e", 0), INT64_MIN);
  EXPECT_EQ(l.blk.getInt("f", 0), INT32_MIN);
  // Here -1 wraps to 0xFF in the red byte, and the explicit fourth component 0 leaves the top byte
  // clear.
  EXPECT_EQ(l.blk.getE3dcolor("g", E3DCOLOR{1}).u, 0x00FF0000u);
  EXPECT_EQ(l.blk.getInt("h", 0), -1);
}

TEST(BlkTextGrammar, InvalidValueAndTypeConflictReports)
{
  BlkTextLoad l("a:i=1\nb:p2=1\n");
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(l.report(), "invalid point2 value in line 2 of 't.blk': '1'");
  // Besides the report, the parser's own log line repeats the value, the line and the file.
  EXPECT_TRUE(l.log.has("DataBlockParser: invalid value '1' at line 2 of file 't.blk'"));

  BlkTextLoad c("a:i=1\na:t=x\n");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.report(), "BLK param 'a' already exists with type: TYPE_INT in file <t.blk>");

  // Same name and type twice: both kept; INT against INT64 is accepted.
  BlkTextLoad d("a:i=1\na:i=2\na:i64=3\n");
  ASSERT_TRUE(d.ok);
  // All three are kept: two ints and one int64.
  EXPECT_EQ(d.blk.paramCount(), 3);
}

TEST(BlkTextGrammar, ParamDirectives)
{
  // Ordinals count from 1 among params of the same name: x[2] is the second x (index 1) and p[2]
  // is the second p (index 3). A bare name means ordinal 1, so "@override:x" with a real meets an
  // int and is refused. The second delete of y finds nothing, and the six survivors are x, x, p,
  // p, @include and @commentX.
  BlkTextLoad l("x:i=1\nx:i=2\np:p3=1,2,3\np:p3=4,5,6\ny:t=a\nz:i=9\n"
                "\"@override:x[2]\":i=20\n"
                "\"@override:p[2]\":p3=7,8,9\n"
                "\"@override:x[3]\":i=30\n"
                "\"@override:x\":r=1\n"
                "\"@override:nope\":i=1\n"
                "\"@delete:y\":t=\"\"\n"
                "\"@delete:y\":t=\"\"\n"
                "\"@delete-all:z\":i=0\n"
                "\"@other\":i=5\n"
                "\"@include\":t=\"kept\"\n"
                "\"@commentX\":t=\"kept too\"\n");
  ASSERT_TRUE(l.ok) << l.report();
  const DataBlock &b = l.blk;
  EXPECT_EQ(b.getIntByIndex(0), 1);
  EXPECT_EQ(b.getIntByIndex(1), 20); // changed in place
  EXPECT_TRUE(blk_same<TYPE_POINT3>(b.getPoint3ByIndex(2), Point3{1, 2, 3}));
  EXPECT_TRUE(blk_same<TYPE_POINT3>(b.getPoint3ByIndex(3), Point3{7, 8, 9}));
  EXPECT_EQ(b.poolWordCount(), 8); // the override's own words are given back
  EXPECT_EQ(b.findParam("y"), -1);
  EXPECT_EQ(b.findParam("z"), -1);
  EXPECT_EQ(b.findParam("@other"), -1);
  EXPECT_STREQ(b.getStr("@include", nullptr), "kept");
  EXPECT_STREQ(b.getStr("@commentX", nullptr), "kept too");
  EXPECT_EQ(b.paramCount(), 6);

  // In these messages, type 3 is the override's real and 2 is the target's int.
  EXPECT_TRUE(l.log.has("cannot find param <x> (ordinal 3) for override in file t.blk"));
  EXPECT_TRUE(l.log.has("different types (3 != 2) of param <x> (ordinal 1) for override in file t.blk"));
  EXPECT_TRUE(l.log.has("cannot find param <nope> (ordinal 1) for override in file t.blk"));
  EXPECT_TRUE(l.log.has("cannot find param y (ordinal 1) for deletion in file t.blk"));
  // Failed directives go only to the log, so the pipe stays empty.
  EXPECT_TRUE(l.pipe.entries.empty());
}

TEST(BlkTextGrammar, OverrideWithTypeChangeAllowed)
{
  BlkSwitchesCleared cleared;
  // This switch lets an override replace a param of another type instead of being refused, as it
  // was in ParamDirectives.
  blk_allow_type_change = true;
  BlkTextLoad l;
  l.load("a:i=1\nx:i=1\nb:i=2\nx:i=2\n\"@override:x\":r=1.5\n\"@override:a\":p2=1,2\n");
  ASSERT_TRUE(l.ok) << l.report();
  ASSERT_EQ(l.blk.paramCount(), 3);
  EXPECT_EQ(l.blk.getParamType(0), TYPE_REAL); // a record type takes the target's place
  EXPECT_EQ(l.blk.getRealByIndex(0), 1.5f);
  EXPECT_EQ(l.blk.getParamNameId(0), l.blk.getNameId("x"));
  EXPECT_EQ(l.blk.getParamNameId(1), l.blk.getNameId("b"));
  EXPECT_EQ(l.blk.getParamType(2), TYPE_POINT2); // a pool type goes to the end
}

TEST(BlkTextGrammar, BlockDirectives)
{
  // "@override:a[2]" enters the second a, appends v=22 and changes its existing v=2 to 23. The
  // a[5] override finds nothing, so its body is parsed and discarded. "@clone-last:c" copies the
  // last child, b, and "@delete:a" then removes the first a. Both d blocks go with
  // "@delete-all:d", leaving a, b and c.
  BlkTextLoad l("a{ v:i=1; }\n"
                "a{ v:i=2; }\n"
                "b{ w:i=3; k{} }\n"
                "\"@override:a[2]\"{ v:i=22; \"@override:v\":i=23; }\n"
                "\"@override:a[5]\"{ ignored:i=1; }\n"
                "\"@clone-last:c\"{ extra:t=e; }\n"
                "\"@delete:a\"{}\n"
                "\"@delete:a[4]\"{}\n"
                "d{} d{}\n"
                "\"@delete-all:d\"{}\n"
                "\"@anything\"{ dropped:i=1; }\n");
  ASSERT_TRUE(l.ok) << l.report();
  const DataBlock &b = l.blk;
  ASSERT_EQ(b.blockCount(), 3);
  const DataBlock *a = b.getBlock(0);
  EXPECT_STREQ(a->getBlockName(), "a");
  // The first a was deleted, so index 0 is the former second a: its original v now holds 23 and
  // the appended v holds 22.
  EXPECT_EQ(a->getIntByIndex(0), 23);
  EXPECT_EQ(a->getIntByIndex(1), 22);
  EXPECT_STREQ(b.getBlock(1)->getBlockName(), "b");
  // The clone copies the last child (named b) and takes the new name.
  const DataBlock *c = b.getBlock(2);
  EXPECT_STREQ(c->getBlockName(), "c");
  EXPECT_EQ(c->getInt("w", 0), 3);
  EXPECT_EQ(c->blockCount(), 1);
  EXPECT_STREQ(c->getStr("extra", nullptr), "e");
  // The discarded override body never added its names to the name map.
  EXPECT_EQ(b.getNameId("ignored"), -1);
  EXPECT_TRUE(l.log.has("cannot find block <a> (ordinal 5) for override in file t.blk"));
  EXPECT_TRUE(l.log.has("cannot find block a (ordinal 4) for deletion in file t.blk"));

  // With no child to copy, "@clone-last" creates a new empty block with the given name and parses
  // its body into it.
  BlkTextLoad empty("\"@clone-last:n\"{ x:i=1; }\n");
  ASSERT_TRUE(empty.ok);
  ASSERT_EQ(empty.blk.blockCount(), 1);
  EXPECT_STREQ(empty.blk.getBlock(0)->getBlockName(), "n");
  EXPECT_EQ(empty.blk.getBlock(0)->paramCount(), 1);

  // A discarded body must still be well formed.
  BlkTextLoad bad("a{}\n\"@delete:a\"{ x:i=nope; }\n");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.report(), "invalid int value in line 2 of 't.blk': 'nope'");
}
} // namespace

// "<prefix><n>:i=<value>\n", built by appending (operator+ chains on temporaries draw
// a false -Wrestrict from g++ 12 at -O3).
static void append_int_param(std::string &text, const char *prefix, int n, int value)
{
  text += prefix;
  text += std::to_string(n);
  text += ":i=";
  text += std::to_string(value);
  text += '\n';
}

static std::string numbered(const char *prefix, int n)
{
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// A block of very many params loads in linear time (a quadratic load of these sizes
// would run for minutes); order, the duplicate rule and the conflict report stay.
TEST(BlkTextGrammar, VeryLargeBlocksLoadWithOrderAndConflicts)
{
  // 160000 distinct top-level names, then 200000 ints all named x inside big, closed by an int64
  // x, which is accepted alongside ints.
  constexpr int distinct = 160000, repeated = 200000;
  std::string text;
  text.reserve(size_t(distinct) * 16 + size_t(repeated) * 8);
  for (int i = 0; i < distinct; i++)
    append_int_param(text, "p", i, i);
  text += "big{\n";
  for (int i = 0; i < repeated; i++)
  {
    text += "x:i=";
    text += std::to_string(i);
    text += '\n';
  }
  text += "x:i64=7\n}\n";
  BlkTextLoad l(text);
  ASSERT_TRUE(l.ok) << l.report();
  ASSERT_EQ(l.blk.paramCount(), distinct);
  // Names and values are compared at both ends, the middle, and indices around 32 and 4096.
  for (int i : {0, 1, 31, 32, 33, 4095, distinct / 2, distinct - 1})
  {
    EXPECT_EQ(l.blk.getName(l.blk.getParamNameId(i)), numbered("p", i));
    EXPECT_EQ(l.blk.getIntByIndex(i), i);
  }
  const DataBlock *big = l.blk.getBlockByName("big");
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->paramCount(), repeated + 1);
  EXPECT_EQ(big->getIntByIndex(repeated - 1), repeated - 1);
  EXPECT_EQ(big->getInt64ByIndex(repeated), 7);

  // A conflict far down a large block is still found, whichever param of the name comes first.
  std::string late = text.substr(0, text.size() - 2);
  late += "x:t=late\n}\n";
  BlkTextLoad c(late);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.report(), "BLK param 'x' already exists with type: TYPE_INT in file <t.blk>");
  late = text;
  // Appended after big is closed, this param lands at top level and conflicts with the last of the
  // distinct int names.
  late += "p159999:t=late\n";
  BlkTextLoad d(late);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.report(), "BLK param 'p159999' already exists with type: TYPE_INT in file <t.blk>");
}

// A block is complete at its closing brace; re-entered by an override it grows again
// (records, pool values, children, and past the size where names are indexed).
TEST(BlkTextGrammar, OverrideGrowsACompletedBlock)
{
  // The override re-enters a after its closing brace and adds q, n, a child d and 40 ints; k3 then
  // returns as a string and conflicts with the int k3.
  std::string text = "a{ p:p3=1,2,3; c{ x:i=1; } }\n\"@override:a\"{ q:p3=4,5,6; n:i64=9; d{ y:i=2; }\n";
  for (int i = 0; i < 40; i++)
    append_int_param(text, "k", i, i);
  text += "k3:t=conflict\n}\n";
  BlkTextLoad bad(text);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.report(), "BLK param 'k3' already exists with type: TYPE_INT in file <t.blk>");

  // 13 is the length of "k3:t=conflict"; as an int, k3 is just a second same-type param.
  text.replace(text.find("k3:t=conflict"), 13, "k3:i=33");
  BlkTextLoad l(text);
  ASSERT_TRUE(l.ok) << l.report();
  const DataBlock *a = l.blk.getBlockByName("a");
  ASSERT_NE(a, nullptr);
  // p, q, n, 40 k params and the second k3 make 44, so that k3 sits at index 43.
  EXPECT_EQ(a->paramCount(), 44);
  EXPECT_EQ(a->getPoint3("p", Point3{}).z, 3.0f);
  EXPECT_EQ(a->getPoint3("q", Point3{}).x, 4.0f);
  EXPECT_EQ(a->getInt64("n", 0), 9);
  EXPECT_EQ(a->getIntByIndex(43), 33);
  // The original child c keeps index 0, and d, added by the override, follows it.
  ASSERT_EQ(a->blockCount(), 2);
  EXPECT_EQ(a->getBlock(1)->getInt("y", 0), 2);
  EXPECT_EQ(a->getBlock(0)->getInt("x", 0), 1);
}
