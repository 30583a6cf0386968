// VyTimer: a periodic timer that any thread can start, poll (checkFired) or sleep on (wait).
// All timers are driven by one shared thread, "Mac OS timer loop", started by the first start
// in the process and stopped at exit; it keeps each timer's phase and skips expiries it missed.
//
// Intervals and time-outs are milliseconds on the monotonic clock. Every member of VyTimer may
// be called from any thread; destroying a timer takes it off the loop. The loop classes below
// belong to the shared thread.
#pragma once

#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyMutex.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <set>

// One repeating timer in the shared timer loop's run loop.
struct VyRunLoopTimer;

class VyTimer
{
public:
  class VyTimerLoop;
  class VyTimerMacLoop;

  VyTimer();
  ~VyTimer();

  VyTimer(const VyTimer &) = delete;
  VyTimer &operator=(const VyTimer &) = delete;

  // Stores the interval and queues the timer for the loop; the first expiry comes one
  // interval after the loop took it up. An active timer keeps its old period: stop it
  // first to change the period. Always true.
  bool start(uint32_t ms);
  void stop();
  // Whether at least one expiry happened since the last call; clears that state.
  bool checkFired();
  // Blocks until the next expiry (true) or `ms` milliseconds (false); -1, or any value
  // with the top bit set, waits without time-out.
  bool wait(uint32_t ms);
  // Moves the next expiry to one interval from the loop's next pass. False when the
  // timer is not active.
  bool reschedule();

  uint32_t interval() const { return interval_.load(); }

private:
  friend void vy_timer_fire(VyRunLoopTimer *timer, void *info);

  void schedule();
  void unschedule();

  std::atomic<uint32_t> interval_{0};
  bool fired_ = false;
  uint64_t signals_ = 0; // counts expiries, so that wait tells a signal from a spurious wake-up
  pthread_cond_t cond_;
  pthread_mutex_t mutex_;
  std::atomic<VyRunLoopTimer *> runLoopTimer_{nullptr};
};

// The expiry callback of a run-loop timer; `info` is the VyTimer (null is ignored).
void vy_timer_fire(VyRunLoopTimer *timer, void *info);

// The shared loop thread: takes up started timers, applies reschedules and runs its run
// loop, which fires due timers and sleeps until the next due time or a change.
class VyTimer::VyTimerLoop : public VyBetterThread
{
public:
  explicit VyTimerLoop(const char *name) : VyBetterThread(name) {}
  ~VyTimerLoop() override;

  virtual bool createTimer(VyTimer *timer) = 0;
  virtual void addTimer(VyTimer *timer) = 0;
  virtual void removeTimer(VyTimer *timer) = 0;
  virtual void rescheduleTimer(VyTimer *timer) = 0;
  // Fires every due timer, then sleeps until the next due time or until woken.
  virtual void runOnce() = 0;
  // Ends the sleep of runOnce: new work is queued or the thread is asked to stop.
  virtual void wake() = 0;

  VyMutex loopMutex;
  std::set<VyTimer *> toCreate;
  std::set<VyTimer *> toReschedule;

protected:
  void run() override;
  static VyRunLoopTimer *runLoopTimerOf(VyTimer *timer) { return timer->runLoopTimer_.load(); }
  static void setRunLoopTimer(VyTimer *timer, VyRunLoopTimer *rlt) { timer->runLoopTimer_.store(rlt); }
};

// The loop's run loop: a list of run-loop timers with their next fire times on the
// monotonic clock, and a condition variable the loop thread sleeps on.
class VyTimer::VyTimerMacLoop : public VyTimer::VyTimerLoop
{
public:
  VyTimerMacLoop();
  ~VyTimerMacLoop() override;

  bool createTimer(VyTimer *timer) override;
  void addTimer(VyTimer *timer) override;
  void removeTimer(VyTimer *timer) override;
  void rescheduleTimer(VyTimer *timer) override;
  void runOnce() override;
  void wake() override;

private:
  pthread_mutex_t runLoopMutex_;
  pthread_cond_t runLoopCond_;
  bool woken_ = false;
  std::set<VyRunLoopTimer *> active_;
};
