// VyBetterThread: the base of the updater library's worker threads (the downloader's actions and
// loaders, HTTP requests, the timer loop, the watchdog, the launcher's background work): a name,
// a stop event the body polls, and a done event that is set while no body runs.
//
// Threads are never killed: stopping is a request (stopEvent), which the body answers between its
// steps. The posix thread is detached at start; the done event is the only end signal, and once
// it is set the owner may delete the object. Start, stop and the waits may be called from any
// thread. Failures are logged through vy_log and answered with false; nothing throws.
#pragma once

#include "vyplex/base/vyEvent.h"

#include <cstdint>
#include <pthread.h>
#include <string>

class VyBetterThread
{
public:
  explicit VyBetterThread(const char *name);
  // Asks the body to stop and waits for it. A subclass whose body uses its own members
  // must set the stop event and wait itself, first thing in its own destructor.
  virtual ~VyBetterThread();

  VyBetterThread(const VyBetterThread &) = delete;
  VyBetterThread &operator=(const VyBetterThread &) = delete;

  // Starts the body on a new thread. False when the thread already runs, when it could
  // not be created, or when the body has already ended again.
  bool start();

  // True when no body runs.
  virtual bool isStopped();
  // Waits for the end of the body (-1, or any value with the top bit set: no time-out).
  virtual bool waitStopped(uint32_t ms);

  const std::string &name() const { return name_; }

  // Set to ask the body to end; bodies test it between steps.
  VyEvent stopEvent;

protected:
  virtual void run() = 0;

private:
  static void *entry(void *self);

  std::string name_;
  VyEvent doneEvent_;
};
