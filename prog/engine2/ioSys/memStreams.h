#pragma once
// Memory streams: a growable output block, and input over a private copy or over caller-owned bytes.
// As with every stream of the engine, a short read (tryRead answers a count instead), a seek or
// size out of range, or an output block past 2 GB throws LoadException or SaveException. No lock:
// a stream belongs to one thread at a time.
#include <cstring>
#include "prog/engine2/ioSys/baseIo.h"
#include "prog/engine2/memory/memAlloc.h"

class DynamicMemGeneralSaveCB : public IBaseSave
{
public:
  // The block is always a multiple of step bytes (step > 0).
  DynamicMemGeneralSaveCB(IMemAlloc *allocator, int initial_size = 0, int step = 4096);
  ~DynamicMemGeneralSaveCB() override;
  DynamicMemGeneralSaveCB(const DynamicMemGeneralSaveCB &) = delete;
  DynamicMemGeneralSaveCB &operator=(const DynamicMemGeneralSaveCB &) = delete;

  // Appends in place while the block has room (inline, so a caller that knows the
  // stream's type copies directly); growth takes the out-of-line path.
  void write(const void *ptr, int size) override
  {
    const int pos = curPos;
    if (ptr && size > 0 && size <= dataCapacity - pos)
    {
      memcpy(dataPtr + pos, ptr, size_t(size));
      curPos = pos + size; // the used length follows lazily (see usedLength)
      return;
    }
    writeSlow(ptr, size);
  }
  int tell() override;
  void seekTo(int pos) override;
  void seekToEnd(int ofs = 0) override;
  const char *getTargetName() override { return "(mem)"; }
  void flush() override {}

  void resize(int size);
  void setCapacity(int size);
  // A copy of the used bytes from the stream's allocator (the caller frees it there); null when empty.
  void *copyData() const;

  char *data() const { return dataPtr; }
  int size() const { return usedLength(); }
  int capacity() const { return dataCapacity; }

private:
  int roundToStep(int64_t size) const { return int((size + capacityStep - 1) / capacityStep * capacityStep); }
  void reallocTo(int new_capacity);
  void writeSlow(const void *ptr, int size);
  // The used length is the larger of the recorded one and the position: appends move
  // only the position; a seek or resize records the used length first.
  int usedLength() const { return dataSize > curPos ? dataSize : curPos; }
  void settleUsedLength() { dataSize = usedLength(); }

  char *__restrict__ dataPtr = nullptr; // the block is reached through this pointer alone
  int dataSize = 0;
  int dataCapacity = 0;
  int capacityStep;
  int curPos = 0;
  IMemAlloc *mem;
};

class MemGeneralLoadCB : public IBaseLoad
{
public:
  // Copies the bytes into a block from memstream_allocator.
  MemGeneralLoadCB(const void *data, int size);
  ~MemGeneralLoadCB() override;
  MemGeneralLoadCB(const MemGeneralLoadCB &) = delete;
  MemGeneralLoadCB &operator=(const MemGeneralLoadCB &) = delete;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekTo(int pos) override;
  void seekBy(int ofs) override;
  const char *getTargetName() override { return "(mem)"; }
  int64_t getTargetDataSize() override { return dataSize; }

  void resize(int size);
  void clear();
  void *copyData() const;

  const char *data() const { return dataPtr; }
  int size() const { return dataSize; }

protected:
  MemGeneralLoadCB() = default;

  const char *dataPtr = nullptr;
  int dataSize = 0;
  int curPos = 0;
};

// Reads caller-owned bytes that must outlive the stream; they are never copied or freed.
class InPlaceMemLoadCB : public MemGeneralLoadCB
{
public:
  InPlaceMemLoadCB(const void *data, int size);
  ~InPlaceMemLoadCB() override;
};
