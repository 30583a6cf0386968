#pragma once
// Helpers for tests of streams whose heads claim more bytes than they hold: a wrapper
// of default_allocator that notes the largest single request, and a memory stream
// that does not tell its length (as a decompressing or network stream would not).
#include <algorithm>
#include <cstddef>
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/memory/memAlloc.h"

class LargestRequestScope final : public IMemAlloc
{
public:
  LargestRequestScope() : inner(default_allocator) { default_allocator = this; }
  ~LargestRequestScope() { default_allocator = inner; }
  LargestRequestScope(const LargestRequestScope &) = delete;
  LargestRequestScope &operator=(const LargestRequestScope &) = delete;

  size_t largest = 0;

  void destroy() override {}
  bool isFull() override { return inner->isFull(); }
  size_t getSize(void *p) override { return inner->getSize(p); }
  void *alloc(size_t sz) override { return inner->alloc(note(sz)); }
  void *tryAlloc(size_t sz) override { return inner->tryAlloc(note(sz)); }
  void *allocAligned(size_t sz, size_t alignment, void **base_out) override
  {
    return inner->allocAligned(note(sz), alignment, base_out);
  }
  void shrink(void *p, size_t sz) override { inner->shrink(p, sz); }
  bool resizeInPlace(void *p, size_t sz) override { return inner->resizeInPlace(p, note(sz)); }
  void *realloc(void *p, size_t sz) override { return inner->realloc(p, note(sz)); }
  void free(void *p) override { inner->free(p); }

private:
  size_t note(size_t sz)
  {
    largest = std::max(largest, sz);
    return sz;
  }
  IMemAlloc *inner;
};

class UnsizedMemLoadCB final : public MemGeneralLoadCB
{
public:
  using MemGeneralLoadCB::MemGeneralLoadCB;
  int64_t getTargetDataSize() override { return -1; }
};
