// The general, page-value and Windows-only natives as "script.nut" calls them through the script
// machine: log lines, the exit program record, resolutions from the shell's display modes, the
// restart, the machine-derived number, the command line, the launcher ID and version, the
// game-bundle folders, the Steam id, the clock, the GPU name, statistics, element values and
// the carousel through the shell's services, and the fixed answers of the Windows functions.
#include "launcher/script_api/exitProgram.h"
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/pageValueFunctions.h"
#include "launcher/script_api/scriptCbQueue.h"
#include "launcher/script_api/shellServices.h"
#include "launcher/script_api/systemScriptFunctions.h"
#include "launcher/script_api/windowsOnlyFunctions.h"
#include "prog/engine2/osApiWrappers/logFile.h"
#include "prog/engine2/startup/fatalError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "scriptApiTestSupport.h"
#include "vyplex/base/vyMachineId.h"
#include "vyplex/base/vyStrings.h"

#include <chrono>
#include <cstdlib>
#include <map>

namespace
{
using sapi_test::LogLines;

// Binds each native under the name the script calls; the fixture starts an empty script with these
// rows, so each test's expressions reach the natives directly.
const NativeRow ROWS[] = {
  native_row<&script_debug>("debug"),
  native_row<&script_sleep>("sleep"),
  native_row<&isBackground>("isBackground"),
  native_row<&minimize>("minimize"),
  native_row<&minimizeToTray>("minimizeToTray"),
  native_row<&setTrayIconTooltip>("setTrayIconTooltip"),
  native_row<&displayTrayBalloon>("displayTrayBalloon"),
  native_row<&getRegPath>("getRegPath"),
  native_row<&pingHost>("pingHost"),
  native_row<&pingHostAsync>("pingHostAsync"),
  native_row<&isMandatoryLaunchFromArc>("isMandatoryLaunchFromArc"),
  native_row<&getDmmUserId>("getDmmUserId"),
  native_row<&getDmmToken>("getDmmToken"),
  native_row<&script_set_value>("setValue"),
  native_row<&script_get_value>("getValue"),
  native_row<&updateCarousel>("updateCarousel"),
  native_row<&shellExecuteAsync>("shellExecuteAsync"),
  native_row<&executeProcessAndWait>("executeProcessAndWait"),
  native_row<&executeProcessAndWaitAsync>("executeProcessAndWaitAsync"),
  native_row<&setRunExeOnExit>("setRunExeOnExit"),
  native_row<&getLauncherLogPath>("getLauncherLogPath"),
  native_row<&regKeyExists>("regKeyExists"),
  native_row<&deleteRegKey>("deleteRegKey"),
  native_row<&getResolutions>("getResolutions"),
  native_row<&getDefResolution>("getDefResolution"),
  native_row<&restartLauncher>("restartLauncher"),
  native_row<&isWindows64>("isWindows64"),
  native_row<&isWindowsXP>("isWindowsXP"),
  native_row<&isWindows10OrGreater>("isWindows10OrGreater"),
  native_row<&haveSSE41>("haveSSE41"),
  native_row<&isAdmin>("isAdmin"),
  native_row<&getSystemIdInt>("getSystemIdInt"),
  native_row<&getCommandLine>("getCommandLine"),
  native_row<&setLauncherId>("setLauncherId"),
  native_row<&selfUpdateFallback>("selfUpdateFallback"),
  native_row<&getLauncherVersion>("getLauncherVersion"),
  native_row<&setMacGameFolder>("setMacGameFolder"),
  native_row<&setEpicApi>("setEpicApi"),
  native_row<&getEpicToken>("getEpicToken"),
  native_row<&enableBgUpdate>("enableBgUpdate"),
  native_row<&bgUpdateWasUsed>("bgUpdateWasUsed"),
  native_row<&uninstallBgUpdate>("uninstallBgUpdate"),
  native_row<&get_steam_appid>("get_steam_appid"),
  native_row<&setAutoexecution>("setAutoexecution"),
  native_row<&getTimeDiff>("getTimeDiff"),
  native_row<&isNvidia>("isNvidia"),
  native_row<&getGpuNameUnderscore>("getGpuNameUnderscore"),
  native_row<&getGpuInfo>("getGpuInfo"),
  native_row<&backgroundComplete>("backgroundComplete"),
  native_row<&statsdCount>("statsdCount"),
  native_row<&dllExportExist>("dllExportExist"),
};

// Results that are script errors come back from shown() as "ERR:" and the message; this one is
// what a native gives for wrong argument kinds or counts.
const std::string BAD = "ERR:Incorrect function argument";

// Installs shell services that record into the fixture's fields, so each test can set what the
// shell answers and check what it was asked; launcher and bundle globals are saved here and
// restored in TearDown.
class SystemScriptFunctions : public sapi_test::ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    savedServices = shell_services();
    savedState.launcherId = launcher_state().launcherId;
    savedState.launcherVersion = launcher_state().launcherVersion;
    savedBundle = mac_game_bundle;
    savedDir = mac_game_dir;
    savedResource = mac_game_resource_name;
    ShellServices s;
    // Display modes and screen size are read from the fields at each call, so a test can change
    // them between script calls.
    s.displayModes = [this](std::set<std::pair<int, int>> &m) { m = modes; };
    s.screenSize = [this](int &w, int &h) {
      w = screen.first;
      h = screen.second;
    };
    s.restartLauncher = [this] { ++restarts; };
    s.statsSend = [this](const std::vector<StatItem> &items) { stats.insert(stats.end(), items.begin(), items.end()); };
    s.setElementValue = [this](const char *id, const PageValue &v) {
      page[id] = v;
      // Records the id with the numeric kind of the value, which
      // ElementValuesAndCarouselThroughTheShell checks.
      setCalls.push_back(std::string(id) + ":" + std::to_string(v.kind));
    };
    s.getElementValue = [this](const char *id) {
      auto it = page.find(id);
      // An id never set answers a default PageValue.
      return it == page.end() ? PageValue() : it->second;
    };
    s.updateCarousel = [this](const char *html) { carousel.push_back(html); };
    install_shell_services(s);
    // An empty script: the machine runs with natives but no script functions.
    ASSERT_TRUE(start("", ROWS));
  }
  void TearDown() override
  {
    install_shell_services(savedServices);
    launcher_state().launcherId = savedState.launcherId;
    launcher_state().launcherVersion = savedState.launcherVersion;
    // IdentityAndCommandLine sets this flag to true; reset it so later tests start from false.
    launcher_state().runningWithoutSelfUpdater.store(false);
    mac_game_bundle = savedBundle;
    mac_game_dir = savedDir;
    mac_game_resource_name = savedResource;
    exit_program() = ExitProgramRecord();
    // Cleared so each test starts with no GPU name and getGpuNameUnderscore answers 'unknown'.
    gpu_name_cache.clear();
    ScriptMachineTest::TearDown();
  }

  ShellServices savedServices;
  LauncherState savedState;
  std::string savedBundle, savedDir, savedResource;
  std::set<std::pair<int, int>> modes;
  std::pair<int, int> screen{0, 0};
  int restarts = 0;
  std::vector<StatItem> stats;
  std::map<std::string, PageValue> page;
  std::vector<std::string> setCalls, carousel;
  LogLines log;
};

TEST_F(SystemScriptFunctions, WindowsFunctionsAnswerFixedValues)
{
  struct Case
  {
    const char *expr;
    std::string result;
  } cases[] = {
    {"isBackground()", "false"},
    {"minimize()", "null"},
    {"minimizeToTray()", "null"},
    {"setTrayIconTooltip(\"t\")", "null"},
    {"displayTrayBalloon(\"a\", \"b\")", "null"},
    {"getRegPath()", "''"},
    {"getDmmUserId()", "''"},
    {"getDmmToken()", "''"},
    {"pingHost(\"127.0.0.1\")", "false"},
    {"pingHostAsync(\"127.0.0.1\", function(...) { ::called <- true })", "null"},
    {"isMandatoryLaunchFromArc()", "false"},
    {"shellExecuteAsync(\"/bin/sh\", \"-c\", \"\", function(...) { ::called <- true })", "true"},
    {"executeProcessAndWait(\"/bin/sh\", \"\", \"\")", "false"},
    {"executeProcessAndWaitAsync(\"/bin/sh\", \"\", \"\", true, function(...) { ::called <- true })", "false"},
    {"regKeyExists(HKEY_CURRENT_USER, \"k\")", "false"},
    {"deleteRegKey(0, \"k\")", "false"},
    {"isWindows64()", "false"},
    {"isWindowsXP()", "false"},
    {"isWindows10OrGreater()", "false"},
    {"isAdmin()", "false"},
    {"haveSSE41()", "true"},
    {"getEpicToken()", "''"},
    {"enableBgUpdate(true, \"a\", \"b\", \"c\", \"d\", function(...) { ::called <- true })", "null"},
    {"bgUpdateWasUsed()", "false"},
    {"uninstallBgUpdate(\"x\")", "null"},
    {"setAutoexecution(false)", "null"},
    {"isNvidia()", "false"},
    {"getGpuInfo({})", "null"},
    {"dllExportExist(\"a.dll\", \"f\")", "false"},
    {"backgroundComplete()", "null"},
    // Their argument kinds are still tested.
    {"setTrayIconTooltip(1)", BAD},
    {"pingHost()", BAD},
    {"regKeyExists(\"root\", \"k\")", BAD},
    {"executeProcessAndWait(\"a\", \"b\")", BAD},
    {"enableBgUpdate(true, \"a\", \"b\", \"c\", 4, null)", BAD},
    {"dllExportExist(\"a.dll\", null)", BAD},
  };
  // Strings show in single quotes, and null and bools as words.
  for (const Case &c : cases)
    EXPECT_EQ(shown(c.expr), c.result) << c.expr;
  // Run every queued callback, so that any the async natives had queued would set ::called before
  // the check below.
  while (script_cb_queue().runNext())
    ;
  // No callback passed to these natives ever ran.
  EXPECT_EQ(shown("::getroottable().rawin(\"called\")"), "false");
}

TEST_F(SystemScriptFunctions, LogPauseAndExitProgram)
{
  // The text is logged as given; its percent signs are not taken as format directives.
  EXPECT_EQ(shown("debug(\"100% done %s %d\")"), "null");
  EXPECT_TRUE(log.has("100% done %s %d"));
  EXPECT_EQ(shown("debug(5)"), BAD);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(shown("sleep(0)"), "null");
  EXPECT_EQ(shown("sleep(-5)"), "null");
  EXPECT_EQ(shown("sleep(20)"), "null");
  // The zero and negative pauses return at once, so the 20 ms measured here comes from sleep(20).
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
  // Pauses beyond 32 bits of milliseconds are refused, not cut into a short (or no) pause;
  // the script can catch the error.
  EXPECT_EQ(shown("sleep(2147483648)"), "ERR:sleep: 2147483648 ms is longer than the longest pause, 2147483647 ms");
  // 4294967316 is 2^32 + 20, which cut to 32 bits would become a 20 ms pause.
  EXPECT_EQ(shown("sleep(4294967316)"), "ERR:sleep: 4294967316 ms is longer than the longest pause, 2147483647 ms");
  EXPECT_EQ(shown("(function() { try { sleep(1 << 40) } catch (e) { return \"caught\" } })()"), "'caught'");

  EXPECT_EQ(shown("setRunExeOnExit(\"/bin/game\", \"-a b\", true, \"extra\")"), "null");
  const ExitProgramRecord &rec = exit_program();
  EXPECT_EQ(rec.program, std::optional<std::string>("/bin/game"));
  EXPECT_EQ(rec.arguments, std::optional<std::string>("-a b"));
  EXPECT_TRUE(rec.run);
  EXPECT_EQ(rec.extra, std::optional<std::string>("extra"));
  // Empty strings clear the optional fields and 0 clears the run flag.
  EXPECT_EQ(shown("setRunExeOnExit(\"\", \"\", 0, \"\")"), "null");
  EXPECT_FALSE(rec.program.has_value());
  EXPECT_FALSE(rec.arguments.has_value());
  EXPECT_FALSE(rec.run);
  EXPECT_FALSE(rec.extra.has_value());
  // The run flag takes a bool or an integer; a string is rejected.
  EXPECT_EQ(shown("setRunExeOnExit(\"a\", \"b\", \"yes\", \"c\")"), BAD);

  EXPECT_EQ(shown("getLauncherLogPath()"), "'" + std::string(log_get_path()) + "'");
}

TEST_F(SystemScriptFunctions, ScreenRestartAndStatistics)
{
  // Without a screen: "0 x 0", also as the first text function of the run.
  EXPECT_EQ(shown("getDefResolution()"), "'0 x 0'");
  screen = {1920, 1080};
  EXPECT_EQ(shown("getDefResolution()"), "'1920 x 1080'");

  modes = {{800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
  // Only modes at least as wide and as tall as the request stay: 800 x 600 fails both, and every
  // other mode passes with 1024 x 720.
  EXPECT_EQ(shown("getResolutions(1024, 720)"), "['1024 x 768','1280 x 720','1280 x 1024','1920 x 1080']");
  EXPECT_EQ(shown("getResolutions(0, 0).len()"), "5");
  // 1280 x 720 drops out, because 720 is less than 800.
  EXPECT_EQ(shown("getResolutions(1280, 800)"), "['1280 x 1024','1920 x 1080']");
  // When no mode fits, the answer is the requested size alone; the same holds with no modes at
  // all.
  EXPECT_EQ(shown("getResolutions(4000, 3000)"), "['4000 x 3000']");
  modes.clear();
  EXPECT_EQ(shown("getResolutions(640, 480)"), "['640 x 480']");

  EXPECT_EQ(shown("restartLauncher()"), "null");
  EXPECT_EQ(restarts, 1);

  EXPECT_EQ(shown("statsdCount(\"launcher.clicks\")"), "null");
  // An empty bucket name is still sent.
  EXPECT_EQ(shown("statsdCount(\"\")"), "null");
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].bucket, "launcher.clicks");
  // Each statsdCount call sends one item with value 1 and kind 0.
  EXPECT_EQ(stats[0].value, 1);
  EXPECT_EQ(stats[0].kind, 0);
  EXPECT_EQ(stats[1].bucket, "");
}

TEST_F(SystemScriptFunctions, IdentityAndCommandLine)
{
  std::string id = vy_machine_id();
  std::vector<uint8_t> d;
  vy_sha1(id.data(), id.size(), d);
  ASSERT_GE(d.size(), 4u);
  // The expected number is the first four SHA-1 bytes of the machine ID, read little-endian as a
  // signed 32-bit value.
  int32_t expected = int32_t(uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24);
  EXPECT_EQ(shown("getSystemIdInt()"), std::to_string(expected));

  int savedArgc = engine_argc;
  char **savedArgv = engine_argv;
  char a0[] = "/x/launcher", a1[] = "-reload", a2[] = "two words", a3[] = "";
  char *argv[] = {a0, a1, a2, a3, nullptr};
  engine_argc = 4;
  engine_argv = argv;
  // The arguments after the program name are joined with single spaces and no quoting, so the
  // empty last one leaves a trailing space.
  EXPECT_EQ(shown("getCommandLine()"), "'-reload two words '");
  engine_argc = 1;
  // With argc of 1 only the program name is left, and it is not part of the result.
  EXPECT_EQ(shown("getCommandLine()"), "''");
  engine_argc = savedArgc;
  engine_argv = savedArgv;

  launcher_state().launcherId = "old";
  launcher_state().runningWithoutSelfUpdater.store(false);
  // An empty ID is ignored.
  EXPECT_EQ(shown("setLauncherId(\"\")"), "null");
  EXPECT_EQ(launcher_state().launcherId, "old");
  EXPECT_EQ(shown("setLauncherId(\"new-id\")"), "null");
  EXPECT_EQ(launcher_state().launcherId, "new-id");
  EXPECT_TRUE(log.has("Launcher ID changed to new-id"));
  EXPECT_TRUE(log.has("Warning: it does not affect already running startapp, so Launcher will be updated with old ID"));
  // selfUpdateFallback answers the runningWithoutSelfUpdater flag.
  EXPECT_EQ(shown("selfUpdateFallback()"), "false");
  const std::string warning =
    "Warning: it does not affect already running startapp, so Launcher will be updated with old ID";
  launcher_state().runningWithoutSelfUpdater.store(true);
  EXPECT_EQ(shown("setLauncherId(\"third\")"), "null");
  EXPECT_TRUE(log.has("Launcher ID changed to third"));
  // Once running without the self-updater, the change is logged but the warning is not repeated:
  // it was written just once, for "new-id".
  EXPECT_EQ(log.countOf(warning), 1u);
  EXPECT_EQ(shown("selfUpdateFallback()"), "true");

  launcher_state().launcherVersion = "";
  EXPECT_EQ(shown("getLauncherVersion()"), "''");
  launcher_state().launcherVersion = "1.0.3.42";
  EXPECT_EQ(shown("getLauncherVersion()"), "'1.0.3.42'");
}

TEST_F(SystemScriptFunctions, GameBundleFoldersAndEpicParameters)
{
  // The cases run in order and each one's expected state follows from the one before it, so the
  // refused ones must leave the last accepted values in place.
  mac_game_bundle = mac_game_dir = mac_game_resource_name = "";
  struct Case
  {
    const char *expr;
    const char *bundle, *dir, *resource; // after the call
  } cases[] = {
    {"setMacGameFolder(\"\", \"game\", \"res\")", "", "", ""},
    {"setMacGameFolder(\"Velkrin.app\", \"game\", \"\")", "", "", ""},
    {"setMacGameFolder(\"Velkrin.app\", \"\", \"velkrin\")", "../Velkrin.app", "../Velkrin.app/Contents/Resources/",
      "velkrin"},
    {"setMacGameFolder(\"Velkrin.app\", \"game/data\", \"velkrin\")", "../Velkrin.app",
      "../Velkrin.app/Contents/Resources/game/data", "velkrin"},
    // Names that would leave the bundle or the resource folder change nothing.
    {"setMacGameFolder(\"../Other.app\", \"game\", \"r\")", "../Velkrin.app",
      "../Velkrin.app/Contents/Resources/game/data", "velkrin"},
    {"setMacGameFolder(\"..\", \"game\", \"r\")", "../Velkrin.app", "../Velkrin.app/Contents/Resources/game/data",
      "velkrin"},
    {"setMacGameFolder(\"A.app\", \"../../../../etc\", \"r\")", "../Velkrin.app",
      "../Velkrin.app/Contents/Resources/game/data", "velkrin"},
    {"setMacGameFolder(\"A.app\", \"game\", \"..\\\\..\")", "../Velkrin.app",
      "../Velkrin.app/Contents/Resources/game/data", "velkrin"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(shown(c.expr), "null") << c.expr;
    EXPECT_EQ(mac_game_bundle, c.bundle) << c.expr;
    EXPECT_EQ(mac_game_dir, c.dir) << c.expr;
    EXPECT_EQ(mac_game_resource_name, c.resource) << c.expr;
  }
  // Refused names are logged.
  EXPECT_TRUE(log.hasPart("refused: it leaves the game bundle"));
  EXPECT_EQ(shown("setMacGameFolder(\"A.app\", null, \"r\")"), BAD);

  EXPECT_EQ(shown("setEpicApi(\"1\", \"2\", \"3\", \"4\", \"5\", \"6\")"), "null");
  // The six string arguments are stored in order; five arguments are rejected.
  EXPECT_EQ(epic_parameters(), (std::array<std::string, 6>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(shown("setEpicApi(\"1\", \"2\", \"3\", \"4\", \"5\")"), BAD);
}

TEST_F(SystemScriptFunctions, SteamIdClockAndGpuName)
{
  const char *saved = getenv("SteamAppId");
  std::string savedValue = saved ? saved : "";
  unsetenv("SteamAppId");
  // Unset or non-numeric values answer 0; "77x" gives its leading digits, 77.
  EXPECT_EQ(shown("get_steam_appid()"), "0");
  setenv("SteamAppId", "12345", 1);
  EXPECT_EQ(shown("get_steam_appid()"), "12345");
  setenv("SteamAppId", "abc", 1);
  EXPECT_EQ(shown("get_steam_appid()"), "0");
  setenv("SteamAppId", "77x", 1);
  EXPECT_EQ(shown("get_steam_appid()"), "77");
  // Restore the environment as the test found it.
  if (saved)
    setenv("SteamAppId", savedValue.c_str(), 1);
  else
    unsetenv("SteamAppId");

  // The first call starts the clock and answers 0; a reset starts it again.
  EXPECT_EQ(shown("getTimeDiff(false)"), "0");
  // A reset answers 0 like the first call, and the next reading counts from the reset.
  EXPECT_EQ(shown("getTimeDiff(true)"), "0");
  int later = std::stoi(shown("getTimeDiff(false)"));
  EXPECT_GE(later, 0);
  EXPECT_LT(later, 600);

  EXPECT_EQ(shown("getGpuNameUnderscore()"), "'unknown'");
  gpu_name_cache = "GeForce GTX-1080 \xC3\xA9_ok";
  // Each byte that is not an ASCII letter or digit shows as an underscore: the space, the two
  // bytes of the accented letter and the '_' make the four underscores before "ok".
  EXPECT_EQ(shown("getGpuNameUnderscore()"), "'GeForce_GTX_1080____ok'");
}

TEST_F(SystemScriptFunctions, ElementValuesAndCarouselThroughTheShell)
{
  struct Case
  {
    const char *expr, *result;
  } cases[] = {
    {"setValue(\"b\", true)", "null"},
    {"getValue(\"b\", null)", "true"},
    {"setValue(\"i\", 4294967303)", "null"}, // 2^32 + 7: cut to 32 bits
    {"getValue(\"i\", 0)", "7"},
    {"setValue(\"f\", 2.5)", "null"},
    {"getValue(\"f\", \"x\")", "2.5"},
    {"setValue(\"s\", \"text\")", "null"},
    {"getValue(\"s\")", "'text'"},
    {"setValue(\"t\", {})", "null"},  // no value of another type
    {"setValue(\"n\", null)", "null"},
    {"getValue(\"t\", 1)", "null"},
    {"getValue(\"missing\", 1)", "null"},
    {"setValue(5, 1)", "ERR:Incorrect function argument"},
    {"getValue(null, 1)", "ERR:Incorrect function argument"},
    {"updateCarousel(\"\")", "null"},
    {"updateCarousel(\"<div>one</div>\")", "null"},
    {"updateCarousel(1)", "ERR:Incorrect function argument"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shown(c.expr), c.result) << c.expr;
  // The kind numbers the shell receives: 4 for the bool, 1 for the integer, 2 for the float and 3
  // for the string.
  EXPECT_EQ(setCalls, (std::vector<std::string>{"b:4", "i:1", "f:2", "s:3"}));
  EXPECT_EQ(carousel, (std::vector<std::string>{"<div>one</div>"}));
}
} // namespace
