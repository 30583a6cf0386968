// The per-VM small-block allocator: requests up to 328 bytes come from 42 pools of
// fixed-size items carved out of chunks, larger ones from the engine's script allocator.
// Every free and reallocation states the block's size, so blocks carry no header.
#pragma once

#include <cstddef>
#include <cstdint>

struct PVAllocChunk
{
  uint8_t *memory;
  uint16_t used;
  uint16_t capacity; // at most 32768 items; 0 marks an empty record
  uint32_t free_head;
};

struct PVAllocPool
{
  PVAllocChunk *records;
  uint32_t item_size;
  uint16_t record_count;
  uint16_t first_chunk_items;
};

constexpr int PV_ALLOC_POOL_COUNT = 42;
constexpr size_t PV_ALLOC_MAX_SMALL = 328;

struct PVAllocContext
{
  PVAllocPool pools[PV_ALLOC_POOL_COUNT];
  // Blocks handed out and not yet freed (pool items and large blocks alike).
  int64_t live_blocks;
};

void pv_vm_createallocctx(PVAllocContext **ctx);
void pv_vm_destroyallocctx(PVAllocContext **ctx);
void *pv_vm_malloc(PVAllocContext *ctx, size_t size);
void *pv_vm_realloc(PVAllocContext *ctx, void *block, size_t old_size, size_t new_size);
void pv_vm_free(PVAllocContext *ctx, void *block, size_t size);

// Number of blocks of the context that are still allocated.
int64_t pv_vm_allocctx_live_blocks(const PVAllocContext *ctx);
