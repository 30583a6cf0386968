// The updater library's locks: VyMutex, its recursive lock, with VyMutexLock holding one for a
// scope, and VyPthreadMutexLock, the same scope guard for a plain pthread mutex.
//
// The holding thread may lock a VyMutex again; it is released when unlocked as often as it was
// locked. It is constant-initialised, so a VyMutex at namespace scope (the log's, the timer
// loop's) is usable by static initialisers of any unit. Locks are neither copied nor moved.
#pragma once

#include <pthread.h>

class VyMutex
{
public:
  constexpr VyMutex() noexcept = default;
  ~VyMutex() { pthread_mutex_destroy(&mutex_); }

  VyMutex(const VyMutex &) = delete;
  VyMutex &operator=(const VyMutex &) = delete;

  void lock() noexcept { pthread_mutex_lock(&mutex_); }
  void unlock() noexcept { pthread_mutex_unlock(&mutex_); }

private:
  pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// Holds a VyMutex for a scope: locked on entry, unlocked on every way out.
class VyMutexLock
{
public:
  explicit VyMutexLock(VyMutex &mutex) noexcept : mutex_(mutex) { mutex_.lock(); }
  ~VyMutexLock() { mutex_.unlock(); }

  VyMutexLock(const VyMutexLock &) = delete;
  VyMutexLock &operator=(const VyMutexLock &) = delete;

private:
  VyMutex &mutex_;
};

// Holds a plain pthread mutex for a scope: locked on entry, unlocked on every way out, including
// the unwinding of a cancelled thread (a condition wait re-acquires the mutex before a
// cancellation unwinds).
class VyPthreadMutexLock
{
public:
  explicit VyPthreadMutexLock(pthread_mutex_t *mutex) noexcept : mutex_(mutex) { pthread_mutex_lock(mutex_); }
  ~VyPthreadMutexLock() { pthread_mutex_unlock(mutex_); }

  VyPthreadMutexLock(const VyPthreadMutexLock &) = delete;
  VyPthreadMutexLock &operator=(const VyPthreadMutexLock &) = delete;

private:
  pthread_mutex_t *mutex_;
};
