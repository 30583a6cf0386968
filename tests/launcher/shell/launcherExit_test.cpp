// The relaunch keeps the launcher's arguments as an argument vector; the quit handler's order.
#include "launcher/script_api/launcherState.h"
#include "launcher/shell/launcherExit.h"
#include "platform/app/launchServices.h"
#include "prog/engine2/startup/fatalError.h"
#include "tests/launcher/shell/shellTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Tests relaunching the launcher and its quit handler against process-wide state: the global
// argument count and vector, the launch-services record mode and the launcher state flags. SetUp
// saves the arguments, switches launches to record-only and clears earlier records, so each test
// reads only its own launch records; TearDown restores all of it so no test leaks into the next.
// The LogCapture member collects log text for the checks.
class RelaunchTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    savedArgc = engine_argc;
    savedArgv = engine_argv;
    papp::launch_set_record_only(true);
    papp::launch_clear_records();
  }
  void TearDown() override
  {
    engine_argc = savedArgc;
    engine_argv = savedArgv;
    papp::launch_set_record_only(false);
    // The quit handler sets these shared flags, so they are reset for later tests.
    launcher_state().restart = false;
    launcher_state().quit = false;
    launcher_state().exitCode = 0;
  }
  int savedArgc;
  char **savedArgv;
  shelltest::LogCapture log;
};

TEST_F(RelaunchTest, ArgumentsStayAVectorAndTheLogShowsThemQuoted)
{
  // A space and an apostrophe check that each argument stays one vector element; only the spaced
  // one gets quotes in the log.
  char a0[] = "/opt/V.app/Contents/MacOS/launcher", a1[] = "-data", a2[] = "my skin", a3[] = "it's";
  char *argv[] = {a0, a1, a2, a3, nullptr};
  engine_argc = 4;
  engine_argv = argv;
  EXPECT_TRUE(relaunch_launcher());
  auto r = papp::launch_records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, papp::LaunchRecord::Program);
  ASSERT_EQ(r[0].argv.size(), 4u);
  // The first element, the program path, is left uncompared.
  EXPECT_EQ(std::vector<std::string>(r[0].argv.begin() + 1, r[0].argv.end()),
    (std::vector<std::string>{"-data", "my skin", "it's"}));
  EXPECT_TRUE(log.has(" -data 'my skin' it's "));
}

TEST_F(RelaunchTest, WithoutArgumentsTheBundleIsStartedAsANewInstance)
{
  char a0[] = "/opt/V.app/Contents/MacOS/launcher";
  char *argv[] = {a0, nullptr};
  engine_argc = 1;
  engine_argv = argv;
  // With no arguments beyond the path, the application itself is started as a new instance.
  EXPECT_TRUE(relaunch_launcher());
  auto r = papp::launch_records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, papp::LaunchRecord::Application);
  EXPECT_TRUE(r[0].newInstance);
}

TEST_F(RelaunchTest, QuitHandlerSetsTheQuitFlagAndLogsTheExitCode)
{
  launcher_state().exitCode = 0;
  launcher_will_terminate();
  EXPECT_TRUE(launcher_state().quit.load());
  std::string text = log.text();
  size_t a = text.find("Quit command received");
  size_t b = text.find("Exit with code 0");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // The quit message must come before the exit-code line.
  EXPECT_LT(a, b);
}
}  // namespace
