/*
 * Builds an auto-reset event from a mutex, a flag and a condition variable that counts on the
 * monotonic clock. os_event_set raises the flag under the mutex and wakes one waiter.
 * os_event_wait blocks until the flag is up, then lowers it, so each set releases at most one
 * wait. os_event_create must run before either, and os_event_destroy after both.
 */
#include "prog/engine2/osApiWrappers/osEvent.h"
#include "prog/engine2/osApiWrappers/osErrorCodes.h"
#include "prog/engine2/startup/fatalError.h"
#include <time.h>

void os_event_create(OsEvent *e, const char *name)
{
  e->signalled = 0;
  int err = pthread_mutex_init(&e->mutex, nullptr);
  if (err == 0)
  {
    // Deadlines are measured on the monotonic clock, so wall-clock changes do not stretch or cut waits.
    pthread_condattr_t attr;
    err = pthread_condattr_init(&attr);
    if (err == 0)
    {
      err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
      if (err == 0)
        err = pthread_cond_init(&e->cond, &attr);
      pthread_condattr_destroy(&attr);
    }
  }
  if (err != 0)
    ORV_FATAL("failed to create os event '%s' with error %d (0x%x)", name ? name : "", err, err);
}

int os_event_destroy(OsEvent *e)
{
  if (!e)
    return -1;
  if (pthread_mutex_destroy(&e->mutex) != 0)
    return -2;
  if (pthread_cond_destroy(&e->cond) != 0)
    return -1;
  return 0;
}

int os_event_set(OsEvent *e)
{
  if (!e)
    return -1;
  pthread_mutex_lock(&e->mutex);
  // Setting an already signalled event returns without waking anyone, so several sets before a
  // wait count as one.
  if (e->signalled)
  {
    pthread_mutex_unlock(&e->mutex);
    return 0;
  }
  e->signalled = 1;
  pthread_mutex_unlock(&e->mutex);
  return pthread_cond_signal(&e->cond);
}

int os_event_wait(OsEvent *e, uint32_t timeout_ms)
{
  if (!e)
    return -1;
  int err = pthread_mutex_lock(&e->mutex);
  if (err != 0)
    return os_error_from_system(err);
  if (!e->signalled)
  {
    // OS_EVENT_NO_WAIT (0xFFFFFFFF) only polls. Note that 0 here means waiting without limit.
    if (timeout_ms == OS_EVENT_NO_WAIT)
    {
      pthread_mutex_unlock(&e->mutex);
      return OS_ERR_TIMED_OUT;
    }
    timespec deadline;
    if (timeout_ms != OS_EVENT_INFINITE)
    {
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += timeout_ms / 1000;
      deadline.tv_nsec += long(timeout_ms % 1000) * 1000000L;
      // Carries whole seconds: tv_nsec of 0.8 s plus a 500 ms timeout gives 1.3 s, which becomes
      // one more second and 0.3 s.
      if (deadline.tv_nsec >= 1000000000L)
        deadline.tv_sec++, deadline.tv_nsec -= 1000000000L;
    }
    // The loop absorbs spurious wakeups. An expired deadline returns ETIMEDOUT, which maps to
    // OS_ERR_TIMED_OUT.
    while (!e->signalled)
    {
      err = timeout_ms == OS_EVENT_INFINITE ? pthread_cond_wait(&e->cond, &e->mutex)
                                            : pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
      if (err != 0)
      {
        pthread_mutex_unlock(&e->mutex);
        return os_error_from_system(err);
      }
    }
  }
  e->signalled = 0;
  pthread_mutex_unlock(&e->mutex);
  return 0;
}
