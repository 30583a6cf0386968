#include "script_vm/pvAllocContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
struct Ctx
{
  PVAllocContext *c = nullptr;
  Ctx() { pv_vm_createallocctx(&c); }
  ~Ctx() { pv_vm_destroyallocctx(&c); }
  bool in_pool(void *p, int k) const
  {
    const PVAllocPool &pool = c->pools[k];
    for (int i = 0; i < pool.record_count && pool.records[i].memory; i++)
    {
      uint8_t *m = pool.records[i].memory;
      if (static_cast<uint8_t *>(p) >= m && static_cast<uint8_t *>(p) < m + pool.records[i].capacity * pool.item_size)
        return true;
    }
    return false;
  }
};

TEST(PVAllocContextTest, SizesSelectPools)
{
  Ctx x;
  struct Case
  {
    size_t size;
    int pool; // -1: the script heap
  } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {64, 8}, {88, 11}, {328, 41}, {329, -1}, {4000, -1}};
  for (const Case &c : cases)
  {
    void *p = pv_vm_malloc(x.c, c.size);
    if (c.pool >= 0)
      EXPECT_TRUE(x.in_pool(p, c.pool)) << c.size;
    else
      for (int k = 0; k < PV_ALLOC_POOL_COUNT; k++)
        EXPECT_FALSE(x.in_pool(p, k)) << c.size;
    pv_vm_free(x.c, p, c.size);
  }
  EXPECT_EQ(x.c->pools[0].item_size, 4u);
  EXPECT_EQ(x.c->pools[8].first_chunk_items, 512u);
  EXPECT_EQ(x.c->pools[12].first_chunk_items, 16u);
  EXPECT_EQ(pv_vm_allocctx_live_blocks(x.c), 0);
}

TEST(PVAllocContextTest, ChunksGrowAndEmptyChunksAreFreed)
{
  Ctx x;
  std::vector<void *> first, second;
  for (int i = 0; i < 16; i++)
    first.push_back(pv_vm_malloc(x.c, 24));
  PVAllocPool &pool = x.c->pools[3];
  EXPECT_EQ(pool.records[0].capacity, 16);
  void *p17 = pv_vm_malloc(x.c, 24);
  EXPECT_EQ(pool.records[0].capacity, 32) << "the new 32-item chunk serves first";
  EXPECT_EQ(pool.records[0].used, 1);
  second.push_back(p17);
  for (void *p : first)
    pv_vm_free(x.c, p, 24);
  EXPECT_EQ(pool.records[0].capacity, 32);
  EXPECT_EQ(pool.records[1].memory, nullptr) << "the emptied chunk is freed and its record cleared";
  // Items are reused from the free list: freeing and allocating gives the same address.
  pv_vm_free(x.c, p17, 24);
  EXPECT_EQ(pool.records[0].memory, nullptr);
  EXPECT_EQ(pv_vm_allocctx_live_blocks(x.c), 0);
  pv_vm_free(x.c, nullptr, 24); // ignored
}

TEST(PVAllocContextTest, APoolsOnlyFirstSizeChunkStaysWhenItEmpties)
{
  Ctx x;
  PVAllocPool &pool = x.c->pools[3];
  // Freeing the only object of a size and making the next one reuses the same chunk.
  void *a = pv_vm_malloc(x.c, 24);
  uint8_t *chunk = pool.records[0].memory;
  pv_vm_free(x.c, a, 24);
  ASSERT_EQ(pool.records[0].memory, chunk) << "the pool's only chunk stays";
  EXPECT_EQ(pool.records[0].used, 0);
  EXPECT_EQ(pv_vm_allocctx_live_blocks(x.c), 0);
  void *b = pv_vm_malloc(x.c, 24);
  EXPECT_EQ(b, a);
  EXPECT_EQ(pool.records[0].memory, chunk);
  // With a second chunk in the pool an emptied first-size chunk is freed as before.
  std::vector<void *> more;
  for (int i = 0; i < 16; i++)
    more.push_back(pv_vm_malloc(x.c, 24));
  ASSERT_EQ(pool.records[0].capacity, 32);
  pv_vm_free(x.c, b, 24);
  for (int i = 0; i < 15; i++)
    pv_vm_free(x.c, more[size_t(i)], 24);
  EXPECT_EQ(pool.records[0].capacity, 32);
  EXPECT_EQ(pool.records[1].memory, nullptr) << "the emptied 16-item chunk is freed";
  pv_vm_free(x.c, more[15], 24);
  EXPECT_EQ(pool.records[0].memory, nullptr) << "a bigger chunk is freed even when it is the only one";
  EXPECT_EQ(pv_vm_allocctx_live_blocks(x.c), 0);
}

TEST(PVAllocContextTest, ReallocKeepsOrMovesBlocks)
{
  Ctx x;
  char *p = static_cast<char *>(pv_vm_malloc(x.c, 20));
  memcpy(p, "0123456789abcdefghij", 20);
  EXPECT_EQ(pv_vm_realloc(x.c, p, 20, 24), p) << "same 8-byte class";
  char *q = static_cast<char *>(pv_vm_realloc(x.c, p, 20, 25));
  EXPECT_NE(q, p);
  EXPECT_TRUE(x.in_pool(q, 4));
  EXPECT_EQ(memcmp(q, "0123456789abcdefghij", 20), 0);
  char *big = static_cast<char *>(pv_vm_realloc(x.c, q, 25, 400));
  EXPECT_EQ(memcmp(big, "0123456789abcdefghij", 20), 0);
  big = static_cast<char *>(pv_vm_realloc(x.c, big, 400, 500));
  EXPECT_EQ(memcmp(big, "0123456789abcdefghij", 20), 0);
  char *small = static_cast<char *>(pv_vm_realloc(x.c, big, 500, 300));
  EXPECT_TRUE(x.in_pool(small, 38));
  EXPECT_EQ(memcmp(small, "0123456789abcdefghij", 20), 0);
  pv_vm_free(x.c, small, 300);
  EXPECT_EQ(pv_vm_allocctx_live_blocks(x.c), 0);
}

// The bytes in use are the pools' chunks and the large blocks; the budget test compares a
// request with what is left of the budget.
TEST(PVAllocContextTest, BytesInUseFollowChunksAndLargeBlocks)
{
  Ctx x;
  EXPECT_EQ(x.c->bytes_in_use, 0u);
  EXPECT_EQ(x.c->budget, PV_DEFAULT_MEMORY_BUDGET);
  void *small = pv_vm_malloc(x.c, 24); // a first chunk of 16 items of pool 3
  EXPECT_EQ(x.c->bytes_in_use, 16u * 24);
  void *large = pv_vm_malloc(x.c, 1000);
  EXPECT_EQ(x.c->bytes_in_use, 16u * 24 + 1000);
  large = pv_vm_realloc(x.c, large, 1000, 5000);
  EXPECT_EQ(x.c->bytes_in_use, 16u * 24 + 5000);
  large = pv_vm_realloc(x.c, large, 5000, 100); // into pool 13's first chunk
  EXPECT_EQ(x.c->bytes_in_use, 16u * 24 + 16u * 104);
  pv_vm_free(x.c, large, 100);
  pv_vm_free(x.c, small, 24);
  // A pool's only first-size chunk stays when it empties (see above).
  EXPECT_EQ(x.c->bytes_in_use, 16u * 24 + 16u * 104);

  // An eighth of a small budget is its reserve: requests fit below it until one is refused,
  // then up to the whole budget until a request fits below it again.
  x.c->budget = 16000;
  EXPECT_EQ(pv_vm_reserve(x.c), 2000u);
  const uint64_t left = 16000 - 2000 - x.c->bytes_in_use;
  EXPECT_TRUE(pv_vm_fits(x.c, left));
  EXPECT_TRUE(pv_vm_fits_items(x.c, int64_t(left / 16), 16));
  EXPECT_FALSE(pv_vm_fits(x.c, left + 1)) << "the reserve is closed";
  EXPECT_TRUE(pv_vm_fits(x.c, left + 2000)) << "a refusal opened the reserve";
  EXPECT_FALSE(pv_vm_fits(x.c, left + 2001));
  EXPECT_FALSE(pv_vm_fits(x.c, UINT64_MAX));
  EXPECT_FALSE(pv_vm_fits_items(x.c, INT64_MAX, 16)) << "the product must not wrap";
  EXPECT_FALSE(pv_vm_fits_items(x.c, -1, 16));
  EXPECT_TRUE(pv_vm_fits(x.c, 1)) << "fits below the reserve";
  EXPECT_FALSE(pv_vm_fits(x.c, left + 2000)) << "and so closed it";
  x.c->budget = PV_DEFAULT_MEMORY_BUDGET;
  EXPECT_EQ(pv_vm_reserve(x.c), PV_MEMORY_RESERVE);
  EXPECT_TRUE(pv_vm_fits(nullptr, UINT64_MAX));
}

TEST(PVAllocContextTest, NullContextUsesTheHeap)
{
  void *p = pv_vm_malloc(nullptr, 16);
  p = pv_vm_realloc(nullptr, p, 16, 1000);
  pv_vm_free(nullptr, p, 1000);
  PVAllocContext *none = nullptr;
  pv_vm_destroyallocctx(&none);
}
} // namespace
