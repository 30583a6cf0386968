// Monotonic time for every wait and deadline of the updater library: wall-clock changes never
// shorten or stretch a wait. Times are CLOCK_MONOTONIC readings in nanoseconds or milliseconds
// (int64_t); intervals handed in are milliseconds (uint32_t). Condition variables that take part
// in timed waits are set up by vy_monotonic_cond_init so that their deadlines use the same clock.
// Free functions without state, callable from any thread.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <pthread.h>

// Nanoseconds on CLOCK_MONOTONIC.
int64_t vy_monotonic_ns();

// Milliseconds on CLOCK_MONOTONIC.
int64_t vy_monotonic_ms();

// The absolute CLOCK_MONOTONIC time `ms` milliseconds from now, nanoseconds carried
// into the seconds so that they stay below one second.
timespec vy_monotonic_deadline_ms(uint32_t ms);

// Initialises a condition variable whose timed waits use CLOCK_MONOTONIC.
void vy_monotonic_cond_init(pthread_cond_t *cond);

// Waits on `cond` (set up by vy_monotonic_cond_init; `mutex` held by the caller) until `done()`
// holds or `ms` milliseconds have passed; a negative ms (as int32_t) waits without a limit.
template <typename Done>
void vy_monotonic_cond_wait_ms(pthread_cond_t *cond, pthread_mutex_t *mutex, uint32_t ms, Done done)
{
  if (int32_t(ms) < 0)
  {
    while (!done())
      pthread_cond_wait(cond, mutex);
    return;
  }
  const timespec deadline = vy_monotonic_deadline_ms(ms);
  while (!done())
    if (pthread_cond_timedwait(cond, mutex, &deadline) == ETIMEDOUT)
      break;
}
