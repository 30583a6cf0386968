// Compaction after a load: every array of the tree shrinks to its size, and the
// name map's buckets and string pages to their used bytes.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/dataBlockNM.h"
#include <cstring>

void DataBlockNM::compact()
{
  HashNameMap::compact();

  Page **link = &firstPage;
  for (Page *p = firstPage; p; link = &p->next, p = p->next)
  {
    if (uint64_t(p->used) + 16 >= p->capacity)
      continue;
    const uint32_t cap = p->used + 1; // room for the end marker
    Page *np = static_cast<Page *>(pageAlloc->tryAlloc(sizeof(Page) + cap));
    if (!np)
      continue; // keeping the larger page is always correct
    memcpy(np, p, sizeof(Page) + cap);
    np->capacity = cap;

    // Names (and the source name) are plain pointers into the pages: move those that
    // pointed into the old page's used bytes along with it.
    const uintptr_t lo = uintptr_t(p->data()), hi = lo + p->used;
    const intptr_t delta = intptr_t(uintptr_t(np->data()) - lo);
    auto moved = [&](const char *s) -> const char * {
      const uintptr_t a = uintptr_t(s);
      return (s && a >= lo && a < hi) ? reinterpret_cast<const char *>(a + delta) : s;
    };
    for (int64_t b = 0; b < buckets.count; b++)
    {
      Bucket &bk = buckets.data[b];
      for (int64_t i = 0; i < bk.count; i++)
        bk.data[i] = const_cast<char *>(moved(bk.data[i]));
    }
    srcName = moved(srcName);

    *link = np;
    pageAlloc->free(p);
    p = np;
  }
}

void DataBlock::compact()
{
  if ((flags & FLG_ROOT) && !(flags & FLG_BORROWED_NM))
    nameMap->compact();

  if (params.capacity != params.count)
  {
    IMemAlloc *pa = nameMap->getPageAllocator();
    Param *nd = nullptr;
    if (params.count)
    {
      nd = static_cast<Param *>(pa->alloc(sizeof(Param) * size_t(params.count)));
      memcpy(nd, params.data, sizeof(Param) * size_t(params.count));
    }
    if (params.data)
      pa->free(params.data);
    params.data = nd;
    params.capacity = params.count;
  }

  if (pool.capacity != pool.count)
  {
    if (pool.count)
      pool.data = static_cast<uint32_t *>(pool.alloc->realloc(pool.data, sizeof(uint32_t) * size_t(pool.count)));
    else
    {
      if (pool.data)
        pool.alloc->free(pool.data);
      pool.data = nullptr;
    }
    pool.capacity = pool.count;
  }

  if (blocks.capacity != blocks.count)
  {
    if (blocks.count)
      blocks.data = static_cast<DataBlock **>(blocks.alloc->realloc(blocks.data, sizeof(DataBlock *) * size_t(blocks.count)));
    else
    {
      if (blocks.data)
        blocks.alloc->free(blocks.data);
      blocks.data = nullptr;
    }
    blocks.capacity = blocks.count;
  }
  for (int64_t i = 0; i < blocks.count; i++)
    blocks.data[i]->compact();
}
