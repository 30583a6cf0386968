// The script machine: start from mounted resources, constants and bound variables, calls by
// name, failures, and the orderly shutdown and restart.
#include "launcher/script_api/exitProgram.h"
#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/scriptStrResult.h"
#include "launcher/script_api/scriptVariables.h"
#include "launcher/script_api/shellServices.h"
#include "launcher/script_api/localizationScriptFunctions.h"
#include "launcher/script_api/resourceScriptFunctions.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "script_vm/pvApiCall.h"
#include "scriptApiTestSupport.h"
#include "vyplex/base/vyBetterThread.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using sapi_test::LogLines;
using sapi_test::ScratchFolder;
using sapi_test::ScriptMachineTest;
using sapi_test::zip_image;

std::vector<std::string> calls;
void note(const char *s) { calls.push_back(s); }
int add_ints(int a, int b) { return a + b; }

const NativeRow TEST_ROWS[] = {
  native_row<&note>("note"),
  native_row<&add_ints>("add_ints"),
};

const NativeRow RESOURCE_ROWS[] = {
  native_row<&script_include_json>("includeJson"),
  native_row<&script_add_localization_with_lang>("addLocalizationWithLang"),
  native_row<&script_get_loc_text>("getLocText"),
  native_row<&script_get_resource>("getResource"),
};

PivonObject root_value(const char *name) { return PivonVM::rootTable()->slotValue(name); }

class ScriptMachine : public ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    calls.clear();
  }
};

TEST_F(ScriptMachine, StartsFromZipAndFolderAndRunsTheScriptWithItsNatives)
{
  // A resource set: the script and a JSON in a zip image, a CSV and a page in a folder.
  ScratchFolder folder;
  folder.write("lang/texts.csv", "\"key\";\"English\"\n\"greet\";\"Hello\"\n");
  folder.write("main.html", "<p>@loc:greet@</p>");
  const std::string script = R"(
    note("body")
    local cfg = includeJson("cfg/settings.json")
    note("json " + cfg.name + " " + cfg.list.len())
    note("csv " + addLocalizationWithLang("LANG/texts.csv", "English"))
    note("loc " + getLocText("greet"))
    note("page " + getResource("main.html"))
    note("sum " + add_ints(4294967297, 2))
    note("const " + STATE_LINK + " " + platformMac + " " + VY2_ERROR_NO_VYP_DOWNLOADED + " " + justUpdateMode)
    function onInitComplete() { note("init complete"); return 7 }
    function answerFalse() { return 0 }
  )";
  ASSERT_TRUE(mounted_resources().mountZipMemory(
    "", zip_image({{"script.nut", script}, {"cfg/settings.json", R"({"name": "cfg", "list": [1, 2, 3]})"}})));
  ASSERT_TRUE(mounted_resources().mountFolder("", folder.path));

  std::vector<NativeRow> rows(std::begin(RESOURCE_ROWS), std::end(RESOURCE_ROWS));
  rows.insert(rows.end(), std::begin(TEST_ROWS), std::end(TEST_ROWS));
  set_script_natives(rows);
  ASSERT_TRUE(init_script_machine());
  EXPECT_TRUE(script_machine_up());
  EXPECT_EQ(calls, (std::vector<std::string>{"body", "json cfg 3", "csv true", "loc Hello", "page <p>@loc:greet@</p>",
                     "sum 3", "const 1 1 10 false"}));

  bool result = false;
  EXPECT_TRUE(call_script_function("onInitComplete", &result, true));
  EXPECT_TRUE(result);
  EXPECT_TRUE(call_script_function("answerFalse", &result, true));
  EXPECT_FALSE(result);
  EXPECT_TRUE(call_script_function("onInitComplete", nullptr, false));
  EXPECT_EQ(calls.back(), "init complete");

  // The shutdown closes the VM with every block of it freed.
  shutdown_script_machine();
  EXPECT_FALSE(script_machine_up());
  EXPECT_EQ(PivonVM::lastShutdownLiveBlocks(), 0);
}

TEST_F(ScriptMachine, ConstantsAndBoundVariables)
{
  uninstall_game_flag = need_hq_pack = need_restart_launcher = false;
  launcher_state().restartRequestFound = false;
  ASSERT_TRUE(start(R"(
    function readAll() {
      return "" + HKEY_USERS + STATE_PRESSED + SW_SHOWMINIMIZED + platformWindows + MOUNT_UPDATE + SIZE_GB +
        VY2_STATE_PATCH_FINISHING + VY2_ERROR_VYP + uninstallGameFlag + needRestartLauncher + launcherHaveUpdate
    }
    function setConst() { STATE_LINK = 5 }
    function setVars() { needHQPack = true; uninstallGameFlag = 1 }
    function setJust() { justUpdateMode = true }
  )"));
  EXPECT_EQ(script_constants().size(), 61u);
  // Every constant reads its value.
  for (const ScriptConstant &c : script_constants())
  {
    std::string src = std::string("return ") + c.name;
    PivonObject closure, value;
    ASSERT_TRUE(PivonVM::compileText(src.c_str(), closure, "c"));
    ASSERT_TRUE(PivonVM::runClosure(closure, value)) << c.name;
    EXPECT_EQ(value.asInteger(), c.value) << c.name;
  }
  // The names are no slots of the root table: reads go through its accessors.
  {
    HPIVONVM v = PivonVM::vm();
    PVInteger top = pv_gettop(v);
    EXPECT_FALSE(PivonVM::rootTable()->pushRawSlot("STATE_LINK"));
    pv_settop(v, top);
  }

  launcher_state().restartRequestFound = true;
  need_restart_launcher = true;
  LogLines log;
  PivonObject s = PivonVM::rootTable()->slotValue("readAll");
  ASSERT_FALSE(s.isNullValue());
  std::string expected = "0" + std::to_string(0x4000000) + "0023114false" + "true" + "true";
  {
    PivonObject closure, value;
    ASSERT_TRUE(PivonVM::compileText("return readAll()", closure, "r"));
    ASSERT_TRUE(PivonVM::runClosure(closure, value));
    EXPECT_STREQ(value.asString(), expected.c_str());
  }
  // A constant refuses writes: the call by name fails and logs.
  EXPECT_FALSE(call_script_function("setConst", nullptr, true));
  EXPECT_TRUE(log.hasPart("setVar(): Cannot write to constant: STATE_LINK"));
  EXPECT_TRUE(log.has("Pivon error PivonFunction<> call failed"));
  EXPECT_FALSE(call_script_function("setJust", nullptr, true));
  // Variables write through to the launcher's bools, and survive a restart.
  EXPECT_TRUE(call_script_function("setVars", nullptr, true));
  EXPECT_TRUE(need_hq_pack);
  EXPECT_FALSE(uninstall_game_flag); // a number stores false
  restart_script_machine();
  EXPECT_TRUE(need_hq_pack);
  PivonObject closure, value;
  ASSERT_TRUE(PivonVM::compileText("return needHQPack", closure, "r"));
  ASSERT_TRUE(PivonVM::runClosure(closure, value));
  EXPECT_TRUE(value.asBool());
  launcher_state().restartRequestFound = false;
  need_restart_launcher = need_hq_pack = false;
}

TEST_F(ScriptMachine, MissingScriptFailingScriptsAndCallsByName)
{
  LogLines log;
  // No "script.nut": false, no VM, no log line.
  EXPECT_FALSE(init_script_machine());
  EXPECT_FALSE(script_machine_up());
  EXPECT_TRUE(log.all().empty());
  EXPECT_FALSE(call_script_function("anything", nullptr, true));

  // A compile error: false, the machine is up without script functions.
  EXPECT_FALSE(start("function broken( {"));
  EXPECT_TRUE(script_machine_up());
  EXPECT_TRUE(log.hasPart("script.nut line = (1)"));
  EXPECT_TRUE(call_script_function("broken", nullptr, false));
  shutdown_script_machine();
  mounted_resources().unmountAll();

  // A body that fails half-way: true; what came before the failure stays defined.
  ASSERT_TRUE(start("function before() { note(\"before\") }\nthrow \"half-way\"\nfunction after() {}", TEST_ROWS));
  EXPECT_TRUE(log.hasPart("AN ERROR HAS OCCURRED [half-way]"));
  EXPECT_TRUE(call_script_function("before", nullptr, true));
  EXPECT_EQ(calls, std::vector<std::string>{"before"});
  EXPECT_FALSE(call_script_function("after", nullptr, true));
  EXPECT_TRUE(log.has("Pivon function \"after\" not found"));
  EXPECT_TRUE(call_script_function("after", nullptr, false));
  EXPECT_FALSE(call_script_function("", nullptr, true));
  EXPECT_FALSE(call_script_function(nullptr, nullptr, true));
  // A value that is no function.
  PivonVM::rootTable()->setSlot("notAFunction", 5);
  EXPECT_FALSE(call_script_function("notAFunction", nullptr, true));
  EXPECT_TRUE(log.has("Pivon error PivonFunction<> call failed"));
}

// A script that asks for more memory than the budget gets an error it can catch, and the
// launcher goes on: the machine stays up and later calls run.
TEST_F(ScriptMachine, HugeRequestsAreScriptErrorsAndTheMachineGoesOn)
{
  LogLines log;
  ASSERT_TRUE(start("function huge() { local a = array(1 << 40) }\n"
                    "function caught() { try { local b = blob(1 << 40) } catch (e) { note(e) } }\n"
                    "function fine() { note(\"fine \" + array(10, 1).len()) }",
    TEST_ROWS));
  EXPECT_EQ(pv_getmemorybudget(PivonVM::vm()), PVInteger(1) << 30);
  EXPECT_FALSE(call_script_function("huge", nullptr, true));
  EXPECT_TRUE(log.hasPart("not enough memory"));
  EXPECT_TRUE(call_script_function("caught", nullptr, true));
  EXPECT_TRUE(call_script_function("fine", nullptr, true));
  EXPECT_EQ(calls, (std::vector<std::string>{"not enough memory", "fine 10"}));
  EXPECT_TRUE(script_machine_up());
  shutdown_script_machine();
  mounted_resources().unmountAll();

  // The budget is a setting.
  setenv("VELKRIN_SCRIPT_MEMORY_MB", "4", 1);
  calls.clear();
  ASSERT_TRUE(start("try { local a = array(1 << 20) } catch (e) { note(e) }", TEST_ROWS));
  unsetenv("VELKRIN_SCRIPT_MEMORY_MB");
  EXPECT_EQ(pv_getmemorybudget(PivonVM::vm()), PVInteger(4) << 20);
  EXPECT_EQ(calls, std::vector<std::string>{"not enough memory"});
}

TEST_F(ScriptMachine, ScriptGoesToTheCompilerUpToItsFirstZeroByte)
{
  std::string script = "note(\"kept\")";
  script += '\0';
  script += "this is not pivon";
  ASSERT_TRUE(start(script, TEST_ROWS));
  EXPECT_EQ(calls, std::vector<std::string>{"kept"});
}

TEST_F(ScriptMachine, ShutdownRunsItsStepsInOrderAndRestartCallsTheTwoFunctions)
{
  std::vector<std::string> steps;
  ScriptMachineHooks &h = script_machine_hooks();
  int queued = 2;
  h.runNextCallback = [&] {
    if (queued == 0)
      return false;
    --queued;
    steps.push_back(std::string("callback, vm ") + (script_machine_up() ? "open" : "closed"));
    return true;
  };
  h.disableCallbacks = [&] { steps.push_back("disable"); };
  h.clearCallbacks = [&] { steps.push_back("clear"); };
  h.enableCallbacks = [&] { steps.push_back("enable"); };
  h.shutdownProjects = [&] { steps.push_back("projects"); };
  ASSERT_TRUE(start(R"(
    function onWindowCreated() { note("window") }
    function onInitComplete() { note("init"); return false }
  )", TEST_ROWS));
  LogLines log;
  ASSERT_TRUE(restart_script_machine());
  EXPECT_EQ(steps, (std::vector<std::string>{"projects", "callback, vm open", "callback, vm open", "disable", "clear",
                     "enable"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"window", "init"}));
  EXPECT_FALSE(script_shutdown_event.isSet());
  const char *order[] = {"Stop active HTTP requests...", "Waiting for all script threads...",
    "Shutdowning active projects...", "Last queued script calls...", "Shutdown script machine...", "Script shut down"};
  int at = 0;
  for (const char *line : order)
  {
    int next = log.indexOf(line, at);
    EXPECT_GE(next, at) << line;
    at = next;
  }
  // No synchronous post was made: none of the waitable-event lines.
  EXPECT_FALSE(log.hasPart("aitable event"));

  // A restart whose resources lack "script.nut" leaves the machine down.
  mounted_resources().unmountAll();
  EXPECT_FALSE(restart_script_machine());
  EXPECT_FALSE(script_machine_up());
}

TEST_F(ScriptMachine, RestartWithoutTheTwoFunctionsIsSilentlyTrue)
{
  ASSERT_TRUE(start("local x = 1"));
  LogLines log;
  EXPECT_TRUE(restart_script_machine());
  EXPECT_FALSE(log.hasPart("not found"));
}

TEST_F(ScriptMachine, RestartLeavesNothingBoundToTheOldVm)
{
  ASSERT_TRUE(start("function f() { return add_ints(1, 2) }\nkeep <- {}", TEST_ROWS));
  PivonObject oldTable = root_value("keep");
  PivonObject oldFunction = root_value("f");
  ASSERT_TRUE(oldTable.isLive());
  ASSERT_TRUE(restart_script_machine());
  // Values of the old VM are inert; the new VM has its own natives and they work.
  EXPECT_FALSE(oldTable.isLive());
  EXPECT_FALSE(oldFunction.isLive());
  EXPECT_TRUE(oldFunction.isNullValue() || !oldFunction.isLive());
  PivonObject closure, value;
  ASSERT_TRUE(PivonVM::compileText("return f()", closure, "r"));
  ASSERT_TRUE(PivonVM::runClosure(closure, value));
  EXPECT_EQ(value.asInteger(), 3);
  // The old VM was closed with every block freed, although the host still held its values.
  EXPECT_EQ(PivonVM::lastShutdownLiveBlocks(), 0);
}

// A worker that ignores its stop event until released.
class StubbornThread : public VyBetterThread
{
public:
  explicit StubbornThread(std::atomic<bool> &release) : VyBetterThread("stubborn"), release(release) {}
  ~StubbornThread() override
  {
    release = true;
    stopEvent.set();
    waitStopped(uint32_t(-1));
  }

protected:
  void run() override
  {
    while (!release)
      stopEvent.wait(5);
  }
  std::atomic<bool> &release;
};

TEST_F(ScriptMachine, ShutdownWaitsAreBoundedAndFeedTheWatchdog)
{
  ASSERT_TRUE(start("local x = 1"));
  uint32_t savedLimit = script_shutdown_wait_limit_ms;
  script_shutdown_wait_limit_ms = 300;
  std::atomic<int> pings{0};
  script_machine_hooks().feedWatchdog = [&] { ++pings; };
  int polls = 0;
  script_machine_hooks().pollProjects = [&] {
    ++polls;
    return false;
  };
  // A synchronous post that never completes, and a worker that does not stop.
  VyEvent *never = new VyEvent;
  waitable_events.push_back(never);
  std::atomic<bool> release{false};
  script_threads.add(new StubbornThread(release));

  LogLines log;
  auto t0 = std::chrono::steady_clock::now();
  shutdown_script_machine();
  auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(spent, std::chrono::seconds(10));
  EXPECT_FALSE(script_machine_up());
  EXPECT_TRUE(waitable_events.empty()); // released after the HTTP requests were stopped
  EXPECT_TRUE(log.has("Waiting for 1 waitable events..."));
  EXPECT_TRUE(log.has("Waitable event #0 has still not occurred"));
  EXPECT_FALSE(log.has("All waitable events occured"));
  EXPECT_TRUE(log.hasPart("Some script threads are still running"));
  EXPECT_GE(pings.load(), 4);
  EXPECT_GE(polls, 1);

  // The worker that outlived the wait is stopped and deleted once it ends.
  release = true;
  script_threads.stopAll();
  script_shutdown_wait_limit_ms = savedLimit;
}

TEST_F(ScriptMachine, ShutdownWaitsForAPendingPostRunningCallbacksMeanwhile)
{
  ASSERT_TRUE(start("local x = 1"));
  VyEvent *pending = new VyEvent;
  waitable_events.push_back(pending);
  int ran = 0;
  // The queued callback is what completes the post (as an HTTP thread would).
  script_machine_hooks().runNextCallback = [&] {
    if (++ran == 3)
      pending->set();
    return false;
  };
  LogLines log;
  shutdown_script_machine();
  EXPECT_EQ(log.countOf("Waiting for 1 waitable events..."), 1u);
  EXPECT_GE(log.countOf("Waitable event #0 has still not occurred"), 2u);
  EXPECT_TRUE(log.has("All waitable events occured"));
  EXPECT_TRUE(waitable_events.empty());
}

TEST_F(ScriptMachine, RunExeOnExitStartsTheRecordedProgramOnlyWhenAsked)
{
  std::vector<std::string> started;
  ShellServices services;
  services.shellExecute = [&](const char *path, const char *args, bool asBundle, bool newInstance) {
    started.push_back(std::string(path) + " [" + args + "] " + (asBundle ? "bundle" : "file") +
                      (newInstance ? " new" : ""));
    return true;
  };
  install_shell_services(services);
  ExitProgramRecord &rec = exit_program();
  rec = ExitProgramRecord();
  run_exe_on_exit();
  rec.program = "/opt/game/run";
  run_exe_on_exit(); // run flag clear
  EXPECT_TRUE(started.empty());
  rec.run = true;
  run_exe_on_exit();
  rec.arguments = "-x";
  rec.program = "/opt/game/run/";
  run_exe_on_exit();
  EXPECT_EQ(started, (std::vector<std::string>{"/opt/game/run [] file", "/opt/game/run [-x] file"}));
  rec = ExitProgramRecord();
  install_shell_services(ShellServices());
}
} // namespace
