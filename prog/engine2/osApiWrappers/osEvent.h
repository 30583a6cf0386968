#pragma once
// Auto-reset event over a mutex and a condition variable.
#include <pthread.h>
#include <stdint.h>

struct OsEvent
{
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t signalled;
};

// Timeout of os_event_wait that means "do not wait".
constexpr uint32_t OS_EVENT_NO_WAIT = 0xFFFFFFFFu;
// Timeout of os_event_wait that means "wait without limit".
constexpr uint32_t OS_EVENT_INFINITE = 0;

// Failure to create the mutex or the condition is fatal.
void os_event_create(OsEvent *e, const char *name = nullptr);
// 0; -1 for null or when the condition cannot be destroyed; -2 when the mutex cannot.
int os_event_destroy(OsEvent *e);
// 0 or the system's error; -1 for null. Setting a signalled event changes nothing.
int os_event_set(OsEvent *e);
// 0 when the event was signalled (it is reset), OS_ERR_TIMED_OUT (60) when the time ran out,
// another error number on failure, -1 for null. Deadlines follow the monotonic clock.
int os_event_wait(OsEvent *e, uint32_t timeout_ms);
