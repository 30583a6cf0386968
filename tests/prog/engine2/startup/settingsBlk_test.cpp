/*
 * Tests the start-up settings helpers on DataBlock. It checks that the settings accessors stay
 * null until they are installed, and that "-config" statements parse into nested blocks and
 * params. It also covers merging an override block under the allowance rules, and loading
 * settings.blk together with a platform patch, an override file and command-line switches.
 * SwitchesCleared turns off the four global blk_fatal_* flags for one test's scope and restores
 * them afterwards. set_args replaces the process arguments that apply_config_switches and the
 * loader read.
 */
#include "prog/engine2/startup/settingsBlk.h"
#include "prog/engine2/startup/commandLine.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "../osApiWrappers/fileTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
struct SwitchesCleared
{
  // The member initializer runs before the constructor body, so this captures the flags' values
  // from before they are cleared.
  bool saved[4] = {blk_fatal_on_missing_file, blk_fatal_on_load_error, blk_fatal_on_type_error, blk_fatal_on_missing_param};
  SwitchesCleared()
  {
    blk_fatal_on_missing_file = blk_fatal_on_load_error = blk_fatal_on_type_error = blk_fatal_on_missing_param = false;
  }
  ~SwitchesCleared()
  {
    blk_fatal_on_missing_file = saved[0];
    blk_fatal_on_load_error = saved[1];
    blk_fatal_on_type_error = saved[2];
    blk_fatal_on_missing_param = saved[3];
  }
};

// Both vectors are static, so the strings and the pointer array handed to init_argv_copy outlive
// this call. Each call replaces the previous arguments.
void set_args(std::vector<std::string> args)
{
  static std::vector<std::string> keep;
  static std::vector<char *> argv;
  keep = std::move(args);
  argv.clear();
  for (std::string &a : keep)
    argv.push_back(a.data());
  // The array ends with a null entry, but argc counts only the strings. For {"prog",
  // "-config:x:i=1"} that is argc 2 and three pointers.
  argv.push_back(nullptr);
  init_argv_copy(int(keep.size()), argv.data());
}

TEST(SettingsBlk, AccessorsAreNullUntilInstalled)
{
  // This test expects the accessors to be unset here, so it depends on nothing earlier in the run
  // having installed them.
  EXPECT_EQ(get_settings_blk, nullptr);
  EXPECT_EQ(get_aux_settings_blk, nullptr);
  init_settings_accessors();
  ASSERT_NE(get_settings_blk, nullptr);
  EXPECT_EQ(get_settings_blk(), &settings_blk);
  EXPECT_EQ(get_aux_settings_blk(), &aux_settings_blk);
}

TEST(SettingsBlk, ConfigSwitchAddsBlocksAndReplacesParams)
{
  SwitchesCleared cleared;
  DataBlock blk;
  // A statement has the form path/name:type=value. Each slash-separated part before the last names
  // a block, and that block is created if it is missing.
  apply_config_switch(&blk, "graphics/vsync:b=yes", "config");
  ASSERT_NE(blk.getBlockByName("graphics"), nullptr);
  EXPECT_TRUE(blk.getBlockByName("graphics")->getBool("vsync", false));
  // Applying the same name again replaces the value rather than adding a second vsync param, so
  // the count stays 1.
  apply_config_switch(&blk, "graphics/vsync:b=no", "config");
  EXPECT_EQ(blk.getBlockByName("graphics")->paramCount(), 1);
  EXPECT_FALSE(blk.getBlockByName("graphics")->getBool("vsync", true));
  apply_config_switch(&blk, "a/b/depth:i=3", "config");
  EXPECT_EQ(blk.getBlockByName("a")->getBlockByName("b")->getInt("depth", 0), 3);
  // Unparsable statements are skipped.
  apply_config_switch(&blk, "bad:i=notanumber", "config");
  apply_config_switch(&blk, "noequals", "config");
  EXPECT_EQ(blk.findParam("bad"), -1);

  // This covers both argument forms: "-config:stmt" and "-config" followed by the statement as the
  // next argument. "-config:noeq" has no '=' and is skipped, which leaves exactly x and y.
  set_args({"prog", "-config:x:i=1", "-config", "y:t=hi", "-config:noeq"});
  DataBlock fromArgs;
  apply_config_switches(&fromArgs);
  EXPECT_EQ(fromArgs.getInt("x", 0), 1);
  EXPECT_STREQ(fromArgs.getStr("y", ""), "hi");
  EXPECT_EQ(fromArgs.paramCount(), 2);
}

TEST(SettingsBlk, OverridesByTheSettingsRules)
{
  DataBlock ovr;
  ovr.addInt("a", 10);
  ovr.addInt("a", 11);
  ovr.addInt("b", 20);
  ovr.addNewBlock("sub")->addStr("s", "new");
  ovr.addNewBlock("hidden")->addInt("h", 1);

  {
    // No allowance: nothing is applied, but the copy is kept when asked.
    DataBlock s;
    s.addInt("a", 1);
    // The third argument asks to force-apply everything and the fourth asks to keep a copy. With
    // neither the allowance block nor forcing, a stays 1 while the copy appears under
    // originalConfigBlk.
    merge_config_override(&s, &ovr, false, true);
    EXPECT_EQ(s.getInt("a", 0), 1);
    ASSERT_NE(s.getBlockByName("originalConfigBlk"), nullptr);
    EXPECT_TRUE(s.getBlockByName("originalConfigBlk")->getBlockByName("sub") != nullptr);
  }
  {
    // Allowed names only; params are set, so the first value of a name replaces the first one.
    DataBlock s;
    s.addInt("a", 1);
    s.addInt("b", 2);
    DataBlock *allowed = s.addNewBlock("__allowedConfigOverrides");
    allowed->addBool("a", true);
    allowed->addNewBlock("sub")->addBool("s", true);
    merge_config_override(&s, &ovr, false, false);
    // Both override values of a, 10 then 11, are set in turn onto the one existing param, so 11
    // remains and the count stays 1.
    EXPECT_EQ(s.getInt("a", 0), 11);
    EXPECT_EQ(s.countParamsNamed(s.getNameId("a")), 1);
    EXPECT_EQ(s.getInt("b", 0), 2);
    EXPECT_STREQ(s.getBlockByName("sub")->getStr("s", ""), "new");
    // Neither b nor hidden is listed in __allowedConfigOverrides, so b keeps 2 and hidden is never
    // created.
    EXPECT_EQ(s.getBlockByName("hidden"), nullptr);
  }
  {
    // Force-all: repeated names keep all their values, old ones removed.
    DataBlock s;
    s.addInt("a", 1);
    s.addInt("c", 3);
    merge_config_override(&s, &ovr, true, false);
    // Forcing removes the old a=1 and copies both override values, so there are two params and
    // getInt returns the first, 10. Names missing from the override, such as c, are kept.
    EXPECT_EQ(s.countParamsNamed(s.getNameId("a")), 2);
    EXPECT_EQ(s.getInt("a", 0), 10);
    EXPECT_EQ(s.getInt("c", 0), 3);
    EXPECT_EQ(s.getBlockByName("hidden")->getInt("h", 0), 1);
    // The settings' own switch wins over the argument.
    DataBlock t;
    t.addBool("__allow_force_apply_all", false);
    merge_config_override(&t, &ovr, true, false);
    // With __allow_force_apply_all set to false in the settings, the forced merge applies nothing,
    // so b is absent.
    EXPECT_EQ(t.findParam("b"), -1);
  }
}

TEST(SettingsBlk, LoadWithPatchOverrideFileAndSwitches)
{
  SwitchesCleared cleared;
  std::string dir = filetest::make_scratch_dir();
  ASSERT_FALSE(dir.empty());
  filetest::write_file(dir + "/settings.blk",
    "name:t=\"base\"\nlevel:i=1\n__allow_force_apply_all:b=yes\ngraphics{\n  vsync:b=no\n}\n");
  // The test expects this macosx-named patch to be applied, raising level from 1 to 2 through its
  // "@override:" key.
  filetest::write_file(dir + "/settings.macosx.patch", "\"@override:level\":i=2\n");
  filetest::write_file(dir + "/override.blk", "extra:i=5\n");
  // This switch must win over the file's vsync:b=no, which the check after loading confirms.
  set_args({"prog", "-config:graphics/vsync:b=yes"});

  reset_settings_blks();
  std::string file = dir + "/settings.blk";
  // The base file sets __allow_force_apply_all, which lets extra from override.blk through without
  // an allowance list.
  ogs_load_settings_blk(true, file.c_str(), (dir + "/override.blk").c_str(), false, false);
  EXPECT_STREQ(settings_blk.getStr("name", ""), "base");
  EXPECT_EQ(settings_blk.getInt("level", 0), 2);
  EXPECT_EQ(settings_blk.getInt("extra", 0), 5);
  EXPECT_TRUE(settings_blk.getBlockByName("graphics")->getBool("vsync", false));
  EXPECT_STREQ(settings_blk.getStr("__settings_blk_path", ""), file.c_str());
  EXPECT_FALSE(settings_blk.isQuiet());
  EXPECT_FALSE(settings_blk.getBlockByName("graphics")->isQuiet());

  // Loading again without a name uses the stored path.
  ogs_load_settings_blk(false);
  EXPECT_EQ(settings_blk.getInt("level", 0), 2);
  EXPECT_EQ(settings_blk.getInt("extra", 0), 0);

  filetest::write_file(dir + "/aux.blk", "k:i=7\n");
  load_aux_settings_blk((dir + "/aux.blk").c_str());
  EXPECT_EQ(aux_settings_blk.getInt("k", 0), 7);
  EXPECT_FALSE(aux_settings_blk.isQuiet());
  // Resetting before removing the scratch directory leaves no loaded blocks behind for later
  // tests.
  reset_settings_blks();
  std::filesystem::remove_all(dir);
}
} // namespace
