// VyThread: the updater library's older worker thread, listed by VyThreadRegistry; the workers
// of the library and the launcher derive from VyBetterThread instead. A VyThread may delete
// itself when its body ends (auto-delete) and may be killed by cancelling its posix thread, which
// then ends at its next cancellation point; afterRun follows the body or the kill. Its posix
// thread is joined (or, when the object deletes itself, detached), never leaked.
//
// Start, stop and kill may be called from any thread; an auto-delete object must not be touched
// after its done event is set. Failures are logged through vy_log; start answers false.
#pragma once

#include "vyplex/base/vyEvent.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <string>

class VyThread
{
public:
  VyThread(const char *name, bool autoDelete);
  // Kills a thread that is still active ("Warning: Active thread \"%s\" has been killed").
  virtual ~VyThread();

  VyThread(const VyThread &) = delete;
  VyThread &operator=(const VyThread &) = delete;

  // Refused while the thread is active; the stop event stays as it is.
  bool start();
  // Asks the body to stop.
  void stop();
  // Asks the body to stop and waits up to `ms`; kills the thread when it has not ended.
  void stopWait(uint32_t ms);
  // Cancels the posix thread and waits for its end, then afterRun; an auto-delete thread
  // is deleted.
  void kill();

  bool isRunning();
  bool hasThread() const { return hasThread_.load(); }
  bool isStopRequested() { return stopEvent.isSet(); }
  bool isDone() { return doneEvent.isSet(); }
  bool waitDone(uint32_t ms);
  // Runs the body and afterRun on the calling thread.
  void runInline();

  const std::string &name() const { return name_; }

  VyEvent stopEvent;
  VyEvent doneEvent;

protected:
  virtual void run() = 0;
  // Called after the body, or after a kill.
  virtual void afterRun() {}

private:
  static void *entry(void *self);
  void cancelAndJoin();
  void joinFinished();

  std::atomic<bool> autoDelete_;
  std::string name_;
  pthread_t thread_{};
  std::atomic<bool> hasThread_{false};
  VyEvent launched_; // the creator has stored the handle: the thread may delete itself
};
