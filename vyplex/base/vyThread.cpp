/*
 * Runs a subclass's body on a posix thread, with cooperative stop through stopEvent, a timed stop
 * that falls back to cancellation, and kill. hasThread_ means a posix handle is stored and not yet
 * joined or detached; doneEvent is set once the body and afterRun have finished. The new thread
 * waits on launched_ until start has stored its handle. An auto-delete thread detaches and deletes
 * itself after setting doneEvent; any other thread is joined by the next start or by the
 * destructor.
 */
#include "vyplex/base/vyThread.h"

#include "vyplex/base/vyLog.h"

#include <cstring>

VyThread::VyThread(const char *name, bool autoDelete) : autoDelete_(autoDelete), name_(name ? name : "") {}

VyThread::~VyThread()
{
  if (hasThread_.load() && !doneEvent.isSet())
  {
    vy_log("Warning: Active thread \"%s\" has been killed", name_.c_str());
    autoDelete_ = false;
    vy_log("Kill thread \"%s\"", name_.c_str());
    cancelAndJoin();
    afterRun();
  }
  else
    joinFinished();
}

bool VyThread::isRunning() { return hasThread_.load() && !doneEvent.isSet(); }

bool VyThread::start()
{
  if (isRunning())
  {
    vy_log("Couldn't start \"%s\" thread because thread is still active", name_.c_str());
    return false;
  }
  // Joins the posix thread of a finished earlier run before its handle is overwritten.
  joinFinished();
  doneEvent.reset();
  launched_.reset();
  vy_log("Creating thread \"%s\"...", name_.c_str());
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &VyThread::entry, this) != 0)
  {
    vy_log("Couldn't start \"%s\" thread", name_.c_str());
    // No body will run, so doneEvent is set for waiters, and isRunning stays false.
    doneEvent.set();
    return false;
  }
  thread_ = thread;
  // Handle and hasThread_ are written before launched_ is set; entry waits for launched_, so an
  // auto-delete thread cannot clear hasThread_ or delete the object while start is still writing
  // to it.
  hasThread_ = true;
  launched_.set();
  return true;
}

void VyThread::stop()
{
  vy_log("Stop thread \"%s\"", name_.c_str());
  stopEvent.set();
}

bool VyThread::waitDone(uint32_t ms)
{
  if (!hasThread_.load())
    return false;
  return doneEvent.wait(ms);
}

void VyThread::runInline()
{
  run();
  afterRun();
}

void VyThread::stopWait(uint32_t ms)
{
  if (!hasThread_.load() || doneEvent.isSet())
    return;
  // Clearing autoDelete_ first means a body that ends during the wait does not delete the object
  // while this method still uses it; the old value decides whether this method deletes it after a
  // kill.
  const bool wasAutoDelete = autoDelete_.exchange(false);
  vy_log("Stop thread \"%s\"", name_.c_str());
  stopEvent.set();
  if (doneEvent.wait(ms) || !hasThread_.load())
    return;
  vy_log("Kill thread \"%s\"", name_.c_str());
  cancelAndJoin();
  afterRun();
  if (wasAutoDelete)
  {
    vy_log("Thread \"%s\" has been automatically deleted in shutdown", name_.c_str());
    delete this;
  }
}

void VyThread::kill()
{
  vy_log("Kill thread \"%s\"", name_.c_str());
  cancelAndJoin();
  afterRun();
  if (autoDelete_.load())
  {
    vy_log("Thread \"%s\" has been automatically deleted after kill", name_.c_str());
    delete this;
  }
}

void VyThread::cancelAndJoin()
{
  if (!hasThread_.load())
    return;
  // Cancellation is deferred: the body ends at its next cancellation point. Joining waits
  // for that, so that nothing of this object is used after kill returns.
  pthread_cancel(thread_);
  pthread_join(thread_, nullptr);
  hasThread_ = false;
}

void VyThread::joinFinished()
{
  // Skipped on the thread itself, because a thread joining itself would never return.
  if (hasThread_.load() && !pthread_equal(thread_, pthread_self()))
  {
    pthread_join(thread_, nullptr);
    hasThread_ = false;
  }
}

void *VyThread::entry(void *arg)
{
  VyThread *self = static_cast<VyThread *>(arg);
  self->launched_.wait(uint32_t(-1));
  char posixName[16] = {};
  // Posix names hold at most 15 bytes plus NUL, so longer names are cut: "Mac OS timer loop" (17
  // bytes) becomes "Mac OS timer lo".
  strncpy(posixName, self->name_.c_str(), 15);
  if (pthread_setname_np(pthread_self(), posixName) != 0)
    vy_log("Warning: failed to set posix thread name");
  vy_log("Thread \"%s\" (posix name \"%s\") started (auto delete is %d)", self->name_.c_str(), posixName,
         self->autoDelete_.load() ? 1 : 0);
  self->run();
  self->afterRun();
  vy_log("Thread \"%s\" done", self->name_.c_str());
  // The flag is read once, so the detach and the delete follow the same decision even if stopWait
  // clears it in between.
  const bool autoDelete = self->autoDelete_.load();
  if (autoDelete)
  {
    // The object goes with its thread: nobody will join it.
    pthread_detach(pthread_self());
    self->hasThread_ = false;
  }
  self->doneEvent.set();
  if (autoDelete)
  {
    vy_log("Thread \"%s\" has been automatically deleted", self->name_.c_str());
    delete self;
  }
  return nullptr;
}
