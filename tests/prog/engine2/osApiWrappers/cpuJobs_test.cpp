/*
 * Exercises the CPU job worker API on a four-core slot table: running jobs inline, queueing onto
 * real and virtual workers, urgent insertion, removal by type, queue clearing and the two kinds of
 * stop. TestJob appends its id to the shared order vector under order_mutex and counts its runs
 * and releases. It can also signal a started event and then block on a gate event, so a test can
 * hold one job in progress while it queues others behind it. The fixture initialises the job
 * system and the two events before each test and terminates the system afterwards.
 */
#include "prog/engine2/osApiWrappers/cpuJobs.h"
#include "prog/engine2/osApiWrappers/osEvent.h"
#include "prog/engine2/startup/fatalError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
// Guards order, which worker threads append to from doJob while the test thread reads it once the
// workers are done.
std::mutex order_mutex;
// Job ids in the order their doJob bodies finished; cleared in SetUp so each test checks only its
// own runs.
std::vector<int> order;

struct TestJob : CpuJob
{
  int id;
  int type;
  OsEvent *gate = nullptr;     // waited on in doJob when set
  OsEvent *started = nullptr;  // set when doJob begins
  std::atomic<int> runs{0};
  std::atomic<int> releases{0};
  std::atomic<bool> onWorker{false};
  explicit TestJob(int i, int t = 0) : id(i), type(t) {}
  void doJob() override
  {
    // Captured before any waiting, so a test can tell a run on a worker thread from an inline run
    // on the caller's thread.
    onWorker = cpujobs_is_worker_thread();
    if (started)
      os_event_set(started);
    // The wait is bounded by a 5000 timeout, so a test that never opens the gate still lets the
    // worker finish and termination return.
    if (gate)
      os_event_wait(gate, 5000);
    std::lock_guard<std::mutex> l(order_mutex);
    order.push_back(id);
    runs++;
  }
  // Counts how often the job system hands the job back; tests compare it with the release flag
  // passed to cpujobs_add_job.
  void releaseJob() override { releases++; }
  int getJobType() override { return type; }
};

class CpuJobs : public ::testing::Test
{
protected:
  void SetUp() override
  {
    order.clear();
    cpujobs_init(4);
    os_event_create(&gate, "gate");
    os_event_create(&started, "started");
  }
  void TearDown() override
  {
    // Several tests already terminate the system themselves, so this call also runs on a system
    // that is no longer initialised.
    cpujobs_term(false, 5000);
    // Reset so no quit request carries into the next test.
    quit_requested = false;
    os_event_destroy(&gate);
    os_event_destroy(&started);
  }
  OsEvent gate, started;
};

TEST_F(CpuJobs, SlotTableAndRunNow)
{
  EXPECT_TRUE(cpujobs_is_inited());
  EXPECT_EQ(cpujobs_get_core_count(), 4);
  EXPECT_EQ(cpujobs_get_slot_count(), 92);
  cpujobs_init(8); // already initialised: no change
  EXPECT_EQ(cpujobs_get_slot_count(), 92);

  TestJob j(1);
  EXPECT_TRUE(cpujobs_add_job(CPUJOBS_RUN_NOW, &j));
  EXPECT_EQ(j.runs, 1);
  EXPECT_EQ(j.releases, 1);
  // CPUJOBS_RUN_NOW runs the job on the calling thread and releases it before cpujobs_add_job
  // returns.
  EXPECT_FALSE(j.onWorker);
  // A slot without a running worker refuses the job.
  EXPECT_FALSE(cpujobs_add_job(0, &j));
  EXPECT_FALSE(cpujobs_stop_worker(0, true));
}

TEST_F(CpuJobs, AfterCurrentRunsRightAfterTheJobInProgress)
{
  ASSERT_TRUE(cpujobs_start_worker(0, 65536, "test worker", 0));
  EXPECT_TRUE(cpujobs_start_worker(0, 65536, nullptr, 0));  // running with the same stack
  EXPECT_FALSE(cpujobs_start_worker(0, 1 << 20, nullptr, 0)); // running, but with a smaller stack
  TestJob first(1), second(2), third(3), urgent(4);
  first.gate = &gate;
  first.started = &started;
  ASSERT_TRUE(cpujobs_add_job(0, &first));
  // Waiting for started ensures first is in progress, so the following jobs queue behind it
  // instead of racing it.
  ASSERT_EQ(os_event_wait(&started, 5000), 0);
  ASSERT_TRUE(cpujobs_add_job(0, &second));
  ASSERT_TRUE(cpujobs_add_job(0, &third));
  // The third argument places urgent directly after the job in progress, ahead of second and
  // third, which gives the order 1, 4, 2, 3 checked below.
  ASSERT_TRUE(cpujobs_add_job(0, &urgent, true));
  EXPECT_TRUE(cpujobs_is_busy(0));
  // A job that is running still counts as queued until it leaves the queue.
  EXPECT_TRUE(cpujobs_is_job_queued(0, &first));
  EXPECT_TRUE(cpujobs_is_job_queued(0, &urgent));
  os_event_set(&gate);
  // A stop with true lets the queued jobs drain before the worker exits; the gate was opened first
  // so that first can finish.
  ASSERT_TRUE(cpujobs_stop_worker(0, true));
  cpujobs_term(false, 5000);
  EXPECT_FALSE(cpujobs_is_inited());
  EXPECT_EQ(order, (std::vector<int>{1, 4, 2, 3}));
  EXPECT_TRUE(first.onWorker);
  // Retired with release-when-done: each released once at reaping.
  for (TestJob *j : {&first, &second, &third, &urgent})
    EXPECT_EQ(j->releases, 1);
}

TEST_F(CpuJobs, ClearQueueAndRemoveByTypeKeepTheRunningJob)
{
  // A virtual worker gets a slot number past the four core slots, hence the check against 4.
  int slot = cpujobs_create_virtual_worker(65536, 0, "virt", 0);
  ASSERT_GE(slot, 4);
  TestJob running(1), a(2, 7), b(3, 8), c(4, 7);
  running.gate = &gate;
  running.started = &started;
  ASSERT_TRUE(cpujobs_add_job(slot, &running));
  ASSERT_EQ(os_event_wait(&started, 5000), 0);
  ASSERT_TRUE(cpujobs_add_job(slot, &a));
  ASSERT_TRUE(cpujobs_add_job(slot, &b));
  ASSERT_TRUE(cpujobs_add_job(slot, &c));
  // Removes a and c, both of type 7, without releasing them: they then read as done, while b, of
  // type 8, stays queued.
  cpujobs_remove_jobs_of_type(slot, 7, false);
  EXPECT_TRUE(cpujobs_is_job_done(slot, &a));
  EXPECT_TRUE(cpujobs_is_job_done(slot, &c));
  EXPECT_TRUE(cpujobs_is_job_queued(slot, &b));
  EXPECT_EQ(a.releases, 0);
  // After a clear with release, a, b and c each show one release, while the in-progress job stays
  // in the queue.
  cpujobs_clear_queue(slot, true);
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 1);
  EXPECT_EQ(c.releases, 1);
  EXPECT_TRUE(cpujobs_is_job_queued(slot, &running));
  os_event_set(&gate);
  cpujobs_term(false, 5000);
  // Only the job that was already in progress ever ran; every removed or cleared job was skipped.
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_EQ(running.releases, 1);
}

TEST_F(CpuJobs, JobsWithoutReleaseStayWithTheClient)
{
  ASSERT_TRUE(cpujobs_start_worker(1, 1024, "keep", 1)); // priority failures are only logged
  TestJob j(5);
  // The fourth argument false keeps the job with the client: it is never released, so the same
  // object can be queued a second time.
  ASSERT_TRUE(cpujobs_add_job(1, &j, false, false));
  ASSERT_TRUE(cpujobs_add_job(1, &j, false, false)); // waits until the first run has left the queue
  EXPECT_TRUE(cpujobs_stop_worker(1, true));
  // After a draining stop request, the slot reports that it is stopping until termination.
  EXPECT_TRUE(cpujobs_is_stopping(1));
  cpujobs_term(false, 5000);
  EXPECT_EQ(j.runs, 2);
  EXPECT_EQ(j.releases, 0);
}

TEST_F(CpuJobs, StopNowLeavesQueuedJobs)
{
  ASSERT_TRUE(cpujobs_start_worker(2, 65536, "stopper", 0));
  TestJob running(1), queued(2);
  running.gate = &gate;
  running.started = &started;
  ASSERT_TRUE(cpujobs_add_job(2, &running));
  ASSERT_EQ(os_event_wait(&started, 5000), 0);
  ASSERT_TRUE(cpujobs_add_job(2, &queued));
  // A stop with false ends the worker after its running job without draining, so queued never
  // runs; the state read just after the request is expected to be 3.
  ASSERT_TRUE(cpujobs_stop_worker(2, false));
  EXPECT_EQ(cpujobs_get_state(2), 3);
  os_event_set(&gate);
  cpujobs_term(true, 5000);
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_EQ(queued.runs, 0);
}
} // namespace
