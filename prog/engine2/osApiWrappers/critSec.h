#pragma once
// Recursive critical section with an atomic entry counter.
#include <pthread.h>
#include <stdint.h>

struct CritSec
{
  pthread_mutex_t mutex;
  volatile int32_t entries; // total entry depth; changed only with atomic operations
};

void critsec_create(CritSec *cs, const char *name = nullptr);
void critsec_destroy(CritSec *cs);
void critsec_enter(CritSec *cs);
void critsec_leave(CritSec *cs);
bool critsec_try_enter(CritSec *cs);
bool critsec_try_enter_timeout(CritSec *cs, int timeout_ms);
int critsec_leave_all(CritSec *cs);
void critsec_reenter(CritSec *cs, int count);

// Enters a critical section for the lifetime of the object.
class CritSecAutoLock
{
public:
  explicit CritSecAutoLock(CritSec &cs) : cs_(cs) { critsec_enter(&cs_); }
  ~CritSecAutoLock() { critsec_leave(&cs_); }
  CritSecAutoLock(const CritSecAutoLock &) = delete;
  CritSecAutoLock &operator=(const CritSecAutoLock &) = delete;

private:
  CritSec &cs_;
};
