// Main-thread bump allocator over a static 10 MiB arena, and its per-thread proxy.
#include "prog/engine2/memory/frameMemAlloc.h"
#include "prog/engine2/memory/memFatal.h"

#include <string.h>

namespace
{
// Sizes below 2 count as 1; every arena size is raised to a multiple of 16.
inline size_t arena_size(size_t sz)
{
  // Example: 0 and 1 both take 16 bytes and 17 takes 32, so each block starts 16-byte aligned
  // within the 16-aligned arena.
  if (sz < 2)
    sz = 1;
  return (sz + 15) & ~size_t(15);
}
} // namespace

alignas(16) char FrameMemAlloc::arena[FrameMemAlloc::ARENA_SIZE];
constinit FrameMemAlloc frame_allocator;
constinit FrameMemProxy frame_proxy_allocator;

char *FrameMemAlloc::arenaStart() { return arena; }
char *FrameMemAlloc::arenaEnd() { return arena + ARENA_SIZE; }
bool FrameMemAlloc::inArena(const void *p)
{
  // Compare as integers: the pointer may belong to any other block.
  uintptr_t a = uintptr_t(p);
  return a >= uintptr_t(arenaStart()) && a < uintptr_t(arenaEnd());
}

void FrameMemAlloc::destroy() {}

bool FrameMemAlloc::isFull() { return top >= arenaEnd(); }

size_t FrameMemAlloc::getSize(void *p)
{
  if (!p)
    return 0;
  if (!inArena(p))
    return default_allocator->getSize(p);
  // Reports the rounded size, e.g. 32 for a 20-byte request; other arena blocks report 0.
  if (p == last)
    return size_t(top - last);
  return 0;
}

void *FrameMemAlloc::alloc(size_t sz)
{
  size_t need = arena_size(sz);
  // A block fits when its rounded size is no more than the space left; last remembers it so that
  // free, getSize and realloc can act on it.
  if (need <= size_t(arenaEnd() - top))
  {
    last = top;
    top += need;
    return last;
  }
  // Requests that do not fit go to default_allocator with the unrounded size; free later tells
  // such blocks apart by address.
  return default_allocator->alloc(sz);
}

void *FrameMemAlloc::tryAlloc(size_t sz)
{
  size_t need = arena_size(sz);
  if (need < size_t(arenaEnd() - top))
  {
    last = top;
    top += need;
    return last;
  }
  return default_allocator->tryAlloc(sz);
}

void *FrameMemAlloc::allocAligned(size_t sz, size_t alignment, void **base_out)
{
  size_t a = alignment > 16 ? alignment : 16;
  // Rounds the address of top up to the alignment, which is at least 16; e.g. top at address
  // 0x1010 with alignment 64 starts the block at 0x1040, and the 48 bytes between stay unused.
  uintptr_t start = (uintptr_t(top) + a - 1) & ~uintptr_t(a - 1);
  uintptr_t end = uintptr_t(arenaEnd());
  size_t need = arena_size(sz);
  if (start < end && need < end - start)
  {
    // base_out receives the block itself, since an arena block has no separate base.
    char *p = arena + (start - uintptr_t(arena));
    if (base_out)
      *base_out = p;
    last = p;
    top = p + need;
    return p;
  }
  return default_allocator->allocAligned(sz, a, base_out);
}

void FrameMemAlloc::shrink(void *p, size_t sz)
{
  if (!inArena(p))
    default_allocator->shrink(p, sz);
}

bool FrameMemAlloc::resizeInPlace(void *p, size_t sz)
{
  if (!p || inArena(p))
    return false;
  return default_allocator->resizeInPlace(p, sz);
}

void *FrameMemAlloc::realloc(void *p, size_t sz)
{
  if (!p)
    return alloc(sz);
  if (!inArena(p))
    return default_allocator->realloc(p, sz);
  char *cp = (char *)p;
  size_t need = arena_size(sz);
  // Only the last block changes in place: a rounded size that still fits keeps it as it is, and a
  // larger one moves top when the arena has room.
  if (cp == last)
  {
    if (need <= size_t(top - cp))
      return p;
    if (need <= size_t(arenaEnd() - cp))
    {
      top = cp + need;
      return p;
    }
  }
  void *np = alloc(sz);
  size_t avail = size_t(arenaEnd() - cp);
  // The old block's size is not tracked: copy what the new size asks for (within the
  // arena); the ranges may overlap when the new block follows closely.
  memmove(np, p, sz < avail ? sz : avail);
  return np;
}

void FrameMemAlloc::free(void *p)
{
  if (!p)
    return;
  if (!inArena(p))
  {
    default_allocator->free(p);
    return;
  }
  // Freeing the last block rewinds top to its start; last becomes null, so the block before it
  // cannot be freed next, and any other arena block stays in use until reset_frame_mem.
  if (p == last)
  {
    top = last;
    last = nullptr;
  }
}

// --- FrameMemProxy -------------------------------------------------------------

void FrameMemProxy::destroy() {}
// Each call checks the calling thread anew, so a request made off the main thread never touches
// the arena.
bool FrameMemProxy::isFull() { return is_main_thread() ? frame_allocator.isFull() : default_allocator->isFull(); }
size_t FrameMemProxy::getSize(void *p) { return is_main_thread() ? frame_allocator.getSize(p) : default_allocator->getSize(p); }
void *FrameMemProxy::alloc(size_t sz) { return is_main_thread() ? frame_allocator.alloc(sz) : default_allocator->alloc(sz); }
void *FrameMemProxy::tryAlloc(size_t sz)
{
  return is_main_thread() ? frame_allocator.tryAlloc(sz) : default_allocator->tryAlloc(sz);
}
void *FrameMemProxy::allocAligned(size_t sz, size_t alignment, void **base_out)
{
  return is_main_thread() ? frame_allocator.allocAligned(sz, alignment, base_out)
                          : default_allocator->allocAligned(sz, alignment, base_out);
}
void FrameMemProxy::shrink(void *p, size_t sz)
{
  if (is_main_thread())
    frame_allocator.shrink(p, sz);
  else
    default_allocator->shrink(p, sz);
}
bool FrameMemProxy::resizeInPlace(void *p, size_t sz)
{
  return is_main_thread() ? frame_allocator.resizeInPlace(p, sz) : default_allocator->resizeInPlace(p, sz);
}
void *FrameMemProxy::realloc(void *p, size_t sz)
{
  return is_main_thread() ? frame_allocator.realloc(p, sz) : default_allocator->realloc(p, sz);
}
void FrameMemProxy::free(void *p)
{
  if (is_main_thread())
    frame_allocator.free(p);
  else
    default_allocator->free(p);
}

IMemAlloc *frame_mem_for_thread() { return is_main_thread() ? static_cast<IMemAlloc *>(&frame_allocator) : default_allocator; }

void reset_frame_mem()
{
  if (!is_main_thread())
    return;
  // Rewinds top to the arena start, so later allocations reuse every earlier arena block; blocks
  // that went to default_allocator are not affected.
  frame_allocator.top = FrameMemAlloc::arenaStart();
  frame_allocator.last = nullptr;
}
