/*
 * Implements AsyncWriterCB, which writes bytes to a file through one POSIX aio write at a time.
 * Each write call does one of three things. If nothing is in flight, it starts a write of its
 * bytes. If a write is in flight and the gathered total stays within gatherThreshold, it gathers
 * the bytes behind it. Otherwise it waits for the flight and then sends the gathered and new bytes
 * together. poll alone collects completions: it advances curFilePos, resubmits the rest of a short
 * write, or marks the writer failed. Every submit uses curFilePos as its offset, so bytes reach
 * the file in call order, while tell reports acceptedBytes, which also counts dropped bytes.
 */
#include "prog/engine2/ioSys/asyncWriter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "prog/engine2/osApiWrappers/osTime.h"

namespace
{
constexpr int MAX_REFUSED_SUBMITS = 17;
}

int (*AsyncWriterCB::submitOverride)(struct aiocb *cb) = nullptr;

AsyncWriterCB *AsyncWriterCB::create(const char *path, int threshold, bool append, int mode)
{
  // On a failed open the object is deleted again, so callers get either an open writer or null.
  AsyncWriterCB *w = new AsyncWriterCB(threshold);
  if (!w->open(path, append, mode))
  {
    delete w;
    return nullptr;
  }
  return w;
}

AsyncWriterCB *AsyncWriterCB::createTemp(char *templ, int threshold)
{
  AsyncWriterCB *w = new AsyncWriterCB(threshold);
  if (!w->openTemp(templ))
  {
    delete w;
    return nullptr;
  }
  return w;
}

AsyncWriterCB::AsyncWriterCB(int threshold) : gatherThreshold(threshold) { memset(&cb, 0, sizeof(cb)); }

AsyncWriterCB::~AsyncWriterCB()
{
  close();
  inFlight.release();
  gathered.release();
}

bool AsyncWriterCB::open(const char *path, bool append, int mode)
{
  // Refuses to open while a file is already open.
  if (!path || fd >= 0)
    return false;
  int f = ::open(path, O_WRONLY | O_CREAT | (append ? 0 : O_TRUNC) | O_CLOEXEC, mode_t(mode));
  if (f < 0)
    return false;
  fd = f;
  curFilePos = 0;
  if (append)
  {
    // Appending starts curFilePos at the current end, because every submitted write carries that
    // explicit offset.
    off_t end = lseek(fd, 0, SEEK_END);
    curFilePos = end > 0 ? int(end) : 0;
  }
  curState = STATE_IDLE;
  return true;
}

bool AsyncWriterCB::openTemp(char *templ)
{
  if (!templ || fd >= 0)
    return false;
  int f = mkstemp(templ);
  if (f < 0)
    return false;
  fd = f;
  curFilePos = 0;
  curState = STATE_IDLE;
  return true;
}

void AsyncWriterCB::close()
{
  if (fd < 0)
    return;
  // Flushing first keeps gathered bytes from being lost.
  flush();
  ::close(fd);
  fd = -1;
  // clear keeps the buffers' memory for a later open.
  inFlight.clear();
  gathered.clear();
  inFlightDone = 0;
}

void AsyncWriterCB::poll()
{
  if (curState != STATE_IN_FLIGHT)
    return;
  int err = aio_error(&cb);
  if (err == EINPROGRESS)
    return;
  ssize_t done = aio_return(&cb);
  // A zero-byte completion also counts as a failure, which keeps a short-write loop from
  // resubmitting forever.
  if (err != 0 || done <= 0)
  {
    curState = STATE_FAILED;
    return;
  }
  curFilePos += int(done);
  inFlightDone += int(done);
  // For example, a 100-byte buffer that completes 60 bytes resubmits the last 40 at the advanced
  // curFilePos.
  if (inFlightDone < int(inFlight.size()))
  {
    // A short write: send the rest, so that no byte is lost.
    submit();
    return;
  }
  curState = STATE_IDLE;
}

void AsyncWriterCB::waitInFlight()
{
  poll();
  while (curState == STATE_IN_FLIGHT)
  {
    sleep_msec(0);
    poll();
  }
}

void AsyncWriterCB::submit()
{
  // The control block is rebuilt from curFilePos and inFlightDone, so a resubmission sends only
  // the unwritten tail.
  memset(&cb, 0, sizeof(cb));
  cb.aio_fildes = fd;
  cb.aio_offset = curFilePos;
  cb.aio_buf = inFlight.data() + inFlightDone;
  cb.aio_nbytes = size_t(inFlight.size() - inFlightDone);
  // No completion notification is requested, so completions are found only by polling.
  cb.aio_sigevent.sigev_notify = SIGEV_NONE;
  curState = STATE_IN_FLIGHT;

  int refused = 0, busy = 0;
  while ((submitOverride ? submitOverride(&cb) : aio_write(&cb)) != 0)
  {
    if (errno == EAGAIN)
    {
      // The system's queue is full: back off rather than spin, longer the longer it stays full.
      sleep_msec(busy < 8 ? 0 : 1);
      busy++;
      continue;
    }
    // Errors other than EAGAIN are retried at once, up to MAX_REFUSED_SUBMITS times, before the
    // writer fails.
    if (++refused >= MAX_REFUSED_SUBMITS)
    {
      curState = STATE_FAILED;
      return;
    }
  }
}

void AsyncWriterCB::write(const void *ptr, int size)
{
  if (size < 0)
    size = 0;
  poll();
  if (curState == STATE_FAILED)
  {
    acceptedBytes += uint32_t(size);
    return;
  }
  if (curState == STATE_IN_FLIGHT)
  {
    // With threshold 4096 and 4000 bytes gathered, a 100-byte write waits for the flight and then
    // sends all 4100 bytes as one write.
    if (gathered.size() + size <= gatherThreshold)
    {
      if (size > 0)
        gathered.append(static_cast<const char *>(ptr), size);
      acceptedBytes += uint32_t(size);
      return;
    }
    waitInFlight();
    if (curState == STATE_FAILED)
    {
      acceptedBytes += uint32_t(size);
      return;
    }
  }

  // Idle: issue the gathered bytes followed by the new ones as one write.
  if (!gathered.empty())
  {
    inFlight.clear();
    inFlight.append(gathered.data(), gathered.size());
    gathered.clear();
    if (size > 0)
      inFlight.append(static_cast<const char *>(ptr), size);
  }
  else
  {
    if (size == 0)
      return;
    inFlight.clear();
    inFlight.append(static_cast<const char *>(ptr), size);
  }
  acceptedBytes += uint32_t(size);
  inFlightDone = 0;
  submit();
}

void AsyncWriterCB::flush()
{
  waitInFlight();
  if (!gathered.empty() && curState != STATE_FAILED)
  {
    // With the writer now idle, a zero-byte write sends the gathered bytes.
    write(nullptr, 0);
    waitInFlight();
  }
}
