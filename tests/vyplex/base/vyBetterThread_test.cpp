/*
 * Tests VyBetterThread's life cycle and VyThreadPool's bookkeeping. For threads it covers start,
 * the stop event, timed waits, restart, the name the system sees, the log lines and a destructor
 * that meets a running thread. For the pool it covers adding, reaping finished threads, queuing
 * past a size limit and stopping everything with or without a time limit. Three helper threads
 * drive this. PollingThread loops on its stop event, records its posix name and can linger after
 * the stop request until a condition holds. QuickThread's body returns at once, and CarelessThread
 * leaves stopping to the base destructor. LogCapture collects the log lines the classes write so
 * tests can check them.
 */
#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyClock.h"
#include "vyplex/base/vySleep.h"
#include "vyplex/base/vyThreadPool.h"

#include "logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>

namespace
{
// Polls its stop event until asked to stop; after being asked it lingers until
// `lingerUntil` holds (checked every millisecond, for at most 10 s).
class PollingThread : public VyBetterThread
{
public:
  // lingerUntil left empty means no lingering; ended, when given, is a counter several threads
  // share to report finished bodies.
  explicit PollingThread(const char *name, std::function<bool()> lingerUntil = {},
                         std::atomic<int> *ended = nullptr)
    : VyBetterThread(name), lingerUntil_(std::move(lingerUntil)), ended_(ended)
  {
  }
  // Stops and waits here, before this object's members go. Otherwise run could still read
  // lingerUntil_ and ended_ after they are destroyed.
  ~PollingThread() override
  {
    stopEvent.set();
    waitStopped(uint32_t(-1));
  }

  std::atomic<int> steps{0};
  // Filled by the thread itself, so it shows the name set on the running thread; Linux limits such
  // names to 15 bytes plus the NUL.
  char posixName[32] = {};

protected:
  void run() override
  {
    pthread_getname_np(pthread_self(), posixName, sizeof(posixName));
    // Each 5 ms wait that times out counts one step; the loop ends once the event is set.
    while (!stopEvent.wait(5))
      ++steps;
    const int64_t t0 = vy_monotonic_ms();
    // Lingers at most 10 s, so a condition that never holds cannot hang the test.
    while (lingerUntil_ && !lingerUntil_() && vy_monotonic_ms() - t0 < 10000)
      vy_sleep_ms(1);
    // Counted only after any lingering, so ended shows bodies that fully finished.
    if (ended_)
      ++*ended_;
  }

private:
  std::function<bool()> lingerUntil_;
  std::atomic<int> *ended_;
};

class QuickThread : public VyBetterThread
{
public:
  explicit QuickThread(std::atomic<int> *runs) : VyBetterThread("quick"), runs_(runs) {}
  // Waits here because the base is not told to stop anything; the body ends on its own.
  ~QuickThread() override { waitStopped(uint32_t(-1)); }

protected:
  void run() override { ++*runs_; }

private:
  std::atomic<int> *runs_;
};

// Leaves the stopping to the base destructor.
class CarelessThread : public VyBetterThread
{
public:
  CarelessThread() : VyBetterThread("careless") {}
  std::atomic<bool> inBody{false};

protected:
  void run() override
  {
    // Set on entry so the test can delete the object only once the body is running.
    inBody = true;
    // Ends only when the stop event is set, which here only the base destructor does.
    while (!stopEvent.isSet())
      vy_sleep_ms(2);
  }
};
} // namespace

TEST(VyBetterThread, NeverStartedCountsAsStopped)
{
  LogCapture cap;
  int64_t t0 = vy_monotonic_ms();
  {
    PollingThread t("idle");
    EXPECT_TRUE(t.isStopped());
    EXPECT_TRUE(t.waitStopped(0));
  }
  // A destructor that waited for a thread that never ran would push this past 5 s.
  EXPECT_LT(vy_monotonic_ms() - t0, 5000); // the destructor does not wait for a thread that never was
  EXPECT_TRUE(cap.lines().empty());
}

TEST(VyBetterThread, StartStopAndRestartWithMessages)
{
  LogCapture cap;
  PollingThread t("Watchdog thread");
  ASSERT_TRUE(t.start());
  EXPECT_FALSE(t.isStopped());
  EXPECT_FALSE(t.start());
  EXPECT_TRUE(cap.contains("Thread \"Watchdog thread\" is already running"));
  // A 10 ms wait times out while the body is still polling.
  EXPECT_FALSE(t.waitStopped(10));

  t.stopEvent.set();
  EXPECT_TRUE(t.waitStopped(uint32_t(-1)));
  EXPECT_TRUE(t.isStopped());
  EXPECT_STREQ(t.posixName, "Watchdog thread");
  EXPECT_TRUE(cap.contains("Creating thread \"Watchdog thread\"..."));
  EXPECT_TRUE(cap.contains("Thread \"Watchdog thread\" (posix name \"Watchdog thread\") started"));
  EXPECT_TRUE(cap.contains("Thread \"Watchdog thread\" done"));

  // A restart clears the stop request left from the previous run.
  ASSERT_TRUE(t.start());
  // A stop request left over from the first run would end the body at once and make this 20 ms
  // wait succeed.
  EXPECT_FALSE(t.waitStopped(20));
  t.stopEvent.set();
  EXPECT_TRUE(t.waitStopped(uint32_t(-1)));
}

TEST(VyBetterThread, PosixNameIsCutTo15Bytes)
{
  LogCapture cap;
  PollingThread t("Mac OS timer loop");
  ASSERT_TRUE(t.start());
  t.stopEvent.set();
  t.waitStopped(uint32_t(-1));
  // "Mac OS timer loop" has 17 bytes; the system keeps its first 15.
  EXPECT_STREQ(t.posixName, "Mac OS timer lo");
  EXPECT_TRUE(cap.contains("Thread \"Mac OS timer loop\" (posix name \"Mac OS timer lo\") started"));
}

TEST(VyBetterThread, BodyThatEndsAtOnceStillLogsItsLife)
{
  LogCapture cap;
  std::atomic<int> runs{0};
  QuickThread t(&runs);
  t.start(); // may be false: the body may already have ended
  EXPECT_TRUE(t.waitStopped(uint32_t(-1)));
  // The body ran exactly once, whatever start returned.
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(cap.contains("Creating thread \"quick\"..."));
  EXPECT_TRUE(cap.contains("Thread \"quick\" done"));
}

TEST(VyBetterThread, BaseDestructorStopsARunningThread)
{
  LogCapture cap;
  auto *t = new CarelessThread;
  ASSERT_TRUE(t->start());
  // Waits until the body runs, so the delete really meets a running thread.
  while (!t->inBody)
    vy_sleep_ms(1);
  delete t;
  EXPECT_TRUE(cap.contains("Thread \"careless\" seems running at moment of its destruction"));
}

TEST(VyThreadPool, AddNullIsIgnoredAndFinishedThreadsAreReaped)
{
  LogCapture cap;
  VyThreadPool pool;
  // A null entry must be ignored without failing.
  pool.add(nullptr);

  std::atomic<int> ended{0};
  auto *f1 = new PollingThread("f1", {}, &ended);
  auto *running = new PollingThread("running", {}, &ended);
  auto *f2 = new PollingThread("f2", {}, &ended);
  auto *f3 = new PollingThread("f3", {}, &ended);
  for (VyBetterThread *t : {f1, running, f2, f3})
    pool.add(t);
  for (VyBetterThread *t : {f1, running, f2, f3})
  {
    EXPECT_TRUE(pool.contains(t));
    EXPECT_FALSE(t->isStopped());
  }
  for (VyBetterThread *t : {f1, f2, f3})
  {
    t->stopEvent.set();
    t->waitStopped(uint32_t(-1));
  }
  EXPECT_TRUE(pool.contains(f1)); // finished threads stay until the next add

  auto *next = new PollingThread("next", {}, &ended);
  pool.add(next); // deletes the three finished threads and takes a freed slot
  EXPECT_FALSE(pool.contains(f1));
  EXPECT_FALSE(pool.contains(f2));
  EXPECT_FALSE(pool.contains(f3));
  EXPECT_TRUE(pool.contains(next));
  EXPECT_TRUE(pool.contains(running));
  EXPECT_FALSE(next->isStopped());
  // stopAll stops the running threads and drops every entry.
  pool.stopAll();
  EXPECT_FALSE(pool.contains(next));
  EXPECT_FALSE(pool.contains(running));
  // Five bodies finished: f1, f2 and f3 by hand, then running and next through stopAll.
  EXPECT_EQ(ended.load(), 5);
}

TEST(VyThreadPool, LimitedPoolQueuesAndStartsInFreedSlots)
{
  LogCapture cap;
  // A limit of 1 lets only one added thread run; later ones wait in the pool unstarted.
  VyThreadPool pool(1);
  auto *first = new PollingThread("first");
  auto *second = new PollingThread("second");
  auto *third = new PollingThread("third");
  pool.add(first);
  pool.add(second);
  pool.add(third);
  EXPECT_FALSE(first->isStopped());
  EXPECT_TRUE(second->isStopped()); // queued, not started
  EXPECT_TRUE(pool.contains(second));

  first->stopEvent.set();
  first->waitStopped(uint32_t(-1));
  // Reaping frees the one slot, so the queued thread starts there.
  pool.reap(); // first deleted, second started in its slot
  EXPECT_FALSE(pool.contains(first));
  EXPECT_FALSE(second->isStopped());
  pool.stopAll(); // third never started: deleted without waiting
  EXPECT_FALSE(pool.contains(second));
  EXPECT_FALSE(pool.contains(third));
}

TEST(VyThreadPool, StopAllWaitsForLaggardsAndLogsThem)
{
  LogCapture cap;
  std::atomic<int> ended{0};
  {
    VyThreadPool pool;
    // Each laggard ends only once stopAll has logged it twice.
    const std::string stillA = "Thread \"slow-a\" is still running", stillB = "Thread \"slow-b\" is still running";
    // Each condition counts its own log line, so a thread ends only after stopAll has polled it
    // and logged it twice; stopAll cannot return before both bodies end.
    pool.add(new PollingThread("slow-a", [&] { return cap.count(stillA) >= 2; }, &ended));
    pool.add(new PollingThread("slow-b", [&] { return cap.count(stillB) >= 2; }, &ended));
    int64_t t0 = vy_monotonic_ms();
    pool.stopAll();
    int64_t took = vy_monotonic_ms() - t0;
    EXPECT_EQ(ended.load(), 2);
    // One line per 50 ms poll while it runs, however long a busy machine makes that.
    size_t a = cap.count(stillA);
    EXPECT_GE(a, 2u);
    // At most one line per 50 ms taken, plus one. For example, 130 ms allows 130 / 50 + 1 = 3
    // lines.
    EXPECT_LE(int64_t(a), took / 50 + 1);
    EXPECT_GE(cap.count(stillB), 2u);

    // Added after stopAll, so only the pool's destructor can stop it, which makes ended reach 3.
    pool.add(new PollingThread("at-exit", {}, &ended));
  } // the destructor stops the rest
  EXPECT_EQ(ended.load(), 3);
}

TEST(VyThreadPool, StopAllWithinGivesUpAfterItsLimitAndKeepsTheLaggard)
{
  LogCapture cap;
  std::atomic<int> ended{0};
  std::atomic<bool> release{false};
  VyThreadPool pool;
  auto *quick = new PollingThread("quick", {}, &ended);
  auto *slow = new PollingThread("slow", [&] { return release.load(); }, &ended);
  pool.add(quick);
  pool.add(slow);
  int waits = 0;
  int64_t t0 = vy_monotonic_ms();
  // With a 200 ms limit the slow thread never ends in time, so the call returns false after at
  // least 200 ms, having called the wait callback at least once.
  EXPECT_FALSE(pool.stopAllWithin(200, [&] { ++waits; }));
  EXPECT_GE(vy_monotonic_ms() - t0, 200);
  EXPECT_GE(waits, 1);
  EXPECT_TRUE(pool.contains(slow)); // still stopping: kept
  release = true;
  // A null callback is accepted; true comes back once every thread has ended and been removed.
  EXPECT_TRUE(pool.stopAllWithin(20000, nullptr));
  EXPECT_FALSE(pool.contains(slow));
  EXPECT_FALSE(pool.contains(quick));
  EXPECT_EQ(ended.load(), 2);
}
