/*
 * Checks the BLK text writer by rendering DataBlock trees with blk_written_text, or single strings
 * with write_blk_string, and comparing the exact bytes. Trees are either built with add calls or
 * loaded from text through BlkTextLoad. The round-trip tests write, reload and compare with
 * equals. The global blk_multiline_strings switch changes how strings are quoted, so the one test
 * that clears it sets it back to true itself. CommaLocale changes the process locale for one test,
 * which then checks that number text still uses a dot.
 */
#include "support/commaLocale.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "prog/engine2/ioSys/datablk/blkTextSettings.h"
#include "prog/engine2/ioSys/datablk/blkTextWriter.h"
#include "blkTextTestUtil.h"

namespace
{
// Writes one string value into a growable memory stream and returns the written bytes. When the
// stream holds no data, its pointer is replaced by an empty literal so std::string is never built
// from null.
std::string string_text(const char *s)
{
  DynamicMemGeneralSaveCB cb(default_allocator);
  write_blk_string(cb, s);
  return std::string(cb.data() ? cb.data() : "", size_t(cb.size()));
}

// Params come first, one per line with CRLF ends. A blank line separates the params from the first
// child and each child from the next. Each nesting level indents two more spaces, as inner inside
// c1 shows.
TEST(BlkTextWriter, LayoutOfParamsAndChildren)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addStr("s", "x");
  DataBlock *c1 = b.addNewBlock("c1");
  c1->addBool("f", true);
  c1->addNewBlock("inner")->addInt("z", 0);
  b.addNewBlock("c2");
  EXPECT_EQ(blk_written_text(b), "a:i=1\r\ns:t=\"x\"\r\n\r\n"
                                 "c1{\r\n  f:b=yes\r\n\r\n  inner{\r\n    z:i=0\r\n  }\r\n}\r\n\r\n"
                                 "c2{\r\n}\r\n");
  DataBlock empty;
  // An empty tree writes no bytes, not even a line end.
  EXPECT_EQ(blk_written_text(empty), "");
}

TEST(BlkTextWriter, NamesAndStrings)
{
  DataBlock b;
  // "a b" holds a space and "" is empty, so both names are quoted, while a name of letters, digits
  // and _-.~ stays bare.
  b.addInt("a b", 1);
  b.addInt("", 2);
  b.addInt("ok_Name-1.x~", 3);
  b.addNewBlock(nullptr); // a nameless child is written with an empty name
  EXPECT_EQ(blk_written_text(b), "\"a b\":i=1\r\n\"\":i=2\r\nok_Name-1.x~:i=3\r\n\r\n\"\"{\r\n}\r\n");

  // Quote choice, traced by these cases: null writes "", and a text with only double quotes gets
  // single quotes without escapes. One with both kinds gets double quotes with ~" escapes, and ~
  // and tab become ~~ and ~t. A newline picks a triple-double-quoted block, and a text that
  // already holds """ picks a ''' block. Inside a """ block, a quote pair is written as ~"".
  EXPECT_EQ(string_text(nullptr), "\"\"");
  EXPECT_EQ(string_text("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(string_text("it's \"x\""), "\"it's ~\"x~\"\"");
  EXPECT_EQ(string_text("a~b\tc"), "\"a~~b~tc\"");
  EXPECT_EQ(string_text("l1\nl2"), "\"\"\"\nl1\nl2\n\"\"\"");
  EXPECT_EQ(string_text("q\"\"\"\nx"), "'''\nq\"\"\"\nx\n'''");
  EXPECT_EQ(string_text("it's\n\"\"x"), "\"\"\"\nit's\n~\"\"x\n\"\"\"");

  BlkSwitchesCleared restore;
  // With multi-line strings off, newline and CR become ~n and ~r on one line. Single quotes are no
  // longer chosen, so quotes are escaped instead.
  blk_multiline_strings = false;
  EXPECT_EQ(string_text("l1\nl2\r"), "\"l1~nl2~r\"");
  EXPECT_EQ(string_text("say \"hi\""), "\"say ~\"hi~\"\"");
  blk_multiline_strings = true;
}

TEST(BlkTextWriter, NumbersAndSpecialParams)
{
  DataBlock b;
  // Reals follow %g formatting with six significant digits: 1.0 prints as 1, 1e10 as 1e+10, and
  // 0.1234567 rounds to 0.123457.
  b.addReal("r1", 0.1f);
  b.addReal("r2", 1.0f);
  b.addReal("r3", 1e10f);
  b.addReal("r4", 0.1234567f);
  // The colour bytes from high to low are 0x80, 0xFF, 0x00, 0x00. The lower three print first and
  // the top byte last, giving 255, 0, 0, 128.
  b.addE3dcolor("c", E3DCOLOR{0x80FF0000u});
  b.addTm("m", TMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1.5f, -2, 3}}});
  b.addInt64("big", -9000000000LL);
  b.addIPoint3("ip", IPoint3{1, -2, 3});
  b.addStr("@commentCPP", " note");
  b.addStr("@commentC", "block");
  b.addStr("@include", "other.blk");
  EXPECT_EQ(blk_written_text(b), "r1:r=0.1\r\nr2:r=1\r\nr3:r=1e+10\r\nr4:r=0.123457\r\n"
                                 "c:c=255, 0, 0, 128\r\n"
                                 "m:m=[[1, 0, 0] [0, 1, 0] [0, 0, 1] [1.5, -2, 3]]\r\n"
                                 "big:i64=-9000000000\r\n"
                                 "ip:ip3=1, -2, 3\r\n"
                                 "// note\r\n"
                                 "/*\r\nblock\r\n*/\r\n"
                                 "include \"other.blk\"\r\n");
}

TEST(BlkTextWriter, NumbersUseTheCLocaleWhateverTheProcessLocale)
{
  CommaLocale loc;
  if (!loc.ok)
    GTEST_SKIP() << "no locale with a decimal comma";
  char buf[32];
  snprintf(buf, sizeof(buf), "%g", 0.5);
  // Confirms the comma locale really took effect, so a parser or writer that followed the process
  // locale would fail the checks below.
  ASSERT_STREQ(buf, "0,5");

  BlkTextLoad l("r:r=0.5\np:p2=1.25, -2.5\n");
  ASSERT_TRUE(l.ok) << l.report();
  EXPECT_EQ(l.blk.getReal("r", 0), 0.5f);
  EXPECT_EQ(l.blk.getPoint2("p", Point2{}).x, 1.25f);
  // Written back, the numbers keep the dot and the same digits.
  EXPECT_EQ(blk_written_text(l.blk), "r:r=0.5\r\np:p2=1.25, -2.5\r\n");
}

TEST(BlkTextWriter, SaveToTextFile)
{
  DataBlock b;
  b.addInt("a", 1);
  // mkstemp creates a unique file and fills in the XXXXXX. The descriptor is closed at once
  // because saveToTextFile opens the file by name.
  char tmpl[] = "/tmp/blk_save_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(b.saveToTextFile(tmpl));
  FILE *f = fopen(tmpl, "rb");
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof(buf), f);
  fclose(f);
  unlink(tmpl);
  // The file must hold exactly the CRLF text the memory writer produces.
  EXPECT_EQ(std::string(buf, n), "a:i=1\r\n");

  EXPECT_FALSE(b.saveToTextFile("/nonexistent-dir/x.blk"));
  // /dev/full opens for writing but its writes fail, so this checks that a failed write, not only
  // a failed open, makes the save return false. The check runs only where that device is writable.
  if (access("/dev/full", W_OK) == 0)
  {
    EXPECT_FALSE(b.saveToTextFile("/dev/full")); // a full disk fails the save
  }
}

// Fixture corpus: every type, quoting, multi-line strings, nesting, repeated names.
const char *const corpus[] = {
  "",
  "a:i=1\n",
  "s:t=\"plain\"\nq:t='has \"dq\"'\nboth:t=\"it's ~\"x~\"\"\ntab:t=\"a~tb\"\ntilde:t=\"~~\"\n",
  "ml:t='''\n  line one\n  line two\n'''\nml2:t=\"\"\"\n\"\"quoted\"\" ~t\n\"\"\"\n",
  "i:i=-2147483648\ni64:i64=9223372036854775807\nr:r=0.25\np2:p2=1, 2\np3:p3=1, 2, 3\np4:p4=-1, 0.5, 0, 8\n"
  "ip2:ip2=1, 2\nip3:ip3=-1, -2, -3\nb:b=no\nc:c=1, 2, 3, 4\nm:m=[[1, 0, 0] [0, 1, 0] [0, 0, 1] [5, 6, 7]]\n",
  "dup:i=1\ndup:i=2\ndup:i64=3\nblk{ dup:t=x\n inner{ deep{ v:r=1e+10; } }\n}\nblk{}\n\"odd name\"{ \"k k\":b=yes; }\n",
  "// comment\n/* block /* nested */ */\nx:t=a /* c */ b ; y:i=0x20\n",
  "empty:t=\"\"\nnl:t=\"~n\"\n",
};

// Each corpus text is loaded, written and reloaded from the written text, and the two trees must
// be equal. Writing the reloaded tree must repeat the same bytes, so the output is stable after
// one pass.
TEST(BlkTextWriter, RoundTripsGiveEqualTrees)
{
  for (const char *text : corpus)
  {
    BlkTextLoad first(text);
    ASSERT_TRUE(first.ok) << text << " / " << first.report();
    const std::string written = blk_written_text(first.blk);
    BlkTextLoad second(written, "w.blk");
    ASSERT_TRUE(second.ok) << written << " / " << second.report();
    EXPECT_TRUE(first.blk.equals(second.blk)) << text << "\n--\n" << written;
    EXPECT_EQ(blk_written_text(second.blk), written);
  }
}

// One tree holding every param type, with range limits and a string that mixes a newline, """, ~
// and a tab, must come back equal after one write and load.
TEST(BlkTextWriter, RoundTripOfBuiltTreeWithEveryType)
{
  DataBlock b;
  b.addStr("s", "multi\nline \"\"\" text ~ with\ttab");
  b.addStr("s2", "'\"");
  b.addInt("i", INT32_MIN);
  b.addReal("r", -0.5f);
  b.addPoint2("p2", Point2{1, 2});
  b.addPoint3("p3", Point3{1, 2, 3});
  b.addPoint4("p4", Point4{1, 2, 3, 4});
  b.addIPoint2("ip2", IPoint2{INT32_MAX, INT32_MIN});
  b.addIPoint3("ip3", IPoint3{1, 2, 3});
  b.addBool("b", true);
  b.addE3dcolor("c", E3DCOLOR{0xDEADBEEFu});
  b.addTm("m", blk_sample<TYPE_MATRIX>(1));
  b.addInt64("i64", INT64_MIN);
  b.addNewBlock("child")->addStr("x", "");
  BlkTextLoad back(blk_written_text(b), "b.blk");
  ASSERT_TRUE(back.ok) << back.report();
  EXPECT_TRUE(b.equals(back.blk)) << blk_written_text(b);
}
} // namespace
