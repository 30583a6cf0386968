// Counted allocation through the engine allocators against plain malloc/free.
#include "prog/engine2/memory/frameMemAlloc.h"
#include "prog/engine2/memory/memAlloc.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <vector>

namespace
{
// Each iteration makes one allocation of state.range(0) bytes and frees it at once. The sizes come
// from the registrations further down. DoNotOptimize keeps the pointer observed, so the pair
// cannot be dropped.
void BM_Counted_AllocFree(benchmark::State &state)
{
  size_t sz = size_t(state.range(0));
  for (auto _ : state)
  {
    void *p = default_allocator->alloc(sz);
    benchmark::DoNotOptimize(p);
    default_allocator->free(p);
  }
}
void BM_Malloc_Free(benchmark::State &state)
{
  size_t sz = size_t(state.range(0));
  for (auto _ : state)
  {
    void *p = malloc(sz);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}

// Many live blocks at once, released in allocation order.
void BM_Counted_Batch(benchmark::State &state)
{
  // The 1024 slots are allocated once, outside the timed loop, so only the allocator calls are
  // timed.
  std::vector<void *> blocks(1024);
  for (auto _ : state)
  {
    // Sizes cycle through 64 values from 16 to 520 bytes in steps of 8; for example i = 65 gives
    // 16 + 1 * 8 = 24.
    for (size_t i = 0; i < blocks.size(); i++)
      blocks[i] = default_allocator->alloc(16 + (i % 64) * 8);
    for (void *p : blocks)
      default_allocator->free(p);
  }
  // Each iteration counts as 1024 items, one per block.
  state.SetItemsProcessed(state.iterations() * int64_t(blocks.size()));
}
void BM_Malloc_Batch(benchmark::State &state)
{
  std::vector<void *> blocks(1024);
  for (auto _ : state)
  {
    for (size_t i = 0; i < blocks.size(); i++)
      blocks[i] = malloc(16 + (i % 64) * 8);
    for (void *p : blocks)
      free(p);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(blocks.size()));
}

void BM_Counted_Realloc(benchmark::State &state)
{
  for (auto _ : state)
  {
    // p starts as nullptr. The C realloc then acts like malloc on the first call, and the loop
    // grows the block through 9 sizes: 16, 32, 64 and so on up to 4096.
    void *p = nullptr;
    for (size_t sz = 16; sz <= 4096; sz *= 2)
      p = default_allocator->realloc(p, sz);
    default_allocator->free(p);
  }
}
void BM_Realloc(benchmark::State &state)
{
  for (auto _ : state)
  {
    void *p = nullptr;
    for (size_t sz = 16; sz <= 4096; sz *= 2)
      p = realloc(p, sz);
    free(p);
  }
}

// Global operator new goes through the counted allocator as well.
void BM_OperatorNew(benchmark::State &state)
{
  for (auto _ : state)
  {
    // A fixed 64-byte array, allocated and released once per iteration.
    char *p = new char[64];
    benchmark::DoNotOptimize(p);
    delete[] p;
  }
}

// The frame arena: a pointer bump and the release of the last block.
void BM_FrameArena_AllocFree(benchmark::State &state)
{
  size_t sz = size_t(state.range(0));
  for (auto _ : state)
  {
    void *p = frame_allocator.alloc(sz);
    benchmark::DoNotOptimize(p);
    frame_allocator.free(p);
  }
}
} // namespace

// Each argument is the block size read back through state.range(0).
BENCHMARK(BM_Counted_AllocFree)->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK(BM_Malloc_Free)->Arg(16)->Arg(256)->Arg(65536);
BENCHMARK(BM_Counted_Batch);
BENCHMARK(BM_Malloc_Batch);
BENCHMARK(BM_Counted_Realloc);
BENCHMARK(BM_Realloc);
BENCHMARK(BM_OperatorNew);
BENCHMARK(BM_FrameArena_AllocFree)->Arg(16)->Arg(256)->Arg(65536);

BENCHMARK_MAIN();
