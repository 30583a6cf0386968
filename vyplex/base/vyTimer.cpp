/*
 * Drives VyTimers from one shared loop thread. start records the interval and queues the timer in
 * toCreate; the loop thread turns queued timers into VyRunLoopTimer entries in active_, applies
 * queued reschedules, then in runOnce fires due entries and sleeps on a condition until the
 * earliest next fire time or a wake. Firing sets the timer's fired_ flag, increments its signal
 * counter and signals its condition, which checkFired and wait read under the timer's mutex.
 * loopMutex guards the request sets; runLoopMutex_ guards active_ and the entries' fire times.
 */
#include "vyplex/base/vyTimer.h"

#include "vyplex/base/vyClock.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyMutex.h"

#include <climits>

struct VyRunLoopTimer
{
  VyTimer *info;
  int64_t nextFireNs;
  int64_t intervalNs; // 0: fires once
};

namespace
{
constinit VyMutex start_count_mutex;
int32_t start_count = 0;
// Lets reschedule and unschedule reach the loop without building it; it stays null until the first
// schedule.
std::atomic<VyTimer::VyTimerLoop *> shared_loop_ptr{nullptr};

// The one loop object, built on first use and destroyed at exit (which stops its thread).
VyTimer::VyTimerLoop &shared_loop()
{
  static VyTimer::VyTimerMacLoop loop;
  return loop;
}
} // namespace

VyTimer::VyTimer()
{
  vy_monotonic_cond_init(&cond_);
  pthread_mutex_init(&mutex_, nullptr);
}

VyTimer::~VyTimer()
{
  unschedule();
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

bool VyTimer::start(uint32_t ms)
{
  interval_.store(ms);
  schedule();
  return true;
}

void VyTimer::stop() { unschedule(); }

bool VyTimer::checkFired()
{
  pthread_mutex_lock(&mutex_);
  bool result = fired_;
  fired_ = false;
  pthread_mutex_unlock(&mutex_);
  return result;
}

bool VyTimer::wait(uint32_t ms)
{
  VyPthreadMutexLock lock(&mutex_);
  // wait compares the counter, not fired_, so only a fire after the wait began counts, and
  // checkFired clearing fired_ does not hide a fire from a waiter.
  const uint64_t seen = signals_;
  vy_monotonic_cond_wait_ms(&cond_, &mutex_, ms, [this, seen] { return signals_ != seen; });
  return signals_ != seen;
}

bool VyTimer::reschedule()
{
  VyTimerLoop *loop = shared_loop_ptr.load();
  if (!loop || !runLoopTimer_.load())
    return false;
  {
    VyMutexLock lock(loop->loopMutex);
    loop->toReschedule.insert(this);
  }
  loop->wake();
  return true;
}

void VyTimer::schedule()
{
  VyTimerLoop &loop = shared_loop();
  shared_loop_ptr.store(&loop);
  // Counted only for a timer without an entry yet; the loop thread is started on the first count.
  if (!runLoopTimer_.load())
  {
    VyMutexLock lock(start_count_mutex);
    if (start_count++ == 0)
      loop.start();
  }
  {
    VyMutexLock lock(loop.loopMutex);
    loop.toCreate.insert(this);
  }
  loop.wake();
}

void VyTimer::unschedule()
{
  VyTimerLoop *loop = shared_loop_ptr.load();
  if (!loop)
    return;
  // The loop thread holds loopMutex while it creates entries, so a timer cannot gain an entry
  // after unschedule has dropped its queued requests.
  VyMutexLock lock(loop->loopMutex);
  loop->toCreate.erase(this);
  loop->toReschedule.erase(this);
  if (runLoopTimer_.load())
  {
    loop->removeTimer(this);
    runLoopTimer_.store(nullptr);
  }
}

void vy_timer_fire(VyRunLoopTimer *, void *info)
{
  if (!info)
    return;
  VyTimer *timer = static_cast<VyTimer *>(info);
  pthread_mutex_lock(&timer->mutex_);
  timer->fired_ = true;
  ++timer->signals_;
  pthread_cond_signal(&timer->cond_);
  pthread_mutex_unlock(&timer->mutex_);
}

VyTimer::VyTimerLoop::~VyTimerLoop()
{
  stopEvent.set();
  waitStopped(uint32_t(-1));
}

void VyTimer::VyTimerLoop::run()
{
  // loopMutex is taken separately for creates and for reschedules and released before runOnce, so
  // callers of schedule and unschedule are not blocked while the loop sleeps.
  while (!stopEvent.isSet())
  {
    {
      VyMutexLock lock(loopMutex);
      for (VyTimer *timer : toCreate)
      {
        // A timer that already has an entry keeps it; active_ is a set, so adding it again makes
        // no duplicate.
        if (runLoopTimerOf(timer) || createTimer(timer))
          addTimer(timer);
        else
          vy_log("Couldn't init timer");
      }
      toCreate.clear();
    }
    if (stopEvent.isSet())
      break;
    {
      VyMutexLock lock(loopMutex);
      for (VyTimer *timer : toReschedule)
        rescheduleTimer(timer);
      toReschedule.clear();
    }
    if (stopEvent.isSet())
      break;
    runOnce();
  }
}

VyTimer::VyTimerMacLoop::VyTimerMacLoop() : VyTimerLoop("Mac OS timer loop")
{
  pthread_mutex_init(&runLoopMutex_, nullptr);
  vy_monotonic_cond_init(&runLoopCond_);
}

VyTimer::VyTimerMacLoop::~VyTimerMacLoop()
{
  // The body uses this class's run loop: stop it before the run loop goes.
  stopEvent.set();
  // Wakes a runOnce that may be in an untimed wait with no pending fire time, so the loop sees
  // stopEvent.
  wake();
  waitStopped(uint32_t(-1));
  // Cleared after the thread has stopped, so later unschedule or reschedule calls find no loop.
  shared_loop_ptr.store(nullptr);
  for (VyRunLoopTimer *rlt : active_)
    delete rlt;
  active_.clear();
  pthread_cond_destroy(&runLoopCond_);
  pthread_mutex_destroy(&runLoopMutex_);
}

bool VyTimer::VyTimerMacLoop::createTimer(VyTimer *timer)
{
  // Milliseconds to nanoseconds: 250 ms gives 250,000,000 ns, and the first fire is one interval
  // from now; an interval of 0 fires once, at the first pass.
  const int64_t interval = int64_t(timer->interval()) * 1000000;
  VyRunLoopTimer *rlt = new (std::nothrow) VyRunLoopTimer{timer, vy_monotonic_ns() + interval, interval};
  if (!rlt)
    return false;
  setRunLoopTimer(timer, rlt);
  return true;
}

void VyTimer::VyTimerMacLoop::addTimer(VyTimer *timer)
{
  VyRunLoopTimer *rlt = runLoopTimerOf(timer);
  if (!rlt)
    return;
  pthread_mutex_lock(&runLoopMutex_);
  active_.insert(rlt);
  pthread_mutex_unlock(&runLoopMutex_);
}

void VyTimer::VyTimerMacLoop::removeTimer(VyTimer *timer)
{
  VyRunLoopTimer *rlt = runLoopTimerOf(timer);
  if (!rlt)
    return;
  pthread_mutex_lock(&runLoopMutex_);
  active_.erase(rlt);
  pthread_mutex_unlock(&runLoopMutex_);
  delete rlt;
}

void VyTimer::VyTimerMacLoop::rescheduleTimer(VyTimer *timer)
{
  VyRunLoopTimer *rlt = runLoopTimerOf(timer);
  if (!rlt)
    return;
  pthread_mutex_lock(&runLoopMutex_);
  rlt->nextFireNs = vy_monotonic_ns() + int64_t(timer->interval()) * 1000000;
  pthread_mutex_unlock(&runLoopMutex_);
}

void VyTimer::VyTimerMacLoop::runOnce()
{
  pthread_mutex_lock(&runLoopMutex_);
  const int64_t now = vy_monotonic_ns();
  int64_t next = INT64_MAX;
  for (VyRunLoopTimer *rlt : active_)
  {
    if (rlt->nextFireNs <= now)
    {
      vy_timer_fire(rlt, rlt->info);
      // With a 100 ms interval, a due time of 1000 ms and now at 1250 ms, (250/100+1)*100 adds
      // 300, so the next fire is at 1300 and the 1100 and 1200 expiries fire nothing.
      if (rlt->intervalNs > 0) // keep the phase; expiries missed meanwhile are skipped
        rlt->nextFireNs += ((now - rlt->nextFireNs) / rlt->intervalNs + 1) * rlt->intervalNs;
      else
        rlt->nextFireNs = INT64_MAX;
    }
    if (rlt->nextFireNs < next)
      next = rlt->nextFireNs;
  }
  // A wake since the last pass means requests may be pending, so the loop skips sleeping and
  // returns to process them; the flag is consumed below.
  if (!woken_)
  {
    if (next == INT64_MAX)
      pthread_cond_wait(&runLoopCond_, &runLoopMutex_);
    else
    {
      // next is in nanoseconds and is split into seconds and nanoseconds: 5,250,000,000 becomes
      // {5, 250000000}.
      timespec deadline{time_t(next / 1000000000), long(next % 1000000000)};
      pthread_cond_timedwait(&runLoopCond_, &runLoopMutex_, &deadline);
    }
  }
  woken_ = false;
  pthread_mutex_unlock(&runLoopMutex_);
}

void VyTimer::VyTimerMacLoop::wake()
{
  pthread_mutex_lock(&runLoopMutex_);
  woken_ = true;
  pthread_cond_signal(&runLoopCond_);
  pthread_mutex_unlock(&runLoopMutex_);
}
