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

void DataBlock::shrinkArrays()
{
  dropParamIndex();
  if (params.capacity != params.count)
    moveParamsToNewBlock(params.count);
  if (pool.capacity != pool.count)
    resizePool(pool.count);
  if (blocks.capacity != blocks.count)
    resizeBlocks(blocks.count);
}

void DataBlock::compact()
{
  if ((flags & FLG_ROOT) && !(flags & FLG_BORROWED_NM))
    nameMap->compact();
  shrinkArrays();
  for (int64_t i = 0; i < blocks.count; i++)
    blocks.data[i]->compact();
}
