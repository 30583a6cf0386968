/*
 * Tests the script localization API. This covers the global loc with its defaults,
 * case-insensitive lookup, named and plural placeholders, the getLocText family in the orvek
 * table, and the same five functions as the native module orvek.localize. SetUp clears any earlier
 * localization, forces English, loads TABLE from memory and registers the functions. TearDown
 * drops the forced language and the table before closing the VM. eval gives results as text so
 * each case compares to a single string.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBindLocalization.h"

#include "pivonTestUtil.h"
#include "prog/engine2/coreUtil/localization/locTestSupport.h"

#include "prog/engine2/coreUtil/localization/locLanguage.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/gameLibs/pivon/pvModules/pvModuleManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using pivontest::run;

namespace
{
// A CSV with a key column and one column per language. Its rows cover case, named values, plural
// alternatives {n=a/b/c}, a repeated plural, two plural names, an unclosed brace, and named and
// plural values mixed.
const char *const TABLE = "key;English;Russian\n"
                          "menu/play;Play;Играть\n"
                          "Menu/Case;Mixed case;Смешанный\n"
                          "files;{count} files;{count} файлов\n"
                          "flag;flag: {on};флаг: {on}\n"
                          "items;{n} {n=one/two/three};{n} {n=one/two/three}\n"
                          "twice;{n=a/b} and {n=a/b};{n=a/b} и {n=a/b}\n"
                          "two_names;{n=file/files}, {m=is/are};x\n"
                          "unclosed;{n=one/two;y\n"
                          "named;{who} has {n} {n=apple/apples};z\n";

class PvBindLocalizationTest : public pivontest::PivonVmTest
{
protected:
  void SetUp() override
  {
    PivonVmTest::SetUp();
    // Clears a table left by an earlier test before the in-memory one is loaded.
    shutdown_localization();
    set_forced_language("English");
    InPlaceMemLoadCB stream(TABLE, int(strlen(TABLE)));
    ASSERT_TRUE(load_loc_table_from_stream(stream, "English"));
    register_localization_script_api(v);
    ASSERT_EQ(pv_gettop(v), 0);
  }
  void TearDown() override
  {
    // Unforces the language before shutdown so the next test starts from the default state.
    set_forced_language(nullptr);
    shutdown_localization();
    PivonVmTest::TearDown();
  }
  // Runs the script text and answers its result as text ("null" for null, "ERROR: ..." when it fails).
  std::string eval(const std::string &text)
  {
    PivonObject out;
    if (!run(text.c_str(), &out))
      return "ERROR: " + pivontest::last_error();
    if (out.isNullValue())
      return "null";
    if (out.valueType() != OT_STRING)
      return "<not a string>";
    return out.asString();
  }
};
} // namespace

// A missing key returns the key itself, and a string second argument is the default. true turns on
// case-insensitive lookup. With two strings the later one is returned, and a null key gives null.
TEST_F(PvBindLocalizationTest, LocWithDefaultsAndCase)
{
  LocLogLines log;
  const std::pair<const char *, const char *> cases[] = {
    {"return loc(\"menu/play\")", "Play"},
    {"return loc(\"absent/key\")", "absent/key"},
    {"return loc(\"absent/key\", \"Default\")", "Default"},
    {"return loc(\"menu/play\", \"Default\")", "Play"},
    {"return loc(\"menu/case\", true)", "Mixed case"},
    {"return loc(\"MENU/CASE\", true, null, \"d\")", "Mixed case"},
    {"return loc(\"menu/case\", false)", "menu/case"},
    {"return loc(\"menu/case\", \"first\", \"last\")", "last"},
    {"return loc(null)", "null"},
    {"local k = \"absent/\" + \"built\"; return loc(k) == k ? \"same\" : \"differs\"", "same"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(c.first), c.second) << c.first;
  // Unlike getLocText, loc never logs a missing key.
  EXPECT_TRUE(log.texts().empty()) << "loc never reports a missing key";
  EXPECT_NE(eval("return loc()").rfind("ERROR: ", 0), std::string::npos) << "the parameter count check";
  EXPECT_NE(eval("return loc(5)").rfind("ERROR: ", 0), std::string::npos) << "the typemask check";
}

// With the table loaded only from the stream, every plural picks its last alternative ("1 three",
// "b and b"). An unclosed placeholder stays as literal text. Instance fields and _tostring values
// fill names as table entries do, and a non-string key is ignored.
TEST_F(PvBindLocalizationTest, LocNamedAndPluralPlaceholdersWithoutARule)
{
  const std::pair<const char *, const char *> cases[] = {
    {"return loc(\"files\", {count = 5})", "5 files"},
    {"return loc(\"flag\", {on = true})", "flag: true"},
    {"return loc(\"items\", {n = 5})", "5 three"},
    {"return loc(\"items\", {n = 1})", "1 three"},
    {"return loc(\"twice\", {n = 1})", "b and b"},
    {"return loc(\"unclosed\", {n = 2})", "{n=one/two"},
    {"return loc(\"absent\", \"{n} left\", {n = 2.7})", "2.7 left"},
    {"return loc(\"named\", {who = \"Ann\", n = 3})", "Ann has 3 apples"},
    {"class P { n = 4; who = \"Bob\" } return loc(\"named\", P())", "Bob has 4 apples"},
    {"class C { function _tostring() { return \"obj\" } } return loc(\"flag\", {on = C()})", "flag: obj"},
    {"return loc(\"files\", {[1] = 5, count = \"many\"})", "many files"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(c.first), c.second) << c.first;
}

TEST_F(PvBindLocalizationTest, LocPluralFormsPerRule)
{
  struct Case
  {
    const char *language;
    int n;
    const char *text;
  };
  const Case cases[] = {
    {"Russian", 1, "1 one"},  {"Russian", 3, "3 two"},   {"Russian", 5, "5 three"}, {"Russian", 21, "21 one"},
    {"Russian", 12, "12 three"}, {"Ukrainian", 22, "22 two"}, {"Polish", 1, "1 one"}, {"Polish", 22, "22 two"},
    {"Polish", 12, "12 three"}, {"Czech", 1, "1 one"}, {"Czech", 4, "4 two"}, {"Czech", 5, "5 three"},
    {"Romanian", 1, "1 one"}, {"Romanian", 0, "0 two"}, {"Romanian", 19, "19 two"}, {"Romanian", 20, "20 three"},
    {"English", 1, "1 one"},  {"English", 2, "2 two"},   {"German", 0, "0 two"},   {"Japanese", 1, "1 three"},
  };
  // load_localization_settings reads the table from the file named in locTable, so TABLE is
  // written to a temp file per process.
  std::string path = ::testing::TempDir() + "loc_bind_" + std::to_string(getpid()) + ".csv";
  std::ofstream(path, std::ios::binary) << TABLE;
  DataBlock blk;
  blk.addBlock("locTable")->addStr("file", path.c_str());
  for (const Case &c : cases)
  {
    // Reloading per language applies that language's plural rule. Russian puts 1 and 21 in the
    // first form, 3 in the second, and 5 and 12 in the third. Romanian puts 0 and 19 in the second
    // and 20 in the third. Japanese gives the third form even for 1.
    ASSERT_TRUE(load_localization_settings(blk, c.language));
    EXPECT_EQ(eval("return loc(\"items\", {n = " + std::to_string(c.n) + "})"), c.text) << c.language << " " << c.n;
  }
  ASSERT_TRUE(load_localization_settings(blk, "English"));
  // Each placeholder picks its form by its own value: n=1 gives file, m=2 gives are.
  EXPECT_EQ(eval("return loc(\"two_names\", {n = 1, m = 2})"), "file, are");
  EXPECT_EQ(eval("return loc(\"twice\", {n = 1})"), "a and a");
  remove(path.c_str());
}

TEST_F(PvBindLocalizationTest, LocRefusesOtherArgumentTypes)
{
  // The message carries the argument number, the VM's type code and the key.
  EXPECT_EQ(eval("try { loc(\"menu/play\", 5) } catch (e) { return e }"),
    "Unexpected argument #3 type 5000002 for loc(menu/play)");
  EXPECT_EQ(eval("try { loc(\"k\", null, [1]) } catch (e) { return e }").rfind("Unexpected argument #4 type ", 0), 0u);
}

// getLocText logs a missing key only once, since the second absent/one adds no line. getLocTextEx
// logs only without a default, and a non-string default yields the key but still stops the log. Ex
// matches case exactly, ExCI does not, and getLocTextForLang gives null here.
TEST_F(PvBindLocalizationTest, OrvekFunctions)
{
  LocLogLines log;
  const std::pair<const char *, const char *> cases[] = {
    {"return orvek.getLocText(\"menu/play\")", "Play"},
    {"return orvek.getLocText(\"absent/one\")", "absent/one"},
    {"return orvek.getLocText(\"absent/one\")", "absent/one"},
    {"return orvek.getLocTextEx(\"menu/play\")", "Play"},
    {"return orvek.getLocTextEx(\"absent/two\")", "absent/two"},
    {"return orvek.getLocTextEx(\"absent/three\", \"default\")", "default"},
    {"return orvek.getLocTextEx(\"absent/three\", 5)", "absent/three"},
    {"return orvek.getLocTextEx(\"MENU/PLAY\")", "MENU/PLAY"},
    {"return orvek.getLocTextExCI(\"MENU/PLAY\")", "Play"},
    {"return orvek.getLocTextForLang(\"menu/play\", \"English\")", "null"},
    {"try { orvek.getLocText(5) } catch (e) { return e }", "Wrong argument type, expected 'string', got 'integer'"},
    {"try { orvek.getLocTextForLang(\"k\", null) } catch (e) { return e }",
      "Wrong argument type, expected 'string', got 'null'"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(c.first), c.second) << c.first;
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"[LANG] error: no key 'absent/one' in localization table",
                           "[LANG] error: no key 'absent/two' in localization table",
                           "[LANG] error: no key 'MENU/PLAY' in localization table"}))
    << "reported once each, and never with a default";
  EXPECT_NE(eval("return orvek.getLocText()").rfind("ERROR: ", 0), std::string::npos);
  EXPECT_NE(eval("return orvek.getLocTextForLang(\"k\")").rfind("ERROR: ", 0), std::string::npos);
}

TEST_F(PvBindLocalizationTest, RegistrationKeepsAnExistingOrvekTable)
{
  // Adds a slot to orvek before registering again, so the check shows that the table is reused
  // rather than replaced.
  ASSERT_TRUE(run("orvek.keepMe <- 42"));
  register_localization_script_api(v);
  EXPECT_EQ(pv_gettop(v), 0);
  EXPECT_EQ(eval("return orvek.keepMe == 42 ? orvek.getLocText(\"menu/play\") : \"lost\""), "Play");
}

TEST_F(PvBindLocalizationTest, TheFiveFunctionsAsTheNativeModuleOrvekLocalize)
{
  ModuleManager modules;
  // A second registration of the same module name fails, and the first leaves the stack empty.
  ASSERT_TRUE(register_localize_module(modules));
  EXPECT_EQ(pv_gettop(v), 0);
  EXPECT_FALSE(register_localize_module(modules)) << "a module name is registered once";

  const std::string path = ::testing::TempDir() + "loc_module_" + std::to_string(getpid()) + ".nut";
  std::ofstream(path) << "local l = require(\"orvek.localize\")\n"
                         "return $\"{l.loc(\"menu/play\")}|{l.getLocText(\"menu/play\")}|{l.getLocTextEx(\"x\", \"d\")}|\"\n"
                         "  + $\"{l.getLocTextExCI(\"MENU/PLAY\")}|{l.getLocTextForLang(\"menu/play\", \"English\")}\"";
  PivonObject out;
  std::string err;
  // The module is required from a temp script file, so the five functions resolve through require
  // by name rather than through the root table.
  ASSERT_TRUE(modules.requireModule(path.c_str(), true, false, nullptr, out, err)) << err;
  ASSERT_EQ(out.valueType(), OT_STRING);
  EXPECT_EQ(out.asString(), std::string("Play|Play|d|Play|null"));
  std::remove(path.c_str());
}
