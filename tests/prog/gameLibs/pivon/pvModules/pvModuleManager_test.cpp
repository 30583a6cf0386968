/*
 * Tests a module manager that loads script files through require. Each test writes small scripts
 * into a fresh temporary directory, loads one through the fixture's load helper and compares the
 * text of its exports or of the error. SetUp builds the directory on top of the VM that
 * PivonVmTest prepares, and TearDown removes it after that VM is torn down. The cases cover
 * one-time execution and path resolution, circular requires, persist and keepref across reloads,
 * and the import prologue with its error messages.
 */
#include "prog/gameLibs/pivon/pvModules/pvModuleManager.h"

#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace pivontest;

namespace
{
class ModuleManagerTest : public PivonVmTest
{
protected:
  std::filesystem::path dir;
  void SetUp() override
  {
    PivonVmTest::SetUp();
    // The process id and the test name keep concurrent runs and separate tests from sharing files;
    // the "dir" subdirectory lets a test place a module next to another one of the same name.
    dir = std::filesystem::temp_directory_path() / ("pvmod_" + std::to_string(getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir / "dir");
  }
  void TearDown() override
  {
    // The VM is torn down before the files it loaded are deleted.
    PivonVmTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  std::string put(const std::string &name, const std::string &text)
  {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
  // Requires the module; its exports as text (or "ERR: " + the error).
  std::string load(ModuleManager &mm, const std::string &path)
  {
    PivonObject out;
    std::string err;
    if (!mm.requireModule(path.c_str(), true, false, nullptr, out, err))
      return "ERR: " + err;
    if (out.valueType() == OT_STRING)
      return out.asString();
    if (out.valueType() == OT_INTEGER)
      return std::to_string(out.asInteger());
    // Any other non-null value, such as a table, becomes "<value>".
    return out.isNullValue() ? "null" : "<value>";
  }
};

TEST_F(ModuleManagerTest, RequireRunsOnceAndResolvesNextToTheRunningModule)
{
  put("counter.nut", "::runs <- (getroottable()?.runs ?? 0) + 1\nreturn {n = 1}");
  put("dir/b.nut", "return \"dir b\"");
  put("b.nut", "return \"top b\"");
  // From dir/a.nut, "b.nut" resolves to dir/b.nut ("dir b") rather than the top-level b.nut. Both
  // requires of counter.nut return the same object and ::runs stays 1, so its body ran once.
  // require_optional of a missing file gives null, and __name__ is null here.
  std::string a = put("dir/a.nut", R"(
    local c1 = require("../counter.nut")
    local c2 = require("../counter.nut")
    local same = c1 == c2
    return $"{require("b.nut")} {same} {::runs} {require_optional("nothing.nut")} {__name__}")");
  ModuleManager mm;
  EXPECT_EQ(load(mm, a), "dir b true 1 null null");
  // A missing module makes require throw a message that the script can catch, while
  // require_optional gives null for the same name.
  std::string noModule = put("nomod.nut", "try { require(\"nope\") } catch (e) { return e + \"|\" + require_optional(\"nope\") }");
  EXPECT_EQ(load(mm, noModule), "Script module 'nope' not found|null");
  std::string bad = put("bad.nut", "return 1 +");
  // require_optional still throws when the file exists but does not compile; only the prefix of
  // the message is checked.
  std::string syntax = put("syntax.nut", "try { require_optional(\"" + bad + "\") } catch (e) { return e }");
  EXPECT_EQ(load(mm, syntax).rfind("Failed to compile file", 0), 0u);
}

TEST_F(ModuleManagerTest, CircularRequireIsAScriptErrorNamingTheChain)
{
  std::string a = (dir / "a.nut").string(), b = (dir / "b.nut").string();
  put("a.nut", "return require(\"b.nut\")");
  put("b.nut", "try { return require(\"a.nut\") } catch (e) { return e }");
  ModuleManager mm;
  std::string r = load(mm, a);
  // The message names the module as written and its resolved path, then lists the require() stack
  // from the outermost file: a.nut first, then b.nut.
  EXPECT_EQ(r, "Required script a.nut (" + a + ") is currently being executed, possible circular require() call.\n"
               "require() stack:\n * " + a + "\n * " + b);
}

TEST_F(ModuleManagerTest, PersistKeeprefAndReloadAll)
{
  // persist keeps the table under "state" across loads, so count goes 1, 2, 3 over the first load,
  // reloadAll and reloadModule. Persisting a function that gives an integer throws because that
  // value is not mutable.
  std::string m = put("m.nut", R"(
    local t = persist("state", @() {count = 0})
    t.count++
    ::seen <- t.count
    keepref([1, 2])
    local bad = "none"
    try { persist("five", @() 5) } catch (e) { bad = e }
    return bad)");
  ModuleManager mm;
  EXPECT_EQ(load(mm, m), "Persist 'five' is not mutable, probably an error");
  std::string err;
  ASSERT_TRUE(mm.reloadAll(err)) << err;
  // seen is 2, so reloadAll reused the persisted table from the first run instead of building a
  // new one.
  EXPECT_EQ(root().intSlot("seen", 0), 2);
  PivonObject out;
  ASSERT_TRUE(mm.reloadModule(m.c_str(), true, nullptr, out, err)) << err;
  EXPECT_EQ(root().intSlot("seen", 0), 3);
}

TEST_F(ModuleManagerTest, ImportPrologueBindsModulesAndFields)
{
  put("lib.nut", "return {x = 1, y = 2, z = 3}");
  ModuleManager mm;
  PivonObject native = PivonVM::newTable();
  native.setSlot("k", 10);
  ASSERT_TRUE(mm.addNativeModule("nat", native));
  // A second registration under the same name is refused, and so is a name ending in .nut.
  EXPECT_FALSE(mm.addNativeModule("nat", native));
  EXPECT_FALSE(mm.addNativeModule("x.nut", native));
  // import "lib.nut" binds the whole module as lib, import nat as n binds the native table, and
  // from ... import x, y as w binds single fields, so the result is lib.z=3, n.k=10, x=1, w=2.
  std::string a = put("a.nut", "#strict\nimport \"lib.nut\"\nimport nat as n\nfrom \"lib.nut\" import x, y as w\n"
                               "return $\"{lib.z} {n.k} {x} {w}\"");
  EXPECT_EQ(load(mm, a), "3 10 1 2");
  std::string all = put("all.nut", "from \"lib.nut\" import *\nreturn x + y + z");
  EXPECT_EQ(load(mm, all), "6");
  // Both lines bind the name lib, so the second binding is rejected with the file and position of
  // the duplicate.
  std::string dup = put("dup.nut", "import \"lib.nut\"\nfrom nat import k as lib\nreturn 0");
  EXPECT_EQ(load(mm, dup), "ERR: " + dup + ":1:17: Duplicate field 'lib' in imported bindings");
  std::string missing = put("missing.nut", "from \"lib.nut\" import nope\nreturn 0");
  EXPECT_EQ(load(mm, missing), "ERR: " + missing + ":0:23 no field 'nope' in module 'lib.nut' exports");
  std::string syntax = put("syntax.nut", "from \"lib.nut\" import * as q\n");
  // Renaming the wildcard is rejected while the prologue is parsed, before any module is looked
  // up.
  EXPECT_EQ(load(mm, syntax), "ERR: line 0, col 25: cannot rename '*'");
  // Line numbers of the code after the prologue are those of the file.
  std::string lines = put("lines.nut", "import \"lib.nut\"\n\nlocal x = 1\nthrow \"at line\"\n");
  std::string r = load(mm, lines);
  // Only the prefix is checked here.
  EXPECT_EQ(r.rfind("ERR: Failed to run script", 0), 0u) << r;
}
} // namespace
