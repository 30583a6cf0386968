// The queue, HTTP, worker and module natives as "script.nut" sees them through the script
// machine: argument kinds, results, closures called later on the main thread, and the
// shutdown's handling of queued callbacks and pending synchronous posts.
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/scriptCbQueue.h"
#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptHttp.h"
#include "launcher/script_api/workerRoutines.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "scriptApiTestSupport.h"
#include "tests/support/httpsTestServer.h"
#include "vyplex/session/vyHttp.h"

#include <chrono>
#include <thread>

namespace
{
using sapi_test::LogLines;
using sapi_test::ScratchFolder;

// Filled by the native note. Tests clear it before the step they observe.
std::vector<std::string> notes;
void note(const char *s) { notes.push_back(s); }

// The natives passed to start, each bound to the script name it is called by.
const NativeRow ROWS[] = {
  native_row<&note>("note"),
  native_row<&getGameNews>("getGameNews"),
  native_row<&httpPostJson>("httpPostJson"),
  native_row<&httpPostJsonSync>("httpPostJsonSync"),
  native_row<&getGameDir>("getGameDir"),
  native_row<&removeTree>("removeTree"),
  native_row<&shellExecute>("shellExecute"),
  native_row<&shellExecuteRaw>("shellExecuteRaw"),
  native_row<&executeProcess>("executeProcess"),
  native_row<&cleanupLogs>("cleanupLogs"),
  native_row<&regValueExists>("regValueExists"),
  native_row<&getRegString>("getRegString"),
  native_row<&getRegInt>("getRegInt"),
  native_row<&deleteRegValue>("deleteRegValue"),
  native_row<&setRegString>("setRegString"),
  native_row<&setRegInt>("setRegInt"),
  native_row<&zipFolder>("zipFolder"),
  native_row<&bdecodeFile>("bdecodeFile"),
  native_row<&is_launched_from_steam>("is_launched_from_steam"),
};

PivonObject root_value(const char *name) { return PivonVM::rootTable()->slotValue(name); }

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
  // The search resumes after the inserted text, so a replacement that contains from cannot loop.
  // replace_all("aa", "a", "aa") gives "aaaa".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The main loop's part: runs queued callbacks until the condition holds.
bool pump_until(const std::function<bool()> &cond, int ms = 20000)
{
  // The default wait is 20 seconds. A condition that already holds returns true after a single
  // drain.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;)
  {
    while (script_cb_queue().runNext())
      ;
    if (cond())
      return true;
    // False is returned only once a drain and a check have both happened after the deadline.
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // The short sleep lets worker threads queue their callbacks without a busy spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class ScriptApiNatives : public sapi_test::ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    record_main_thread();
    install_script_cb_queue_hooks();
    script_cb_queue().clear();
    script_cb_queue().enable();
    // Paths below the scratch folder are accepted by the natives. Other paths, such as "/", are
    // refused with a log line.
    script_folders().add(scratch.path.str());
  }
  void TearDown() override
  {
    // The base TearDown shuts a running machine down first. The shutdown leaves the queue
    // disabled, so it is enabled again here for the next test.
    ScriptMachineTest::TearDown();
    script_cb_queue().clear();
    script_cb_queue().enable();
    script_folders().clear();
  }
  // Every "SCRATCH" in the script text becomes the scratch folder's path.
  bool startScript(const std::string &text) { return start(replace_all(text, "SCRATCH", scratch.path.str()), ROWS); }
  int64_t length(const char *name) { return root_value(name).length(); }

  ScratchFolder scratch;
  LogLines log;
};

TEST_F(ScriptApiNatives, WorkerClosuresArriveOnTheMainThreadThroughTheQueue)
{
  scratch.write("tree/a/b.txt", "b");
  scratch.write("src/a.txt", "a");
  scratch.write("d.bin", "d1:ai5ee");
  scratch.write("logs/x.txt", "x");
  scratch.write("logs/y.txt", "y");
  ASSERT_TRUE(startScript(R"(
    ::got <- []
    removeTree("SCRATCH/tree", function() { ::got.append("removed") })
    zipFolder("SCRATCH/src", "SCRATCH/out.zip", function(ok) { ::got.append("zip " + ok) })
    bdecodeFile("SCRATCH/d.bin", function(t) { ::got.append("a=" + t.a) })
    cleanupLogs([["SCRATCH/logs", 0, 1, 0]])
    cleanupLogs({})
    removeTree("/", function() { ::got.append("refused") })
  )"));
  // Four answers are expected: two removeTree calls, zipFolder and bdecodeFile. The cleanupLogs
  // calls take no closure.
  ASSERT_TRUE(pump_until([&] { return length("got") == 4; }));
  std::vector<std::string> got;
  for (PVInteger i = 0; i < 4; i++)
    got.push_back(root_value("got").stringSlot(i));
  // Worker routines finish in any order, so the answers are sorted before they are compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a=5", "refused", "removed", "zip true"}));
  EXPECT_TRUE(log.has("Path / is outside the launcher's folders, refused"));
  EXPECT_TRUE(vy_exists(scratch.path.join("out.zip")));
}

TEST_F(ScriptApiNatives, ModuleFunctionsAnswerTheScript)
{
  ASSERT_TRUE(startScript(R"(
    ::r <- [getRegInt(0, "k", "n", 7), getRegString(0, "k", "n", "dflt"), regValueExists(0, "k", "n"),
            setRegString(0, "k", "n", "v"), setRegInt(0, "k", "n", 1), deleteRegValue(0, "k", "n"),
            shellExecuteRaw("a", "b", "c", 0), executeProcess("a", "b", "c", 0), shellExecute("", "", "", 0),
            shellExecute("/bin/sh", "-c true", "", 0), is_launched_from_steam(), typeof getGameDir()]
    ::badArg <- null
    try { httpPostJson(5, "x", null) } catch (e) { ::badArg = e }
    ::emptyUrl <- httpPostJson("", "x", null)
  )"));
  PivonObject r = root_value("r");
  EXPECT_EQ(r.intSlot(PVInteger(0)), 7);
  EXPECT_STREQ(r.stringSlot(PVInteger(1)), "dflt");
  // Slots 2 to 9 must all be false. Slot 10, the result of is_launched_from_steam, is not checked.
  for (PVInteger i = 2; i <= 9; i++)
    EXPECT_FALSE(r.boolSlot(i)) << i;
  EXPECT_STREQ(r.stringSlot(PVInteger(11)), "string");
  // A URL that is not a string raises an error in the script.
  EXPECT_STREQ(root_value("badArg").asString(), "Incorrect function argument");
  // An empty URL returns false without raising an error.
  EXPECT_FALSE(root_value("emptyUrl").asBool());
}

TEST_F(ScriptApiNatives, ShutdownWaitsForSyncPostsAndReleasesTheirClosures)
{
  testsupport::HttpsTestServer server;
  ASSERT_TRUE(server.start()) << server.error();
  VyHttp::instance()->setCaFile("localhost", VyPath(server.caFile()));
  testsupport::HttpResponse slow;
  // The 200 ms stall keeps the post unanswered while the shutdown begins.
  slow.stallMs = 200;
  slow.body = "answer";
  server.canned("/slow", slow);
  ASSERT_TRUE(startScript(replace_all(R"(
    ::got <- []
    function onAnswer(body) { note(body) }
    ::sent <- httpPostJsonSync("URL", {k = "v"}, onAnswer)
  )",
    "URL", server.url("/slow"))));
  EXPECT_TRUE(root_value("sent").asBool());
  // A pending synchronous post registers exactly one waitable event.
  ASSERT_EQ(waitable_events.size(), 1u);
  // Waiting until the server has seen the request ensures the shutdown starts with the answer
  // still outstanding.
  ASSERT_TRUE(server.waitRequests(1, 20000));
  // The shutdown waits for the post; its answer, arriving after the shutdown began, reaches no
  // closure, which is released on the main thread before the VM goes.
  notes.clear();
  shutdown_script_machine();
  // onAnswer never ran, because it would have recorded the body through note.
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(log.has("All waitable events occured"));
  EXPECT_TRUE(log.has("Unused script callback onAnswer released"));
  EXPECT_TRUE(waitable_events.empty());
  EXPECT_FALSE(script_cb_queue().isEnabled());
  server.stop();
}
} // namespace
