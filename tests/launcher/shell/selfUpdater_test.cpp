#include "launcher/script_api/launcherState.h"
#include "launcher/shell/nativeTable.h"
#include "launcher/shell/selfUpdater.h"
#include "launcher/script_api/scriptApiTestSupport.h"
#include "platform/app/application.h"
#include "platform/app/runLoop.h"
#include "shellTestSupport.h"

#include <gtest/gtest.h>

using shelltest::exists;
using shelltest::ScratchFolder;

namespace
{
struct SelfUpdaterTest : ::testing::Test
{
  void SetUp() override
  {
    reset_state();
    // These two values come back as the "-appid" and "-localversion" arguments that the start
    // tests expect.
    launcher_state().launcherId = "velkrinMac";
    launcher_state().launcherVersion = "1.2.3";
  }
  void TearDown() override { reset_state(); }
  // Static so that SelfUpdaterScript, which has a different base fixture, can clear the same
  // flags.
  static void reset_state()
  {
    LauncherState &s = launcher_state();
    s.runningWithoutSelfUpdater = false;
    s.restartRequestFound = false;
    s.restart = false;
    s.quit = false;
    s.launcherId.clear();
    s.launcherVersion.clear();
  }
  // Declared before the paths because members are initialised in declaration order, and each path
  // below is built from this folder.
  ScratchFolder dir;
  const std::string exe = dir / "Velkrin Launcher";
  const std::string updater = dir / "harvane_selfupdater";
  const std::string marker = dir / "startapp.failed";
  const std::string request = dir / "launcher_restart.rq";
  shelltest::LogLines log;
};

// count_termination carries no state, so the count lives here, and each test that uses it zeroes
// it first.
int g_terminations = 0;
size_t count(const std::string &text, const std::string &part)
{
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}
void count_termination() { ++g_terminations; }
} // namespace

TEST_F(SelfUpdaterTest, PathsAreBesideTheExecutable)
{
  VyPath program, failure, restart;
  get_self_updater_paths_for(exe, &program, &failure, &restart);
  EXPECT_EQ(program.str(), updater);
  EXPECT_EQ(failure.str(), marker);
  EXPECT_EQ(restart.str(), request);
  // Only the restart path is asked for; the null outputs for program and failure must be skipped
  // rather than written.
  get_self_updater_paths_for(exe, nullptr, nullptr, &restart);
  EXPECT_EQ(restart.str(), request);
}

TEST_F(SelfUpdaterTest, StartsWithItsEightArgumentsAfterDeletingAStaleRequest)
{
  shelltest::install_helper(updater, 0755);
  shelltest::write_file(request, "stale");
  // recorded_argv waits up to 20 s for the helper's ".argv" file, so this start may return before
  // the child has written anything.
  start_self_updater_for(exe);
  // "-execpath" gets the executable's file name alone, not the whole path.
  const std::vector<std::string> expected = {updater, "-appid", "velkrinMac", "-localversion", "1.2.3", "-execpath",
    "Velkrin Launcher", "-notify_user_about_failure"};
  EXPECT_EQ(shelltest::recorded_argv(updater), expected);
  EXPECT_FALSE(exists(request));
  EXPECT_FALSE(launcher_state().runningWithoutSelfUpdater);
  EXPECT_TRUE(log.has("Startapp command line  " + updater +
    " -appid velkrinMac -localversion 1.2.3 -execpath Velkrin Launcher -notify_user_about_failure"));
  EXPECT_TRUE(log.contains("Forked child process with pid "));
  EXPECT_FALSE(log.contains("eXecutable"));
  // Starting the helper leaves its mode as installed.
  EXPECT_EQ(shelltest::file_mode(updater), 0755u);
}

TEST_F(SelfUpdaterTest, NoLauncherIdIsPassedAsADash)
{
  // An empty id and a literal "-" both reach the helper as "-".
  for (const char *id : {"", "-"})
  {
    launcher_state().launcherId = id;
    shelltest::install_helper(updater, 0700);
    start_self_updater_for(exe);
    const std::vector<std::string> argv = shelltest::recorded_argv(updater);
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(argv[2], "-");
    // Removed so that the next pass waits for the new record instead of reading this pass's file
    // at once.
    remove((updater + ".argv").c_str());
  }
}

TEST_F(SelfUpdaterTest, AFailureMarkerSkipsTheSelfUpdaterOnceAndTheRequestIsNeverWatched)
{
  shelltest::install_helper(updater, 0755);
  shelltest::write_file(marker, "failed");
  start_self_updater_for(exe);
  // The marker is deleted when it is found, so only this start is skipped and the next one runs
  // the helper again.
  EXPECT_FALSE(exists(marker));
  EXPECT_TRUE(launcher_state().runningWithoutSelfUpdater);
  EXPECT_TRUE(log.has(updater + " seems failed last time because " + marker + " exist"));
  EXPECT_FALSE(log.contains("Startapp command line"));

  shelltest::write_file(request, "ready");
  RestartRequestWatch watch{VyPath(request)};
  EXPECT_FALSE(watch.poll(0));
  // With the self-updater skipped, the watch reports nothing even though the file exists and 10000
  // ms have passed.
  EXPECT_FALSE(watch.poll(10000));
  EXPECT_FALSE(launcher_state().restartRequestFound);
}

TEST_F(SelfUpdaterTest, AMissingOrUntrustedSelfUpdaterIsNotStartedAndItsModeIsLeftAlone)
{
  start_self_updater_for(exe);
  EXPECT_TRUE(log.has(updater + " doesn't exist"));
  EXPECT_TRUE(launcher_state().runningWithoutSelfUpdater);

  // 0644 and 0664 lack the execute bit ("not executable"); 0775 is group-writable and 0757
  // world-writable ("writable by other users"). Each mode is refused on its own, because the flag
  // is cleared before every pass.
  for (mode_t mode : {0644, 0664, 0775, 0757})
  {
    launcher_state().runningWithoutSelfUpdater = false;
    shelltest::install_helper(updater, mode);
    start_self_updater_for(exe);
    EXPECT_TRUE(launcher_state().runningWithoutSelfUpdater) << std::oct << mode;
    EXPECT_EQ(shelltest::file_mode(updater), mode);
    EXPECT_FALSE(log.contains("Startapp command line"));
  }
  EXPECT_TRUE(log.has("Couldn't run " + updater + ": not executable"));
  EXPECT_TRUE(log.has("Couldn't run " + updater + ": writable by other users"));
}

TEST_F(SelfUpdaterTest, TheRestartRequestIsSeenOnceAtMostEveryThreeSeconds)
{
  shelltest::install_helper(updater, 0755);
  shelltest::write_file(updater + ".restart", "");
  start_self_updater_for(exe);
  ASSERT_EQ(shelltest::recorded_argv(updater).size(), 8u);
  ASSERT_TRUE(exists(request));

  RestartRequestWatch watch{VyPath(request)};
  EXPECT_TRUE(watch.poll(100));
  EXPECT_TRUE(launcher_state().restartRequestFound);
  EXPECT_TRUE(log.has("Launcher restart request found"));
  EXPECT_TRUE(watch.finished());
  // After a found request the watch is finished, and no later poll reports again.
  EXPECT_FALSE(watch.poll(100000));

  // Without a request the file is looked at again only after 3000 ms (the clock may wrap).
  launcher_state().restartRequestFound = false;
  remove(request.c_str());
  RestartRequestWatch later{VyPath(request)};
  // The first poll finds no file, so the next look is due 3000 ms later: at +2999 the new file is
  // still not seen, and at +3000 it is.
  EXPECT_FALSE(later.poll(0xFFFFF000u));
  shelltest::write_file(request, "ready");
  EXPECT_FALSE(later.poll(0xFFFFF000u + 2999u));
  EXPECT_FALSE(launcher_state().restartRequestFound);
  EXPECT_TRUE(later.poll(0xFFFFF000u + 3000u));
  EXPECT_TRUE(launcher_state().restartRequestFound);
}

TEST_F(SelfUpdaterTest, ExitToUpdateLauncherGivesConsentQuitsAndAsksForARestart)
{
  shelltest::write_file(request, "ready");
  g_terminations = 0;
  // The request is removed, both lines are logged, the termination function runs once and the
  // restart flag is set.
  exit_to_update_launcher_for(VyPath(request), count_termination);
  EXPECT_FALSE(exists(request));
  EXPECT_TRUE(log.has("Removed " + request + " to let startapp restart Launcher after update"));
  EXPECT_TRUE(log.has("Exit to apply new Launcher update"));
  EXPECT_EQ(g_terminations, 1);
  EXPECT_TRUE(launcher_state().restart);

  // The request already gone: no "Removed" line, the quit and the restart still happen.
  launcher_state().restart = false;
  exit_to_update_launcher_for(VyPath(request), count_termination);
  const std::string text = log.text();
  // Across both calls only the first logged "Removed", because the second found no file to delete.
  EXPECT_EQ(count(text, "Removed "), 1u);
  EXPECT_EQ(count(text, "Exit to apply new Launcher update"), 2u);
  EXPECT_EQ(g_terminations, 2);
  EXPECT_TRUE(launcher_state().restart);
}

namespace
{
struct SelfUpdaterScript : sapi_test::ScriptMachineTest
{
  void SetUp() override
  {
    // The base SetUp runs first, so the flags are cleared after it; TearDown follows the same
    // order.
    sapi_test::ScriptMachineTest::SetUp();
    SelfUpdaterTest::reset_state();
  }
  void TearDown() override
  {
    sapi_test::ScriptMachineTest::TearDown();
    SelfUpdaterTest::reset_state();
  }
};
} // namespace

TEST_F(SelfUpdaterScript, ScriptsReachExitToUpdateLauncherThroughTheLaunchersTable)
{
  // The application's terminate (which runs the exit sequence) comes at the main thread's next
  // pass, and by then the restart flag that makes the sequence relaunch is set.
  struct Delegate : papp::AppDelegate
  {
    int terminations = 0;
    bool restartSeen = false;
    // The restart flag is read when termination happens, which proves it was set before the queued
    // terminate ran.
    void applicationWillTerminate() override
    {
      ++terminations;
      restartSeen = launcher_state().restart;
    }
  } delegate;
  papp::Application app;
  app.setDelegate(&delegate);
  // The test's no-op handler stands in for the previous one until it is put back at the end.
  auto previousHandler = papp::set_terminate_handler([] {});
  sapi_test::LogLines log;
  ASSERT_TRUE(start("function applyUpdate() { exitToUpdateLauncher() }", launcher_native_table()));
  EXPECT_TRUE(call_script_function("applyUpdate", nullptr, true));
  EXPECT_TRUE(log.has("Exit to apply new Launcher update"));
  // Calling from the script only queues the terminate; the delegate sees it when the run loop runs
  // what is due.
  EXPECT_EQ(delegate.terminations, 0);
  papp::run_loop_run_due();
  EXPECT_EQ(delegate.terminations, 1);
  EXPECT_TRUE(delegate.restartSeen);
  papp::set_terminate_handler(previousHandler);
  app.setDelegate(nullptr);
}
