#include "vyplex/base/vyBetterThread.h"

#include "vyplex/base/vyLog.h"

#include <cstring>

VyBetterThread::VyBetterThread(const char *name) : name_(name ? name : "") { doneEvent_.set(); }

VyBetterThread::~VyBetterThread()
{
  if (!isStopped())
    vy_log_nolock("Thread \"%s\" seems running at moment of its destruction", name_.c_str());
  stopEvent.set();
  doneEvent_.wait(uint32_t(-1));
}

bool VyBetterThread::isStopped() { return doneEvent_.isSet(); }

bool VyBetterThread::waitStopped(uint32_t ms) { return doneEvent_.wait(ms); }

bool VyBetterThread::start()
{
  if (!isStopped())
  {
    vy_log("Thread \"%s\" is already running", name_.c_str());
    return false;
  }
  stopEvent.reset();
  doneEvent_.reset();
  vy_log("Creating thread \"%s\"...", name_.c_str());
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &VyBetterThread::entry, this) != 0)
  {
    vy_log("Couldn't start thread \"%s\"", name_.c_str());
    doneEvent_.set();
    return false;
  }
  // Nothing joins the thread: the done event is the end signal every caller uses, and
  // a detached thread releases its resources by itself when it ends.
  pthread_detach(thread);
  return !isStopped();
}

void *VyBetterThread::entry(void *arg)
{
  VyBetterThread *self = static_cast<VyBetterThread *>(arg);
  char posixName[16] = {};
  strncpy(posixName, self->name_.c_str(), 15);
  if (pthread_setname_np(pthread_self(), posixName) != 0)
    vy_log("Couldn't set posix thread name");
  vy_log("Thread \"%s\" (posix name \"%s\") started", self->name_.c_str(), posixName);
  self->run();
  vy_log_nolock("Thread \"%s\" done", self->name_.c_str());
  // From here on the owner may delete the object: touch no member after this.
  self->doneEvent_.set();
  return nullptr;
}
