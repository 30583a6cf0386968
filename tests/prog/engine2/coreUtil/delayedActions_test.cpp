/*
 * Exercises the delayed-action queue: actions and callbacks queued for the main thread, a buffered
 * list held back until the next perform call, and a time quota per call. It also covers lag
 * warnings for slow entries, waiting execution requested from other threads, and a separate list
 * of repeating callbacks. TestAction appends its name and the kind of thread it ran on to a shared
 * trace, guarded by a mutex because worker threads read and write it. The fixture records the
 * calling thread as main and drains anything left queued, so each test starts with empty lists and
 * an empty trace.
 */
#include "prog/engine2/coreUtil/delayedActions.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "tests/prog/engine2/osApiWrappers/logCapture.h"
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;

namespace
{

std::string trace;
// Guards trace, which workers and the main thread touch at the same time in the cross-thread test.
std::mutex trace_mutex;

void note(const std::string &s)
{
  std::lock_guard<std::mutex> l(trace_mutex);
  trace += s;
}

struct TestAction : DelayedAction
{
  std::string name;
  bool ready;
  // Optional counter of isReady calls, so a test can see how often a not-ready entry was polled.
  int *readyChecks;
  // Optional flag set by the destructor, showing whether the queue deleted the action after
  // running it.
  bool *destroyed;
  int sleepMs;
  TestAction(std::string n, bool r = true, int *checks = nullptr, bool *d = nullptr, int sleep = 0) :
    name(std::move(n)), ready(r), readyChecks(checks), destroyed(d), sleepMs(sleep)
  {}
  bool isReady() override
  {
    if (readyChecks)
      ++*readyChecks;
    return ready;
  }
  void performAction() override
  {
    if (sleepMs)
      sleep_msec(sleepMs);
    // The suffix lets tests check which thread ran the action.
    note(name + (is_main_thread() ? "@main " : "@other "));
  }
  ~TestAction() override
  {
    if (destroyed)
      *destroyed = true;
  }
};

class DelayedActionsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    time_init();
    record_main_thread();
    trace.clear();
    // The quota is in microseconds, as the warning text shows; 4000000 lets every entry in these
    // tests run in one call, and the quota test lowers it.
    set_delayed_actions_quota(4000000);
    // Drain what an earlier test may have left.
    while (delayed_actions_pending() || delayed_actions_buffered())
      perform_delayed_actions();
    // Entries drained above may have written to the trace, so it is cleared again.
    trace.clear();
  }
  LogCapture cap;
};

TEST_F(DelayedActionsTest, NotReadyEntriesStayQueued)
{
  int checksA = 0;
  bool destroyedA = false;
  TestAction *a = new TestAction("A", false, &checksA, &destroyedA);
  add_delayed_action(a, "A");
  add_delayed_action(new TestAction("B"), "B");
  add_delayed_callback([](void *p) { note(std::string((const char *)p) + " "); }, (void *)"C", "C");
  // Null actions and null callbacks are not queued, so only A, B and C count as pending.
  add_delayed_action(nullptr, "empty");
  add_delayed_callback(nullptr, nullptr, "empty");
  EXPECT_EQ(delayed_actions_pending(), 3);
  perform_delayed_actions();
  EXPECT_EQ(trace, "B@main C ");
  // A was polled once, found not ready and kept, neither run nor destroyed.
  EXPECT_EQ(checksA, 1);
  EXPECT_EQ(delayed_actions_pending(), 1);
  a->ready = true;
  perform_delayed_actions();
  EXPECT_EQ(trace, "B@main C A@main ");
  // Once it has run, the queue deletes the action.
  EXPECT_TRUE(destroyedA);
  EXPECT_EQ(delayed_actions_pending(), 0);
}

TEST_F(DelayedActionsTest, BufferedEntriesWaitForTheNextCall)
{
  add_delayed_callback(
    [](void *) {
      note("first ");
      // An entry added to the buffered list while running waits for the next perform call, whereas
      // one added to the normal list runs in the same call.
      add_delayed_callback_buffered([](void *) { note("buffered "); }, nullptr, "buffered");
      add_delayed_callback([](void *) { note("same-call "); }, nullptr, "normal");
    },
    nullptr);
  perform_delayed_actions();
  EXPECT_EQ(trace, "first same-call ");
  // After the first call the buffered entry has been moved into the normal list, so pending is 1
  // and buffered is 0.
  EXPECT_EQ(delayed_actions_pending(), 1);
  EXPECT_EQ(delayed_actions_buffered(), 0);
  perform_delayed_actions();
  EXPECT_EQ(trace, "first same-call buffered ");
}

TEST_F(DelayedActionsTest, RemoveTakesTheFirstEntryWithoutDestroying)
{
  bool destroyed = false;
  TestAction *a = new TestAction("A", true, nullptr, &destroyed);
  add_delayed_action(new TestAction("B"));
  add_delayed_action(a);
  add_delayed_action_buffered(new TestAction("C"));
  // Removing detaches a without deleting it; the test still owns a and deletes it at the end.
  remove_delayed_action(a);
  EXPECT_FALSE(destroyed);
  // The buffered C is counted separately, so only B is pending.
  EXPECT_EQ(delayed_actions_pending(), 1);
  perform_delayed_actions();
  perform_delayed_actions();
  EXPECT_EQ(trace, "B@main C@main ");
  delete a;
}

TEST_F(DelayedActionsTest, QuotaStopsTheCallAndWarns)
{
  set_delayed_actions_quota(0);
  for (int i = 0; i < 3; i++)
    add_delayed_callback(
      [](void *) {
        note("x");
        sleep_msec(1);
      },
      nullptr);
  add_delayed_callback_buffered([](void *) { note("b"); }, nullptr);
  perform_delayed_actions();
  // A zero quota still lets one entry run; the time check after it ends the call, and the warning
  // reports what was left.
  EXPECT_EQ(trace, "x");
  EXPECT_EQ(delayed_actions_pending(), 3); // two left plus the buffered one moved over
  EXPECT_EQ(delayed_actions_buffered(), 0);
  EXPECT_TRUE(std::regex_search(cap.text(),
    std::regex("\\[W\\]  stop perform_delayed_actions\\(\\) after 1 actions performed for [0-9]+ usec; quota is 0 usec; "
               "actions left in list: 2 normal and 1 buffered\n")))
    << cap.text();
  set_delayed_actions_quota(4000000);
  perform_delayed_actions();
  // With the quota restored, the two remaining x entries and then the buffered b run in queue
  // order.
  EXPECT_EQ(trace, "xxxb");
}

TEST_F(DelayedActionsTest, LagTimeoutWarning)
{
  add_delayed_action(new TestAction("slow", true, nullptr, nullptr, 150), "slow action");
  add_delayed_action(new TestAction("quick", true, nullptr, nullptr, 20), "quick action");
  perform_delayed_actions();
  std::string t = cap.text();
  std::smatch m;
  // The slow entry sleeps 150 ms, past the 100 ms lag threshold, so its warning must report at
  // least 150 ms.
  ASSERT_TRUE(std::regex_search(t, m, std::regex(" *[0-9]+\\.[0-9][0-9] LAG  WARNING: slow action lag timeout ([0-9]+)ms\n"))) << t;
  EXPECT_GE(std::stoi(m[1]), 150);
  // The quick action stays below the 100 ms threshold, unless a busy machine really held it
  // up that long: then its warning must tell the time that really passed.
  if (std::regex_search(t, m, std::regex("quick action lag timeout ([0-9]+)ms\n")))
  {
    EXPECT_GE(std::stoi(m[1]), 100) << t;
  }
  else
  {
    EXPECT_THAT(t, ::testing::Not(HasSubstr("quick action")));
  }
  log_lag_report("frame", 12.25f);
  // The lag value is printed with one decimal, so 12.25 comes out as 12.2.
  EXPECT_THAT(cap.text(), HasSubstr("LAG  WARNING: frame lag 12.2ms\n"));
}

TEST_F(DelayedActionsTest, ExecuteOnMainThreadWithoutWaitRunsAtOnce)
{
  bool destroyed = false;
  add_delayed_action(new TestAction("queued"));
  // With wait false, a call from the main thread runs the action at once, ahead of the entry
  // already queued, and deletes it.
  execute_delayed_action_on_main_thread(new TestAction("now", true, nullptr, &destroyed), false);
  EXPECT_EQ(trace, "now@main ");
  EXPECT_TRUE(destroyed);
  execute_delayed_action_on_main_thread(nullptr, false);
  // Drains the queued entry so the next test starts empty.
  perform_delayed_actions();
}

TEST_F(DelayedActionsTest, ExecuteOnMainThreadWithWaitRunsEarlierEntriesFirst)
{
  add_delayed_action(new TestAction("earlier"));
  execute_delayed_action_on_main_thread(new TestAction("mine"), true);
  // With wait true the queue is performed first, so the earlier entry runs before this one.
  EXPECT_EQ(trace, "earlier@main mine@main ");
  execute_delayed_action_on_main_thread(nullptr, true); // a null action only waits for the queue
}

static std::atomic<int> profiled{0};

TEST_F(DelayedActionsTest, OtherThreadsWaitUntilTheMainThreadRanTheirAction)
{
  profiled = 0;
  // Counts hook calls named sync_delayed with kind 5; the test expects one for each cross-thread
  // execute call.
  sleep_profile_hook = [](const char *name, int kind, int) {
    if (name && strcmp(name, "sync_delayed") == 0 && kind == 5)
      profiled++;
  };
  constexpr int threads = 4, per_thread = 5;
  std::atomic<int> finished{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([t, &finished] {
      for (int i = 0; i < per_thread; i++)
      {
        std::string name = std::string("t") + std::to_string(t) + "." + std::to_string(i);
        // Called with wait true from a worker, this returns only after the main loop below has run
        // the action, which the trace check then confirms.
        execute_delayed_action_on_main_thread(new TestAction(name), true, 1);
        // The action has run by now.
        std::lock_guard<std::mutex> l(trace_mutex);
        EXPECT_NE(trace.find(name + "@main "), std::string::npos);
      }
      finished++;
    });
  int64_t start = ticks_now();
  // The main thread keeps performing the queue until all workers finish, and gives up after 20 s
  // so that a hang fails instead of blocking.
  while (finished < threads && usec_since(start) < 20000000)
  {
    perform_delayed_actions();
    sleep_msec(1);
  }
  for (auto &th : pool)
    th.join();
  sleep_profile_hook = nullptr;
  EXPECT_EQ(finished, threads);
  // No action may have run on a worker thread.
  EXPECT_EQ(trace.find("@other"), std::string::npos);
  EXPECT_EQ(profiled, threads * per_thread);
}

TEST_F(DelayedActionsTest, ManyEntriesGrowTheLists)
{
  // Static because the lambdas have no captures, which lets them convert to plain callback
  // pointers, so they cannot reach a local.
  static int runs;
  runs = 0;
  for (int i = 0; i < 100; i++)
  {
    add_delayed_callback([](void *) { runs++; }, nullptr);
    add_delayed_callback_buffered([](void *) { runs += 1000; }, nullptr);
  }
  // 100 normal and 100 buffered entries: the first call runs only the normal ones, and the second
  // runs the moved buffered ones, adding 100 * 1000.
  perform_delayed_actions();
  EXPECT_EQ(runs, 100);
  perform_delayed_actions();
  EXPECT_EQ(runs, 100100);
}

std::vector<std::string> calls;

TEST(RepeatingCallbacks, AddRemoveAndRun)
{
  calls.clear();
  auto cb = [](void *p) { calls.push_back((const char *)p); };
  static const char a[] = "a", b[] = "b";
  add_repeating_callback(cb, (void *)a);
  // Registering the same callback and pointer pair twice keeps one entry, so a runs once per pass.
  add_repeating_callback(cb, (void *)a); // already registered
  add_repeating_callback(cb, (void *)b);
  run_repeating_callbacks();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));

  remove_repeating_callback(cb, (void *)a);
  calls.clear();
  run_repeating_callbacks();
  EXPECT_EQ(calls, (std::vector<std::string>{"b"}));
  remove_repeating_callback(cb, (void *)b);
}

void rc_keep(void *) { calls.push_back("keep"); }
void rc_remover(void *)
{
  calls.push_back("remover");
  remove_repeating_callback(rc_keep, nullptr);
}
void rc_added(void *) { calls.push_back("added"); }
void rc_adder(void *)
{
  calls.push_back("adder");
  add_repeating_callback(rc_added, nullptr);
}

TEST(RepeatingCallbacks, ChangesDuringARun)
{
  calls.clear();
  add_repeating_callback(rc_remover, nullptr);
  add_repeating_callback(rc_keep, nullptr);
  add_repeating_callback(rc_adder, nullptr);
  // rc_remover removes rc_keep during the run, yet rc_keep still runs in this pass, while
  // rc_added, added during the run, waits for the next pass.
  run_repeating_callbacks();
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "keep", "adder"}));
  calls.clear();
  run_repeating_callbacks();
  // The removal during the run was lost; the pair added during the run joined the list.
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "keep", "adder", "added"}));
  // Clears the list so that later tests start with no repeating callbacks.
  for (auto f : {rc_remover, rc_keep, rc_adder, rc_added})
    remove_repeating_callback(f, nullptr);
}

} // namespace
