/*
 * Tests the BLK text reader through BlkTextLoad and DataBlock::loadFromText. Failures are checked
 * by the exact report a pipe receives: file, line and quoted line. Successes are checked by the
 * params and blocks that result. Further tests cover quoted string forms, statement separators,
 * line counting, reading up to a NUL, locked blocks and patches, the state kept after a failure,
 * how error pipes route reports, long tokens and the nesting bound, and name-map pages after
 * compaction.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "prog/engine2/ioSys/datablk/blkTextSettings.h"
#include "prog/engine2/coreUtil/tab.h"
#include "blkTextTestUtil.h"

namespace
{
// One malformed text and the whole report it must produce.
struct ErrorCase
{
  const char *text;
  const char *report;
};

// Lexical and statement errors: the exact report, with file name, line and the
// quoted line.
const ErrorCase error_cases[] = {
  {"a:i=1 // c\nb:q=2\n", "BLK error 't.blk',2: unknown type:\n\nb:q=2\n"},
  {"a:i=1 // c\r\nb:q=2\r\n", "BLK error 't.blk',2: unknown type:\n\nb:q=2\r\n"},
  {"a:i=1\n/* open /* inner */\n more", "BLK error 't.blk',4: unexpected EOF inside comment:\n\nunknown\n"},
  {"x:i=1\n/*", "BLK error 't.blk',2: unexpected EOF inside comment:\n\n/*\n"},
  {"a:i=1 /* value comment", "BLK error 't.blk',2: unexpected EOF:\n\nunknown\n"},
  {"a:t=\"abc\nd\"\n", "BLK error 't.blk',1: unclosed string:\n\na:t=\"abc\n"},
  {"a:t='abc\r\n", "BLK error 't.blk',1: unclosed string:\n\na:t='abc\r\n"},
  {"x:i=1\n}\n", "BLK error 't.blk',2: unexpected '}' in top block:\n\n}\n"},
  {"b{\na:i=1\n", "BLK error 't.blk',4: unexpected EOF:\n\nunknown\n"},
  {"a:i=\n5\n", "BLK error 't.blk',1: unexpected CR/LF:\n\na:i=\n"},
  {"a:i= // no value\n5\n", "BLK error 't.blk',1: unexpected CR/LF:\n\na:i= // no value\n"},
  {"a:I=5\n", "BLK error 't.blk',1: unknown type:\n\na:I=5\n"},
  {"a:i 5\n", "BLK error 't.blk',1: expected '=':\n\na:i 5\n"},
  {"a b\n", "BLK error 't.blk',1: syntax error:\n\na b\n"},
  {"=x\n", "BLK error 't.blk',1: expected identifier:\n\n=x\n"},
  {"a:=1\n", "BLK error 't.blk',1: expected type identifier:\n\na:=1\n"},
  {"\x0b a:i=1\n", "BLK error 't.blk',1: expected identifier:\n\n\x0b a:i=1\n"},
  {"\"@x\":zz=1\n", "BLK error 't.blk',1: unknown type:\n\n\"@x\":zz=1\n"},
};

// Each case must fail with exactly one pipe entry equal to the expected report and leave the block
// invalid.
TEST(BlkTextReader, ErrorsReportTheExactTextAndPosition)
{
  for (const ErrorCase &c : error_cases)
  {
    BlkTextLoad l(c.text);
    EXPECT_FALSE(l.ok) << c.text;
    ASSERT_EQ(l.pipe.entries.size(), 1u) << c.text;
    EXPECT_EQ(l.report(), c.report) << c.text;
    EXPECT_FALSE(l.blk.isValid());
  }
}

// '~' escapes: ~t is a tab, ~~ a tilde, ~' and ~" quotes, ~n and ~r line breaks. Triple-quoted
// strings drop the line break right after the opener and the one before the closer, and CR LF
// inside them reads as "\n". Unquoted values are trimmed and end at ';', a comment or a line end;
// an empty unquoted value fails.
TEST(BlkTextReader, QuotedValuesAndEscapes)
{
  struct
  {
    const char *text;
    const char *value;
  } cases[] = {
    {"v:t=\"a~tb\"", "a\tb"},
    {"v:t=\"~~\"", "~"},
    {"v:t='~''", "'"},
    {"v:t=\"~x~\"~n~r\"", "x\"\n\r"},
    {"v:t='say \"hi\"'", "say \"hi\""},
    {"v:t=''", ""},
    {"v:t='''   \n  abc\n'''", "  abc"},
    {"v:t=\"\"\"x\ny\"\"\"", "x\ny"},
    {"v:t=\"\"\"\r\nab\r\ncd\r\n\"\"\"", "ab\ncd"},
    {"v:t=\"\"\"\na\"\"b\n\"\"\"", "a\"\"b"},
    {"v:t=\"\"\"\n\n\n\"\"\"", "\n"},
    {"v:t= hello  ;", "hello"},
    {"v:t=ab/*c*/d\n", "abd"},
    {"v:t=a ~ \"q\" // tail\n", "a ~ \"q\""},
    {"v:t=\n", nullptr},
    {"v:t=x\x1a\n", "x\x1a"},
  };
  for (auto &c : cases)
  {
    BlkTextLoad l(c.text);
    // A null value marks a case that must fail to load.
    if (!c.value)
    {
      EXPECT_FALSE(l.ok) << c.text;
      continue;
    }
    ASSERT_TRUE(l.ok) << c.text << " / " << l.report();
    EXPECT_STREQ(l.blk.getStr("v", nullptr), c.value) << c.text;
  }
}

TEST(BlkTextReader, StatementsSeparatedByCommentsSemicolonsAndLineEnds)
{
  // A value followed by blanks, ';' and more text: the rest is the next statement.
  BlkTextLoad a("a:t= x  ;b:i=2 // two\r\nc:i=3/* block\n comment */d:i=4\n\x1a e:i=5\n\"quoted name\":b=yes\n");
  ASSERT_TRUE(a.ok) << a.report();
  EXPECT_STREQ(a.blk.getStr("a", nullptr), "x");
  EXPECT_EQ(a.blk.getInt("b", 0), 2);
  EXPECT_EQ(a.blk.getInt("c", 0), 3);
  EXPECT_EQ(a.blk.getInt("d", 0), 4);
  EXPECT_EQ(a.blk.getInt("e", 0), 5);
  EXPECT_TRUE(a.blk.getBool("quoted name", false));

  // A comment inside an unquoted value that runs over a line break ends the value
  // after its close; what follows on that line is the next statement.
  BlkTextLoad b("a:t=ab /* x\n y */ c:i=1\nd:i=2");
  ASSERT_TRUE(b.ok) << b.report();
  EXPECT_STREQ(b.blk.getStr("a", nullptr), "ab");
  EXPECT_EQ(b.blk.getInt("c", 0), 1);
  EXPECT_EQ(b.blk.getInt("d", 0), 2);

  // Nested block comments end at the matching close only.
  BlkTextLoad c("/* a /* b */ c:i=1 */ d:i=2\n");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.blk.paramCount(), 1);
  EXPECT_EQ(c.blk.getInt("d", 0), 2);
}

TEST(BlkTextReader, LineNumbersCountLfCrLfCommentsAndMultiLineStrings)
{
  // The error is on line 8 in every form of line end.
  for (const char *nl : {"\n", "\r\n"})
  {
    std::string t = std::string("a:i=1") + nl + "/* x" + nl + "y */ b:t='''" + nl + "l1" + nl + "'''" + nl + "c:t=x /* p" + nl +
                    "q */" + nl + "bad bad" + nl;
    BlkTextLoad l(t);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.report().rfind("BLK error 't.blk',8: syntax error:", 0), 0u) << l.report();
  }
  // A lone CR counts no line.
  BlkTextLoad cr("a:i=1\rb b\n");
  EXPECT_EQ(cr.report().rfind("BLK error 't.blk',1:", 0), 0u) << cr.report();
}

TEST(BlkTextReader, TextIsReadUpToItsFirstNul)
{
  // The length 19 keeps the NUL in the string; "c c c" after it would be a syntax error if it were
  // read.
  const std::string t("a:i=1\nb:i=2\0c c c\n", 19);
  BlkTextLoad l(t);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.blk.paramCount(), 2);
}

TEST(BlkTextReader, LoadFromTextEntries)
{
  BlkSwitchesCleared cleared;
  DataBlock b;
  b.addInt("old", 1);
  // A length of 0 means "x" is not read: the load succeeds and clears the old param.
  EXPECT_TRUE(b.loadFromText("x", 0, "n"));
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_TRUE(b.isValid());

  DataBlock locked;
  // A locked block refuses every load, even an empty one, and stays empty.
  locked.setLoadLocked(true);
  EXPECT_FALSE(locked.loadFromText("a:i=1", 5, "n"));
  EXPECT_FALSE(locked.loadFromText("", 0, "n"));
  EXPECT_EQ(locked.paramCount(), 0);

  // The name becomes the source name; ".patch" reads on top of the content.
  EXPECT_TRUE(b.loadFromText("a:i=1", 5, "base.blk"));
  EXPECT_STREQ(b.getNameMap()->getSrcName(), "base.blk");
  Tab<char> patch(default_allocator);
  // A ".patch" load adds b and deletes a through "@delete:a", and keeps the source name of the
  // first load.
  const char *patch_text = "b:i=2\n\"@delete:a\":i=0";
  patch.append(patch_text, int64_t(strlen(patch_text)));
  EXPECT_TRUE(b.loadText(patch, ".patch"));
  EXPECT_EQ(b.paramCount(), 1);
  EXPECT_EQ(b.getInt("b", 0), 2);
  EXPECT_STREQ(b.getNameMap()->getSrcName(), "base.blk");
}

TEST(BlkTextReader, FailedRootKeepsWhatWasReadAndSubBlockIsEmptied)
{
  // A failing root keeps what it read before the bad line, param a and block b, but not e after
  // it. The report then has a different form that names the value.
  BlkTextLoad root("a:i=1\nb{ c:i=2; }\nd:i=oops\ne:i=3\n");
  EXPECT_FALSE(root.ok);
  EXPECT_FALSE(root.blk.isValid());
  EXPECT_EQ(root.blk.paramCount(), 1);
  EXPECT_EQ(root.blk.blockCount(), 1);
  EXPECT_EQ(root.report(), "invalid int value in line 3 of 't.blk': 'oops'");
  EXPECT_TRUE(root.log.has("DataBlockParser: invalid value 'oops' at line 3 of file 't.blk'"));

  BlkSwitchesCleared cleared;
  BlkLogLines log;
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock top;
  DataBlock *sub = top.addNewBlock("sub");
  // A failing sub-block is emptied, a:i=1 included, and marked invalid.
  EXPECT_FALSE(sub->loadFromText("a:i=1\nb b", 9, "s.blk"));
  EXPECT_EQ(sub->paramCount(), 0);
  EXPECT_FALSE(sub->isValid());
}

// A quiet block writes no log lines when it fails. With a pipe installed, the report still
// arrives, marked fatal as blk_fatal_on_load_error demands.
TEST(BlkTextReader, QuietBlockReportsOnlyToAPipe)
{
  BlkSwitchesCleared cleared;
  BlkLogLines log;
  {
    DataBlock b;
    b.setQuiet(true);
    EXPECT_FALSE(b.loadFromText("a b", 3, "q.blk"));
    EXPECT_TRUE(log.lines().empty());
  }
  // With a pipe the report arrives with the fatal flag of the governing switch.
  blk_fatal_on_load_error = true;
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock b;
  b.setQuiet(true);
  EXPECT_FALSE(b.loadFromText("a b", 3, "q.blk"));
  ASSERT_EQ(pipe.entries.size(), 1u);
  EXPECT_TRUE(pipe.entries[0].fatal);
  EXPECT_EQ(pipe.entries[0].text, "BLK error 'q.blk',1: syntax error:\n\na b\n");
}

// The innermost null scope keeps inner as the current pipe, so inner gets two reports; outer gets
// only the one made after inner's scope ends.
TEST(BlkTextReader, ErrorPipeScopesNestAndNullKeepsTheCurrentPipe)
{
  BlkSwitchesCleared cleared;
  CollectingPipe outer, inner;
  DataBlock b;
  {
    DataBlock::ErrorPipeScope s1(&outer);
    {
      DataBlock::ErrorPipeScope s2(&inner);
      {
        DataBlock::ErrorPipeScope s3(nullptr);
        b.loadFromText("}", 1, "x");
      }
      b.loadFromText("}", 1, "x");
    }
    b.loadFromText("}", 1, "x");
  }
  EXPECT_EQ(inner.entries.size(), 2u);
  EXPECT_EQ(outer.entries.size(), 1u);
}

TEST(BlkTextReader, LongTokensAndDeepNesting)
{
  // 300-character names and 70000-character values, read both quoted and unquoted.
  std::string longName(300, 'n'), longValue(70000, 'v');
  BlkTextLoad l(longName + ":t=\"" + longValue + "\"\n" + longName + "x:t=" + longValue + "\n");
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(std::string(l.blk.getStr(longName.c_str(), "")), longValue);
  EXPECT_EQ(std::string(l.blk.getStr((longName + "x").c_str(), "")), longValue);

  std::string deep;
  for (int i = 0; i < 200; i++)
    deep += "b{";
  deep += "x:i=1;";
  for (int i = 0; i < 200; i++)
    deep += "}";
  BlkTextLoad d(deep);
  ASSERT_TRUE(d.ok);

  // Nesting beyond the bound is a load error, not a stack overflow.
  std::string tooDeep;
  // The blocks are never closed, yet the depth error is what gets reported rather than an
  // unexpected end of file.
  for (int i = 0; i < BLK_MAX_BLOCK_DEPTH + 1; i++)
    tooDeep += "b{";
  BlkTextLoad t(tooDeep);
  EXPECT_FALSE(t.ok);
  EXPECT_NE(t.report().find("blocks nested too deeply"), std::string::npos);
}

TEST(BlkTextReader, CompactionShrinksNamePagesToTheirUse)
{
  BlkTextLoad l("a:t=\"some text\"\nb{ c:t=\"more\" d:p3=1,2,3; }\n");
  ASSERT_TRUE(l.ok);
  for (const DataBlockNM::Page *p = l.blk.getNameMap()->getFirstPage(); p; p = p->next)
  {
    // Each page's spare room must be at most 16 bytes, or exactly one byte past used, and the test
    // expects 0xFF in the byte right after the used part.
    EXPECT_TRUE(p->capacity == p->used + 1 || p->used + 16 >= p->capacity);
    EXPECT_EQ(uint8_t(p->data()[p->used]), 0xFF);
  }
  // Names, string values and the source name survive the move of their page.
  EXPECT_STREQ(l.blk.getStr("a", nullptr), "some text");
  EXPECT_STREQ(l.blk.getBlockByName("b")->getStr("c", nullptr), "more");
  EXPECT_STREQ(l.blk.getNameMap()->getSrcName(), "t.blk");
  EXPECT_EQ(l.blk.getBlockByName("b")->getPoint3("d", Point3{}).z, 3.f);
  // The tree still grows after compaction.
  l.blk.addStr("later", "value");
  l.blk.getBlockByName("b")->addInt("e", 5);
  EXPECT_STREQ(l.blk.getStr("later", nullptr), "value");
  EXPECT_EQ(l.blk.getBlockByName("b")->getInt("e", 0), 5);
}
} // namespace
