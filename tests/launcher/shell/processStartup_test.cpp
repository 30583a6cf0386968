// Start-up helpers: base paths and the working folder within the 516-byte buffers, the launcher
// log's file names and the clean-up of old logs, the bundle paths and the nib loader.
#include "launcher/shell/processStartup.h"
#include "platform/app/application.h"
#include "platform/app/bundle.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/logFile.h"
#include "tests/launcher/shell/shellTestSupport.h"
#include "vyplex/base/vyFileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace
{
TEST(ProcessStartup, BasePaths)
{
  char out[kStartupPathSize];
  ASSERT_TRUE(make_base_path("/tmp/run/", "data", out));
  EXPECT_STREQ(out, "/tmp/run/data/");
  ASSERT_TRUE(make_base_path("/tmp/run/", "/abs/x/../y", out));
  EXPECT_STREQ(out, "/abs/y/");
  ASSERT_TRUE(make_base_path("/tmp/run/", "a//b/", out));
  EXPECT_STREQ(out, "/tmp/run/a/b/");
}

TEST(ProcessStartup, PathsLongerThanTheBufferAreRefusedNotCut)
{
  char out[kStartupPathSize] = "untouched";
  std::string fits(515 - strlen("/w/") - 1, 'a');  // with "/w/" and the trailing "/": 515
  ASSERT_TRUE(make_base_path("/w/", fits.c_str(), out));
  EXPECT_EQ(strlen(out), 515u);
  std::string tooLong = fits + "b";
  strcpy(out, "untouched");
  EXPECT_FALSE(make_base_path("/w/", tooLong.c_str(), out));
  EXPECT_STREQ(out, "untouched");
  EXPECT_FALSE(make_base_path("/w/", ("/" + std::string(600, 'c')).c_str(), out));
  // The working folder of an executable too deep for the buffer.
  std::string deep = "/" + std::string(520, 'd') + "/prog";
  EXPECT_FALSE(make_default_working_folder("/w/", deep.c_str(), out));
  std::string bundle = "/" + std::string(490, 'e') + "/X.app/Contents/MacOS/prog";
  EXPECT_FALSE(make_default_working_folder("/w/", bundle.c_str(), out));  // fits only without "../Resources/game/"
  EXPECT_STREQ(out, "untouched");
}

TEST(ProcessStartup, DefaultWorkingFolder)
{
  char out[kStartupPathSize];
  ASSERT_TRUE(make_default_working_folder("/cwd/", "/opt/v/launcher", out));
  EXPECT_STREQ(out, "/opt/v/");
  ASSERT_TRUE(make_default_working_folder("/cwd/", "/opt/V.app/Contents/MacOS/launcher", out));
  EXPECT_STREQ(out, "/opt/V.app/Contents/Resources/game/");
  ASSERT_TRUE(make_default_working_folder("/tmp/run/", "bin/launcher", out));
  EXPECT_STREQ(out, "/tmp/run/bin/");
}

TEST(ProcessStartup, LauncherLogNames)
{
  struct
  {
    const char *name;
    bool ours;
  } cases[] = {
    {"2026_01_31_09_05_07_4711.txt", true},
    {"2026_01_31_09_05_07_4711.txt.fatal", true},
    {"2026_01_31_09_05_07_4711.log", false},
    {"2026_01_31_09_05_07_.txt", false},
    {"2026_1_31_09_05_07_4711.txt", false},
    {"2026_01_31_09_05_07_4711.txt.old", false},
    {"notes.txt", false},
    {"x2026_01_31_09_05_07_4711.txt", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_launcher_log_name(c.name, "txt"), c.ours) << c.name;
}

TEST(ProcessStartup, OldLogsAreDeletedAfterThirtyDaysOthersStay)
{
  shelltest::Scratch s;
  const char *ours = "2026_01_31_09_05_07_4711.txt";
  const char *fatal = "2026_01_31_09_05_07_4711.txt.fatal";
  const char *other = "readme.txt";
  for (const char *n : {ours, fatal, other})
    std::ofstream(s.dir / n) << "x";
  struct stat st;
  ASSERT_EQ(stat((s.dir / ours).c_str(), &st), 0);
  time_t changed = st.st_ctime;
  delete_old_launcher_logs(VyPath(s.dir.string()), "txt", changed + 2592000);
  EXPECT_TRUE(std::filesystem::exists(s.dir / ours));
  delete_old_launcher_logs(VyPath(s.dir.string()), "txt", changed + 2592001 + 5);
  EXPECT_FALSE(std::filesystem::exists(s.dir / ours));
  EXPECT_FALSE(std::filesystem::exists(s.dir / fatal));
  EXPECT_TRUE(std::filesystem::exists(s.dir / other));
}

// The launcher's log folder holds the logs and crash dumps, and the logs hold the addresses of
// the local web servers with their tokens: the folder is its user's alone, whether it is made
// now or was left by an earlier run with a wider mode, and so is the log file.
TEST(ProcessStartup, TheLogFolderAndItsFilesAreTheUsersAlone)
{
  shelltest::Scratch s;
  const char *oldHome = getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", s.dir.c_str(), 1);
  const mode_t oldMask = umask(022);
  std::filesystem::create_directory(s.dir / "Earlier");
  chmod((s.dir / "Earlier").c_str(), 0755);
  for (const char *folder : {"Fresh", "Earlier"})
  {
    const char *log = setup_launcher_log(folder, "txt");
    ASSERT_NE(log, nullptr) << folder;
    debug("a line with a token");
    flushDebugFile();
    struct stat st;
    ASSERT_EQ(stat((s.dir / folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    ASSERT_EQ(stat(log, &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << folder;
    log_close_all();
  }
  umask(oldMask);
  log_start_file(nullptr, true, false, 0, false);
  if (oldHome)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(ProcessStartup, TheApplicationsMainNibIsLoadedWithoutANib)
{
  papp::Application app;
  EXPECT_TRUE(bundle_load_nib_named_owner(nullptr, &app));
  EXPECT_FALSE(bundle_load_nib_named_owner(nullptr, nullptr));
  EXPECT_FALSE(bundle_load_nib_named_owner("MainMenu", &app));
}

TEST(ProcessStartup, BuildVersionAndHosts)
{
  EXPECT_STREQ(get_build_version().str(), "0.9.4.231");
  int count = 0;
  const char *const *hosts = get_builtin_distribution_hosts(count);
  EXPECT_EQ(count, 4);
  for (int i = 0; i < count; ++i)
    EXPECT_TRUE(hosts[i] && *hosts[i]);
  // Outside a bundle the CA file is not found.
  EXPECT_FALSE(set_ca_bundle_for_hosts(nullptr, 0, "/nonexistent/ca-bundle.crt"));
  shelltest::Scratch s;
  std::ofstream(s.dir / "ca.crt") << "x";
  const char *one[] = {"127.0.0.1"};
  EXPECT_TRUE(set_ca_bundle_for_hosts(one, 1, (s.dir / "ca.crt").c_str()));
  EXPECT_EQ(&get_ca_bundle_path(), &get_ca_bundle_path());
}
}  // namespace
