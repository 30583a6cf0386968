// Compaction after a load: every array of the tree and the name map's string
// pages are shrunk to what they hold.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include <cstdint>

void DataBlockNM::compact()
{
  HashNameMap::compact();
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
      const intptr_t delta = intptr_t(uintptr_t(np->data())) - intptr_t(old_begin);
      auto follow = [&](const char *&ptr) {
        if (ptr && uintptr_t(ptr) >= old_begin && uintptr_t(ptr) < old_end)
          ptr = reinterpret_cast<const char *>(uintptr_t(ptr) + delta);
      };
      for (int64_t b = 0; b < buckets.count; b++)
        for (int64_t i = 0; i < buckets.data[b].count; i++)
        {
          const char *name = buckets.data[b].data[i];
          follow(name);
          buckets.data[b].data[i] = const_cast<char *>(name);
        }
      follow(srcName);
      p = np;
    }
  }
}

void DataBlock::compact()
{
  if ((flags & FLG_ROOT) && !(flags & FLG_BORROWED_NM))
    nameMap->compact();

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
