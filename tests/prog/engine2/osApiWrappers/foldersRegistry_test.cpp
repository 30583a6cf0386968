/*
 * Checks that named folder locations expand their brace-delimited base token into a real path and,
 * for some bases, create the folder on disk. The fixture points HOME at a fresh scratch folder and
 * sets the game folder name, so the game data base resolves to HOME/My Games/Velkrin. TearDown
 * restores or unsets HOME and deletes the scratch tree. Because the first registration of a name
 * is kept, each test removes the names it added so a later test can register them afresh.
 */
#include "prog/engine2/osApiWrappers/foldersRegistry.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "fileTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
class FoldersRegistry : public ::testing::Test
{
protected:
  void SetUp() override
  {
    home = filetest::make_scratch_dir();
    const char *h = getenv("HOME");
    // Presence is stored apart from the value so TearDown can tell an unset HOME from an empty one
    // and restore exactly the earlier state.
    savedHome = h ? h : "";
    hadHome = h != nullptr;
    setenv("HOME", home.c_str(), 1);
    set_game_folder_name("Velkrin");
  }
  void TearDown() override
  {
    if (hadHome)
      setenv("HOME", savedHome.c_str(), 1);
    else
      unsetenv("HOME");
    std::filesystem::remove_all(home);
  }
  std::string home, savedHome;
  bool hadHome = false;
};

TEST_F(FoldersRegistry, GameDataBaseBuildsAndCreatesTheFolder)
{
  // The folder is made on disk here, as the directory check below shows.
  add_location("cache", "{gamedatadir}/cache", true);
  std::string expected = home + "/My Games/Velkrin/cache";
  EXPECT_STREQ(get_location("cache", nullptr), expected.c_str());
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  // The {Downloads} base lands in a lower-case downloads folder under the game data folder, and
  // that folder exists even though false is passed.
  add_location("dl", "{Downloads}", false);
  EXPECT_STREQ(get_location("dl", nullptr), (home + "/My Games/Velkrin/downloads").c_str());
  EXPECT_TRUE(std::filesystem::is_directory(home + "/My Games/Velkrin/downloads"));
  remove_location("cache");
  remove_location("dl");
  // Once removed, a name falls back to the caller's default.
  EXPECT_STREQ(get_location("cache", "none"), "none");
}

TEST_F(FoldersRegistry, BasesPrefixesAndUnknownNames)
{
  String exe = folders_get_exe_dir();
  ASSERT_FALSE(exe.empty());
  // The exe folder ends in a slash, so "{EXEDIR}logs" joins without adding one.
  EXPECT_EQ(exe.str()[exe.length() - 1], '/');
  add_location("logs", "{EXEDIR}logs", false);
  EXPECT_EQ(std::string(get_location("logs", "")), std::string(exe.str()) + "logs");

  char cwd[2048];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  add_location("work", "{gamedir}/sub", false);
  // {gamedir} resolves to the current working folder.
  EXPECT_EQ(std::string(get_location("work", "")), std::string(cwd) + "/sub");
  add_location("tmpx", "pre/{tempdir}//x\\/y", false);
  // Text before the token is kept, {tempdir} becomes "tmp", and the doubled slash and the
  // backslash-slash pair each collapse to one separator.
  EXPECT_STREQ(get_location("tmpx", ""), "pre/tmp/x/y");

  add_location("bad", "{nosuchbase}x", false);
  // An unknown base yields an empty string, not the default; a path with no braces at all does the
  // same.
  EXPECT_STREQ(get_location("bad", "dflt"), "");
  add_location("nobraces", "plain/path", false);
  EXPECT_STREQ(get_location("nobraces", "dflt"), "");

  // The first registration of a name is kept.
  add_location("logs", "{tempdir}", false);
  EXPECT_EQ(std::string(get_location("logs", "")), std::string(exe.str()) + "logs");
  for (const char *n : {"logs", "work", "tmpx", "bad", "nobraces"})
    remove_location(n);
}

TEST_F(FoldersRegistry, ExeDirOfPaths)
{
  EXPECT_STREQ(folders_exe_dir_of("launcher").str(), "./");
  EXPECT_STREQ(folders_exe_dir_of("/opt/velkrin/bin/launcher").str(), "/opt/velkrin/bin/");
  // Doubled slashes, "." and ".." are resolved before the file name is dropped, so bin/../ leaves
  // /opt/velkrin/.
  EXPECT_STREQ(folders_exe_dir_of("/opt//velkrin/./bin/../launcher").str(), "/opt/velkrin/");
}

TEST_F(FoldersRegistry, LocationsFromABlockOnceInitialised)
{
  DataBlock blk;
  blk.addStr("saves", "{gamedatadir}/saves");
  blk.addInt("ignored", 1);
  // Only string entries become locations; the integer entry is skipped, so its lookup returns the
  // nullptr default.
  load_locations_from_blk(&blk);
  EXPECT_STREQ(get_location("saves", nullptr), (home + "/My Games/Velkrin/saves").c_str());
  EXPECT_STREQ(get_location("ignored", nullptr), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(home + "/My Games/Velkrin/saves"));
  remove_location("saves");
}
} // namespace
