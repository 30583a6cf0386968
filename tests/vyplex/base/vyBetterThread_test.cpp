#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyClock.h"
#include "vyplex/base/vySleep.h"
#include "vyplex/base/vyThreadPool.h"

#include "logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <string>

namespace
{
// Polls its stop event until asked to stop (or for `lingerMs` after being asked).
class PollingThread : public VyBetterThread
{
public:
  explicit PollingThread(const char *name, uint32_t lingerMs = 0, std::atomic<int> *ended = nullptr)
    : VyBetterThread(name), lingerMs_(lingerMs), ended_(ended)
  {
  }
  ~PollingThread() override
  {
    stopEvent.set();
    waitStopped(uint32_t(-1));
  }

  std::atomic<int> steps{0};
  char posixName[32] = {};

protected:
  void run() override
  {
    pthread_getname_np(pthread_self(), posixName, sizeof(posixName));
    while (!stopEvent.wait(5))
      ++steps;
    vy_sleep_ms(lingerMs_);
    if (ended_)
      ++*ended_;
  }

private:
  uint32_t lingerMs_;
  std::atomic<int> *ended_;
};

class QuickThread : public VyBetterThread
{
public:
  explicit QuickThread(std::atomic<int> *runs) : VyBetterThread("quick"), runs_(runs) {}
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
    inBody = true;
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
  EXPECT_LT(vy_monotonic_ms() - t0, 500);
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
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(cap.contains("Creating thread \"quick\"..."));
  EXPECT_TRUE(cap.contains("Thread \"quick\" done"));
}

TEST(VyBetterThread, BaseDestructorStopsARunningThread)
{
  LogCapture cap;
  auto *t = new CarelessThread;
  ASSERT_TRUE(t->start());
  while (!t->inBody)
    vy_sleep_ms(1);
  delete t;
  EXPECT_TRUE(cap.contains("Thread \"careless\" seems running at moment of its destruction"));
}

TEST(VyThreadPool, AddNullIsIgnoredAndFinishedThreadsAreReaped)
{
  LogCapture cap;
  VyThreadPool pool;
  pool.add(nullptr);

  std::atomic<int> ended{0};
  auto *f1 = new PollingThread("f1", 0, &ended);
  auto *running = new PollingThread("running", 0, &ended);
  auto *f2 = new PollingThread("f2", 0, &ended);
  auto *f3 = new PollingThread("f3", 0, &ended);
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

  auto *next = new PollingThread("next", 0, &ended);
  pool.add(next); // deletes the three finished threads and takes a freed slot
  EXPECT_FALSE(pool.contains(f1));
  EXPECT_FALSE(pool.contains(f2));
  EXPECT_FALSE(pool.contains(f3));
  EXPECT_TRUE(pool.contains(next));
  EXPECT_TRUE(pool.contains(running));
  EXPECT_FALSE(next->isStopped());
  pool.stopAll();
  EXPECT_FALSE(pool.contains(next));
  EXPECT_FALSE(pool.contains(running));
  EXPECT_EQ(ended.load(), 5);
}

TEST(VyThreadPool, LimitedPoolQueuesAndStartsInFreedSlots)
{
  LogCapture cap;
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
    pool.add(new PollingThread("slow-a", 120, &ended));
    pool.add(new PollingThread("slow-b", 120, &ended));
    pool.stopAll();
    EXPECT_EQ(ended.load(), 2);
    size_t a = cap.count("Thread \"slow-a\" is still running");
    EXPECT_GE(a, 2u);
    EXPECT_LE(a, 4u);
    EXPECT_GE(cap.count("Thread \"slow-b\" is still running"), 2u);

    pool.add(new PollingThread("at-exit", 0, &ended));
  } // the destructor stops the rest
  EXPECT_EQ(ended.load(), 3);
}
