// Test support of the game-project tests: a scripted stand-in of the downloader and its
// projects (events queued by the test, delivered by poll like the real polling project), and a
// script VM whose closures write what they receive into the array "events".
#pragma once

#include "launcher/script_api/downloaderProjects.h"
#include "launcher/script_api/launcherDownloader.h"
#include "launcher/script_api/scriptCbQueue.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "launcher/script_api/shellServices.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "script_vm/pvApiCall.h"
#include "tests/launcher/script_api/idleDownloaderProject.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/session/vySessionResults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Test double of a downloader project. Control calls are recorded as strings in calls, and status
// events reach the callback given at construction only through poll, one per call. FakeDownloader
// creates one of these per name and folder pair.
class FakeLibraryProject final : public IdleDownloaderProject
{
public:
  // cb is not owned. Every event that poll delivers is called with this pointer.
  FakeLibraryProject(std::string n, std::string f, IVyplex2DownloaderProjectCB *c) : name(std::move(n)), folder(std::move(f)), cb(c) {}

  // Queues an event for the next poll (the way the downloader's threads do).
  // Any thread (the manifest update's worker queues from its own).
  void queue(std::function<void(IVyplex2DownloaderProjectCB *)> event)
  {
    // The lock is needed because queue may run on a worker thread while poll takes events on the
    // test's thread.
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(std::move(event));
  }
  // The state changes when the event is delivered, not when it is queued. After
  // queueStatus(VY2_STATE_DOWNLOADING, 50), getState still returns the earlier state until a poll
  // or drain runs the event.
  void queueStatus(int32_t s, int32_t p)
  {
    // The event captures this, so the project must outlive every event still queued on it.
    queue([this, s, p](IVyplex2DownloaderProjectCB *c) {
      state = s;
      c->onStatus(s, p);
    });
  }
  // Delivers everything queued, alternating with the script callback queue as the main loop
  // does.
  void drain()
  {
    // Each pass delivers at most one project event, then runs every pending script callback.
    // Events that those callbacks cause to be queued are therefore picked up by the next pass.
    for (;;)
    {
      const bool delivered = poll();
      while (script_cb_queue().runNext())
      {
      }
      // The loop stops only after a poll found nothing, and the script queue has been emptied once
      // more after that poll.
      if (!delivered)
        break;
    }
  }

  int32_t getState() override { return state; }
  // vypStatus is optional; when the test leaves it unset, the answer is nullptr.
  IVyplex2Vyp *getVypStatus() override { return vypStatus ? vypStatus() : nullptr; }
  const char *getVypPath() override { return vypPath.c_str(); }
  // Events are handed out first in, first out. The event is taken under the lock but called after
  // the lock is released, so an event that calls queue does not deadlock on the non-recursive
  // std::mutex.
  bool poll() override
  {
    std::function<void(IVyplex2DownloaderProjectCB *)> e;
    {
      std::lock_guard<std::mutex> lock(eventsMutex);
      if (events.empty())
        return false;
      e = std::move(events.front());
      events.pop_front();
    }
    e(cb);
    return true;
  }
  // The call is recorded before the hook runs, so the hook already sees "reset" in calls.
  void reset() override
  {
    calls.push_back("reset");
    if (onReset)
      onReset();
  }
  void stop() override { calls.push_back("stop"); }
  // The assignment inside the && runs only in the downloading state, and then the whole expression
  // is true. In any other state, for example VY2_STATE_UNKNOWN, the result is false and paused is
  // left unchanged.
  bool pause() override { return state == VY2_STATE_DOWNLOADING && (paused = true); }
  // Resuming succeeds in any state and always clears the paused flag.
  bool resume() override
  {
    paused = false;
    return true;
  }
  bool isPaused() override { return paused; }
  void check() override { calls.push_back("check"); }
  void download() override { calls.push_back("download"); }
  void update() override { calls.push_back("update"); }
  void seed() override { calls.push_back("seed"); }
  void uninstall() override { calls.push_back("uninstall"); }
  void purify(const char *const *, int32_t) override { calls.push_back("purify"); }
  void purifyMasks(const char *const *masks, int32_t count, const char *const *ignore, int32_t ignoreCount) override
  {
    std::string line = "purifyMasks";
    for (int32_t i = 0; i < count; ++i)
      line += std::string(" ") + masks[i];
    line += " |";
    for (int32_t i = 0; i < ignoreCount; ++i)
      line += std::string(" ") + ignore[i];
    calls.push_back(line);
  }
  void setPackRequestsFolder(const char *f) override { calls.push_back(std::string("packFolder ") + f); }
  void enablePack(const char *p) override { calls.push_back(std::string("enablePack ") + p); }
  // A pack "base" with priority 3 is recorded as "priority base 3".
  void setPackPriority(const char *p, int32_t prio) override { calls.push_back("priority " + std::string(p) + " " + std::to_string(prio)); }
  void setGlobalOption() override { calls.push_back("globalOption"); }
  void addExcludedPath(const char *p) override { calls.push_back(std::string("exclude ") + p); }
  void addCleanupMask(const char *m) override { calls.push_back(std::string("cleanup ") + m); }
  void addCleanupIgnoreMask(const char *m) override { calls.push_back(std::string("cleanupIgnore ") + m); }
  const char *getErrorText() override { return errorText.c_str(); }
  void compare() override
  {
    // The counter is raised before the hook runs, so the hook sees its own call counted. The
    // counter is atomic because compare runs on the caller's thread while the test reads the
    // count.
    compares++;
    if (onCompare)
      onCompare();
  }

  std::string name, folder;
  IVyplex2DownloaderProjectCB *cb;
  std::mutex eventsMutex;
  std::deque<std::function<void(IVyplex2DownloaderProjectCB *)>> events;
  // One string per control call, in the order the calls were made, in the formats built by the
  // overrides above.
  std::vector<std::string> calls;
  // Only delivered status events change this value; it starts as unknown.
  int32_t state = VY2_STATE_UNKNOWN;
  bool paused = false;
  std::string vypPath;
  std::string errorText;
  std::function<void()> onReset;
  std::function<void()> onCompare; // runs on the caller's thread (the manifest update's worker)
  std::atomic<int> compares{0};
  std::function<IVyplex2Vyp *()> vypStatus;
};

// Test double of the downloader. Only some setters record a string in calls, and the rest ignore
// their arguments. Projects are created on first open and owned here.
class FakeDownloader final : public IVyplex2Downloader
{
public:
  void release() override {}
  // Always succeeds, and fills only totalPayloadDownload, from sessionDownload.
  bool getSessionStats(VydSessionStats *s) override
  {
    s->totalPayloadDownload = sessionDownload;
    return true;
  }
  void setStatsdPrefix(const char *) override {}
  void addHttpSeed(const char *, int32_t) override {}
  void addHighbandSeed(const char *) override {}
  void addSeed(const char *url) override { calls.push_back(std::string("seed ") + url); }
  void setPortRange(int32_t, int32_t) override {}
  void addTrackers(const char *const *, int32_t) override {}
  void addLocalTrackers(const char *const *, int32_t) override {}
  void addSeederTrackers(const char *const *, int32_t) override {}
  void setSpeedPair(uint32_t, uint32_t) override {}
  void setForeignCdnTimeout(int32_t t) override { calls.push_back("foreignCdnTimeout " + std::to_string(t)); }
  void setHighbandCheckTime(int32_t) override {}
  void setSilentMode(bool) override {}
  void setSilentLimits(int32_t, int32_t) override {}
  void addForcedPeer(const char *host, int32_t port) override { calls.push_back("peer " + std::string(host) + " " + std::to_string(port)); }
  void enableDht(bool on) override { calls.push_back(std::string("dht ") + (on ? "1" : "0")); }
  void enableLsd(bool) override {}
  void enablePeerExchange(bool on) override { calls.push_back(std::string("pex ") + (on ? "1" : "0")); }
  void enableMetadataExtension(bool) override {}
  void enableTrackerExchange(bool) override {}
  void enableUtp(bool on) override { calls.push_back(std::string("utp ") + (on ? "1" : "0")); }
  void setEncryptionIn(bool r) override { calls.push_back(std::string("encIn ") + (r ? "1" : "0")); }
  void setEncryptionOut(bool r) override { calls.push_back(std::string("encOut ") + (r ? "1" : "0")); }
  void setEncryptionLevel(int32_t l) override { calls.push_back("encLevel " + std::to_string(l)); }
  void setPreferRc4(int32_t p) override { calls.push_back("rc4 " + std::to_string(p)); }
  void setDownloadLimit(uint32_t r) override { calls.push_back("down " + std::to_string(r)); }
  void setUploadLimit(uint32_t r) override { calls.push_back("up " + std::to_string(r)); }
  IVyplex2DownloaderProject *openProject(const char *name, const char *folder, IVyplex2DownloaderProjectCB *cb) override
  {
    // Projects are keyed by "name|folder". Opening ("game", "/g", cb1) and then ("game", "/g",
    // cb2) returns the same project, whose events still go to cb1.
    auto &p = projects[std::string(name) + "|" + folder];
    if (!p)
      p = std::make_unique<FakeLibraryProject>(name, folder, cb);
    return p.get();
  }
  // For a pair that was never opened, operator[] adds an empty entry under that key and the result
  // is nullptr.
  FakeLibraryProject *project(const std::string &name, const std::string &folder) { return projects[name + "|" + folder].get(); }

  std::map<std::string, std::unique_ptr<FakeLibraryProject>> projects;
  std::vector<std::string> calls;
  int64_t sessionDownload = 0;
};

// What the shell services were asked, and what they answer.
struct ShellRecord
{
  std::vector<StatItem> stats;
  std::vector<std::string> boxes; // "error caption|text", "quest caption|text"
  // Answers isChecked only for the id "seeding_on"; every other id reads as unchecked.
  bool seedingChecked = false;
  // While this is empty, getValueStr for "curCircuitSel" returns the caller's default.
  std::string circuit = "";
  // The answer given to every question box.
  bool answerYes = false;
};

// The lambdas capture r by reference, so the record must outlive the installed services or be
// replaced first. FakeLauncher does this in its destructor.
inline void install_recording_shell(ShellRecord &r)
{
  ShellServices s;
  s.isChecked = [&r](const char *id) { return std::string(id) == "seeding_on" && r.seedingChecked; };
  s.getValueStr = [&r](const char *id, const char *def) {
    // getValueStr("curCircuitSel", "main") returns "main" while circuit is empty, and returns
    // "test" once circuit is "test". Any other id always gets its default.
    return std::string(id) == "curCircuitSel" && !r.circuit.empty() ? r.circuit : std::string(def);
  };
  // Sent items accumulate across calls; nothing here ever clears them.
  s.statsSend = [&r](const std::vector<StatItem> &items) { r.stats.insert(r.stats.end(), items.begin(), items.end()); };
  s.errorMessage = [&r](const char *text, const char *caption) { r.boxes.push_back(std::string("error ") + caption + "|" + text); };
  s.questMessage = [&r](const char *text, const char *caption) {
    r.boxes.push_back(std::string("quest ") + caption + "|" + text);
    return r.answerYes;
  };
  install_shell_services(std::move(s));
}

// Compiles the recording helpers: rec0/rec1(tag) give closures that append "tag" or
// "tag value" to the array events; recnet(tag) appends "tag total downloaded speed p2p_seeds".
constexpr const char *kRecorderScript = R"(
events <- []
function rec0(tag) { return function() { events.append(tag) } }
function rec1(tag) { return function(v) { events.append(tag + " " + v) } }
function recnet(tag) { return function(t) { events.append(tag + " " + t.total + " " + t.total_m + " " + t.downloaded + " " + t.p2p_seeds + " " + t.http_seeds) } }
)";

// Owns the script VM for its lifetime. It starts the VM, defines the recording helpers and
// optionally runs extra script text, and shuts the VM down in its destructor.
class ScriptRecorder
{
public:
  ScriptRecorder(const char *extra = nullptr)
  {
    record_main_thread();
    PivonVM::init();
    run(kRecorderScript);
    if (extra)
      run(extra);
  }
  ~ScriptRecorder() { PivonVM::shutdown(); }

  // gtest's ASSERT in this void helper returns only from run, so a compile or run failure is
  // reported but the calling test goes on.
  void run(const char *text)
  {
    PivonObject closure, result;
    ASSERT_TRUE(PivonVM::compileText(text, closure, "test.nut"));
    ASSERT_TRUE(PivonVM::runClosure(closure, result));
  }
  // Calls the root-table function fn with the root table as this and tag as its argument, and
  // returns the closure it made. For example, r1("got") gives a closure that appends "got 5" when
  // called with 5.
  PivonObject call(const char *fn, const char *tag)
  {
    PivonObject f = PivonVM::rootTable()->slotValue(fn);
    PivonObject out;
    HPIVONVM v = PivonVM::vm();
    PVInteger top = pv_gettop(v);
    f.push();
    PivonVM::pushRootTable();
    pv_pushstring(v, tag, -1);
    // The count 2 covers the root table pushed as this and the tag. The call leaves its result on
    // the stack for the attach below.
    EXPECT_GE(pv_call(v, 2, true, true), 0);
    out.attachToStackValue(-1);
    // Restores the stack to its height before the function was pushed.
    pv_settop(v, top);
    return out;
  }
  PivonObject r0(const char *tag) { return call("rec0", tag); }
  PivonObject r1(const char *tag) { return call("rec1", tag); }
  PivonObject net(const char *tag) { return call("recnet", tag); }
  std::vector<std::string> events() const
  {
    std::vector<std::string> out;
    PivonObject a = PivonVM::rootTable()->slotValue("events");
    for (PVInteger i = 0; i < a.length(); ++i)
      out.push_back(a.stringSlot(i) ? a.stringSlot(i) : "?");
    return out;
  }
  void clear() { run("events.clear()"); }
};

// A scripted downloader installed as the launcher's for one test, with an empty registry.
struct FakeLauncher
{
  FakeDownloader downloader;
  ShellRecord shell;
  FakeLauncher()
  {
    // The script queue is cleared before it is enabled, and the project registry is emptied before
    // this downloader is installed. This keeps anything left over from an earlier test from
    // reaching this one.
    record_main_thread();
    script_cb_queue().clear();
    script_cb_queue().enable();
    clear_downloader_projects();
    set_launcher_downloader(&downloader);
    install_recording_shell(shell);
  }
  ~FakeLauncher()
  {
    // Teardown undoes the constructor. Empty shell services are installed so that no lambda still
    // refers to shell once this object's members are destroyed.
    clear_downloader_projects();
    script_cb_queue().clear();
    set_launcher_downloader(nullptr);
    install_shell_services(ShellServices{});
  }
  // Returns nullptr until the code under test has opened that project.
  FakeLibraryProject *lib(const std::string &name, const std::string &folder) { return downloader.project(name, folder); }
};
