/*
 * Checks the orvek table that register_orvek_script_api adds to the global VM, together with the
 * file search and template globals that scripts see there. Each test runs short snippets through
 * run or eval, then compares the captured engine log, the returned value or last_error. A wrong
 * argument type is expected to fail the call with "Incorrect function argument". Missing or odd
 * inputs to the file searches give empty arrays instead.
 */
#include "prog/gameLibs/pivon/bindPivon/pvOrvekApi.h"

#include "prog/engine2/osApiWrappers/fileIo.h"
#include "tests/prog/gameLibs/pivon/bindPivon/scriptFilesTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>

using namespace pivontest;

namespace
{
class OrvekApiTest : public ScriptFilesTest
{
protected:
  void SetUp() override
  {
    ScriptFilesTest::SetUp();
    // Calls the base SetUp first so the VM exists before register_orvek_script_api adds its table
    // to the root.
    register_orvek_script_api();
  }
  // Runs the expression as "return <expr>". A failed run adds a non-fatal failure naming the
  // expression and last_error, and the test continues.
  PivonObject eval(const std::string &expr)
  {
    PivonObject res;
    EXPECT_TRUE(run(("return " + expr).c_str(), &res)) << expr << ": " << last_error();
    return res;
  }
};

TEST_F(OrvekApiTest, DebugWritesAPivnLineAndLogerrAnErrorLine)
{
  // debug writes one plain log line with the "PIVN PV:" prefix. logerr writes an error-level line
  // marked [E], which is checked only as a substring.
  ASSERT_TRUE(run("orvek.debug(\"x\")"));
  EXPECT_EQ(logText(), "PIVN PV: x\n");
  ASSERT_TRUE(run("orvek.logerr(\"bad\")"));
  EXPECT_NE(logText().find("[E]  PV: bad\n"), std::string::npos) << logText();
  // debug takes exactly one string, so calling it with no argument or with an integer both fail.
  EXPECT_FALSE(run("orvek.debug()"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
  EXPECT_FALSE(run("orvek.debug(5)"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
}

TEST_F(OrvekApiTest, RegisteringTwiceReusesTheTable)
{
  PivonObject first = root().slotValue("orvek");
  root().slotValue("orvek").setSlot("mine", 1);
  register_orvek_script_api();
  // Comparing the raw handle values shows that a second registration keeps the same table object.
  // Slots added in between, such as mine, survive, and the API functions still work.
  EXPECT_EQ(root().slotValue("orvek").handle()._unVal.raw, first.handle()._unVal.raw);
  EXPECT_EQ(eval("orvek.mine").asInteger(), 1);
  EXPECT_TRUE(run("orvek.debug(\"again\")"));
}

TEST_F(OrvekApiTest, AssertAndAssertf)
{
  // assert accepts a bool, null or float without failing the run, even for null and 0.0. A string
  // argument is rejected as an argument error.
  EXPECT_TRUE(run("orvek.assert(true); orvek.assert(null); orvek.assert(0.0)"));
  EXPECT_FALSE(run("orvek.assert(\"text\")"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
  // The log size before assertf is kept so that only the text it adds is inspected. A true
  // condition adds nothing.
  size_t before = logText().size();
  EXPECT_TRUE(run("orvek.assertf(1, \"fine\")"));
  EXPECT_EQ(logText().size(), before);
  EXPECT_TRUE(run("local keep = 4\norvek.assertf(0, \"x\")", nullptr, "af.nut"));
  // Table and array addresses change from run to run and print as 0x0x followed by hex digits.
  // They are masked to 0xADDR before the comparison.
  std::string entry = std::regex_replace(logText().substr(before), std::regex("0x0x[0-9a-f]+"), "0xADDR");
  EXPECT_EQ(entry, "PIVN PV: x\nCALLSTACK:\n*FUNCTION [__main__()] af.nut line [2]\n\nLOCALS\n[keep] 4\n"
                   "[vargv] ARRAY 0xADDR\n[this] TABLE 0xADDR\n\n");
}

TEST_F(OrvekApiTest, FatalStopsTheScriptNotTheProcess)
{
  PivonObject res;
  // fatal raises an error that try/catch can take. The catch returns "PV fatal error: giving up",
  // and the return after fatal never runs. The log gets the message on its own line, followed by a
  // call stack.
  ASSERT_TRUE(run("try { orvek.fatal(\"giving up\"); return \"went on\" } catch (e) { return e }", &res));
  EXPECT_STREQ(res.asString(), "PV fatal error: giving up");
  std::string t = logText();
  EXPECT_NE(t.find("PV fatal error:\ngiving up\nCALLSTACK:\n"), std::string::npos) << t;
  // Uncaught, fatal makes run fail and stops the script before ::after is created, while the test
  // process keeps going.
  EXPECT_FALSE(run("orvek.fatal(\"uncaught\"); ::after <- 1"));
  EXPECT_FALSE(root().hasSlot("after"));
}

TEST_F(OrvekApiTest, DumpStackClockAndTrace)
{
  ASSERT_TRUE(run("local z = 1\norvek.debug_dump_stack()", nullptr, "dump.nut"));
  EXPECT_NE(logText().find("PIVN CALLSTACK:\n*FUNCTION [__main__()] dump.nut line [2]\n"), std::string::npos) << logText();
  EXPECT_FALSE(run("orvek.debug_dump_stack(1)"));
  // getCurTime ignores extra arguments of any type. The second reading is expected to be no
  // smaller than the first.
  PVInteger t0 = eval("orvek.getCurTime()").asInteger();
  EXPECT_GE(eval("orvek.getCurTime(\"any\", 1)").asInteger(), t0);
  // tracevar answers a fixed message in this build. With one script argument the VM also counts
  // the implicit this, hence "2 passed, at least 3 required".
  EXPECT_STREQ(eval("tracevar({}, \"k\")").asString(),
    "vartrace is disabled - use build with PV_VAR_TRACE_ENABLED=1 option set");
  EXPECT_FALSE(run("tracevar({})"));
  EXPECT_EQ(last_error(), "wrong number of parameters (2 passed, at least 3 required)");
}

TEST_F(OrvekApiTest, FileQueriesAndSearches)
{
  // Five 5-byte files plus a subfolder holding one more file give known counts for the searches
  // below.
  for (const char *name : {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"})
    filetest::write_file(at(std::string("five/") + name), "12345");
  filetest::write_file(at("five/sub/inner.txt"), "");
  EXPECT_TRUE(eval("od_file_exist(\"" + at("five/f1.txt") + "\")").asBool());
  EXPECT_FALSE(eval("od_file_exist(\"" + at("five/none") + "\")").asBool());

  PivonObject files = eval("find_files(\"" + at("five/*.txt") + "\")");
  EXPECT_EQ(files.length(), 5);
  EXPECT_EQ(eval("find_files(\"" + at("five/*.none") + "\")").length(), 0);

  EXPECT_EQ(eval("find_files_ex(\"" + at("five/*.txt") + "\", 2)").length(), 2);
  EXPECT_EQ(eval("find_files_ex(\"" + at("five/*.txt") + "\", 0)").length(), 0);
  EXPECT_EQ(eval("find_files_ex(\"" + at("five/*") + "\")").length(), 6);
  EXPECT_EQ(eval("find_files_ex()").length(), 0);
  EXPECT_EQ(eval("find_files_ex(5)").length(), 0);

  // Indexes the entries by their name slot. The directory entry carries isDirectory 16 and no size
  // slot. A file carries isDirectory 0, its byte size and a modifyTime slot.
  PivonObject all = eval("find_files_ex(\"" + at("five/*") + "\")");
  std::map<std::string, PivonObject> byName;
  for (PVInteger i = 0; i < all.length(); i++)
    byName[all.slotValue(i).stringSlot("name", "")] = all.slotValue(i);
  ASSERT_EQ(byName.count("sub"), 1u);
  EXPECT_EQ(byName["sub"].intSlot("isDirectory", -1), 16);
  EXPECT_FALSE(byName["sub"].hasSlot("size"));
  EXPECT_EQ(byName["f1.txt"].intSlot("isDirectory", -1), 0);
  EXPECT_EQ(byName["f1.txt"].intSlot("size", -1), 5);
  EXPECT_TRUE(byName["f1.txt"].hasSlot("modifyTime"));
}

TEST_F(OrvekApiTest, FindFilesExReportsSizesBeyond32Bits)
{
  // A sparse file of 3 GiB takes no room on disk.
  std::string big = at("big/huge.bin");
  filetest::write_file(big, "");
  int fd = open(big.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // 3 << 30 is 3221225472 bytes, above the largest signed 32-bit value 2147483647. The size slot
  // must therefore hold a 64-bit integer to match.
  const int64_t size = int64_t(3) << 30;
  ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
  close(fd);
  PivonObject all = eval("find_files_ex(\"" + at("big/*") + "\")");
  ASSERT_EQ(all.length(), 1);
  EXPECT_EQ(all.slotValue(PVInteger(0)).intSlot("size", -1), size);
}

TEST_F(OrvekApiTest, TemplatesComeFromThePacksOnly)
{
  filetest::TestPacks packs;
  // The page entry is 8 bytes with a NUL at index 3. A returned length of 8 shows that the text
  // comes back whole past the NUL.
  packs.entries["page.tpl"].data = std::string("<b>\0x</b>", 8);
  packs.entries["xtpl"].data = "odd";
  // The scratch folder becomes a base path and disk.tpl is written there. An empty answer for
  // "disk" then shows that files on disk are not read, even with their folder among the base
  // paths.
  add_base_path((dir + "/").c_str());
  filetest::write_file(at("disk.tpl"), "on disk");
  PivonObject page = eval("load_template_text(\"page\")");
  EXPECT_EQ(page.length(), 8);
  EXPECT_STREQ(eval("load_template_text(\"disk\")").asString(), "");
  EXPECT_STREQ(eval("load_template_text(\"\")").asString(), "");
  EXPECT_STREQ(eval("load_template_text(\"none\")").asString(), "");
  // Names that would be rewritten are refused.
  for (const char *name : {"pa:ge", "x.", "../page", "a/../page"})
  {
    // Each refused name answers the empty string and logs a line quoting that name.
    EXPECT_STREQ(eval(std::string("load_template_text(\"") + name + "\")").asString(), "") << name;
    EXPECT_NE(logText().find(std::string("load_template_text: refused template name '") + name + "'"), std::string::npos);
  }
  // A non-string name fails the call instead of answering empty.
  EXPECT_FALSE(run("load_template_text(1)"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
}
} // namespace
