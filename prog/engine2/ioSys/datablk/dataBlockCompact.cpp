// Compaction after a load: every array of the tree and the name map's string
// pages are shrunk to what they hold.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include <cstdint>
#include <algorithm>
#include <cstring>

void DataBlockNM::compact()
{
  HashNameMap::compact();
  // Pages that move are noted by their old address range; the names and the
  // source name that pointed into one are then moved along in a single pass.
  struct Moved
  {
    uintptr_t begin, end;
    intptr_t delta;
  };
  Moved *moved = nullptr;
  size_t movedCount = 0, movedCap = 0;
  Page **link = &firstPage;
  for (Page *p = firstPage; p; link = &p->next, p = p->next)
  {
    if (p->used + 16 >= p->capacity)
      continue;
    const uintptr_t old_begin = uintptr_t(p->data()), old_end = old_begin + p->used;
    Page *np = static_cast<Page *>(pageAlloc->realloc(p, sizeof(Page) + p->used + 1));
    np->capacity = np->used + 1;
    *link = np;
    if (np != p)
    {
      if (movedCount == movedCap)
      {
        movedCap = movedCap ? movedCap * 2 : 16;
        Moved *grown = static_cast<Moved *>(pageAlloc->alloc(sizeof(Moved) * movedCap));
        if (movedCount)
          memcpy(grown, moved, sizeof(Moved) * movedCount);
        if (moved)
          if (moved)
    pageAlloc->free(moved);
        moved = grown;
      }
      moved[movedCount++] = Moved{old_begin, old_end, intptr_t(uintptr_t(np->data())) - intptr_t(old_begin)};
      p = np;
    }
  }
  if (movedCount)
  {
    // The old ranges were live together, so they do not overlap: sorted, each
    // pointer finds its range by binary search.
    std::sort(moved, moved + movedCount, [](const Moved &a, const Moved &b) { return a.begin < b.begin; });
    auto follow = [&](const char *&ptr) {
      if (!ptr)
        return;
      const uintptr_t a = uintptr_t(ptr);
      const Moved *it = std::upper_bound(moved, moved + movedCount, a, [](uintptr_t v, const Moved &m) { return v < m.begin; });
      if (it != moved && a < it[-1].end)
        ptr = reinterpret_cast<const char *>(a + it[-1].delta);
    };
    for (int64_t b = 0; b < buckets.count; b++)
      for (int64_t i = 0; i < buckets.data[b].count; i++)
      {
        const char *name = buckets.data[b].data[i];
        follow(name);
        buckets.data[b].data[i] = const_cast<char *>(name);
      }
    follow(srcName);
    reindexNames();
  }
  if (moved)
    pageAlloc->free(moved);
  lastPage = nullptr;
  for (Page *p = firstPage; p; p = p->next)
    lastPage = p;
  rebuildPageTable();
}

// A copy of the first n elements in a block of exactly n from the allocator, the old
// block freed (null for n == 0). Unlike a shrinking realloc, this leaves no split-off
// tail behind: the old block is reused whole by the next allocation of its size.
template <typename T>
static T *exact_copy(IMemAlloc *a, T *data, int64_t n)
{
  T *nd = nullptr;
  if (n > 0)
  {
    nd = static_cast<T *>(a->alloc(sizeof(T) * size_t(n)));
    memcpy(nd, data, sizeof(T) * size_t(n));
  }
  if (data)
    a->free(data);
  return nd;
}

void DataBlock::shrinkArrays()
{
  dropParamIndex();
  if (params.capacity != params.count)
  {
    params.data = exact_copy(nameMap->getPageAllocator(), params.data, params.count);
    params.capacity = params.count;
  }
  if (pool.capacity != pool.count)
  {
    pool.data = exact_copy(pool.alloc, pool.data, pool.count);
    pool.capacity = pool.count;
  }
  if (blocks.capacity != blocks.count)
  {
    blocks.data = exact_copy(blocks.alloc, blocks.data, blocks.count);
    blocks.capacity = blocks.count;
  }
}

void DataBlock::compact()
{
  if ((flags & FLG_ROOT) && !(flags & FLG_BORROWED_NM))
    nameMap->compact();

  dropParamIndex();
  IMemAlloc *pa = nameMap->getPageAllocator();
  if (params.count == 0)
  {
    if (params.data)
      pa->free(params.data);
    params.data = nullptr;
  }
  else if (params.capacity != params.count)
    params.data = static_cast<Param *>(pa->realloc(params.data, sizeof(Param) * size_t(params.count)));
  params.capacity = params.count;

  if (pool.count == 0)
  {
    if (pool.data)
      pool.alloc->free(pool.data);
    pool.data = nullptr;
  }
  else if (pool.capacity != pool.count)
    pool.data = static_cast<uint32_t *>(pool.alloc->realloc(pool.data, sizeof(uint32_t) * size_t(pool.count)));
  pool.capacity = pool.count;

  if (blocks.count == 0)
  {
    if (blocks.data)
      blocks.alloc->free(blocks.data);
    blocks.data = nullptr;
  }
  else if (blocks.capacity != blocks.count)
    blocks.data = static_cast<DataBlock **>(blocks.alloc->realloc(blocks.data, sizeof(DataBlock *) * size_t(blocks.count)));
  blocks.capacity = blocks.count;
  for (int64_t i = 0; i < blocks.count; i++)
    blocks.data[i]->compact();
}
