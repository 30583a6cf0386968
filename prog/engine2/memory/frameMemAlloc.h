// Bump allocator over a fixed static arena for short-lived work on the main thread.
//
// Only the most recently allocated arena block can be freed, grown or measured;
// requests that do not fit fall through to default_allocator.
#pragma once

#include "prog/engine2/memory/memAlloc.h"

class FrameMemAlloc : public IMemAlloc
{
public:
  static constexpr size_t ARENA_SIZE = 10485760;

  char *top;  // next free byte of the arena
  char *last; // most recently allocated arena block, or null

  // Constant-initialised, so the arena is usable before any constructor runs.
  constexpr FrameMemAlloc() : top(arena), last(nullptr) {}

  void destroy() override;
  bool isFull() override;
  size_t getSize(void *p) override;
  void *alloc(size_t sz) override;
  void *tryAlloc(size_t sz) override;
  void *allocAligned(size_t sz, size_t alignment, void **base_out) override;
  void shrink(void *p, size_t sz) override;
  bool resizeInPlace(void *p, size_t sz) override;
  void *realloc(void *p, size_t sz) override;
  void free(void *p) override;

  static char *arenaStart();
  static char *arenaEnd();
  static bool inArena(const void *p);

private:
  alignas(16) static char arena[ARENA_SIZE];
};

// Routes every request to frame_allocator on the main thread and to
// default_allocator on any other thread.
class FrameMemProxy : public IMemAlloc
{
public:
  constexpr FrameMemProxy() = default;
  void destroy() override;
  bool isFull() override;
  size_t getSize(void *p) override;
  void *alloc(size_t sz) override;
  void *tryAlloc(size_t sz) override;
  void *allocAligned(size_t sz, size_t alignment, void **base_out) override;
  void shrink(void *p, size_t sz) override;
  bool resizeInPlace(void *p, size_t sz) override;
  void *realloc(void *p, size_t sz) override;
  void free(void *p) override;
};

extern FrameMemAlloc frame_allocator;
extern FrameMemProxy frame_proxy_allocator;

// frame_allocator on the main thread, default_allocator elsewhere.
IMemAlloc *frame_mem_for_thread();
// Empties the arena (main thread only; elsewhere does nothing).
void reset_frame_mem();
