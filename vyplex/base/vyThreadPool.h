// VyThreadPool: an owner of VyBetterThreads, unlimited or with a fixed number of slots. Adding a
// thread starts it (or queues it while a limited pool is full); finished threads are deleted at
// the next add or reap; stopAll stops and deletes them all.
//
// The pool owns every thread handed to it and deletes a started one only once its body has ended
// (queued ones that never started go at once when the pool stops). It has no lock of its own:
// callers that share a pool serialise its operations. Waits are in milliseconds and poll every
// 50 ms.
#pragma once

#include "vyplex/base/vyBetterThread.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class VyThreadPool
{
public:
  // A limit of 0 or less makes the pool unlimited.
  explicit VyThreadPool(int32_t limit = 0);
  ~VyThreadPool();

  VyThreadPool(const VyThreadPool &) = delete;
  VyThreadPool &operator=(const VyThreadPool &) = delete;

  // Takes ownership; starts the thread at once when it gets a slot. Null is ignored.
  void add(VyBetterThread *thread);
  // Deletes finished threads and starts queued ones in the freed slots.
  void reap();
  // The placing step of add alone: true when the thread got a slot and may start now.
  bool place(VyBetterThread *thread);
  bool contains(const VyBetterThread *thread) const;
  // Asks every thread to stop and waits, without time limit, until every one has ended.
  void stopAll();
  // The same, waiting at most `ms` milliseconds and calling `onWait` (when set) between the
  // 50 ms polls. True when every thread ended; threads still running stay in the pool (asked
  // to stop) and are deleted by a later reap or stop.
  bool stopAllWithin(uint32_t ms, const std::function<void()> &onWait);

private:
  bool limited_;
  std::vector<VyBetterThread *> slots_;
  std::deque<VyBetterThread *> waiting_;
};
