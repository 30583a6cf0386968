// The shell functions against the record-only platform: program and bundle starts, country,
// screen and modes, the main window's size, frame and title, terminate and the restart flag.
#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/shellServices.h"
#include "launcher/shell/launcherShellServices.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/shellFunctions.h"
#include "platform/app/application.h"
#include "platform/app/launchServices.h"
#include "platform/app/runLoop.h"
#include "platform/app/screen.h"
#include "platform/app/window.h"
#include "tests/launcher/shell/shellTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace
{
// Record-only launching stores each start as a record instead of running it. The records and the
// run loop are cleared for every test, and TearDown unsets the screen variables and resets the
// screen so that the next test reads them afresh.
class ShellFunctionsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    papp::launch_set_record_only(true);
    papp::launch_clear_records();
    papp::run_loop_reset();
  }
  void TearDown() override
  {
    papp::launch_set_record_only(false);
    unsetenv("VELKRIN_SCREEN");
    unsetenv("VELKRIN_DISPLAY_MODES");
    papp::screen_reset();
  }
  shelltest::LogCapture log;
};

TEST_F(ShellFunctionsTest, ArgumentTextSplitsIntoTheVectorTheRelaunchQuotingMeant)
{
  struct
  {
    const char *text;
    std::vector<std::string> args;
  } cases[] = {
    {"", {}},
    {"   ", {}},
    {"-data 'my skin' ", {"-data", "my skin"}},
    {"a  b\tc", {"a", "b", "c"}},
    {"\"x y\" ''", {"x y", ""}},
    {"it's", {"its"}},
    {"$(rm -rf x) ;ls |cat", {"$(rm", "-rf", "x)", ";ls", "|cat"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split_argument_text(c.text), c.args) << c.text;
  EXPECT_TRUE(split_argument_text(nullptr).empty());
}

TEST_F(ShellFunctionsTest, ProgramStartsWithItsArgumentVector)
{
  EXPECT_TRUE(shell_execute("/opt/game/run", "-data 'my skin' -x", false, true));
  // The vector form takes the arguments as they are, so the quote in "it's one" survives.
  EXPECT_TRUE(shell_execute_argv("/opt/game/run", {"it's one", "two"}, false, false));
  auto r = papp::launch_records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, papp::LaunchRecord::Program);
  // The argument text is split before the start, while the log lines keep the text as it was
  // passed.
  EXPECT_EQ(r[0].argv, (std::vector<std::string>{"/opt/game/run", "-data", "my skin", "-x"}));
  EXPECT_EQ(r[1].argv, (std::vector<std::string>{"/opt/game/run", "it's one", "two"}));
  EXPECT_TRUE(log.has("Shell execute /opt/game/run -data 'my skin' -x"));
  EXPECT_TRUE(log.has("Running binary /opt/game/run -data 'my skin' -x"));
  EXPECT_TRUE(log.has("Forked child process with pid "));
}

TEST_F(ShellFunctionsTest, BundleStartsWithoutArgumentsAndLogsTheText)
{
  // The fourth argument chooses a new instance; a bundle is recorded with an empty argument
  // vector, and its text reaches only the log.
  EXPECT_TRUE(shell_execute("/Apps/Game.app", "-a b", true, true));
  EXPECT_TRUE(shell_execute("/Apps/Game.app", "", true, false));
  auto r = papp::launch_records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, papp::LaunchRecord::Application);
  EXPECT_TRUE(r[0].argv.empty());
  EXPECT_TRUE(r[0].newInstance);
  EXPECT_FALSE(r[1].newInstance);
  EXPECT_TRUE(log.has("Running new instance of bundle /Apps/Game.app -a b"));
  EXPECT_TRUE(log.has("Running bundle /Apps/Game.app "));
  EXPECT_TRUE(log.has("Application /Apps/Game.app successfuly executed"));
}

TEST_F(ShellFunctionsTest, FailedStartsAreReportedByTheParent)
{
  // Real starts from here on, so failures come from the system.
  papp::launch_set_record_only(false);
  // A bundle that cannot start is only logged; the call still answers true.
  EXPECT_TRUE(shell_execute("/nonexistent/Game.app", "", true, false));
  EXPECT_TRUE(log.has("Application /nonexistent/Game.app not executed"));
  // A program that does not exist is a failed start, logged here (no forked copy logs anything).
  EXPECT_FALSE(shell_execute("/nonexistent/program", "a", false, false));
  // Error 2 is the system's "no such file or directory".
  EXPECT_TRUE(log.has("Couldn't run /nonexistent/program, error 2"));
  EXPECT_FALSE(log.has("Forked child process"));
}

TEST_F(ShellFunctionsTest, RealChildIsStartedAndReaped)
{
  papp::launch_set_record_only(false);
  EXPECT_TRUE(shell_execute("/bin/true", "", false, false));
  std::string text = log.text();
  size_t at = text.find("Forked child process with pid ");
  ASSERT_NE(at, std::string::npos);
  // The pid is read from the log line, then the child is waited for (up to 20000 ms) so that it
  // does not outlive the test unreaped.
  pid_t pid = atoi(text.c_str() + at + strlen("Forked child process with pid "));
  int status = -1;
  ASSERT_TRUE(papp::spawn_wait_exit(pid, 20000, &status));
  EXPECT_TRUE(WIFEXITED(status));
}

TEST_F(ShellFunctionsTest, CountryCodeFromTheLocale)
{
  struct
  {
    const char *locale, *code;
  } cases[] = {{"de_DE.UTF-8", "de"}, {"en", "en"}, {"C", "en"}, {"pt_BR", "br"}, {"x_Q", "en"}, {"", "en"}};
  // With LANG unset, LC_ALL alone decides. The language part is used, except that "pt_BR" gives
  // "br", and "C", an unknown "x_Q" and an empty locale fall back to "en".
  unsetenv("LANG");
  for (const auto &c : cases)
  {
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(get_country_code(), c.code) << c.locale;
  }
  unsetenv("LC_ALL");
}

TEST_F(ShellFunctionsTest, ScreenAndDisplayModesWithoutDuplicates)
{
  setenv("VELKRIN_SCREEN", "1920x1080", 1);
  setenv("VELKRIN_DISPLAY_MODES", "1920x1080,1280x720,1280x720,800x600", 1);
  papp::screen_reset();
  int w = 0, h = 0;
  get_screen_size(w, h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  // The set is cleared before filling, since {1, 1} is gone afterwards, and the duplicate 1280x720
  // collapses into one entry.
  std::set<std::pair<int, int>> modes{{1, 1}};
  get_display_modes(modes);
  EXPECT_EQ(modes, (std::set<std::pair<int, int>>{{800, 600}, {1280, 720}, {1920, 1080}}));
  setenv("VELKRIN_SCREEN", "none", 1);
  unsetenv("VELKRIN_DISPLAY_MODES");
  papp::screen_reset();
  // With no screen and no modes the only entry is {0, 0}.
  get_display_modes(modes);
  EXPECT_EQ(modes, (std::set<std::pair<int, int>>{{0, 0}}));
}

TEST_F(ShellFunctionsTest, WindowFunctionsWithoutAWindowDoNothing)
{
  set_shell_main_window_provider(nullptr);
  ASSERT_EQ(shell_main_window(), nullptr);
  int w = 5, h = 5;
  // Without a window the size is set to zero rather than left as it was, and the setters below
  // change nothing.
  get_window_content_size(w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(get_window_title_height(), 0);
  set_window_frame(1, 2, 3, 4);
  set_window_title("nobody sees this");
}

TEST_F(ShellFunctionsTest, WindowFunctionsOnTheMainWindow)
{
  papp::Window alertLike(papp::Rect{0, 0, 50, 50}, papp::WindowTitled);  // no content view
  papp::Window main(papp::Rect{0, 0, 640, 480}, papp::WindowTitled | papp::WindowClosable);
  int view = 0;
  main.setContentView(&view);
  // The main window is the one with a content view; alertLike has none, so it is passed over.
  EXPECT_EQ(shell_main_window(), &main);
  int w = 0, h = 0;
  get_window_content_size(w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // The constructor's rectangle is the content size (640x480 comes back unchanged); a frame 622
  // high then leaves 600 for content, because the title bar takes 22.
  EXPECT_EQ(get_window_title_height(), 22);
  set_window_frame(100, 50, 800, 622);
  EXPECT_EQ(main.frame(), (papp::Rect{100, 50, 800, 622}));
  // Setting the frame redisplays the window once.
  EXPECT_EQ(main.displayCount(), 1);
  get_window_content_size(w, h);
  EXPECT_EQ(h, 600);
  set_window_title("Velkrin \xC3\xA9");
  EXPECT_EQ(main.title(), "Velkrin \xC3\xA9");

  // A provider that names another window.
  static papp::Window *named = &alertLike;
  set_shell_main_window_provider([] { return named; });
  EXPECT_EQ(get_window_title_height(), 72);  // no content view: the whole frame
  set_shell_main_window_provider(nullptr);
}

TEST_F(ShellFunctionsTest, TerminateIsQueuedForTheMainThreadAndRestartFlagIsSet)
{
  papp::Application app;
  int terminated = 0;
  auto old = papp::set_terminate_handler([&] { ++terminated; });
  // Called from another thread, the terminate is only queued; it runs when the run loop on this
  // thread runs what is due.
  std::thread([] { terminate_application(); }).join();
  EXPECT_EQ(terminated, 0);
  papp::run_loop_run_due();
  EXPECT_EQ(terminated, 1);
  papp::set_terminate_handler(old);

  launcher_state().restart = false;
  set_restart_flag();
  EXPECT_TRUE(launcher_state().restart.load());
  launcher_state().restart = false;
}

TEST_F(ShellFunctionsTest, ScriptApiReachesTheShellThroughItsServices)
{
  install_launcher_shell_services();
  setenv("LC_ALL", "it_IT", 1);
  EXPECT_EQ(shell_services().countryCode(), "it");
  unsetenv("LC_ALL");
  EXPECT_TRUE(shell_services().shellExecute("/bin/x", "1 2", false, false));
  ASSERT_EQ(papp::launch_records().size(), 1u);
  // "1 2" is split, so the program plus two arguments make three.
  EXPECT_EQ(papp::launch_records()[0].argv.size(), 3u);
  int w = 0, h = 0;
  shell_services().screenSize(w, h);
  EXPECT_GT(w, 0);
  std::set<std::pair<int, int>> modes;
  shell_services().displayModes(modes);
  EXPECT_FALSE(modes.empty());
  // The per-host CA registration of script requests gets the bundle's CA file, not an empty
  // path (which would leave those hosts to the system's trust store).
  EXPECT_FALSE(shell_services().caBundlePath().empty());
  EXPECT_EQ(shell_services().caBundlePath(), get_ca_bundle_path().str());
  // A default ShellServices is installed again so that later tests do not reach these shell
  // functions.
  install_shell_services(ShellServices());
}
}  // namespace
