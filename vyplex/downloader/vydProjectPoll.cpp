/*
 * Queues each report an action makes as a message object instead of calling the launcher, and
 * hands the messages to the launcher's callback only when it calls poll, so the callback runs on
 * the polling thread. Pushes come from the action thread and poll from the launcher, both under
 * the project mutex; a progress report replaces any older one still queued. unpackFile becomes a
 * round trip: the action queues a shared question and waits, and the polled message answers it.
 * The destructor ends the action thread before discarding undelivered messages.
 */
#include "vyplex/downloader/vydProjectPoll.h"

#include "vyplex/downloader/vydStrings.h"

#include <memory>
#include <mutex>

namespace
{
class PollMessageStatus final : public PollMessage
{
public:
  PollMessageStatus(int32_t s, int32_t p) : state(s), previous(p) {}
  void deliver(IVyplex2DownloaderProjectCB *cb) override { cb->onStatus(state, previous); }

private:
  int32_t state, previous;
};

class PollMessageProgress final : public PollMessage
{
public:
  // Holds the percent truncated by onProgress, so a report of 42.7 is delivered as 42.
  explicit PollMessageProgress(int32_t p) : percent(p) {}
  // Lets onProgress find queued progress messages to replace.
  void *queryType(int32_t id) override { return id == kVydTypeProgressMessage ? this : nullptr; }
  void deliver(IVyplex2DownloaderProjectCB *cb) override { cb->onProgress(float(percent)); }

private:
  int32_t percent;
};

class PollMessageNetStatus final : public PollMessage
{
public:
  // The status is copied, so the reporter's struct need not outlive the message.
  explicit PollMessageNetStatus(const VydNetStatus &s) : status(s) {}
  void deliver(IVyplex2DownloaderProjectCB *cb) override { cb->onNetStatus(&status); }

private:
  VydNetStatus status;
};

// A message that calls one callback operation without arguments.
template <void (IVyplex2DownloaderProjectCB::*Op)()> class PollMessagePlain final : public PollMessage
{
public:
  void deliver(IVyplex2DownloaderProjectCB *cb) override { (cb->*Op)(); }
};
using PollMessageTerminated = PollMessagePlain<&IVyplex2DownloaderProjectCB::onTerminated>;
using PollMessageDownloadDone = PollMessagePlain<&IVyplex2DownloaderProjectCB::onDownloadDone>;
using PollMessageUninstallDone = PollMessagePlain<&IVyplex2DownloaderProjectCB::onUninstallDone>;
using PollMessagePurifyDone = PollMessagePlain<&IVyplex2DownloaderProjectCB::onPurifyDone>;

struct ReleaseStrings
{
  // Drops the message's reference to a string list, so a message deleted undelivered still
  // releases its list.
  void operator()(VydStrings *s) const
  {
    if (s)
      s->release();
  }
};
using OwnedStrings = std::unique_ptr<VydStrings, ReleaseStrings>;

class PollMessageCheckDone final : public PollMessage
{
public:
  explicit PollMessageCheckDone(VydStrings *b) : broken(b) {}
  void deliver(IVyplex2DownloaderProjectCB *cb) override
  {
    // A null list means the check found nothing broken, and the launcher gets the plain check-done
    // call instead.
    if (broken)
      cb->onBrokenFiles(broken.get());
    else
      cb->onCheckDone();
    // Our reference is released as soon as the call returns.
    broken.reset();
  }

private:
  OwnedStrings broken;
};

class PollMessageFilesToDownload final : public PollMessage
{
public:
  explicit PollMessageFilesToDownload(VydStrings *f) : files(f) {}
  void deliver(IVyplex2DownloaderProjectCB *cb) override
  {
    cb->onFilesToDownload(files.get());
    files.reset();
  }

private:
  OwnedStrings files;
};

class PollMessageFileList final : public PollMessage
{
public:
  explicit PollMessageFileList(VydStrings *f) : files(f) {}
  void deliver(IVyplex2DownloaderProjectCB *cb) override
  {
    cb->onFileList(files.get());
    files.reset();
  }

private:
  OwnedStrings files;
};

class PollMessageError final : public PollMessage
{
public:
  explicit PollMessageError(int32_t c) : code(c) {}
  void deliver(IVyplex2DownloaderProjectCB *cb) override { cb->onError(code); }

private:
  int32_t code;
};

class PollMessagePackComplete final : public PollMessage
{
public:
  explicit PollMessagePackComplete(std::string p) : pack(std::move(p)) {}
  void deliver(IVyplex2DownloaderProjectCB *cb) override { cb->onPackComplete(pack.c_str()); }

private:
  std::string pack;
};

class PollMessageTorrentPause final : public PollMessage
{
public:
  explicit PollMessageTorrentPause(bool p) : paused(p ? 1 : 0) {}
  void deliver(IVyplex2DownloaderProjectCB *cb) override { cb->onTorrentPause(paused != 0); }

private:
  int32_t paused;
};
// A question to the launcher that waits for its answer; shared by the asking action
// and the queued message, either of which may go first.
struct UnpackQuestion
{
  std::string destination;
  std::string entry;
  int32_t unpackType = 0;
  std::mutex mutex;
  IVyplex2String *answer = nullptr;
  // Set by the asker when it stops waiting; an answer arriving later is then released instead of
  // stored.
  bool abandoned = false;
  // Set by the message's destructor, which runs after deliver has stored any answer.
  VyEvent answered;
};

class PollMessageUnpackFile final : public PollMessage
{
public:
  explicit PollMessageUnpackFile(std::shared_ptr<UnpackQuestion> q) : question(std::move(q)) {}
  ~PollMessageUnpackFile() override { question->answered.set(); } // never leave the asker waiting
  void deliver(IVyplex2DownloaderProjectCB *cb) override
  {
    // The launcher is asked without the question's lock held, so the asker can give up meanwhile;
    // the lock only guards the hand-over.
    IVyplex2String *answer = cb->unpackFile(question->destination.c_str(), question->entry.c_str(), question->unpackType);
    std::lock_guard<std::mutex> lock(question->mutex);
    if (question->abandoned)
    {
      // The asker has stopped waiting, so nobody else would release this answer.
      if (answer)
        answer->release();
    }
    else
      question->answer = answer;
  }

private:
  std::shared_ptr<UnpackQuestion> question;
};
} // namespace

VydProjectPoll::VydProjectPoll(VydLoader *l, const std::string &n, const VyPath &f, IVyplex2DownloaderProjectCB *cb)
  : VydProject(l, n, f, cb)
{
}

VydProjectPoll::~VydProjectPoll()
{
  // The actions are cancelled and the action thread joined first, so that no report
  // arrives once the queue is gone.
  shutdown();
  VyMutexLock lock(mutex);
  // Messages still queued are deleted undelivered; their destructors release string lists and wake
  // any waiting unpack question.
  for (PollMessage *m : queue)
    delete m;
  queue.clear();
}

void VydProjectPoll::push(PollMessage *message)
{
  VyMutexLock lock(mutex);
  queue.push_back(message);
}

size_t VydProjectPoll::queued()
{
  VyMutexLock lock(mutex);
  return queue.size();
}

// Delivers at most one message per call and returns whether more wait, so the launcher can loop
// until it gets false.
bool VydProjectPoll::poll()
{
  PollMessage *message;
  {
    VyMutexLock lock(mutex);
    if (queue.empty())
      return false;
    message = queue.front();
    queue.pop_front();
  }
  // Delivered and deleted outside the lock, so actions keep queuing while the callback runs;
  // deleting an unpack message here is what wakes its asker.
  message->deliver(callback);
  delete message;
  VyMutexLock lock(mutex);
  return !queue.empty();
}

void VydProjectPoll::onStatus(int32_t s, int32_t previous) { push(new PollMessageStatus(s, previous)); }

void VydProjectPoll::onProgress(float percent)
{
  VyMutexLock lock(mutex);
  // Example: status, progress 10, error becomes status, error, progress 20 on a report of 20, so
  // at most one progress message waits, always the newest, at the back.
  for (auto it = queue.begin(); it != queue.end();)
  {
    if ((*it)->queryType(kVydTypeProgressMessage))
    {
      delete *it;
      it = queue.erase(it);
    }
    else
      ++it;
  }
  queue.push_back(new PollMessageProgress(int32_t(percent)));
}

void VydProjectPoll::onError(int32_t code) { push(new PollMessageError(code)); }

void VydProjectPoll::onNetStatus(const VydNetStatus *status)
{
  // A null status is dropped.
  if (status)
    push(new PollMessageNetStatus(*status));
}

void VydProjectPoll::onTerminated()
{
  // The terminated message is queued and the state forced back to unknown within one hold of the
  // lock.
  VyMutexLock lock(mutex);
  queue.push_back(new PollMessageTerminated());
  setState(VY2_STATE_UNKNOWN, true);
}

void VydProjectPoll::onCheckDone(VydStrings *broken) { push(new PollMessageCheckDone(broken)); }

void VydProjectPoll::onDownloadDone() { push(new PollMessageDownloadDone()); }

void VydProjectPoll::onUninstallDone() { push(new PollMessageUninstallDone()); }

void VydProjectPoll::onPurifyDone() { push(new PollMessagePurifyDone()); }

void VydProjectPoll::onFilesToDownload(VydStrings *files)
{
  // A null list is not queued, so the launcher never gets this call with null.
  if (files)
    push(new PollMessageFilesToDownload(files));
}

void VydProjectPoll::onPackComplete(const std::string &pack) { push(new PollMessagePackComplete(pack)); }

void VydProjectPoll::onTorrentPause(bool paused) { push(new PollMessageTorrentPause(paused)); }

// The launcher answers on the thread that polls; the asking action waits for the answer
// but gives up when it is stopped (the question is then answered into nothing).
IVyplex2String *VydProjectPoll::unpackFile(const VyPath &destination, const std::string &entry, int32_t unpackType,
  VyEvent *stop)
{
  // Shared with the message, so whichever of asker and message finishes last frees it.
  auto question = std::make_shared<UnpackQuestion>();
  question->destination = destination.str();
  question->entry = entry;
  question->unpackType = unpackType;
  push(new PollMessageUnpackFile(question));
  // Waits in 20 ms slices so a set stop event ends the wait within about 20 ms; the event is also
  // set when the message is discarded undelivered.
  while (!question->answered.wait(20))
    if (stop && stop->isSet())
      break;
  std::lock_guard<std::mutex> lock(question->mutex);
  // Marking it abandoned under the lock settles the race: either the answer was stored and is
  // taken here, or deliver sees the flag and releases it. A null return means no other destination
  // or no answer before the stop.
  question->abandoned = true;
  IVyplex2String *answer = question->answer;
  question->answer = nullptr;
  return answer;
}

// The file list goes through the queue like every other report, so the launcher only
// ever sees it on the thread that polls.
void VydProjectPoll::onFileList(VydStrings *files) { push(new PollMessageFileList(files)); }
