// Game projects driven by a script through the script machine, against a real downloader and
// local web seeds: install, check, corrupt and repair, update, purify and uninstall with each
// closure receiving its action's events in order; two projects whose handlers have the same
// function names at once; a quit during a download that stops within its bound and resumes on
// the next start.
#include "projectLocalSeed.h"
#include "scriptApiTestSupport.h"

#include "launcher/script_api/downloaderScriptFunctions.h"
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/projectScriptFunctions.h"

using namespace project_test;

namespace
{
const NativeRow kProjectNatives[] = {
  native_row<&checkFilesFast>("checkFilesFast"),
  native_row<&updateGameVersion>("updateGameVersion"),
  native_row<&uninstallGame>("uninstallGame"),
  native_row<&downloadFiles>("downloadFiles"),
  native_row<&stopDownload>("stopDownload"),
  native_row<&getErrorDesc>("getErrorDesc"),
  native_row<&purifyGame>("purifyGame"),
  native_row<&setSeedingOn>("setSeedingOn"),
  native_row<&forceAddPeer>("forceAddPeer"),
  native_row<&forceHttpSeed>("forceHttpSeed"),
};

constexpr const char *kGameScript = R"(
events <- []
function rec0(tag) { return function() { events.append(tag) } }
function rec1(tag) { return function(v) { events.append(tag + " " + v) } }
function recnet(tag) { return function(t) { events.append(tag + " " + t.downloaded_m) } }
function clearEvents() { events.clear() }
function doInstall() { downloadFiles(gameFolder, "demo", rec1("i.progress"), rec1("i.state"), rec0("i.done"), rec1("i.error"), recnet("i.status"), rec1("i.pack")) }
function doCheck() { checkFilesFast(gameFolder, "demo", rec1("c.progress"), rec1("c.result"), rec0("c.failed")) }
function doRepair() { downloadFiles(gameFolder, "demo", rec1("r.progress"), rec1("r.state"), rec0("r.done"), rec1("r.error"), null, null) }
function doUpdate() {
  updateGameVersion(gameFolder, "demo", { progress = rec1("u.progress"), state = rec1("u.state"), done = rec0("u.done"), error = rec1("u.error"), status = recnet("u.status") })
}
function doPurify() { purifyGame(gameFolder, "demo", ["*.tmp"], null, rec0("p.done")) }
function doUninstall() { uninstallGame(gameFolder, "demo", rec1("x.progress"), rec0("x.done"), rec1("x.error")) }
)";

class ProjectScripts : public sapi_test::ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    install_script_cb_queue_hooks();
    install_downloader_project_hooks();
  }
  void TearDown() override
  {
    ScriptMachineTest::TearDown();
    // The base fixture empties every hook; the module's start-up hook comes back for later tests.
    script_machine_hooks().shellExecute = [](const char *file, const char *args) { return shellExecute(file, args, nullptr, 0); };
  }
  void call(const char *fn)
  {
    bool result = false;
    ASSERT_TRUE(call_script_function(fn, &result, true)) << fn;
  }
  void setGlobal(const char *name, const std::string &value) { PivonVM::rootTable()->setSlot(name, value.c_str()); }
};
} // namespace

TEST_F(ProjectScripts, InstallCheckRepairUpdatePurifyUninstall)
{
  LocalLauncher l;
  const std::string v1 = l.publish(demo("demo", "1.0"));
  const std::string v2 = l.publish(demo("demo", "2.0"));
  const VyPath folder = l.install("demo", v1);
  const VyPath manifest = vyd_manifest_path(folder, "demo");
  ASSERT_TRUE(start(kGameScript, kProjectNatives));
  setGlobal("gameFolder", folder.str());

  // Install.
  call("doInstall");
  ASSERT_TRUE(pump_until([](const auto &e) { return has(e, "i.done") && has(e, "i.state 0"); })) << ::testing::PrintToString(script_events());
  auto e = script_events();
  expect_ordered(e, "i", "i.done");
  EXPECT_LT(index_of(e, "i.state 4"), index_of(e, "i.done"));
  EXPECT_LT(index_of(e, "i.done"), index_of(e, "i.state 0"));
  EXPECT_EQ(verify_install(folder, manifest), "");

  // Check: nothing broken, and the install's closures hear nothing of it.
  call("clearEvents");
  call("doCheck");
  ASSERT_TRUE(pump_until([](const auto &e) { return has(e, "c.result true") || has(e, "c.result false"); }));
  EXPECT_TRUE(has(script_events(), "c.result true")) << ::testing::PrintToString(script_events());
  for (const auto &line : script_events())
    EXPECT_EQ(line.rfind("c.", 0), 0u) << line;

  // Corrupt one file (cut short: the fast check compares sizes and times); the check reports
  // it, a download repairs it.
  {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(vy_read_file(folder.join("data/a.bin"), bytes));
    bytes.resize(bytes.size() - 1000);
    ASSERT_TRUE(vy_write_file(folder.join("data/a.bin"), bytes));
  }
  call("clearEvents");
  call("doCheck");
  ASSERT_TRUE(pump_until([](const auto &e) { return has(e, "c.failed"); })) << ::testing::PrintToString(script_events());
  EXPECT_LT(index_of(script_events(), "c.result false"), index_of(script_events(), "c.failed"));
  EXPECT_TRUE(l.shell.boxes.empty());
  call("clearEvents");
  call("doRepair");
  ASSERT_TRUE(pump_until([](const auto &e) { return has(e, "r.done") && has(e, "r.state 0"); })) << ::testing::PrintToString(script_events());
  expect_ordered(script_events(), "r", "r.done");
  EXPECT_EQ(verify_install(folder, manifest), "");

  // Update to 2.0: the new manifest in place, the installed one kept as the previous one.
  ASSERT_TRUE(vy_move_file(manifest, vyd_old_manifest_path(manifest), false));
  ASSERT_TRUE(vy_write_string_file(manifest, v2));
  call("clearEvents");
  call("doUpdate");
  ASSERT_TRUE(pump_until([](const auto &e) { return has(e, "u.done") && has(e, "u.state 0"); })) << ::testing::PrintToString(script_events());
  expect_ordered(script_events(), "u", "u.done");
  EXPECT_EQ(verify_install(folder, manifest), "");
  EXPECT_FALSE(vy_exists(folder.join("c.txt")));

  // Purify: a stray file the manifest does not list goes; the game stays.
  ASSERT_TRUE(vy_write_string_file(folder.join("stray.tmp"), "x"));
  call("clearEvents");
  call("doPurify");
  ASSERT_TRUE(pump_until([](const auto &e) { return has(e, "p.done"); }));
  EXPECT_FALSE(vy_exists(folder.join("stray.tmp")));
  EXPECT_EQ(verify_install(folder, manifest), "");

  // Uninstall: the game's files go; no closure of an earlier action hears of it.
  call("clearEvents");
  call("doUninstall");
  ASSERT_TRUE(pump_until([](const auto &e) { return has(e, "x.done") || has(e, "x.error 1"); })) << ::testing::PrintToString(script_events());
  EXPECT_TRUE(has(script_events(), "x.done"));
  for (const auto &line : script_events())
    EXPECT_EQ(line.rfind("x.", 0), 0u) << line;
  EXPECT_FALSE(vy_exists(folder.join("data/a.bin")));
  EXPECT_FALSE(vy_exists(folder.join("d.bin")));
  EXPECT_TRUE(l.shell.boxes.empty());
  shutdown_script_machine();
}

// Both projects share one web seed: the second gets it when the first has finished.
TEST_F(ProjectScripts, TwoProjectsWithTheSameFunctionNamesKeepTheirOwnEvents)
{
  LocalLauncher l;
  const VyPath a = l.install("alpha", l.publish(demo("alpha", "1.0")));
  const VyPath b = l.install("bravo", l.publish(demo("bravo", "1.0")));
  // Both projects' handlers are functions declared with the same names.
  ASSERT_TRUE(start(R"(
events <- []
function handlers(tag) {
  local function onProgress(v) { events.append(tag + ".progress " + v) }
  local function onState(v) { events.append(tag + ".state " + v) }
  local function onDone() { events.append(tag + ".done") }
  local function onError(v) { events.append(tag + ".error " + v) }
  local function onStatus(t) { events.append(tag + ".status") }
  return { progress = onProgress, state = onState, done = onDone, error = onError, status = onStatus }
}
function startBoth() {
  updateGameVersion(folderA, "alpha", handlers("alpha"))
  updateGameVersion(folderB, "bravo", handlers("bravo"))
}
)",
    kProjectNatives));
  setGlobal("folderA", a.str());
  setGlobal("folderB", b.str());
  call("startBoth");
  ASSERT_TRUE(pump_until([](const auto &e) {
    return has(e, "alpha.done") && has(e, "bravo.done") && has(e, "alpha.state 0") && has(e, "bravo.state 0");
  })) << ::testing::PrintToString(script_events());
  const auto e = script_events();
  for (const char *tag : {"alpha", "bravo"})
  {
    SCOPED_TRACE(tag);
    expect_ordered(e, tag, std::string(tag) + ".done");
    EXPECT_LT(index_of(e, std::string(tag) + ".state 4"), index_of(e, std::string(tag) + ".done"));
    EXPECT_LT(index_of(e, std::string(tag) + ".done"), index_of(e, std::string(tag) + ".state 0"));
  }
  EXPECT_EQ(verify_install(a, vyd_manifest_path(a, "alpha")), "");
  EXPECT_EQ(verify_install(b, vyd_manifest_path(b, "bravo")), "");
  shutdown_script_machine();
}

TEST_F(ProjectScripts, ActionWithoutNameLogsAndCreatesNoProject)
{
  sapi_test::LogLines log;
  FakeLauncher l;
  ASSERT_TRUE(start(R"(
function badCheck() { checkFilesFast("/g", "", null, null, null) }
function errorText() { return getErrorDesc("", "game") == "" }
)",
    kProjectNatives));
  call("badCheck");
  const int at = log.indexOf("Fast files check");
  ASSERT_GE(at, 0);
  EXPECT_GE(log.indexOf("Wrong function parameters", at), 0);
  bool empty = false;
  ASSERT_TRUE(call_script_function("errorText", &empty, true));
  EXPECT_TRUE(empty);
  EXPECT_TRUE(l.downloader.projects.empty());
  shutdown_script_machine();
}

TEST_F(ProjectScripts, QuitDuringADownloadStopsWithinTheBoundAndResumesOnTheNextStart)
{
  // Each seed connection sends 64 KiB a second: the download takes several seconds.
  LocalLauncher l(65536);
  const VyPath folder = l.install("demo", l.publish(demo("demo", "1.0")));
  const VyPath manifest = vyd_manifest_path(folder, "demo");
  ASSERT_TRUE(start(kGameScript, kProjectNatives));
  setGlobal("gameFolder", folder.str());
  call("doInstall");
  // Some of the game has come (progress reports of the downloading state only).
  auto downloaded = [](const std::vector<std::string> &e) {
    int percent = -1;
    for (size_t i = size_t(std::max(index_of(e, "i.state 4"), 0)); index_of(e, "i.state 4") >= 0 && i < e.size(); ++i)
      if (e[i].rfind("i.progress ", 0) == 0)
        percent = std::stoi(e[i].substr(11));
    return percent;
  };
  ASSERT_TRUE(pump_until([&](const auto &e) { return downloaded(e) >= 30; })) << ::testing::PrintToString(script_events());
  ASSERT_FALSE(has(script_events(), "i.done"));

  // Quit: the projects stop within the bound, nothing is asked.
  const auto quitAt = std::chrono::steady_clock::now();
  shutdown_script_machine();
  EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::seconds(60));
  EXPECT_TRUE(l.shell.boxes.empty());
  EXPECT_EQ(find_downloader_project("demo", folder.c_str())->library()->getState(), VY2_STATE_UNKNOWN);

  // The next start resumes: its download fetches only what the first one had not.
  l.restartDownloader();
  const uint64_t servedBefore = l.seedBytes();
  script_cb_queue().clear();
  script_cb_queue().enable();
  script_shutdown_event.reset();
  install_script_cb_queue_hooks();
  install_downloader_project_hooks();
  ASSERT_TRUE(start(kGameScript, kProjectNatives));
  setGlobal("gameFolder", folder.str());
  call("doInstall");
  ASSERT_TRUE(pump_until([](const auto &e) { return has(e, "i.done"); })) << ::testing::PrintToString(script_events());
  const VydFixture game = demo("demo", "1.0");
  uint64_t gameBytes = 0;
  for (const auto &f : game.files)
    gameBytes += uint64_t(f.size >= 0 ? f.size : int64_t(f.data.size()));
  EXPECT_LT(l.seedBytes() - servedBefore, gameBytes);
  EXPECT_EQ(verify_install(folder, manifest), "");
  shutdown_script_machine();
}
