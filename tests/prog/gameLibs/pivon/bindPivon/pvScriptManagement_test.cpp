/*
 * Tests loading and running script files through the global VM. It covers run_script_file,
 * include_script_once, the list of recorded scripts, the console runner, the script root folder
 * and print output in the engine log. Scripts are written to the fixture's scratch folder and
 * count their own runs in a root-table slot, which runs() reads back. included() copies the
 * recorded paths into a vector for comparison. In these tests a path is recorded only when its
 * file opened, had content and ran without error, and include_script_once checks that list,
 * treating case and ./ segments as the same path.
 */
#include "prog/gameLibs/pivon/bindPivon/pvScriptManagement.h"

#include "prog/gameLibs/pivon/bindPivon/pvOrvekApi.h"
#include "tests/prog/gameLibs/pivon/bindPivon/scriptFilesTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pivontest;

namespace
{
// Copies the recorded paths into strings so that whole lists can be compared with ==.
std::vector<std::string> included()
{
  Tab<const char *> list;
  get_included_scripts(list);
  std::vector<std::string> res;
  for (int64_t i = 0; i < list.size(); i++)
    res.push_back(list[i]);
  return res;
}

// Each script counts its runs in a root-table slot.
std::string counting(const char *counter) { return std::string("::") + counter + " <- (::rawin(\"" + counter + "\") ? ::" + counter + " : 0) + 1\n"; }

TEST_F(ScriptFilesTest, RunScriptRunsRecordsAndLogsThroughPivn)
{
  // The first run records the full path once, and the script's print reaches the log with the PIVN
  // prefix.
  std::string a = script("a.nut", counting("a") + "print(\"hello\")");
  EXPECT_TRUE(run_script_file(a.c_str()));
  EXPECT_EQ(runs("a"), 1);
  EXPECT_EQ(included(), std::vector<std::string>{a});
  // Running it again runs it again; the list keeps one entry.
  EXPECT_TRUE(run_script_file(a.c_str()));
  EXPECT_EQ(runs("a"), 2);
  EXPECT_EQ(included().size(), 1u);
  // Both runs printed, one log line each, even though the list kept a single entry.
  EXPECT_EQ(logText(), "PIVN hello\nPIVN hello\n");
}

TEST_F(ScriptFilesTest, NameWithoutNutOpensTheNutFileAndKeepsTheGivenSourceName)
{
  // The file is b.nut but is run as b. The script sees the given name as its source, while the
  // list records the path that actually opened.
  std::string a = script("b.nut", counting("b") + "::where <- getstackinfos(1).src");
  std::string given = at("b");
  EXPECT_TRUE(run_script_file(given.c_str()));
  EXPECT_EQ(runs("b"), 1);
  EXPECT_STREQ(root().stringSlot("where", ""), given.c_str());
  EXPECT_EQ(included(), std::vector<std::string>{a});
}

TEST_F(ScriptFilesTest, EmptyFileIsTrueRunsNothingAndIsNotRecorded)
{
  // An empty file counts as success but is not recorded. Later, with the root folder set and the
  // file given content, include_script_once opens and runs it.
  std::string e = script("empty.nut", "");
  EXPECT_TRUE(run_script_file(e.c_str()));
  EXPECT_TRUE(included().empty());
  set_script_root_folder(dir.c_str());
  script("empty.nut", counting("e"));
  include_script_once("empty.nut"); // not recorded before: opened again
  EXPECT_EQ(runs("e"), 1);
}

TEST_F(ScriptFilesTest, MissingFileLogsOneErrorWithTheGivenPath)
{
  // The error line names the path as given, without the ".nut" that was also tried, and nothing is
  // recorded.
  std::string missing = at("nothing");
  EXPECT_FALSE(run_script_file(missing.c_str()));
  std::string t = logText();
  EXPECT_NE(t.find("failed to open script file " + missing + "\n"), std::string::npos) << t;
  EXPECT_EQ(t.find(".nut"), std::string::npos);
  EXPECT_TRUE(included().empty());
  EXPECT_FALSE(run_script_file(nullptr)); // tries ".nut", fails the same way
}

TEST_F(ScriptFilesTest, BrokenScriptIsLoggedAndTheProcessGoesOn)
{
  // One file fails to compile and the other throws when run. Each gets an "Error in script" line
  // naming its path, with the thrown message for the second, and neither is recorded.
  std::string bad = script("bad.nut", "local x = = 1");
  EXPECT_FALSE(run_script_file(bad.c_str()));
  std::string thrower = script("throws.nut", "throw \"from file\"");
  EXPECT_FALSE(run_script_file(thrower.c_str()));
  std::string t = logText();
  EXPECT_NE(t.find("Error in script '" + thrower + "': from file"), std::string::npos) << t;
  EXPECT_NE(t.find("Error in script '" + bad + "'"), std::string::npos) << t;
  EXPECT_TRUE(included().empty());
  // The VM is still usable.
  PivonObject res;
  EXPECT_TRUE(run("return 1 + 1", &res));
  EXPECT_EQ(res.asInteger(), 2);
}

TEST_F(ScriptFilesTest, ByteOrderMarkAtTheStartIsSkipped)
{
  // A byte order mark at the very start is dropped before compiling. The same bytes after the
  // first line stay in the text and make compilation fail.
  std::string s = script("bom.nut", "\xEF\xBB\xBF::bom <- 1");
  EXPECT_TRUE(run_script_file(s.c_str()));
  EXPECT_EQ(runs("bom"), 1);
  std::string inner = script("bom2.nut", "::x <- 1\n\xEF\xBB\xBF");
  EXPECT_FALSE(run_script_file(inner.c_str())); // a mark elsewhere is text
}

TEST_F(ScriptFilesTest, IncludeOnceRunsEachFileOnce)
{
  // The root folder gains a trailing slash, and include names are taken relative to it.
  set_script_root_folder(dir.c_str());
  EXPECT_EQ(std::string(get_script_root_folder()), dir + "/");
  script("dir/x.nut", counting("x"));
  script("only.nut", counting("only"));
  include_script_once("dir/x.nut");
  include_script_once("Dir/./x.nut"); // same path, other case, simplified
  include_script_once("dir/x.nut");
  // Three spellings of one path ran the file only once.
  EXPECT_EQ(runs("x"), 1);
  // A name without ".nut" whose file opens only as "only.nut" runs once too.
  include_script_once("only");
  include_script_once("only");
  include_script_once("only.nut");
  EXPECT_EQ(runs("only"), 1);
  // Two entries remain, dir/x.nut and only.nut: one per file, however many spellings reached it.
  EXPECT_EQ(included().size(), 2u);
}

TEST_F(ScriptFilesTest, ScriptsUseRunScriptAndIncludeOnceThroughOrvek)
{
  register_orvek_script_api();
  set_script_root_folder(dir.c_str());
  script("lib.nut", counting("lib"));
  // main.nut includes lib twice, which runs it once, then runScript runs it again by full path, so
  // lib counts 2. runScript answers true for that file and false for the missing one.
  std::string main = script("main.nut", "orvek.includeOnce(\"lib\")\norvek.includeOnce(\"lib\")\n::ok <- orvek.runScript(\"" +
                                           dir + "/lib.nut\")\n::missing <- orvek.runScript(\"" + dir + "/none\")");
  EXPECT_TRUE(run_script_file(main.c_str()));
  EXPECT_EQ(runs("lib"), 2);
  EXPECT_TRUE(root().boolSlot("ok", false));
  EXPECT_FALSE(root().boolSlot("missing", true));
  // A non-string path fails the call.
  EXPECT_FALSE(run("orvek.runScript(1)"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
}

TEST_F(ScriptFilesTest, AddIncludedScriptIgnoresCaseButNotPathForms)
{
  // B.nut and b.NUT differ only in case and count as one entry, and the first spelling is the one
  // kept. a/./b.nut stays a separate entry, and the empty name is stored too.
  add_included_script("a/B.nut");
  add_included_script("A/b.NUT");
  add_included_script("a/./b.nut");
  add_included_script("");
  EXPECT_EQ(included(), (std::vector<std::string>{"a/B.nut", "a/./b.nut", ""}));
  // Shutting down clears the list. The VM is reopened so that TearDown finds one to shut down.
  shutdown_script_vm(0);
  EXPECT_TRUE(included().empty());
  init_script_vm(0);
}

TEST_F(ScriptFilesTest, ConsoleBufferAnswersTheErrorText)
{
  PivonObject res;
  // A nullptr answer means success, and res receives the returned value.
  EXPECT_EQ(run_console_buffer("return 6 * 7", &res), nullptr);
  EXPECT_EQ(res.asInteger(), 42);
  PivonObject self = PivonVM::newTable();
  self.setSlot("v", 5);
  // The third argument becomes this inside the buffer.
  EXPECT_EQ(run_console_buffer("return this.v", &res, &self), nullptr);
  EXPECT_EQ(res.asInteger(), 5);
  // A thrown string comes back as the error text, and the failure is also written to the log.
  const char *err = run_console_buffer("throw \"console says no\"");
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err, "console says no");
  EXPECT_NE(logText().find("PIVN"), std::string::npos);
}

TEST_F(ScriptFilesTest, RootFolderSetter)
{
  struct Case
  {
    const char *in, *out;
  } cases[] = {{"dir", "dir/"}, {"dir\\", "dir\\"}, {"dir/", "dir/"}, {"", ""}};
  for (const Case &c : cases)
  {
    // A slash is appended unless the path already ends in a slash or a backslash. The empty path
    // stays empty.
    set_script_root_folder(c.in);
    EXPECT_STREQ(get_script_root_folder(), c.out) << c.in;
  }
  set_script_root_folder("keep");
  // nullptr leaves the folder unchanged.
  set_script_root_folder(nullptr);
  EXPECT_STREQ(get_script_root_folder(), "keep/");
  std::string longPath(600, 'p');
  // A 600-character path is cut to 515 characters, and no slash is added to the cut path.
  set_script_root_folder(longPath.c_str());
  EXPECT_EQ(std::string(get_script_root_folder()), std::string(515, 'p'));
  set_script_root_folder("");
}

TEST_F(ScriptFilesTest, EveryPrintIsOneLogLine)
{
  // Each print call makes one log line. The newline in "two\n" stays in the text, so an empty line
  // follows.
  ASSERT_TRUE(run("print(\"one\"); print(\"two\\n\")"));
  EXPECT_EQ(logText(), "PIVN one\nPIVN two\n\n");
}
} // namespace
