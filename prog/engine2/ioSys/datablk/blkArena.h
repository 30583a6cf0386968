#pragma once
// The memory of one tree's blocks: the sub-block nodes and the child, param and
// value-pool arrays. Small pieces are cut from chunks one after the other; a piece
// given back goes to a free list of its 16-byte size class and serves the next piece
// of that size. Pieces above SMALL_LIMIT bytes come straight from the backing
// allocator. Every chunk is freed with the arena, so a tree's memory goes back in a
// few calls instead of one per array.
//
// The caller states the size of every piece it resizes or gives back (the blocks
// know their capacities), so a piece carries no header.
//
// Trees that share a name map share its arena, and may be destroyed on different
// threads: once a second tree takes the map (setShared), every call takes a spin lock.
// A map used by one tree alone pays only the test of that flag.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "prog/engine2/memory/memAlloc.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

class BlkArena
{
public:
  static constexpr size_t GRANULE = 16;
  static constexpr size_t SMALL_LIMIT = 2048;

  explicit BlkArena(IMemAlloc *backing) : backing(backing) {}
  ~BlkArena() { releaseAll(); }
  BlkArena(const BlkArena &) = delete;
  BlkArena &operator=(const BlkArena &) = delete;

  // From now on every call is locked (see above).
  void setShared() { shared.store(true, std::memory_order_relaxed); }

  // A piece of at least bytes (16-byte aligned); null for 0 bytes.
  void *alloc(size_t bytes)
  {
    if (shared.load(std::memory_order_relaxed))
    {
      Guard g(spin);
      return allocUnlocked(bytes);
    }
    return allocUnlocked(bytes);
  }

  // Gives back a piece of the size it was allocated (or last resized) with.
  void free(void *p, size_t bytes)
  {
    if (shared.load(std::memory_order_relaxed))
    {
      Guard g(spin);
      return freeUnlocked(p, bytes);
    }
    freeUnlocked(p, bytes);
  }

  // Moves a piece to new_bytes, keeping min(old, new) bytes of its content; grows or
  // shrinks in place where the size class stays or the piece is the last one cut.
  void *resize(void *p, size_t old_bytes, size_t new_bytes)
  {
    if (shared.load(std::memory_order_relaxed))
    {
      Guard g(spin);
      return resizeUnlocked(p, old_bytes, new_bytes);
    }
    return resizeUnlocked(p, old_bytes, new_bytes);
  }

  // Gives every chunk back and empties the free lists; only when no piece of the
  // arena is in use any more (large pieces are the callers' to free before).
  void releaseAll();

  // Bytes of chunks held (for tests and statistics).
  size_t chunkBytes() const { return heldBytes; }

private:
  struct Guard
  {
    std::atomic_flag &f;
    explicit Guard(std::atomic_flag &flag) : f(flag)
    {
      while (f.test_and_set(std::memory_order_acquire))
        ;
    }
    ~Guard() { f.clear(std::memory_order_release); }
  };

  void *allocUnlocked(size_t bytes)
  {
    if (bytes == 0)
      return nullptr;
    if (bytes > SMALL_LIMIT)
      return backing->alloc(bytes);
    const size_t cls = classOf(bytes);
    if (FreePiece *f = freeLists[cls])
      return popFree(cls, f);
    const size_t sz = (cls + 1) * GRANULE;
    if (size_t(limit - top) < sz)
      newChunk(sz);
    char *p = top;
    top += sz;
    unpoison(p, sz);
    return p;
  }

  void freeUnlocked(void *p, size_t bytes)
  {
    if (!p || bytes == 0)
      return;
    if (bytes > SMALL_LIMIT)
      return backing->free(p);
    const size_t cls = classOf(bytes);
    const size_t sz = (cls + 1) * GRANULE;
    // The last piece cut from the current chunk goes back to the chunk itself.
    if (static_cast<char *>(p) >= base && static_cast<char *>(p) + sz == top)
    {
      top = static_cast<char *>(p);
      poison(p, sz);
      return;
    }
    FreePiece *f = static_cast<FreePiece *>(p);
    f->next = freeLists[cls];
    freeLists[cls] = f;
    poison(p, sz);
  }

  void *resizeUnlocked(void *p, size_t old_bytes, size_t new_bytes);

  struct FreePiece
  {
    FreePiece *next;
  };
  struct Chunk
  {
    Chunk *next;
    size_t size;
  };
  static constexpr size_t CLASSES = SMALL_LIMIT / GRANULE;

  static size_t classOf(size_t bytes) { return (bytes - 1) / GRANULE; }
  void *popFree(size_t cls, FreePiece *f)
  {
    unpoison(f, (cls + 1) * GRANULE);
    freeLists[cls] = f->next;
    return f;
  }
  void newChunk(size_t need);
  // Pieces not handed out are poisoned in sanitizer builds, so a block or array used
  // after it was given back is caught as it would be on the heap.
#if defined(__SANITIZE_ADDRESS__)
  static void poison(void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
  static void unpoison(void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
  static void poison(void *, size_t) {}
  static void unpoison(void *, size_t) {}
#endif

  IMemAlloc *backing;
  char *base = nullptr; // the current chunk's first piece
  char *top = nullptr;  // its next free byte
  char *limit = nullptr;
  Chunk *chunks = nullptr;
  size_t heldBytes = 0;
  size_t nextChunkSize = 4096;
  FreePiece *freeLists[CLASSES] = {};
  std::atomic<bool> shared{false};
  std::atomic_flag spin = ATOMIC_FLAG_INIT;
};
