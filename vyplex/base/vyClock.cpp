/*
 * Reads CLOCK_MONOTONIC in nanoseconds or milliseconds, builds absolute deadlines on it, and sets
 * up condition variables whose timed waits use that clock.
 */
#include "vyplex/base/vyClock.h"

int64_t vy_monotonic_ns()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t vy_monotonic_ms() { return vy_monotonic_ns() / 1000000; }

timespec vy_monotonic_deadline_ms(uint32_t ms)
{
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + time_t(ms / 1000);
  // E.g. now.tv_nsec 900000000 with ms 250 gives 1150000000 here, carried into one more second and
  // 150000000 ns.
  long nsec = long(ms % 1000) * 1000000L + now.tv_nsec;
  if (nsec >= 1000000000L)
  {
    deadline.tv_sec += 1;
    nsec -= 1000000000L;
  }
  deadline.tv_nsec = nsec;
  return deadline;
}

void vy_monotonic_cond_init(pthread_cond_t *cond)
{
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
}
