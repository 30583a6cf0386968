/*
 * Wraps a pthread recursive mutex as a critical section and keeps an atomic count of entries made
 * on it, so that a thread can drop every level it holds with critsec_leave_all and later take them
 * back with critsec_reenter.
 */
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include <errno.h>
#include <string.h>

void critsec_create(CritSec *cs, const char * /*name*/)
{
  // The recursive type lets the owning thread enter again without deadlock; each enter must be
  // matched by a leave.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  __atomic_store_n(&cs->entries, 0, __ATOMIC_RELAXED);
}

void critsec_destroy(CritSec *cs)
{
  if (!cs)
    return;
  pthread_mutex_destroy(&cs->mutex);
  // Zeroing after destroy leaves the struct in a known all-zero state; a null pointer is ignored.
  memset((void *)cs, 0, sizeof(*cs));
}

void critsec_enter(CritSec *cs)
{
  pthread_mutex_lock(&cs->mutex);
  __atomic_add_fetch(&cs->entries, 1, __ATOMIC_RELAXED);
}

void critsec_leave(CritSec *cs)
{
  __atomic_sub_fetch(&cs->entries, 1, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&cs->mutex);
}

bool critsec_try_enter(CritSec *cs)
{
  if (pthread_mutex_trylock(&cs->mutex) != 0)
    return false;
  __atomic_add_fetch(&cs->entries, 1, __ATOMIC_RELAXED);
  return true;
}

// Polls with trylock every 2 ms; with timeout 5 it tries at 5, 3 and 1, then once more at -1 and
// fails, so four attempts in about 6 ms. An error other than EBUSY fails at once.
bool critsec_try_enter_timeout(CritSec *cs, int timeout_ms)
{
  for (;;)
  {
    int err = pthread_mutex_trylock(&cs->mutex);
    if (err == 0)
    {
      __atomic_add_fetch(&cs->entries, 1, __ATOMIC_RELAXED);
      return true;
    }
    if (err != EBUSY || timeout_ms <= 0)
      return false;
    sleep_msec(2);
    timeout_ms -= 2;
  }
}

int critsec_leave_all(CritSec *cs)
{
  // Only the owning thread can be inside the mutex, so when the owner calls this the shared count
  // equals its own depth.
  int n = __atomic_load_n(&cs->entries, __ATOMIC_RELAXED);
  for (int i = 0; i < n; i++)
    critsec_leave(cs);
  return n;
}

void critsec_reenter(CritSec *cs, int count)
{
  for (int i = 0; i < count; i++)
    critsec_enter(cs);
}
