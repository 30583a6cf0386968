/*
 * Keeps a mutex-guarded set of VyThread pointers without owning them. Bulk stop and kill copy the
 * set under the mutex, then call each thread outside it, rechecking membership first, so threads
 * removed meanwhile are skipped. shutdown polls the set's size until it is empty.
 */
#include "vyplex/base/vyThreadRegistry.h"

#include "vyplex/base/vyClock.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vySleep.h"

#include <vector>

VyThreadRegistry::~VyThreadRegistry() { shutdown(); }

bool VyThreadRegistry::add(VyThread *thread)
{
  if (!thread)
    return false;
  VyMutexLock lock(mutex_);
  if (!threads_.insert(thread).second)
  {
    vy_log("Attempt to add already known pool thread \"%s\"", thread->name().c_str());
    return false;
  }
  return true;
}

bool VyThreadRegistry::remove(VyThread *thread)
{
  if (!thread)
    return false;
  VyMutexLock lock(mutex_);
  if (threads_.erase(thread) == 0)
  {
    vy_log("Attempt to delete unknown pool thread \"%s\"", thread->name().c_str());
    return false;
  }
  return true;
}

bool VyThreadRegistry::contains(VyThread *thread)
{
  VyMutexLock lock(mutex_);
  return threads_.count(thread) != 0;
}

size_t VyThreadRegistry::count()
{
  VyMutexLock lock(mutex_);
  return threads_.size();
}

void VyThreadRegistry::startAll()
{
  VyMutexLock lock(mutex_);
  // startAll, unlike the bulk stop and kill, holds the mutex during every start call.
  for (VyThread *thread : threads_)
    thread->start();
}

void VyThreadRegistry::stopWaitAll()
{
  std::vector<VyThread *> snapshot;
  {
    VyMutexLock lock(mutex_);
    snapshot.assign(threads_.begin(), threads_.end());
  }
  for (VyThread *thread : snapshot)
    if (contains(thread))
      thread->stopWait(1000);
}

void VyThreadRegistry::killAll()
{
  std::vector<VyThread *> snapshot;
  {
    VyMutexLock lock(mutex_);
    snapshot.assign(threads_.begin(), threads_.end());
  }
  for (VyThread *thread : snapshot)
    if (contains(thread))
      thread->kill();
  VyMutexLock lock(mutex_);
  threads_.clear();
}

void VyThreadRegistry::shutdown()
{
  stopWaitAll();
  const int64_t start = vy_monotonic_ms();
  // Polls every 100 ms; once more than 2000 ms have passed since stopWaitAll returned, killAll
  // empties the set, so the loop ends at the next check.
  while (count() != 0)
  {
    vy_sleep_ms(100);
    if (vy_monotonic_ms() - start > 2000)
      killAll();
  }
}
