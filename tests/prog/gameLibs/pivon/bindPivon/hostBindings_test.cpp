// The bindings end to end, as the launcher's start-up uses them: the VM opened through
// init_script_vm, natives with typemasks, bound variables, calls into scripts, script files and
// the table "orvek", with the VM's output read back from the engine log.
#include "prog/gameLibs/pivon/bindPivon/pivonFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pvBoundVar.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pvOrvekApi.h"
#include "tests/prog/gameLibs/pivon/bindPivon/scriptFilesTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace pivontest;

namespace
{
std::string greeted;
// Stack index 1 holds the call's environment, so the first script argument is at index 2.
// Returning 1 tells the VM that one result was pushed.
PVInteger greet(HPIVONVM v)
{
  const char *name = nullptr;
  pv_getstring(v, 2, &name);
  greeted = name;
  pv_pushstring(v, ("hi " + greeted).c_str(), -1);
  return 1;
}
PVInteger count(HPIVONVM v)
{
  // Subtracting 1 leaves out the environment slot, so count(1, 2, 3) gives 3. Adding version()'s 3
  // makes counted 6.
  pv_pushinteger(v, pv_gettop(v) - 1);
  return 1;
}
PVInteger version(HPIVONVM v)
{
  pv_pushinteger(v, 3);
  return 1;
}

TEST_F(ScriptFilesTest, LauncherStyleHost)
{
  register_orvek_script_api();
  PivonObject fn;
  // The "s" typemask lets the VM check greet's argument. "*" accepts any arguments, and nullptr
  // sets no check.
  CreateFunctionInRoot(fn, &greet, "greet", "s");
  CreateFunctionInRoot(fn, &count, "count", "*");
  CreateFunctionInRoot(fn, &version, "version", nullptr);

  int32_t volume = 5;
  // The 16-character buffer holds "hi ann", which greet returns and the script assigns through the
  // bound variable.
  ScriptStringVar<16> player;
  PivonObject settings = PivonVM::newTable();
  root().setSlot("settings", settings);
  // Presumably this makes the table ready for bind_script_var, so the script's reads and writes of
  // settings.volume and settings.player reach the host variables.
  prepare_bound_var_table(settings);
  bind_script_var(settings, "volume", &volume);
  bind_script_var(settings, "player", player.base());
  bind_script_const(settings, "MAX_VOLUME", int32_t(10));

  set_script_root_folder(dir.c_str());
  script("lib/util.nut", "::util_loads <- (::rawin(\"util_loads\") ? ::util_loads : 0) + 1\n"
                         "::twice <- function(x) { return x * 2 }\n");
  std::string main = script("main.nut", R"(
    orvek.includeOnce("lib/util.nut")
    orvek.includeOnce("lib/util.nut")
    settings.volume = twice(settings.volume)
    settings.player = greet("ann")
    ::counted <- count(1, 2, 3) + version()
    ::onEvent <- function(kind, n) { orvek.debug(kind + " " + n); return n > 1 }
    ::refused <- null
    try { settings.MAX_VOLUME = 11 } catch (e) { ::refused = e }
  )");
  ASSERT_TRUE(run_script_file(main.c_str()));

  // The file is included twice, but the counter is 1, so includeOnce ran it only once.
  EXPECT_EQ(root().intSlot("util_loads", 0), 1);
  // The script doubled the bound value through twice(), taking it from 5 to 10 in host memory.
  EXPECT_EQ(volume, 10);
  EXPECT_STREQ(player.str(), "hi ann");
  EXPECT_EQ(greeted, "ann");
  EXPECT_EQ(root().intSlot("counted", 0), 6);
  // Writing to a bound constant raises a script error. The script catches it and stores its text
  // for this check.
  EXPECT_STREQ(root().stringSlot("refused", ""), "setVar(): Cannot write to constant: MAX_VOLUME");

  PivonFunction<bool> onEvent(root(), root().slotValue("onEvent"));
  EXPECT_TRUE(onEvent("click", 2));
  EXPECT_FALSE(onEvent("x", 0));
  // orvek.debug output reaches the engine log with this prefix, one line per call, in call order.
  EXPECT_EQ(logText(), "PIVN PV: click 2\nPIVN PV: x 0\n");
  EXPECT_EQ(pv_gettop(get_script_vm()), 0);
}
} // namespace
