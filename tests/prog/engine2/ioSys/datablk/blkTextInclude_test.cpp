/*
 * Tests how BLK text loading follows include statements. It covers names relative to the includer,
 * absolute names, base-path names and root names, reports that name the file being read, refusal
 * of cycles and deep chains, and binary files included as their text form. Each test writes real
 * files into a ScratchDir and loads a main text through BlkTextLoad under a chosen path, so
 * relative names resolve against that path's directory. It then checks the block, the pipe's
 * report and the caught log lines. Global settings (base path, root, read notifier, keep switch)
 * are undone right after the load, before any ASSERT that could leave the test early.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include "prog/engine2/ioSys/datablk/blkBinaryInclude.h"
#include "prog/engine2/ioSys/datablk/blkTextSettings.h"
#include "prog/engine2/osApiWrappers/basePath.h"
#include "blkTextTestUtil.h"

namespace
{
// A temporary directory made by mkdtemp and removed with all its contents when the object is
// destroyed; path stays empty if mkdtemp fails.
struct ScratchDir
{
  std::string path;
  ScratchDir()
  {
    // mkdtemp rewrites the trailing X's in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/blk_include_XXXXXX";
    if (const char *d = mkdtemp(tmpl))
      path = d;
  }
  ~ScratchDir()
  {
    // The error_code overload keeps remove_all from throwing inside the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // Writes data under the directory and returns the full path, which tests compare against paths
  // in reports and logs.
  std::string put(const std::string &name, const std::string &data) const
  {
    const std::string p = path + "/" + name;
    // Creates intermediate directories such as "sub" for "sub/near.blk", so nested names need no
    // separate setup.
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // Binary mode writes the bytes unchanged, including NULs and CR LF, which several tests depend
    // on.
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
};

// Loads the file's text under its path, as load by name would.
bool load_file(BlkTextLoad &l, const std::string &path, const std::string &text) { return l.load(text, path.c_str()); }

// near.blk resolves against sub/, the directory of main; abs is given in full inside quotes;
// ':/based.blk' goes through the added base path. paramCount 4 shows each include added exactly
// its one param to the includer.
TEST(BlkTextInclude, RelativeAbsoluteAndBasePathNames)
{
  ScratchDir d;
  d.put("sub/near.blk", "near:i=1\n");
  const std::string abs = d.put("abs.blk", "abs:i=2\n");
  d.put("based.blk", "based:i=3\n");
  // The base path ends in a slash, and the same string is passed to remove_base_path afterwards.
  ASSERT_TRUE(add_base_path((d.path + "/").c_str()));

  BlkTextLoad l;
  // main.blk is written empty: the load call supplies its text, and the file only gives the path
  // that relative includes start from.
  const std::string main = d.put("sub/main.blk", "");
  load_file(l, main, "include near.blk\ninclude \"" + abs + "\"\ninclude ':/based.blk'\nlast:i=4\n");
  remove_base_path((d.path + "/").c_str());
  ASSERT_TRUE(l.ok) << l.report();
  EXPECT_EQ(l.blk.getInt("near", 0), 1);
  EXPECT_EQ(l.blk.getInt("abs", 0), 2);
  EXPECT_EQ(l.blk.getInt("based", 0), 3);
  EXPECT_EQ(l.blk.getInt("last", 0), 4);
  EXPECT_EQ(l.blk.paramCount(), 4);
}

TEST(BlkTextInclude, ByteOrderMarkNulBytesAndBlockStructureAcrossFiles)
{
  ScratchDir d;
  d.put("bom.blk", "\xEF\xBB\xBF" "bom:i=1\n");
  // The length 12 is given explicitly so the string keeps the embedded NUL. Unlike loadFromText,
  // which stops at the first NUL, both a and b of this included file are expected to be read.
  d.put("nul.blk", std::string("a:i=1;\0b:i=2", 12));
  // An included file may close the includer's block and open one the includer closes.
  d.put("close.blk", "inner:i=5\n}\nopened{\n");
  BlkTextLoad l;
  // Trace: outer{ opens, and the include adds inner to outer. The included } closes outer and
  // opened{ opens a new block. x then lands in opened, and main's } closes it, leaving two top
  // blocks.
  load_file(l, d.path + "/main.blk", "include bom.blk\ninclude nul.blk\nouter{\ninclude close.blk\nx:i=6\n}\n");
  ASSERT_TRUE(l.ok) << l.report();
  EXPECT_EQ(l.blk.getInt("bom", 0), 1);
  EXPECT_EQ(l.blk.getInt("a", 0), 1);
  EXPECT_EQ(l.blk.getInt("b", 0), 2);
  ASSERT_EQ(l.blk.blockCount(), 2);
  EXPECT_EQ(l.blk.getBlockByName("outer")->getInt("inner", 0), 5);
  EXPECT_EQ(l.blk.getBlockByName("opened")->getInt("x", 0), 6);
}

TEST(BlkTextInclude, MessagesNameTheFileBeingRead)
{
  ScratchDir d;
  d.put("bad.blk", "ok:i=1\nbroken here\n");
  d.put("good.blk", "ok:i=1\n");
  const std::string main = d.path + "/main.blk";

  BlkTextLoad in;
  load_file(in, main, "include bad.blk\n");
  EXPECT_FALSE(in.ok);
  EXPECT_EQ(in.report(), "BLK error '" + d.path + "/bad.blk',2: syntax error:\n\nbroken here\n");

  BlkTextLoad after;
  load_file(after, main, "include \"good.blk\"\nbroken\n");
  EXPECT_FALSE(after.ok);
  // rfind at position 0 tests for a prefix: once an include has finished, errors name the includer
  // again.
  EXPECT_EQ(after.report().rfind("BLK error '" + main + "',", 0), 0u) << after.report();
}

TEST(BlkTextInclude, MissingFileIsReported)
{
  ScratchDir d;
  const std::string main = d.path + "/main.blk";
  BlkTextLoad l;
  load_file(l, main, "a:i=1\ninclude missing.blk\n");
  EXPECT_FALSE(l.ok);
  const std::string path = d.path + "/missing.blk";
  EXPECT_TRUE(l.log.has("can't open include file '" + path + "' for '" + main + "'"));
  EXPECT_EQ(l.report(), "BLK error '" + path + "',2: can't open include file:\n\ninclude missing.blk\n");
}

// Each refused case must fail with a report containing the expected message, whether the loop is a
// file including itself, two files including each other, or a chain longer than the include depth
// bound.
TEST(BlkTextInclude, CyclesAndDepthEndWithAReport)
{
  ScratchDir d;
  d.put("self.blk", "x:i=1\ninclude self.blk\n");
  d.put("a.blk", "include b.blk\n");
  d.put("b.blk", "include a.blk\n");
  // A chain of distinct files deeper than the bound.
  for (int i = 0; i < BLK_MAX_INCLUDE_DEPTH + 2; i++)
    d.put("chain" + std::to_string(i) + ".blk", "include chain" + std::to_string(i + 1) + ".blk\n");
  // The same with each include the last statement of its file and a quoted name: the
  // blanks after the name reach the included text's end marker, and the name must
  // still be checked against that file.
  d.put("qa.blk", "a:i=1\ninclude \"qb.blk\"\n");
  d.put("qb.blk", "b:i=1\ninclude \"qa.blk\"\n");
  // Blanks and a CR LF follow the name and a comment follows that, so the name check cannot rely
  // on the include being the very last bytes.
  d.put("qself.blk", "s:i=1\ninclude 'qself.blk' \r\n// done\n");
  // 101 quoted chain files, 0 to 100; the test expects this chain to exceed the depth bound, since
  // it is refused with the depth message.
  for (int i = 0; i < 100; i++)
    d.put("qchain" + std::to_string(i) + ".blk", "v:i=1\ninclude \"qchain" + std::to_string(i + 1) + ".blk\"\n");
  d.put("qchain100.blk", "end:i=1\n");
  const std::string itself = "include file includes itself", deep = "include files nested too deeply";
  // error binds to one of the two local strings, which outlive the array.
  const struct
  {
    const char *file, *text;
    const std::string &error;
  } refused[] = {
    {"main.blk", "include self.blk\n", itself},
    {"main.blk", "include a.blk\n", itself},
    {"main.blk", "include chain0.blk\n", deep},
    {"top.blk", "t:i=1\ninclude \"qa.blk\"\n", itself},
    {"top.blk", "include \"qself.blk\"\n", itself},
    {"main.blk", "include \"qchain0.blk\"\n", deep},
  };
  for (const auto &c : refused)
  {
    BlkTextLoad l;
    load_file(l, d.path + "/" + c.file, c.text);
    EXPECT_FALSE(l.ok) << c.text;
    // A substring search, because the full report also contains scratch paths.
    EXPECT_NE(l.report().find(c.error), std::string::npos) << l.report();
  }

  // A quoted include ending a file that is itself included, then more text in the includer.
  d.put("inner.blk", "i:i=2\n");
  d.put("mid.blk", "m:i=1\ninclude \"inner.blk\"\n");
  BlkTextLoad nested;
  // inner.blk is reached through mid.blk and then directly, without a final newline. Reaching the
  // same file again after its first include has finished is no cycle, so the params are m, i,
  // after and i again: 4 in all.
  load_file(nested, d.path + "/main.blk", "include \"mid.blk\"\nafter:i=3\ninclude \"inner.blk\"");
  ASSERT_TRUE(nested.ok) << nested.report();
  EXPECT_EQ(nested.blk.getInt("m", 0), 1);
  EXPECT_EQ(nested.blk.getInt("after", 0), 3);
  EXPECT_EQ(nested.blk.paramCount(), 4);

  // A file included twice side by side is no cycle.
  d.put("leaf.blk", "v:i=1\n");
  BlkTextLoad twice;
  load_file(twice, d.path + "/main.blk", "include leaf.blk\ninclude leaf.blk\n");
  ASSERT_TRUE(twice.ok) << twice.report();
  // Both includes add a param named v, and the two are kept side by side as separate params.
  EXPECT_EQ(twice.blk.paramCount(), 2);
}

// Records, in order, every file name the read notifier reports.
struct Names : DataBlock::IReadNotifier
{
  std::vector<std::string> seen;
  void onFileRead(const char *name) override { seen.push_back(name); }
};

// "#sub/b.blk" resolves under the cfg root and not next to "elsewhere/main.blk". Only b.blk is
// reported as read, because main's text is passed in rather than read from a file.
TEST(BlkTextInclude, ResolverAndReadNotifier)
{
  ScratchDir d;
  d.put("cfg/sub/b.blk", "b:i=1\n");
  Names names;
  datablock_set_read_notifier(&names);
  datablock_set_root((d.path + "/cfg").c_str());
  BlkTextLoad l;
  l.load("include \"#sub/b.blk\"\n", "elsewhere/main.blk");
  // The same cleanup through the resolver setter follows every root setting in these tests.
  datablock_set_include_resolver(nullptr);
  datablock_set_read_notifier(nullptr);
  ASSERT_TRUE(l.ok) << l.report();
  EXPECT_EQ(l.blk.getInt("b", 0), 1);
  ASSERT_EQ(names.seen.size(), 1u);
  EXPECT_EQ(names.seen[0], d.path + "/cfg/sub/b.blk");
}

// Setting another root while a load runs (as another thread may) leaves that load's includes
// under the root it began with; the next load takes the new root.
TEST(BlkTextInclude, RootChangedMidLoadDoesNotAffectThatLoad)
{
  ScratchDir d;
  d.put("one/a.blk", "a:i=1\n");
  d.put("one/b.blk", "b:i=1\n");
  d.put("two/a.blk", "a:i=2\n");
  d.put("two/b.blk", "b:i=2\n");
  // Switches the root to two on every file read, so the root has changed by the time the second
  // include of the first load is resolved.
  struct SwitchRoot : DataBlock::IReadNotifier
  {
    std::string other;
    void onFileRead(const char *) override { datablock_set_root(other.c_str()); }
  } switcher;
  switcher.other = d.path + "/two";
  datablock_set_root((d.path + "/one").c_str());
  datablock_set_read_notifier(&switcher);
  BlkTextLoad first;
  first.load("include \"#a.blk\"\ninclude \"#b.blk\"\n", "main.blk");
  datablock_set_read_notifier(nullptr);
  BlkTextLoad second;
  second.load("include \"#b.blk\"\n", "main.blk");
  datablock_set_include_resolver(nullptr);
  ASSERT_TRUE(first.ok) << first.report();
  ASSERT_TRUE(second.ok) << second.report();
  // Both values are 1: the first load kept root one even though the root had changed after a.blk
  // was read.
  EXPECT_EQ(first.blk.getInt("a", 0), 1);
  EXPECT_EQ(first.blk.getInt("b", 0), 1);
  // The next load takes the new root, so b comes from two.
  EXPECT_EQ(second.blk.getInt("b", 0), 2);
}

// With the switch on, the include is not followed (x.blk exists nowhere, yet the load succeeds).
// It is kept as the string param "@include" and written back as an include statement ending in CR
// LF.
TEST(BlkTextInclude, KeptAsParamWhenAsked)
{
  BlkSwitchesCleared cleared;
  blk_keep_includes_as_params = true;
  BlkTextLoad l("include \"x.blk\"\n");
  blk_keep_includes_as_params = false;
  ASSERT_TRUE(l.ok);
  EXPECT_STREQ(l.blk.getStr("@include", nullptr), "x.blk");
  // Written back as an include statement.
  EXPECT_EQ(blk_written_text(l.blk), "include \"x.blk\"\r\n");
}

TEST(BlkTextInclude, BinaryIncludeThatDoesNotLoadIsReported)
{
  ScratchDir d;
  // A binary head with a body that is no valid tree.
  d.put("bin.blk", std::string("\0BBF\x03\0\0\0\x04\0\0\0\xFF\xFF\xFF\xFF", 16));
  BlkTextLoad l;
  load_file(l, d.path + "/main.blk", "include bin.blk\n");
  EXPECT_FALSE(l.ok);
  // The log shows the file was taken as binary before its body failed to load.
  EXPECT_TRUE(l.log.has("including binary file '" + d.path + "/bin.blk', not fastest codepath"));
  EXPECT_NE(l.report().find("error loading include file"), std::string::npos) << l.report();
}
// A tree saved as binary and then included: its params land between before and after in the
// includer, and the string with a line break, the point and the child block all come through.
TEST(BlkTextInclude, BinaryIncludeReadsAsItsTextForm)
{
  ScratchDir d;
  DataBlock src;
  src.addInt("n", 7);
  src.addStr("s", "two\nlines");
  src.addPoint3("p", Point3{1, 2, 3});
  src.addNewBlock("child")->addBool("f", true);
  ASSERT_TRUE(src.saveToBinaryFile((d.path + "/bin.blk").c_str()));

  BlkTextLoad l;
  load_file(l, d.path + "/main.blk", "before:i=1\ninclude bin.blk\nafter:i=2\n");
  ASSERT_TRUE(l.ok) << l.report();
  EXPECT_TRUE(l.log.has("including binary file '" + d.path + "/bin.blk', not fastest codepath"));
  EXPECT_EQ(l.blk.getInt("before", 0), 1);
  EXPECT_EQ(l.blk.getInt("n", 0), 7);
  EXPECT_STREQ(l.blk.getStr("s", nullptr), "two\nlines");
  EXPECT_EQ(l.blk.getPoint3("p", Point3{}).y, 2.f);
  EXPECT_EQ(l.blk.getInt("after", 0), 2);
  ASSERT_EQ(l.blk.blockCount(), 1);
  EXPECT_TRUE(l.blk.getBlock(0)->getBool("f", false));
}

// blk_binary_include_text must give the whole text or fail, never a cut text.
TEST(BlkTextInclude, BinaryIncludeTextIsWholeOrRefused)
{
  DataBlock src;
  for (int i = 0; i < 200; i++)
    src.addNewBlock("b")->addStr("s", "some text of a block");
  const std::string whole = blk_written_text(src);
  // 200 blocks make a text longer than 4096 bytes, so the output has to grow past that size.
  ASSERT_GT(whole.size(), 4096u);

  // The size hint is only a hint, in 64 bits: far beyond an int, or nothing at all.
  for (int64_t hint : {int64_t(0), int64_t(3) << 30})
  {
    Tab<char> out(default_allocator);
    ASSERT_TRUE(blk_binary_include_text(src, out, hint, int64_t(whole.size())));
    EXPECT_EQ(std::string(out.data(), size_t(out.size())), whole);
  }
  // One byte short of the limit: refused, never cut.
  Tab<char> out(default_allocator);
  // The byte written in advance shows that a refusal leaves out empty instead of leaving its
  // earlier content.
  out.append("x", 1);
  EXPECT_FALSE(blk_binary_include_text(src, out, 0, int64_t(whole.size()) - 1));
  EXPECT_EQ(out.size(), 0);
}
} // namespace
