/*
 * Does the slow work of BlkArena: fetching new chunks, resizing pieces and releasing everything.
 * newChunk asks the backing allocator for a chunk whose size doubles each time up to MAX_CHUNK,
 * and links it into the chunk list. resizeUnlocked keeps a small piece where it is when its size
 * class stays the same or when it is the last piece cut, and otherwise moves it through
 * allocUnlocked and freeUnlocked. releaseAll gives back each chunk and resets the arena to its
 * starting sizes.
 */
#include "prog/engine2/ioSys/datablk/blkArena.h"
#include <algorithm>
#include <cstring>
#include <iterator>

static constexpr size_t MAX_CHUNK = 256 * 1024;

void BlkArena::newChunk(size_t need)
{
  // The rest of the current chunk serves later pieces of its size.
  if (top && limit - top >= ptrdiff_t(GRANULE))
  {
    const size_t rest = size_t(limit - top);
    FreePiece *f = reinterpret_cast<FreePiece *>(top);
    unpoison(f, sizeof(FreePiece));
    f->next = freeLists[classOf(rest)];
    freeLists[classOf(rest)] = f;
    poison(f, rest);
  }
  // The chunk must hold its Chunk header as well as the piece. Small pieces are at most 2048
  // bytes, so the doubling size (4096 at first) always wins here.
  const size_t size = std::max(nextChunkSize, need + sizeof(Chunk));
  // The sizes run 4096, 8192 and so on up to 262144, which takes six doublings, then stay there.
  nextChunkSize = std::min(nextChunkSize * 2, MAX_CHUNK);
  Chunk *c = static_cast<Chunk *>(backing->alloc(size));
  // Chunks are linked newest first, only so that releaseAll can reach every one of them.
  c->next = chunks;
  c->size = size;
  chunks = c;
  heldBytes += size;
  // Moving base to the new chunk means a piece from an older chunk can never pass the last-piece
  // tests in freeUnlocked and resizeUnlocked.
  base = top = reinterpret_cast<char *>(c) + sizeof(Chunk);
  limit = reinterpret_cast<char *>(c) + size;
  poison(top, size_t(limit - top));
}

void *BlkArena::resizeUnlocked(void *p, size_t old_bytes, size_t new_bytes)
{
  // A null piece makes this an alloc, and a zero new size makes it a free.
  if (!p)
    return allocUnlocked(new_bytes);
  if (new_bytes == 0)
  {
    freeUnlocked(p, old_bytes);
    return nullptr;
  }
  const bool old_small = old_bytes <= SMALL_LIMIT, new_small = new_bytes <= SMALL_LIMIT;
  // Both sizes are large, so both pieces belong to the backing allocator.
  if (!old_small && !new_small)
    return backing->realloc(p, new_bytes);
  if (old_small && new_small)
  {
    // Sizes are compared by class. For example, 20 and 30 bytes both round to 32, so the piece is
    // returned unchanged.
    const size_t os = (classOf(old_bytes) + 1) * GRANULE, ns = (classOf(new_bytes) + 1) * GRANULE;
    if (os == ns)
      return p;
    char *c = static_cast<char *>(p);
    // In place only when the piece is the last one cut from the current chunk and the new size
    // still fits before limit. A shrink always fits.
    if (c >= base && c + os == top && ns <= size_t(limit - c))
    {
      if (ns < os)
        poison(c + ns, os - ns);
      else
        unpoison(c + os, ns - os);
      top = c + ns;
      return p;
    }
  }
  // Crossing SMALL_LIMIT, or a piece in the middle of a chunk: copy the kept bytes to a fresh
  // piece.
  void *np = allocUnlocked(new_bytes);
  memcpy(np, p, std::min(old_bytes, new_bytes));
  freeUnlocked(p, old_bytes);
  return np;
}

void BlkArena::releaseAll()
{
  for (Chunk *c = chunks; c;)
  {
    Chunk *next = c->next;
    // Unpoisoned first, so that the backing allocator may touch the memory without a sanitizer
    // report.
    unpoison(c, c->size);
    backing->free(c);
    c = next;
  }
  chunks = nullptr;
  base = top = limit = nullptr;
  heldBytes = 0;
  // The reset lets a reused arena start again with small chunks.
  nextChunkSize = 4096;
  std::fill(std::begin(freeLists), std::end(freeLists), nullptr);
}
