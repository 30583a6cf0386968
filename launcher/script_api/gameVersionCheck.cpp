/*
 * Runs game version checks through the account session's item processor and hands the answers to
 * script closures. check_game_update_impl starts one asynchronous check, retrying while a check of
 * the same kind is busy. It leaves the answer to its receiver, or waits for it through a
 * SyncScriptCall when none was given. BusyCheckRoutine repeats that call off the main thread, and
 * VersionChecker repeats it on a timer until an update is found. CompareRoutine fetches two tag
 * versions one after the other and posts their comparison. Every wait also ends on
 * script_shutdown_event.
 */
#include "launcher/script_api/gameVersionCheck.h"

#include "launcher/script_api/launcherSession.h"
#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/launcherVersionCheck.h"
#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/scriptVariables.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "platform/app/runLoop.h"
#include "vyplex/base/vyBetterThread.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/base/vySleep.h"
#include "vyplex/base/vyTimer.h"
#include "vyplex/session/iVyplex2.h"

#include <atomic>
#include <string>

namespace
{
bool given(const char *s) { return s && *s; }

// The receiver's answer, waited for in short steps so that a stop or the script machine's
// shutdown ends the wait; 2 when it did not come.
int wait_sync(SyncScriptCall &sync, VyEvent *stop)
{
  // The limit is counted in whole 100 ms steps, so a limit of 250 ms makes three waits, 300 ms in
  // all.
  for (uint32_t waited = 0; waited < SYNC_SCRIPT_CALL_WAIT_MS; waited += 100)
  {
    if (sync.wait(100))
      return sync.result();
    if (script_shutdown_event.isSet() || (stop && stop->isSet()))
      return 2;
  }
  return 2;
}

int check_game_update_impl(const char *folder, const char *project, const char *tag,
  std::shared_ptr<IScriptCall> receiver, VyEvent *stop);

// Waits off the main thread for the account session to finish a version check of the same
// kind that still runs, then makes the check for its receiver.
class BusyCheckRoutine final : public VyBetterThread
{
public:
  BusyCheckRoutine(std::string folder, std::string project, std::string tag, std::shared_ptr<IScriptCall> receiver) :
    VyBetterThread("Game version check"), folder_(std::move(folder)), project_(std::move(project)),
    tag_(std::move(tag)), receiver_(std::move(receiver))
  {
  }
  // The stop event is set first so that a running check's retry loop ends and the unbounded wait
  // returns.
  ~BusyCheckRoutine() override
  {
    stopEvent.set();
    waitStopped(uint32_t(-1));
  }

protected:
  void run() override
  {
    check_game_update_impl(folder_.c_str(), project_.c_str(), tag_.c_str(), receiver_, &stopEvent);
  }

private:
  const std::string folder_, project_, tag_;
  std::shared_ptr<IScriptCall> receiver_;
};

int check_game_update_impl(const char *folder, const char *project, const char *tag,
  std::shared_ptr<IScriptCall> receiver, VyEvent *stop)
{
  if (!given(folder) || !given(project))
    return 0;
  const VyPath manifest = vyd_manifest_path(VyPath(folder), project);
  if (!vy_exists(manifest))
  {
    vy_log("%s not found", manifest.c_str());
    // A missing manifest counts as needing an update, and the session is not asked.
    if (receiver)
      receiver->deliver(true, 1);
    return 1;
  }
  std::shared_ptr<SyncScriptCall> sync;
  // Only without a receiver is sync non-null, and that later chooses waiting over returning 0.
  if (!receiver)
    receiver = sync = std::make_shared<SyncScriptCall>();
  IVyplex2Session *session = launcher_session();
  IVyplex2ItemProc *items = session ? session->getItemProc() : nullptr;
  auto *cb = new check_game_update::VersionCb(receiver);
  VyAsyncCall call;
  call.callback = cb;
  // Without an item processor the status is neither 0 nor 1, so the code below treats it as a
  // failed start.
  auto ask = [&] {
    if (!items)
      return uint32_t(0xffff);
    return given(tag) ? items->checkVersionTagAsync(folder, project, tag, &call)
                      : items->checkVersionAsync(folder, project, &call);
  };
  uint32_t status = ask();
  // 1: a check of the same kind still runs. That is no failure: ask again once it is done,
  // in 50 ms steps off the main thread, or on a worker when this is the main thread.
  if (status == 1 && is_main_thread())
  {
    cb->drop();
    // The routine gets the same receiver, and an empty tag stands for a null one, which given()
    // treats the same.
    script_threads.add(new BusyCheckRoutine(folder, project, tag ? tag : "", receiver));
    return sync ? wait_sync(*sync, stop) : 0;
  }
  // Off the main thread a busy status is retried every 50 ms; a stop or shutdown ends it early
  // with the busy status kept, which then fails below.
  for (uint32_t waited = 0; status == 1 && waited < SYNC_SCRIPT_CALL_WAIT_MS; waited += 50)
  {
    if (stop)
    {
      if (stop->wait(50))
        break;
    }
    else
      vy_sleep_ms(50);
    if (script_shutdown_event.isSet())
      break;
    status = ask();
  }
  if (status != 0)
  {
    // Nothing was started, so no result will come.
    cb->drop();
    receiver->deliver(false, 0);
  }
  if (!sync)
    return 0;
  return wait_sync(*sync, stop);
}

// --- checkGameVersion -------------------------------------------------------------------

class CheckVersionCb final : public IScriptCall
{
public:
  explicit CheckVersionCb(PivonObject *closure) : closure_(closure) {}
  ~CheckVersionCb() override { free_script_object(closure_); }
  void deliver(bool ok, int value) override
  {
    // Only the first delivery passes, even when two threads race; value 1 becomes true (update
    // needed) and 0 false.
    if (script_shutdown_event.isSet() || !closure_ || delivered_.exchange(true))
      return;
    if (ok)
      post_script_callback(new ScriptCbOwnerBool(closure_, value != 0));
    else
      post_script_callback(new ScriptCbOwnerNull(closure_));
  }

private:
  PivonObject *closure_;
  std::atomic<bool> delivered_{false};
};

class VersionChecker final : public VyBetterThread
{
public:
  VersionChecker(std::string folder, std::string project, std::string tag, uint32_t periodMs) :
    VyBetterThread("Periodic version check"), folder_(std::move(folder)), project_(std::move(project)),
    tag_(std::move(tag))
  {
    // The timer starts here, so the first timed check comes one period after checkGameVersion's
    // own immediate one.
    timer_.start(periodMs);
  }
  ~VersionChecker() override
  {
    stopEvent.set();
    waitStopped(uint32_t(-1));
    timer_.stop();
  }

protected:
  void run() override
  {
    while (!script_shutdown_event.isSet() && !stopEvent.isSet())
    {
      if (timer_.checkFired())
      {
        if (script_shutdown_event.isSet())
          return;
        // Without a receiver the check waits here; a result of 0 or 2 keeps the loop going for the
        // next period.
        const int r = check_game_update_impl(folder_.c_str(), project_.c_str(), tag_.c_str(), nullptr, &stopEvent);
        if (r == 1 && !script_shutdown_event.isSet() && !stopEvent.isSet())
        {
          // The bound variable is the script machine's: it is set on the main thread.
          papp::perform_on_main_thread([] { need_restart_launcher = true; });
          if (launcher_state().justUpdate)
            launcher_state().exitCode = 1;
          return;
        }
      }
      if (stopEvent.wait(100))
        return;
    }
  }

private:
  VyTimer timer_;
  const std::string folder_, project_, tag_;
};

// Set by the first checkGameVersion with a period and never cleared: one checker per process.
std::atomic<VersionChecker *> periodic_version_checker{nullptr};

// --- compareGameVersions -------------------------------------------------------------------

class CompareRoutine final : public VyBetterThread, public IVyplex2Cb
{
public:
  CompareRoutine(std::string project, std::string tag1, std::string tag2, PivonObject *closure) :
    VyBetterThread("Game versions compare"), closure_(closure), project_(std::move(project)),
    tag1_(std::move(tag1)), tag2_(std::move(tag2))
  {
  }
  ~CompareRoutine() override
  {
    stopEvent.set();
    waitStopped(uint32_t(-1));
    // A request still running keeps this object as its callback: wait for its answer.
    while (pending_.load())
      vy_sleep_ms(10);
    free_script_object(closure_);
  }

  // firstPending_ picks the slot: version1_ during the first ask, version2_ after run clears it. A
  // failed result leaves the slot empty, which run reports as a failure.
  int onResult(int32_t, void *, uint32_t result, void *object) override
  {
    auto *text = static_cast<IVyplex2String *>(object);
    if (result == 0 && text)
      (firstPending_ ? version1_ : version2_) = text->get() ? text->get() : "";
    if (text)
      text->release();
    answered_.set();
    // Nothing is touched after this store, so the destructor may free the object once it reads
    // false.
    pending_ = false;
    return 0;
  }

protected:
  void run() override
  {
    if (script_shutdown_event.isSet())
      return;
    bool ok = ask(tag1_, false);
    if (stopped())
      return;
    if (!ok || version1_.empty())
    {
      vy_log("Couldn't get version for project %s tag %s", project_.c_str(), tag1_.c_str());
      post(false, 0);
      return;
    }
    vy_log("Project %s tag %s version %s", project_.c_str(), tag1_.c_str(), version1_.c_str());
    // The slot is switched and the event reset before the second request, so the first answer can
    // neither fill version2_ nor end the second wait.
    firstPending_ = false;
    answered_.reset();
    ok = ask(tag2_, true);
    if (stopped())
      return;
    if (!ok || version2_.empty())
    {
      vy_log("Couldn't get version for project %s tag %s", project_.c_str(), tag2_.c_str());
      post(false, 0);
      return;
    }
    vy_log("Project %s tag %s version %s", project_.c_str(), tag2_.c_str(), version2_.c_str());
    post(true, compareStrVersion(version1_.c_str(), version2_.c_str()));
  }

private:
  bool stopped() { return script_shutdown_event.isSet() || stopEvent.isSet(); }

  // One version request; true when it was started and answered.
  bool ask(const std::string &tag, bool sleepFirst)
  {
    IVyplex2Session *session = launcher_session();
    IVyplex2ItemProc *items = session ? session->getItemProc() : nullptr;
    if (!items)
      return false;
    // Busy (1) is retried after 50 ms; the first ask starts at once, and the second sleeps first.
    for (;;)
    {
      if (sleepFirst)
        vy_sleep_ms(50);
      sleepFirst = true;
      if (stopped())
        return false;
      // Raised before the request, so an immediate answer cannot clear it before it is set and
      // leave the destructor waiting.
      pending_ = true;
      VyAsyncCall call;
      call.callback = this;
      const uint32_t status = items->getVersionAsync(project_.c_str(), tag.c_str(), &call);
      if (status == 0)
        break;
      pending_ = false;
      // 1: a request of that kind still runs; ask again shortly.
      if (status != 1)
        return false;
    }
    // The session's transfer limits end the request; a stop ends it too (the script machine's
    // shutdown stops every request first).
    while (!answered_.wait(100))
      ;
    return true;
  }

  void post(bool ok, int value)
  {
    if (script_shutdown_event.isSet())
      return;
    if (ok)
      post_script_callback(new ScriptCbOwnerInt(closure_, value));
    else
      post_script_callback(new ScriptCbOwnerNull(closure_));
  }

  PivonObject *closure_;
  std::atomic<bool> firstPending_{true};
  std::atomic<bool> pending_{false};
  const std::string project_, tag1_, tag2_;
  std::string version1_, version2_;
  VyEvent answered_;
};
} // namespace

int check_game_update::check(const char *folder, const char *project, const char *tag,
  std::shared_ptr<IScriptCall> receiver)
{
  return check_game_update_impl(folder, project, tag, std::move(receiver), nullptr);
}

uint32_t version_check_period_ms(int64_t seconds)
{
  constexpr int64_t longest = INT32_MAX;
  if (seconds <= 0)
    return 0;
  // Checking against longest / 1000 first keeps the product from overflowing; e.g. 3,600 s gives
  // 3,600,000 ms, and 3,000,000 s gives 2,147,483,647.
  return uint32_t(seconds <= longest / 1000 ? seconds * 1000 : longest);
}

void checkGameVersion(const char *folder, const char *project, const char *tag, PivonObject closure, int64_t period)
{
  if (!given(folder) || !given(project) || closure.isNullValue())
    return;
  // Only the first call with a positive period makes a checker, and later periods and projects do
  // not change it. Each call still runs its own one-time check.
  if (period > 0 && !periodic_version_checker.load())
  {
    const uint32_t periodMs = version_check_period_ms(period);
    if (int64_t(periodMs) < period * 1000)
      vy_log("checkGameVersion: a period of %lld s is longer than the longest, %u ms; using that", (long long)period,
        unsigned(periodMs));
    auto *checker = new VersionChecker(folder, project, tag ? tag : "", periodMs);
    periodic_version_checker = checker;
    script_threads.add(checker);
  }
  // The closure is copied to the heap for the receiver that outlives this call. A missing manifest
  // reaches it only through (true, 1).
  check_game_update::check(folder, project, tag, std::make_shared<CheckVersionCb>(new PivonObject(closure)));
}

void compareGameVersions(const char *project, const char *tag1, const char *tag2, PivonObject closure)
{
  if (!given(project) || closure.isNullValue())
    return;
  const std::string a = tag1 ? tag1 : "", b = tag2 ? tag2 : "";
  // Equal tags, two absent ones included, answer 0 at once without asking the session.
  if (a == b)
  {
    vy_log("Tags are equal for project %s, nothing to compare", project);
    PivonObject *slot = new PivonObject(closure);
    post_script_callback(new ScriptCbOwnerInt(slot, 0));
    return;
  }
  script_threads.add(new CompareRoutine(project, a, b, new PivonObject(closure)));
}
