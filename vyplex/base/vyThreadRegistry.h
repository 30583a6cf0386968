// VyThreadRegistry: a set of VyThreads with bulk start, stop and kill, and a shutdown that stops
// them all (each given a second) and, when the set has not emptied within two seconds, kills what
// is left. It only lists the threads: it neither creates nor deletes them (an auto-delete thread
// deletes itself).
//
// Usable from any thread: the mutex is held only while the set is read or changed; thread
// operations run on snapshots outside it. Adding a known thread or removing an unknown one is
// logged and answered with false.
#pragma once

#include "vyplex/base/vyMutex.h"
#include "vyplex/base/vyThread.h"

#include <set>

class VyThreadRegistry
{
public:
  VyThreadRegistry() = default;
  ~VyThreadRegistry();

  VyThreadRegistry(const VyThreadRegistry &) = delete;
  VyThreadRegistry &operator=(const VyThreadRegistry &) = delete;

  bool add(VyThread *thread);
  bool remove(VyThread *thread);
  bool contains(VyThread *thread);
  size_t count();

  void startAll();
  // stopWait(1000) for every registered thread.
  void stopWaitAll();
  // kill for every registered thread, then empties the set.
  void killAll();
  // stopWaitAll; then waits for the set to empty, killing what is left after 2 s.
  void shutdown();

private:
  std::set<VyThread *> threads_;
  VyMutex mutex_;
};
