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

// The memory budget a context starts with: room for any launcher page's scripts many times
// over, far below what would bring a desktop machine to swap.
constexpr uint64_t PV_DEFAULT_MEMORY_BUDGET = uint64_t(1) << 30;
// The script error of a request the budget cannot take.
#define PV_MSG_NOT_ENOUGH_MEMORY "not enough memory"
// What the budget keeps back (at most an eighth of it): requests are refused once they would
// eat into it, and a refusal opens it, so the code that handles the error (a catch block that
// builds and prints its message) still gets its small strings and tables. It closes again once
// a request fits below it.
constexpr uint64_t PV_MEMORY_RESERVE = uint64_t(64) << 10;

struct PVAllocContext
{
  PVAllocPool pools[PV_ALLOC_POOL_COUNT];
  // Blocks handed out and not yet freed (pool items and large blocks alike).
  int64_t live_blocks;
  // Bytes the context holds from the system: its pools' chunks and its large blocks. Kept where
  // chunks and large blocks come and go, so handing out pool items costs nothing more.
  uint64_t bytes_in_use;
  // The most bytes that allocations of a size a script chose may bring bytes_in_use to. The
  // allocator itself never refuses: the VM checks (pv_vm_fits) before such an allocation and
  // raises a script error instead, so a script asking for a huge container or string fails
  // where it can be caught, while the engine's own exhaustion stays fatal.
  uint64_t budget;
  // A request was refused and the reserve is open (see PV_MEMORY_RESERVE).
  bool reserve_open;
};

void pv_vm_createallocctx(PVAllocContext **ctx);
void pv_vm_destroyallocctx(PVAllocContext **ctx);
void *pv_vm_malloc(PVAllocContext *ctx, size_t size);
void *pv_vm_realloc(PVAllocContext *ctx, void *block, size_t old_size, size_t new_size);
void pv_vm_free(PVAllocContext *ctx, void *block, size_t size);

// Number of blocks of the context that are still allocated.
int64_t pv_vm_allocctx_live_blocks(const PVAllocContext *ctx);

// The part of the budget kept back for the handling of a refusal.
inline uint64_t pv_vm_reserve(const PVAllocContext *ctx)
{
  return ctx->budget / 8 < PV_MEMORY_RESERVE ? ctx->budget / 8 : PV_MEMORY_RESERVE;
}

// The bytes that fit in the context's budget now: up to the reserve, or up to the whole budget
// while the reserve is open.
inline uint64_t pv_vm_room(const PVAllocContext *ctx)
{
  const uint64_t line = ctx->reserve_open ? ctx->budget : ctx->budget - pv_vm_reserve(ctx);
  return ctx->bytes_in_use < line ? line - ctx->bytes_in_use : 0;
}

// Whether `bytes` more fit in the context's budget (always true without a context): below the
// reserve, or within the whole budget while the reserve is open. A refusal opens the reserve.
inline bool pv_vm_fits(PVAllocContext *ctx, uint64_t bytes)
{
  if (!ctx)
    return true;
  const uint64_t used = ctx->bytes_in_use;
  const uint64_t line = ctx->budget - pv_vm_reserve(ctx);
  if (used <= line && bytes <= line - used)
  {
    ctx->reserve_open = false;
    return true;
  }
  if (ctx->reserve_open && used <= ctx->budget && bytes <= ctx->budget - used)
    return true;
  ctx->reserve_open = true;
  return false;
}

// Whether n items of item_size bytes each fit (false for a negative n or a product that
// overflows).
inline bool pv_vm_fits_items(PVAllocContext *ctx, int64_t n, uint64_t item_size)
{
  if (n < 0)
    return false;
  if (!ctx || n == 0)
    return true;
  return uint64_t(n) <= ctx->budget / item_size && pv_vm_fits(ctx, uint64_t(n) * item_size);
}
