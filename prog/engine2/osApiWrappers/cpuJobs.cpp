/*
 * Runs CpuJob objects on worker threads kept in one fixed array of slots. Slots below the core
 * count are started by index; the CPUJOBS_EXTRA_SLOTS after them are handed out as virtual
 * workers. Each worker takes jobs in order from its singly linked queue, which is chained through
 * the job's next field. Jobs flagged releaseWhenDone go to a done list and are released later by
 * cpujobs_reap on the calling thread. A slot's state goes free, running, finishing or stopping,
 * ended, then free again once reaped. manager_lock serializes starting, stopping and cleaning;
 * each slot's queueLock guards its lists. cpujobs_init must precede every other call.
 */
#include "prog/engine2/osApiWrappers/cpuJobs.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/osEvent.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/startup/fatalError.h"

#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Called on each worker thread: the start hook with the worker's name before its first wait, the
// end hook after it has ended.
void (*cpujobs_thread_start_hook)(const char *name) = nullptr;
void (*cpujobs_thread_end_hook)() = nullptr;

namespace
{
// ST_ENDED is negative, so "state > 0" means a live thread (running, finishing or stopping), and
// "state <= 0" means free or ended.
enum
{
  ST_FREE = 0,
  ST_RUNNING = 1,
  ST_FINISHING = 2,
  ST_STOPPING = 3,
  ST_ENDED = -1,
};

struct JobWorkerSlot
{
  // The head stays in the queue while doJob runs and is unlinked only afterwards, so a queued job
  // is still found while it executes.
  CpuJob *queueHead, *queueTail; // the head is the job being run or next to run
  CpuJob *doneHead, *doneTail;   // retired jobs waiting for releaseJob
  int32_t state;
  // Holds twice the stack requested by the caller.
  int32_t stackSize;
  OsEvent wake;
  CritSec queueLock;
  char name[32];
  pthread_t thread;
  bool threadStarted;
};

int core_count = 0;
int slot_count = 0;
JobWorkerSlot *slots = nullptr;
CritSec manager_lock;
// Done jobs of slots that were cleaned; the next cpujobs_reap releases them.
CpuJob *retired_head = nullptr, *retired_tail = nullptr;

// Acquire/release ordering makes slot fields written before a state change visible to a thread
// that reads the new state.
int load_state(const JobWorkerSlot &w) { return __atomic_load_n(&w.state, __ATOMIC_ACQUIRE); }
void store_state(JobWorkerSlot &w, int s) { __atomic_store_n(&w.state, s, __ATOMIC_RELEASE); }
bool valid_slot(int slot) { return slots && slot >= 0 && slot < slot_count; }

void append(CpuJob *&head, CpuJob *&tail, CpuJob *job)
{
  // The link is cleared here because the job may still carry its link from a list it left.
  job->next = nullptr;
  if (tail)
    tail->next = job;
  else
    head = job;
  tail = job;
}
void append_list(CpuJob *&head, CpuJob *&tail, CpuJob *list_head, CpuJob *list_tail)
{
  if (!list_head)
    return;
  if (tail)
    tail->next = list_head;
  else
    head = list_head;
  // list_tail must be the last node of list_head's chain, or later appends break the list.
  tail = list_tail;
}
bool list_contains(const CpuJob *head, const CpuJob *job)
{
  for (; head; head = head->next)
    if (head == job)
      return true;
  return false;
}
void release_list(CpuJob *head)
{
  while (head)
  {
    // The next node is read before releaseJob, which may free or reuse the job.
    CpuJob *next = head->next;
    head->next = nullptr;
    head->releaseJob();
    head = next;
  }
}

void *cpujobs_thread_main(void *arg)
{
  // The thread argument carries the slot index.
  JobWorkerSlot &w = slots[intptr_t(arg)];
  log_set_thread_name(w.name);
  if (cpujobs_thread_start_hook)
    cpujobs_thread_start_hook(w.name);
  for (;;)
  {
    os_event_wait(&w.wake, OS_EVENT_INFINITE);
    int st = load_state(w);
    // A finishing worker leaves only once its queue is empty; a stopping one leaves at once.
    if (st == ST_STOPPING || (st == ST_FINISHING && !w.queueHead))
      break;
    for (;;)
    {
      critsec_enter(&w.queueLock);
      CpuJob *job = w.queueHead;
      critsec_leave(&w.queueLock);
      if (!job)
        break;
      // The job runs without the queue lock, so other threads can add jobs meanwhile.
      job->doJob();
      critsec_enter(&w.queueLock);
      w.queueHead = job->next;
      if (!w.queueHead)
        w.queueTail = nullptr;
      job->next = nullptr;
      if (job->releaseWhenDone)
        append(w.doneHead, w.doneTail, job);
      critsec_leave(&w.queueLock);
      // Stopping is checked only between jobs; the job in progress always completes.
      if (load_state(w) == ST_STOPPING)
        break;
    }
    st = load_state(w);
    critsec_enter(&w.queueLock);
    bool queued = w.queueHead != nullptr;
    critsec_leave(&w.queueLock);
    // When finishing, the worker exits once nothing is queued; when stopping, it exits; when
    // running, it waits for the next wake.
    if (st == ST_FINISHING ? !queued : st == ST_STOPPING)
      break;
  }
  // Ended tells cpujobs_reap and cpujobs_term that the thread can be joined and the slot cleaned.
  store_state(w, ST_ENDED);
  if (cpujobs_thread_end_hook)
    cpujobs_thread_end_hook();
  log_set_thread_name(nullptr);
  return nullptr;
}

// Prepares a free slot and starts its thread; under the manager lock.
bool start_slot(int slot, int stack, const char *name, int priority, bool is_virtual, int *err_out)
{
  JobWorkerSlot &w = slots[slot];
  memset((void *)&w, 0, sizeof(w));
  if (name && *name)
    snprintf(w.name, sizeof(w.name), "%s", name);
  else
    snprintf(w.name, sizeof(w.name), "JobMgr#%d", slot);
  critsec_create(&w.queueLock, "jobcrit");
  w.stackSize = 2 * stack;
  os_event_create(&w.wake, w.name);
  // Running is stored before the thread exists, so the new thread sees that state when it first
  // reads it.
  store_state(w, ST_RUNNING);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(w.stackSize < 262143 ? 262144 : w.stackSize));
  int err = pthread_create(&w.thread, &attr, cpujobs_thread_main, (void *)intptr_t(slot));
  pthread_attr_destroy(&attr);
  if (err != 0)
  {
    *err_out = err;
    critsec_destroy(&w.queueLock);
    os_event_destroy(&w.wake);
    // Zeroing sets the state back to ST_FREE (0), so the slot can be tried again.
    memset((void *)&w, 0, sizeof(w));
    return false;
  }
  w.threadStarted = true;

  // The priority is clamped to 0 or 1. At 1 the thread's current priority is raised by one under
  // its current policy; a failure is only logged and the worker keeps running.
  priority = priority < 0 ? 0 : priority > 1 ? 1 : priority;
  if (priority == 1)
  {
    int policy;
    sched_param param;
    const char *kind = is_virtual ? "virtual jobMgr" : "jobMgr";
    if (pthread_getschedparam(w.thread, &policy, &param) != 0)
      logerr("failed to set thread sched params for %s %d <%s>", kind, slot, w.name);
    else
    {
      param.sched_priority++;
      if (pthread_setschedparam(w.thread, policy, &param) != 0)
        logerr("failed to set thread sched params (%d:%d) for %s %d <%s>", policy, param.sched_priority, kind, slot,
          w.name);
    }
  }
  return true;
}

// Frees an ended slot: joins its thread, destroys its lock and event, hands its retired jobs to
// the process-wide list. Under the manager lock.
void clean_ended_slot(JobWorkerSlot &w)
{
  // A slot whose thread never started has nothing to join.
  if (w.threadStarted)
    pthread_join(w.thread, nullptr);
  critsec_destroy(&w.queueLock);
  os_event_destroy(&w.wake);
  append_list(retired_head, retired_tail, w.doneHead, w.doneTail);
  memset((void *)&w, 0, sizeof(w));
}
} // namespace

void cpujobs_init(int cores)
{
  // A second call is a no-op. calloc leaves every slot zeroed, which is ST_FREE.
  if (slots)
    return;
  // A non-positive count falls back to the online CPU count, then to 1.
  if (cores <= 0)
    cores = int(sysconf(_SC_NPROCESSORS_ONLN));
  if (cores <= 0)
    cores = 1;
  critsec_create(&manager_lock, "cpujobs");
  core_count = cores;
  slot_count = cores + CPUJOBS_EXTRA_SLOTS;
  slots = (JobWorkerSlot *)calloc(size_t(slot_count), sizeof(JobWorkerSlot));
}

bool cpujobs_is_inited() { return slots != nullptr; }
int cpujobs_get_core_count() { return core_count; }
int cpujobs_get_slot_count() { return slot_count; }

bool cpujobs_start_worker(int slot, int stack, const char *name, int priority)
{
  // Only slots below the core count can be started by index; virtual slots come from
  // cpujobs_create_virtual_worker.
  if (!slots || slot < 0 || slot >= core_count)
    return false;
  CritSecAutoLock lock(manager_lock);
  JobWorkerSlot &w = slots[slot];
  // A slot already in use counts as success only if it is running with a stack at least as large.
  // Example: a worker started with stack 65536 (stackSize 131072) accepts a later request for
  // 32768 but not one for 131072.
  if (load_state(w) != ST_FREE)
    return load_state(w) == ST_RUNNING && w.stackSize >= 2 * stack;
  int err = 0;
  if (!start_slot(slot, stack, name, priority, false, &err))
  {
    logerr("failed to create jobMgr %d <%s>, stk=%d", slot, name && *name ? name : "", 2 * stack);
    return false;
  }
  return true;
}

int cpujobs_create_virtual_worker(int stack, int /*reserved*/, const char *name, int priority)
{
  if (!slots)
    return -1;
  CritSecAutoLock lock(manager_lock);
  // The first free slot past the per-core range is started; the result is -1 when none is free or
  // the thread cannot be created.
  for (int slot = core_count; slot < slot_count; slot++)
  {
    if (load_state(slots[slot]) != ST_FREE)
      continue;
    int err = 0;
    if (!start_slot(slot, stack, name, priority, true, &err))
    {
      logerr("failed to create virtual jobmgr <%s>, stk=%d, err=%d", name ? name : "", 2 * stack, err);
      return -1;
    }
    return slot;
  }
  return -1;
}

bool cpujobs_add_job(int slot, CpuJob *job, bool after_current, bool release_when_done)
{
  // CPUJOBS_RUN_NOW runs the job on the calling thread and releases it at once, with no slot
  // involved.
  if (slot == CPUJOBS_RUN_NOW)
  {
    job->doJob();
    job->releaseJob();
    return true;
  }
  if (!valid_slot(slot) || load_state(slots[slot]) != ST_RUNNING)
    return false;
  JobWorkerSlot &w = slots[slot];
  // Only jobs not flagged for release are resubmitted this way. The loop spins with sched_yield
  // while the job is still in the queue, since relinking it would corrupt the queue through its
  // next field. The manager lock is taken before the queue lock.
  if (!release_when_done)
  {
    // The job's link field is in use while it is queued: wait until it has left the queue.
    for (;;)
    {
      critsec_enter(&manager_lock);
      critsec_enter(&w.queueLock);
      bool queued = list_contains(w.queueHead, job);
      critsec_leave(&w.queueLock);
      critsec_leave(&manager_lock);
      if (!queued)
        break;
      sched_yield();
    }
  }
  critsec_enter(&w.queueLock);
  job->releaseWhenDone = release_when_done;
  // The job goes right after the head, which is running or next to run, so it is the next one
  // taken. When the queue is empty it is simply appended.
  if (after_current && w.queueHead)
  {
    job->next = w.queueHead->next;
    w.queueHead->next = job;
    if (w.queueTail == w.queueHead)
      w.queueTail = job;
  }
  else
    append(w.queueHead, w.queueTail, job);
  critsec_leave(&w.queueLock);
  os_event_set(&w.wake);
  return true;
}

bool cpujobs_stop_worker(int slot, bool finish_queue)
{
  if (!valid_slot(slot))
    return false;
  CritSecAutoLock lock(manager_lock);
  JobWorkerSlot &w = slots[slot];
  int st = load_state(w);
  // Free and ended slots cannot be stopped.
  if (st <= 0)
    return false;
  if (st == ST_RUNNING)
    store_state(w, finish_queue ? ST_FINISHING : ST_STOPPING);
  else if (st == ST_FINISHING && !finish_queue)
  {
    // Compare-and-swap changes the state only while it is still finishing, so it never overwrites
    // an ended state the worker stored meanwhile.
    int expected = ST_FINISHING;
    __atomic_compare_exchange_n(&w.state, &expected, ST_STOPPING, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
  // The call returns true even when the state was left as it was; it never waits for the thread.
  // The _async variant below behaves the same.
  os_event_set(&w.wake);
  return true;
}

void cpujobs_stop_worker_async(int slot, bool finish_queue) { cpujobs_stop_worker(slot, finish_queue); }

static void retire_queued(int slot, bool release_now, bool by_type, int type)
{
  if (!valid_slot(slot) || load_state(slots[slot]) < ST_RUNNING)
    return;
  JobWorkerSlot &w = slots[slot];
  CpuJob *take = nullptr;
  critsec_enter(&w.queueLock);
  if (w.queueHead)
  {
    // The head is never removed. Example: queue A, B(type 1), C(type 2), D(type 1) filtered by
    // type 1 leaves A, C in the queue with tail C, and B, D on the done list.
    CpuJob *prev = w.queueHead; // the job being run stays
    CpuJob *j = prev->next;
    while (j)
    {
      CpuJob *next = j->next;
      if (!by_type || j->getJobType() == type)
      {
        prev->next = next;
        append(w.doneHead, w.doneTail, j);
      }
      else
        prev = j;
      j = next;
    }
    w.queueTail = prev;
  }
  // Every job moved here is released, whatever its releaseWhenDone flag. Release happens after the
  // lock is dropped.
  if (release_now)
  {
    take = w.doneHead;
    w.doneHead = w.doneTail = nullptr;
  }
  critsec_leave(&w.queueLock);
  release_list(take);
}

void cpujobs_clear_queue(int slot, bool release_now) { retire_queued(slot, release_now, false, 0); }
void cpujobs_remove_jobs_of_type(int slot, int type, bool release_now) { retire_queued(slot, release_now, true, type); }

bool cpujobs_is_busy(int slot)
{
  if (!valid_slot(slot) || load_state(slots[slot]) < ST_RUNNING)
    return false;
  // queueHead is read without the queue lock. The result is true while a job is running or
  // waiting.
  return __atomic_load_n(&slots[slot].queueHead, __ATOMIC_ACQUIRE) != nullptr;
}

static bool search_lists(int slot, CpuJob *job, bool done)
{
  if (!valid_slot(slot))
    return false;
  CritSecAutoLock lock(manager_lock);
  JobWorkerSlot &w = slots[slot];
  if (load_state(w) == ST_FREE)
    return false;
  // The queue lock is taken under the manager lock, the same order as cpujobs_add_job.
  CritSecAutoLock qlock(w.queueLock);
  return list_contains(done ? w.doneHead : w.queueHead, job);
}
bool cpujobs_is_job_queued(int slot, CpuJob *job) { return search_lists(slot, job, false); }
bool cpujobs_is_job_done(int slot, CpuJob *job) { return search_lists(slot, job, true); }

bool cpujobs_is_worker_thread()
{
  if (!slots)
    return false;
  pthread_t self = pthread_self();
  for (int i = 0; i < slot_count; i++)
    if (load_state(slots[i]) >= ST_RUNNING && slots[i].threadStarted && pthread_equal(slots[i].thread, self))
      return true;
  return false;
}

bool cpujobs_is_stopping(int slot)
{
  if (!valid_slot(slot))
    return false;
  int st = load_state(slots[slot]);
  // True for finishing, stopping and ended slots.
  return st == ST_ENDED || st > ST_RUNNING;
}

// An invalid slot also reports 0, the same value as ST_FREE.
int cpujobs_get_state(int slot) { return valid_slot(slot) ? load_state(slots[slot]) : 0; }

void cpujobs_reap()
{
  if (!slots)
    return;
  for (int i = 0; i < slot_count; i++)
  {
    JobWorkerSlot &w = slots[i];
    int st = load_state(w);
    // Ended slots are joined and cleaned; live slots only have their done lists released, outside
    // the lock. The jobs of cleaned slots are then released from the retired list.
    if (st == ST_ENDED)
    {
      CritSecAutoLock lock(manager_lock);
      clean_ended_slot(w);
    }
    else if (st >= ST_RUNNING)
    {
      critsec_enter(&w.queueLock);
      CpuJob *take = w.doneHead;
      w.doneHead = w.doneTail = nullptr;
      critsec_leave(&w.queueLock);
      release_list(take);
    }
  }
  critsec_enter(&manager_lock);
  CpuJob *take = retired_head;
  retired_head = retired_tail = nullptr;
  critsec_leave(&manager_lock);
  release_list(take);
}

void cpujobs_term(bool stop_now, int timeout_ms)
{
  if (!slots)
    return;
  {
    CritSecAutoLock lock(manager_lock);
    for (int i = 0; i < slot_count; i++)
    {
      JobWorkerSlot &w = slots[i];
      int st = load_state(w);
      // Running slots become stopping or finishing, depending on stop_now. Finishing slots become
      // stopping only with stop_now. Only changed slots are woken.
      if (st == ST_RUNNING)
        store_state(w, stop_now ? ST_STOPPING : ST_FINISHING);
      else if (st == ST_FINISHING && stop_now)
        store_state(w, ST_STOPPING);
      else
        continue;
      os_event_set(&w.wake);
    }
  }
  auto any_alive = [] {
    for (int i = 0; i < slot_count; i++)
      if (load_state(slots[i]) > 0)
        return true;
    return false;
  };
  if (timeout_ms > 0)
  {
    // The wait runs in 10 ms steps: timeout 35 sleeps at most 4 times, about 40 ms. quit_requested
    // is set on each step, and a timeout of 0 does not wait at all.
    for (int left = timeout_ms; left > 0 && any_alive(); left -= 10)
    {
      quit_requested = true;
      sleep_msec(10);
    }
  }
  cpujobs_reap();
  // While any worker is still live, the slots and the manager lock stay in place and the function
  // returns.
  if (any_alive())
    return;
  for (int i = 0; i < slot_count; i++)
    if (load_state(slots[i]) != ST_FREE) // a worker that ended after the reap
    {
      CritSecAutoLock lock(manager_lock);
      clean_ended_slot(slots[i]);
    }
  cpujobs_reap();
  critsec_destroy(&manager_lock);
  // Counts go back to zero, so cpujobs_init can set the system up again.
  free(slots);
  slots = nullptr;
  slot_count = core_count = 0;
}
