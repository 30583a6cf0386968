#pragma once
// CPU job manager: a table of worker threads, each with its own job queue. Clients queue
// objects that implement CpuJob; a worker runs its jobs in order and, for jobs queued with
// release-when-done, retires them so that cpujobs_reap can hand them back through releaseJob.
#include <stdint.h>

class CpuJob
{
public:
  virtual ~CpuJob() = default;
  // Performs the job on the worker thread.
  virtual void doJob() = 0;
  // Called once the job has been retired (outside every lock).
  virtual void releaseJob() = 0;
  // A client-defined type number (see cpujobs_remove_jobs_of_type).
  virtual int getJobType() { return 0; }

  CpuJob *next = nullptr;
  bool releaseWhenDone = false;
};

// Slot that runs a job at once on the calling thread.
constexpr int CPUJOBS_RUN_NOW = -777;
// Slots beyond the cores, for virtual workers.
constexpr int CPUJOBS_EXTRA_SLOTS = 88;

void cpujobs_init(int cores = -1);
bool cpujobs_is_inited();
int cpujobs_get_core_count();
int cpujobs_get_slot_count();
// Leaves the manager in place while workers are still running after the timeout.
void cpujobs_term(bool stop_now, int timeout_ms);

bool cpujobs_start_worker(int slot, int stack, const char *name, int priority);
int cpujobs_create_virtual_worker(int stack, int reserved, const char *name, int priority);
bool cpujobs_add_job(int slot, CpuJob *job, bool after_current = false, bool release_when_done = true);
bool cpujobs_stop_worker(int slot, bool finish_queue);
void cpujobs_stop_worker_async(int slot, bool finish_queue);
void cpujobs_clear_queue(int slot, bool release_now);
void cpujobs_remove_jobs_of_type(int slot, int type, bool release_now);

bool cpujobs_is_busy(int slot);
bool cpujobs_is_job_queued(int slot, CpuJob *job);
bool cpujobs_is_job_done(int slot, CpuJob *job);
bool cpujobs_is_worker_thread();
bool cpujobs_is_stopping(int slot);
// Worker state of a slot: 0 free, 1 running, 2 finishing, 3 stopping, -1 ended.
int cpujobs_get_state(int slot);
void cpujobs_reap();

// Called with the worker's name when a worker thread starts, and when it ends; nothing installs them.
extern void (*cpujobs_thread_start_hook)(const char *name);
extern void (*cpujobs_thread_end_hook)();
