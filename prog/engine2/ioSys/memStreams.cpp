/*
 * Memory streams over heap blocks. The save stream keeps a block of whole steps; an inline write
 * that fits only moves curPos, so the used length is max(dataSize, curPos), and every seek,
 * capacity change or reallocation settles it into dataSize first. The copying load stream owns a
 * block from memstream_allocator. The in-place one shares its members but points at caller bytes
 * and nulls dataPtr in its own destructor, which runs before the base destructor, so nothing is
 * freed.
 */
#include "prog/engine2/ioSys/memStreams.h"

#include <cstring>
#include <algorithm>
#include <cstdint>

// ---- DynamicMemGeneralSaveCB ----

DynamicMemGeneralSaveCB::DynamicMemGeneralSaveCB(IMemAlloc *allocator, int initial_size, int step) :
  capacityStep(step > 0 ? step : 1), mem(allocator ? allocator : default_allocator)
{
  // Example: initial_size 5000 with step 4096 gives a capacity of 8192; 0 or less allocates
  // nothing until the first write.
  dataCapacity = initial_size > 0 ? roundToStep(initial_size) : 0;
  if (dataCapacity > 0)
    dataPtr = static_cast<char *>(mem->alloc(size_t(dataCapacity)));
}

DynamicMemGeneralSaveCB::~DynamicMemGeneralSaveCB()
{
  if (dataPtr)
    mem->free(dataPtr);
}

void DynamicMemGeneralSaveCB::reallocTo(int new_capacity)
{
  // Settled first so that bytes appended through the inline path count toward what is kept.
  settleUsedLength();
  if (dataPtr && new_capacity >= dataSize)
  {
    // The allocator may grow the block in place (or remap it) instead of copying.
    dataPtr = static_cast<char *>(mem->realloc(dataPtr, size_t(new_capacity)));
    dataCapacity = new_capacity;
    return;
  }
  // With no block yet, or when shrinking below the used length, a fresh block keeps the first
  // min(dataSize, new_capacity) bytes; setCapacity clamps dataSize afterwards.
  char *p = static_cast<char *>(mem->alloc(size_t(new_capacity)));
  int keep = dataSize < new_capacity ? dataSize : new_capacity;
  if (dataPtr)
  {
    if (keep > 0)
      memcpy(p, dataPtr, size_t(keep));
    mem->free(dataPtr);
  }
  dataPtr = p;
  dataCapacity = new_capacity;
}

void DynamicMemGeneralSaveCB::writeSlow(const void *ptr, int size)
{
  if (!ptr || size <= 0)
    return;
  int64_t end = int64_t(curPos) + size;
  if (end > dataCapacity)
  {
    // Geometric growth (by half, at least one step) keeps a long run of writes linear.
    const int64_t limit = int64_t(INT32_MAX) / capacityStep * capacityStep;
    if (end > limit)
      throw SaveException("memory stream too large", curPos);
    int64_t cap = std::max<int64_t>(end, int64_t(dataCapacity) + dataCapacity / 2);
    cap = std::min<int64_t>((cap + capacityStep - 1) / capacityStep * capacityStep, limit);
    reallocTo(int(cap));
  }
  memcpy(dataPtr + curPos, ptr, size_t(size));
  curPos += size;
  if (curPos > dataSize)
    dataSize = curPos;
}

int DynamicMemGeneralSaveCB::tell()
{
  if (curPos < 0 || curPos > usedLength())
    throw SaveException("invalid curptr", 0);
  return curPos;
}

void DynamicMemGeneralSaveCB::seekTo(int pos)
{
  // Settled first, so seeking back keeps the appended bytes within the used length and a later
  // seek forward can still reach them.
  settleUsedLength();
  if (pos < 0 || pos > dataSize)
    throw SaveException("seek pos out of range", curPos);
  curPos = pos;
}

void DynamicMemGeneralSaveCB::seekToEnd(int ofs)
{
  settleUsedLength();
  // Only offsets at or before the end are accepted.
  if (ofs > 0 || int64_t(dataSize) + ofs < 0)
    throw SaveException("seek pos out of range", curPos);
  curPos = dataSize + ofs;
}

void DynamicMemGeneralSaveCB::resize(int size)
{
  if (size < 0)
    throw SaveException("size out of range", size);
  if (size > dataCapacity)
    reallocTo(roundToStep(size));
  // Sets the used length outright, with no settling: shrinking drops the bytes past size, and
  // growing exposes bytes never written.
  dataSize = size;
  if (curPos > size)
    curPos = size;
}

void DynamicMemGeneralSaveCB::setCapacity(int size)
{
  settleUsedLength();
  int cap = size > 0 ? roundToStep(size) : 0;
  if (cap == dataCapacity)
    return;
  if (cap == 0)
  {
    if (dataPtr)
      mem->free(dataPtr);
    dataPtr = nullptr;
    dataSize = dataCapacity = curPos = 0;
    return;
  }
  reallocTo(cap);
  if (dataSize > cap)
    dataSize = cap;
  if (curPos > cap)
    curPos = cap;
}

void *DynamicMemGeneralSaveCB::copyData() const
{
  const int used = usedLength();
  if (used <= 0)
    return nullptr;
  void *p = mem->alloc(size_t(used));
  memcpy(p, dataPtr, size_t(used));
  return p;
}

// ---- MemGeneralLoadCB ----

MemGeneralLoadCB::MemGeneralLoadCB(const void *data, int size)
{
  // A size of 0 or less leaves an empty stream and data is not read.
  if (size > 0)
  {
    char *p = static_cast<char *>(memstream_allocator->alloc(size_t(size)));
    memcpy(p, data, size_t(size));
    dataPtr = p;
    dataSize = size;
  }
}

MemGeneralLoadCB::~MemGeneralLoadCB()
{
  if (dataPtr)
    memstream_allocator->free(const_cast<char *>(dataPtr));
}

void MemGeneralLoadCB::read(void *ptr, int size)
{
  if (!ptr || size <= 0)
    return;
  // The 64-bit sum keeps a size near INT32_MAX from wrapping past the check; the exception carries
  // the current position.
  if (int64_t(curPos) + size > dataSize)
    throw LoadException("read error", tell());
  memcpy(ptr, dataPtr + curPos, size_t(size));
  curPos += size;
}

int MemGeneralLoadCB::tryRead(void *ptr, int size)
{
  if (!ptr || size <= 0)
    return 0;
  // Returns how many bytes were copied, 0 at the end, and never throws.
  int n = dataSize - curPos;
  if (n > size)
    n = size;
  if (n <= 0)
    return 0;
  memcpy(ptr, dataPtr + curPos, size_t(n));
  curPos += n;
  return n;
}

int MemGeneralLoadCB::tell()
{
  if (curPos < 0 || curPos > dataSize)
    throw LoadException("invalid curptr", 0);
  return curPos;
}

void MemGeneralLoadCB::seekTo(int pos)
{
  if (pos < 0 || pos > dataSize)
    throw LoadException("seek ofs out of range", curPos);
  curPos = pos;
}

void MemGeneralLoadCB::seekBy(int ofs)
{
  int64_t target = int64_t(curPos) + ofs;
  if (target < 0 || target > dataSize)
    throw LoadException("seek ofs out of range", curPos);
  curPos = int(target);
}

void MemGeneralLoadCB::resize(int size)
{
  if (size <= 0)
  {
    clear();
    return;
  }
  // Always takes a new block; the first min(old, new) bytes are kept and the position is clamped.
  char *p = static_cast<char *>(memstream_allocator->alloc(size_t(size)));
  int keep = dataSize < size ? dataSize : size;
  if (keep > 0)
    memcpy(p, dataPtr, size_t(keep));
  if (dataPtr)
    memstream_allocator->free(const_cast<char *>(dataPtr));
  dataPtr = p;
  dataSize = size;
  if (curPos > size)
    curPos = size;
}

void MemGeneralLoadCB::clear()
{
  if (dataPtr && dataSize > 0)
    memstream_allocator->free(const_cast<char *>(dataPtr));
  dataPtr = nullptr;
  dataSize = 0;
  curPos = 0;
}

void *MemGeneralLoadCB::copyData() const
{
  if (dataSize <= 0)
    return nullptr;
  void *p = memstream_allocator->alloc(size_t(dataSize));
  memcpy(p, dataPtr, size_t(dataSize));
  return p;
}

// ---- InPlaceMemLoadCB ----

InPlaceMemLoadCB::InPlaceMemLoadCB(const void *data, int size)
{
  dataPtr = static_cast<const char *>(data);
  dataSize = size;
}

InPlaceMemLoadCB::~InPlaceMemLoadCB() { dataPtr = nullptr; }
