/*
 * Implements the manual-reset event as a flag guarded by a mutex, with a condition variable that
 * set broadcasts on so every waiter wakes; vy_wait_any does not wait on the variable but polls
 * each event's isSet.
 */
#include "vyplex/base/vyEvent.h"

#include "vyplex/base/vyClock.h"
#include "vyplex/base/vyMutex.h"
#include "vyplex/base/vySleep.h"

VyEvent::VyEvent()
{
  vy_monotonic_cond_init(&cond_);
  pthread_mutex_init(&mutex_, nullptr);
}

VyEvent::~VyEvent()
{
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

bool VyEvent::isSet()
{
  pthread_mutex_lock(&mutex_);
  bool result = flag_;
  pthread_mutex_unlock(&mutex_);
  return result;
}

bool VyEvent::wait(uint32_t ms)
{
  VyPthreadMutexLock lock(&mutex_);
  // An event already set returns at once without touching the condition variable.
  if (!flag_)
    vy_monotonic_cond_wait_ms(&cond_, &mutex_, ms, [this] { return flag_; });
  return flag_;
}

void VyEvent::set()
{
  pthread_mutex_lock(&mutex_);
  flag_ = true;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

void VyEvent::reset()
{
  pthread_mutex_lock(&mutex_);
  // Reset does not signal: waiters wake only on a later set or on their time-out.
  flag_ = false;
  pthread_mutex_unlock(&mutex_);
}

int32_t vy_wait_any(VyEvent *const *events, int32_t count, uint32_t seconds)
{
  if (!events || count <= 0)
    return -1;
  // The limit is counted in milliseconds on the monotonic clock: 2 seconds gives 2000 ms.
  const int64_t limitMs = int64_t(seconds > 2147483647u ? 2147483647u : seconds) * 1000;
  const int64_t start = vy_monotonic_ms();
  for (;;)
  {
    // Events are checked before the clock, so 0 seconds still checks once; null entries are
    // skipped.
    for (int32_t i = 0; i < count; ++i)
      if (events[i] && events[i]->isSet())
        return i;
    if (vy_monotonic_ms() - start >= limitMs)
      return -1;
    vy_sleep_ms(50);
  }
}
