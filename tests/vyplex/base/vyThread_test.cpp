/*
 * Tests VyThread, a named thread object whose start() runs run() and then afterRun() on a new
 * thread, with stop requests, bounded waits, forced kill and optional self-deletion. It also tests
 * VyThreadRegistry, which tracks threads and stops them together. Worker loops until its stop
 * event is set, or forever when stubborn, while OneShot returns at once. Both count runs, afterRun
 * calls and destructions in a shared Probe, so the main thread can wait on these events and check
 * them.
 */
#include "vyplex/base/vyThread.h"
#include "vyplex/base/vyClock.h"
#include "vyplex/base/vySleep.h"
#include "vyplex/base/vyThreadRegistry.h"

#include "logCapture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// The counters are atomic because the thread body and the test thread use them at the same time;
// inBody signals that run() has actually begun.
struct Probe
{
  std::atomic<int> runs{0};
  std::atomic<int> afterRuns{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> inBody{false};
};

// Polls its stop event, or ignores it when `stubborn`.
class Worker : public VyThread
{
public:
  Worker(const char *name, bool autoDelete, Probe &probe, bool stubborn = false,
         VyThreadRegistry *registry = nullptr)
    : VyThread(name, autoDelete), probe_(probe), stubborn_(stubborn), registry_(registry)
  {
  }
  ~Worker() override { ++probe_.destroyed; }

protected:
  void run() override
  {
    ++probe_.runs;
    probe_.inBody = true;
    while (stubborn_ || !stopEvent.isSet())
      vy_sleep_ms(5);
  }
  // Removing itself in afterRun lets a worker leave its registry as its body ends.
  void afterRun() override
  {
    ++probe_.afterRuns;
    if (registry_)
      registry_->remove(this);
  }

private:
  Probe &probe_;
  bool stubborn_;
  VyThreadRegistry *registry_;
};

class OneShot : public VyThread
{
public:
  OneShot(bool autoDelete, Probe &probe) : VyThread("one shot", autoDelete), probe_(probe) {}
  ~OneShot() override { ++probe_.destroyed; }

protected:
  void run() override { ++probe_.runs; }
  void afterRun() override { ++probe_.afterRuns; }

private:
  Probe &probe_;
};

// Polls until the condition holds, for at most 10 s (a generous limit for a busy machine).
template <typename Cond> void wait_until(Cond cond)
{
  // Returns when cond holds or the limit runs out; the caller's expectations then fail instead of
  // the test hanging.
  const int64_t t0 = vy_monotonic_ms();
  while (!cond() && vy_monotonic_ms() - t0 < 10000)
    vy_sleep_ms(1);
}

void wait_until(const std::atomic<bool> &flag)
{
  // Overload for the common case of waiting on a Probe flag.
  wait_until([&] { return flag.load(); });
}
} // namespace

TEST(VyThread, StartIsRefusedWhileActiveAndStopEndsTheBody)
{
  LogCapture cap;
  Probe probe;
  {
    Worker w("worker", false, probe);
    EXPECT_FALSE(w.hasThread());
    EXPECT_FALSE(w.isDone());
    EXPECT_FALSE(w.waitDone(0)); // no posix thread
    ASSERT_TRUE(w.start());
    EXPECT_TRUE(w.isRunning());
    // A second start while the body still runs is refused and logged.
    EXPECT_FALSE(w.start());
    EXPECT_TRUE(cap.contains("Couldn't start \"worker\" thread because thread is still active"));
    w.stop();
    EXPECT_TRUE(w.isStopRequested());
    // uint32_t(-1) passes the largest possible timeout.
    EXPECT_TRUE(w.waitDone(uint32_t(-1)));
    EXPECT_FALSE(w.isRunning());
    EXPECT_EQ(probe.afterRuns.load(), 1);
    EXPECT_TRUE(cap.contains("Thread \"worker\" (posix name \"worker\") started (auto delete is 0)"));
    EXPECT_TRUE(cap.contains("Thread \"worker\" done"));
    EXPECT_TRUE(cap.contains("Stop thread \"worker\""));
  }
  // Without auto delete, the object is destroyed exactly once, by leaving its scope.
  EXPECT_EQ(probe.destroyed.load(), 1);
}

TEST(VyThread, AutoDeleteThreadDeletesItselfAfterItsBody)
{
  LogCapture cap;
  Probe probe;
  // With auto delete the object deletes itself after run and afterRun, so the test never deletes t
  // and can only watch the destroyed counter.
  auto *t = new OneShot(true, probe);
  ASSERT_TRUE(t->start());
  wait_until([&] { return probe.destroyed.load() != 0; });
  EXPECT_EQ(probe.destroyed.load(), 1);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.afterRuns.load(), 1);
  EXPECT_TRUE(cap.contains("Thread \"one shot\" has been automatically deleted"));
}

TEST(VyThread, RunInlineRunsOnTheCallingThread)
{
  Probe probe;
  OneShot t(false, probe);
  // runInline calls run and afterRun on this thread and creates no thread.
  t.runInline();
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.afterRuns.load(), 1);
  EXPECT_FALSE(t.hasThread());
}

TEST(VyThread, KillCancelsAStubbornBody)
{
  LogCapture cap;
  Probe probe;
  auto *w = new Worker("stubborn", true, probe, true);
  ASSERT_TRUE(w->start());
  // Waiting for inBody ensures kill hits a running body, not one that has yet to start.
  wait_until(probe.inBody);
  w->kill(); // returns only after the thread has ended; deletes the auto-delete object
  EXPECT_EQ(probe.afterRuns.load(), 1);
  EXPECT_EQ(probe.destroyed.load(), 1);
  EXPECT_TRUE(cap.contains("Kill thread \"stubborn\""));
  EXPECT_TRUE(cap.contains("Thread \"stubborn\" has been automatically deleted after kill"));
}

TEST(VyThread, StopWaitKillsAfterTheTimeOutAndDestructorKillsActiveThreads)
{
  LogCapture cap;
  Probe probe;
  {
    Worker w("lingering", false, probe, true);
    ASSERT_TRUE(w.start());
    wait_until(probe.inBody);
    int64_t t0 = vy_monotonic_ms();
    // The stubborn body ignores the stop, so stopWait spends the full 100 ms and then kills;
    // afterRun still runs once.
    w.stopWait(100);
    EXPECT_GE(vy_monotonic_ms() - t0, 99);
    EXPECT_FALSE(w.hasThread());
    EXPECT_EQ(probe.afterRuns.load(), 1);
    EXPECT_TRUE(cap.contains("Kill thread \"lingering\""));

    // Restarting after a kill shows the object can be reused. Leaving the scope with this body
    // active makes the destructor kill it and log a warning.
    probe.inBody = false;
    ASSERT_TRUE(w.start());
    wait_until(probe.inBody);
  }
  EXPECT_TRUE(cap.contains("Warning: Active thread \"lingering\" has been killed"));
  EXPECT_EQ(probe.destroyed.load(), 1);
}

TEST(VyThreadRegistry, AddRemoveAndMessages)
{
  LogCapture cap;
  Probe probe;
  Worker w("pooled", false, probe);
  VyThreadRegistry registry;
  // Null and duplicate additions, and removals of unknown or null threads, return false; the
  // duplicate and unknown cases also log.
  EXPECT_FALSE(registry.add(nullptr));
  EXPECT_TRUE(registry.add(&w));
  EXPECT_FALSE(registry.add(&w));
  EXPECT_TRUE(cap.contains("Attempt to add already known pool thread \"pooled\""));
  EXPECT_TRUE(registry.contains(&w));
  EXPECT_EQ(registry.count(), 1u);
  EXPECT_TRUE(registry.remove(&w));
  EXPECT_FALSE(registry.remove(&w));
  EXPECT_FALSE(registry.remove(nullptr));
  EXPECT_TRUE(cap.contains("Attempt to delete unknown pool thread \"pooled\""));
  EXPECT_EQ(registry.count(), 0u);
}

TEST(VyThreadRegistry, ShutdownStopsPoliteThreadsAndKillsStubbornOnes)
{
  LogCapture cap;
  Probe polite, stubborn;
  VyThreadRegistry registry;
  Worker a("polite", false, polite, false, &registry);
  Worker b("stubborn", false, stubborn, true, &registry);
  registry.add(&a);
  registry.add(&b);
  registry.startAll();
  wait_until(polite.inBody);
  wait_until(stubborn.inBody);
  int64_t t0 = vy_monotonic_ms();
  // The polite worker ends on its stop request, while the stubborn one runs until it is killed.
  registry.shutdown();
  int64_t took = vy_monotonic_ms() - t0;
  EXPECT_GE(took, 999); // the stubborn one gets its second
  // and is then killed by the stop itself: leaving it to the final kill would take 2 s more.
  EXPECT_LT(took, 3000);
  EXPECT_EQ(registry.count(), 0u);
  // a ended by itself, while b's thread was killed and is gone.
  EXPECT_TRUE(a.isDone());
  EXPECT_FALSE(b.hasThread());
  EXPECT_TRUE(cap.contains("Kill thread \"stubborn\""));
  EXPECT_FALSE(cap.contains("Kill thread \"polite\""));
}
