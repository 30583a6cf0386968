/*
 * Owns VyBetterThreads in slots. A limited pool has a fixed vector of null slots and queues
 * surplus threads in waiting_; an unlimited pool grows its vector. reap and stopAllWithin delete a
 * thread only when isStopped answers true, and reap refills freed slots from the queue in order.
 */
#include "vyplex/base/vyThreadPool.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vySleep.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

VyThreadPool::VyThreadPool(int32_t limit) : limited_(limit > 0)
{
  if (limited_)
    slots_.assign(size_t(limit), nullptr);
}

VyThreadPool::~VyThreadPool() { stopAll(); }

bool VyThreadPool::place(VyBetterThread *thread)
{
  // Empty slots are reused first, so an unlimited pool grows only when every slot holds a thread.
  for (VyBetterThread *&slot : slots_)
    if (!slot)
    {
      slot = thread;
      return true;
    }
  if (!limited_)
  {
    slots_.push_back(thread);
    return true;
  }
  waiting_.push_back(thread);
  return false;
}

void VyThreadPool::add(VyBetterThread *thread)
{
  if (!thread)
    return;
  reap();
  if (place(thread))
    thread->start();
}

void VyThreadPool::reap()
{
  for (VyBetterThread *&slot : slots_)
  {
    if (slot && slot->isStopped())
    {
      delete slot;
      slot = nullptr;
    }
    // Checked after the deletion above, so a slot freed in this same step is refilled at once with
    // the oldest queued thread.
    if (!slot && !waiting_.empty())
    {
      slot = waiting_.front();
      waiting_.pop_front();
      slot->start();
    }
  }
}

bool VyThreadPool::contains(const VyBetterThread *thread) const
{
  return std::find(slots_.begin(), slots_.end(), thread) != slots_.end() ||
         std::find(waiting_.begin(), waiting_.end(), thread) != waiting_.end();
}

void VyThreadPool::stopAll() { stopAllWithin(UINT32_MAX, nullptr); }

bool VyThreadPool::stopAllWithin(uint32_t ms, const std::function<void()> &onWait)
{
  // The deadline is also computed for UINT32_MAX, but it is only consulted when ms is smaller.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (VyBetterThread *slot : slots_)
    if (slot)
      slot->stopEvent.set();
  // Queued threads were never started, so they are deleted without waiting.
  for (VyBetterThread *queued : waiting_)
    delete queued;
  waiting_.clear();
  for (;;)
  {
    bool running = false;
    for (VyBetterThread *&slot : slots_)
    {
      if (!slot)
        continue;
      // Each pass deletes the threads that have ended by now; the rest are polled again after 50
      // ms.
      if (slot->isStopped())
      {
        delete slot;
        slot = nullptr;
      }
      else
      {
        vy_log("Thread \"%s\" is still running", slot->name().c_str());
        running = true;
      }
    }
    if (!running)
      return true;
    if (onWait)
      onWait();
    if (ms != UINT32_MAX && std::chrono::steady_clock::now() >= deadline)
      return false;
    vy_sleep_ms(50);
  }
}
