#pragma once
// AsyncWriterCB: sequential file output through POSIX asynchronous IO. At most one write is in
// flight; bytes written meanwhile are gathered and sent as one write when it completes, so the
// writer waits only when more than the threshold arrives while the disk is busy.
// Not thread-safe: the user serialises calls.
#include <aio.h>

#include "prog/engine2/coreUtil/tab.h"
#include "prog/engine2/ioSys/genIo.h"

class AsyncWriterCB : public IGenSave
{
public:
  // Opens (creating it with the mode, before the process mask) the file; truncates it, or with
  // append keeps it and writes at its end. Null when the file cannot be opened.
  static AsyncWriterCB *create(const char *path, int threshold, bool append = false, int mode = 0666);
  // Creates a unique file from the template (changed in place).
  static AsyncWriterCB *createTemp(char *templ, int threshold);

  explicit AsyncWriterCB(int threshold);
  ~AsyncWriterCB() override;
  AsyncWriterCB(const AsyncWriterCB &) = delete;
  AsyncWriterCB &operator=(const AsyncWriterCB &) = delete;

  bool open(const char *path, bool append = false, int mode = 0666);
  bool openTemp(char *templ);
  // Flushes, closes the file and empties the buffers (keeping their memory).
  void close();

  // Never throws: after a failure every later byte is dropped (and still counted by tell).
  void write(const void *ptr, int size) override;
  int tryWrite(const void *ptr, int size) override
  {
    write(ptr, size);
    return size;
  }
  int tell() override { return int(acceptedBytes); }
  void seekTo(int) override {}
  void seekToEnd(int = 0) override {}
  const char *getTargetName() override { return ""; }
  void beginBlock() override {}
  void endBlock(unsigned = 0) override {}
  int getBlockLevel() override { return 0; }
  // Waits for the write in flight, then writes and waits for what was gathered.
  void flush() override;

  enum
  {
    STATE_IDLE = -1,
    STATE_IN_FLIGHT = 0,
    STATE_FAILED = 1,
  };
  // Test seam: when set, called instead of aio_write to submit a write.
  static int (*submitOverride)(struct aiocb *cb);

  int state() const { return curState; }
  int fileDescriptor() const { return fd; }
  int filePos() const { return curFilePos; }

private:
  // Checks the write in flight; resubmits the rest of a short write. Leaves the state idle, in flight
  // or failed.
  void poll();
  void waitInFlight();
  void submit();

  int curState = STATE_IDLE;
  int fd = -1;
  int curFilePos = 0;
  uint32_t acceptedBytes = 0;
  Tab<char> inFlight{temp_allocator};
  Tab<char> gathered{temp_allocator};
  int inFlightDone = 0; // bytes of the in-flight buffer already on disk (after short writes)
  int gatherThreshold;
  struct aiocb cb;
};
