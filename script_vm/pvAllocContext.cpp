/*
 * Serves a VM's memory: sizes up to PV_ALLOC_MAX_SMALL come from per-size pools whose chunks
 * thread a free list through their unused items, larger sizes come from the script allocator, and
 * a null context sends everything to that allocator uncounted. Each pool keeps its chunks with
 * memory packed from record 0, and record 0 is the chunk that serves allocations. All three pool
 * functions keep that order and stop scanning at the first empty record. Frees and reallocations
 * must pass the allocated size, since that size picks the pool.
 */
#include "script_vm/pvAllocContext.h"

#include "prog/engine2/memory/memAlloc.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace
{
// Keeps a chunk's item count within the uint16_t fields of PVAllocChunk.
constexpr uint32_t MAX_CHUNK_ITEMS = 32768;

// The new chunk of min(n, 32768) items goes to record 0, and the chunk that was there moves to the
// reused record, so records stay packed.
void grow_pool(PVAllocContext &ctx, PVAllocPool &pool, uint32_t n)
{
  int free_rec = -1;
  for (int i = 0; i < pool.record_count; i++)
    if (!pool.records[i].memory)
    {
      free_rec = i;
      break;
    }
  if (free_rec < 0)
  {
    uint16_t old_count = pool.record_count;
    uint16_t new_count = old_count ? uint16_t(old_count * 2) : 4;
    PVAllocChunk *recs = new PVAllocChunk[new_count];
    if (old_count)
      memcpy(recs, pool.records, sizeof(PVAllocChunk) * old_count);
    memset(recs + old_count, 0, sizeof(PVAllocChunk) * (new_count - old_count));
    delete[] pool.records;
    pool.records = recs;
    pool.record_count = new_count;
    free_rec = old_count;
  }
  if (free_rec != 0)
  {
    PVAllocChunk tmp = pool.records[0];
    pool.records[0] = pool.records[free_rec];
    pool.records[free_rec] = tmp;
  }
  uint32_t cap = n < MAX_CHUNK_ITEMS ? n : MAX_CHUNK_ITEMS;
  PVAllocChunk &rec = pool.records[0];
  rec.memory = new uint8_t[size_t(cap) * pool.item_size];
  ctx.bytes_in_use += uint64_t(cap) * pool.item_size;
  rec.capacity = uint16_t(cap);
  rec.used = 0;
  rec.free_head = 0;
  // Each free item stores the next free index in its first four bytes, which pool 0's 4-byte items
  // just fit. The last item stores cap and is never followed, since used reaches capacity first.
  for (uint32_t i = 0; i < cap; i++)
  {
    uint32_t next = i + 1;
    memcpy(rec.memory + size_t(i) * pool.item_size, &next, sizeof(next));
  }
}

void *pool_alloc(PVAllocContext &ctx, PVAllocPool &pool)
{
  if (!pool.records)
    grow_pool(ctx, pool, pool.first_chunk_items);
  else if (pool.records[0].used == pool.records[0].capacity)
  {
    int found = -1;
    uint32_t largest = 0;
    for (int i = 0; i < pool.record_count && pool.records[i].memory; i++)
    {
      if (pool.records[i].used < pool.records[i].capacity)
      {
        found = i;
        break;
      }
      if (pool.records[i].capacity > largest)
        largest = pool.records[i].capacity;
    }
    // A chunk with room moves to record 0; otherwise a new chunk doubles the largest one, so sizes
    // go 16, 32, 64 and on up to 32768 items. A pool whose chunks were all freed has used ==
    // capacity == 0 in record 0, finds nothing and restarts at first_chunk_items.
    if (found > 0)
    {
      PVAllocChunk tmp = pool.records[0];
      pool.records[0] = pool.records[found];
      pool.records[found] = tmp;
    }
    else if (found < 0)
      grow_pool(ctx, pool, largest ? largest * 2 : pool.first_chunk_items);
  }
  PVAllocChunk &rec = pool.records[0];
  uint8_t *item = rec.memory + size_t(rec.free_head) * pool.item_size;
  uint32_t next;
  memcpy(&next, item, sizeof(next));
  rec.free_head = next;
  rec.used++;
  return item;
}

// False when the block belongs to no chunk of the pool.
bool pool_free(PVAllocContext &ctx, PVAllocPool &pool, void *block)
{
  uint8_t *b = static_cast<uint8_t *>(block);
  for (int i = 0; i < pool.record_count && pool.records[i].memory; i++)
  {
    PVAllocChunk &rec = pool.records[i];
    uint8_t *start = rec.memory;
    if (b < start || b >= start + size_t(rec.capacity) * pool.item_size)
      continue;
    // Offset 48 in a 24-byte pool gives item 2.
    uint32_t index = uint32_t((b - start) / pool.item_size);
    if (rec.used > 0)
    {
      memcpy(b, &rec.free_head, sizeof(rec.free_head));
      rec.free_head = index;
      rec.used--;
    }
    // A pool's only chunk, when no bigger than its first chunk, stays when it empties: a
    // program that frees its last object of a size and makes the next one at once (a fresh
    // closure each pass of a loop) would otherwise free and rebuild the chunk every time.
    if (rec.used == 0 && (i > 0 || (pool.record_count > 1 && pool.records[1].memory) ||
                           rec.capacity > pool.first_chunk_items))
    {
      delete[] rec.memory;
      ctx.bytes_in_use -= uint64_t(rec.capacity) * pool.item_size;
      // The last packed record moves into the freed slot and its own slot is zeroed, which keeps
      // records contiguous.
      int last = i;
      while (last + 1 < pool.record_count && pool.records[last + 1].memory)
        last++;
      if (last != i)
        rec = pool.records[last];
      memset(&pool.records[last], 0, sizeof(PVAllocChunk));
    }
    return true;
  }
  return false;
}

IMemAlloc *vm_heap()
{
  init_mem_singletons();
  return script_allocator;
}

// Blocks from this size on ask the kernel for huge pages where it offers them on request:
// a large node array or value buffer is written through soon after it is allocated, and
// faulting it in 2 MB at a time instead of 4 KB costs far less. Only the whole pages inside
// the block are advised; the hint changes no contents.
constexpr size_t HUGE_PAGE_HINT_BYTES = size_t(4) << 20;

void *advise_huge(void *block, size_t size)
{
#ifdef MADV_HUGEPAGE
  if (block && size >= HUGE_PAGE_HINT_BYTES)
  {
    constexpr uintptr_t page = 4096;
    // Rounds inward to 4 KB pages: a 4 MB block at 0x1010 advises 0x2000 to 0x401000.
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
    if (end > start)
      madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
  }
#else
  (void)size;
#endif
  return block;
}
} // namespace

void pv_vm_createallocctx(PVAllocContext **ctx)
{
  init_mem_singletons();
  // The context itself comes from the default allocator and is not counted in bytes_in_use.
  void *mem = default_allocator->alloc(sizeof(PVAllocContext));
  PVAllocContext *c = static_cast<PVAllocContext *>(mem);
  memset(c, 0, sizeof(*c));
  for (int k = 0; k < PV_ALLOC_POOL_COUNT; k++)
  {
    // Pool k holds 8*k-byte items, so pool 41 holds 328 bytes; pool 0, reached only by size 0,
    // holds 4.
    c->pools[k].item_size = k == 0 ? 4 : uint32_t(8 * k);
    c->pools[k].first_chunk_items = (k >= 8 && k <= 11) ? 512 : 16;
  }
  c->budget = PV_DEFAULT_MEMORY_BUDGET;
  *ctx = c;
}

void pv_vm_destroyallocctx(PVAllocContext **ctx)
{
  if (!ctx || !*ctx)
    return;
  PVAllocContext *c = *ctx;
  for (int k = 0; k < PV_ALLOC_POOL_COUNT; k++)
  {
    PVAllocPool &pool = c->pools[k];
    for (int i = 0; i < pool.record_count; i++)
      delete[] pool.records[i].memory;
    delete[] pool.records;
  }
  default_allocator->free(c);
  *ctx = nullptr;
}

void *pv_vm_malloc(PVAllocContext *ctx, size_t size)
{
  if (!ctx)
    return vm_heap()->alloc(size);
  // Small blocks add to bytes_in_use only when grow_pool makes a chunk.
  ctx->live_blocks++;
  if (size > PV_ALLOC_MAX_SMALL)
  {
    ctx->bytes_in_use += size;
    return advise_huge(vm_heap()->alloc(size), size);
  }
  // 20 bytes gives (20+7)/8 = 3, the pool of 24-byte items.
  return pool_alloc(*ctx, ctx->pools[(size + 7) / 8]);
}

void pv_vm_free(PVAllocContext *ctx, void *block, size_t size)
{
  if (!block)
    return;
  if (!ctx)
  {
    vm_heap()->free(block);
    return;
  }
  if (size > PV_ALLOC_MAX_SMALL)
  {
    ctx->live_blocks--;
    ctx->bytes_in_use -= size;
    vm_heap()->free(block);
    return;
  }
  // The count drops only when the block is found in that pool's chunks.
  if (pool_free(*ctx, ctx->pools[(size + 7) / 8], block))
    ctx->live_blocks--;
}

void *pv_vm_realloc(PVAllocContext *ctx, void *block, size_t old_size, size_t new_size)
{
  if (!ctx)
    return vm_heap()->realloc(block, new_size);
  if (!block)
    return pv_vm_malloc(ctx, new_size);
  if (old_size > PV_ALLOC_MAX_SMALL && new_size > PV_ALLOC_MAX_SMALL)
  {
    ctx->bytes_in_use += new_size;
    ctx->bytes_in_use -= old_size;
    return advise_huge(vm_heap()->realloc(block, new_size), new_size);
  }
  // 17 and 24 bytes both map to pool 3, so the block already fits.
  if ((old_size + 7) / 8 == (new_size + 7) / 8)
    return block;
  // Across pools, or between a pool and the heap: copy the smaller size, then free the old block,
  // which leaves live_blocks unchanged.
  void *nb = pv_vm_malloc(ctx, new_size);
  memcpy(nb, block, old_size < new_size ? old_size : new_size);
  pv_vm_free(ctx, block, old_size);
  return nb;
}

int64_t pv_vm_allocctx_live_blocks(const PVAllocContext *ctx) { return ctx ? ctx->live_blocks : 0; }
