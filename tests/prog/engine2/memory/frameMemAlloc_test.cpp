#include "prog/engine2/memory/frameMemAlloc.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Each test starts from an empty arena and leaves it empty.
class FrameMem : public ::testing::Test
{
protected:
  FrameMemAlloc &fa = frame_allocator;
  void SetUp() override
  {
    fa.top = FrameMemAlloc::arenaStart();
    fa.last = nullptr;
  }
  void TearDown() override { SetUp(); }
};
} // namespace

TEST_F(FrameMem, BumpAndLastBlock)
{
  char *start = FrameMemAlloc::arenaStart();
  EXPECT_EQ(uintptr_t(start) % 16, 0u);
  void *z = fa.alloc(0);
  EXPECT_EQ(z, start);
  EXPECT_EQ(fa.top, start + 16);
  EXPECT_EQ(fa.getSize(z), 16u);
  void *a = fa.alloc(17);
  EXPECT_EQ(a, start + 16);
  EXPECT_EQ(fa.getSize(a), 32u);
  // only the last block can be measured or freed
  EXPECT_EQ(fa.getSize(z), 0u);
  fa.free(z);
  EXPECT_EQ(fa.top, start + 48);
  fa.free(a);
  EXPECT_EQ(fa.top, start + 16);
  EXPECT_EQ(fa.last, nullptr);
  EXPECT_EQ(fa.alloc(5), a);
  fa.free(nullptr);
  EXPECT_EQ(fa.getSize(nullptr), 0u);
  EXPECT_FALSE(fa.isFull());
}

TEST_F(FrameMem, ReallocGrowsLastInPlace)
{
  char *a = (char *)fa.realloc(nullptr, 10); // realloc of null is an alloc
  EXPECT_EQ(a, FrameMemAlloc::arenaStart());
  memcpy(a, "abcdefghi", 10);
  EXPECT_EQ(fa.realloc(a, 16), a); // fits the current extent
  EXPECT_EQ(fa.realloc(a, 100), a);
  EXPECT_EQ(fa.top, a + 112);
  EXPECT_EQ(fa.realloc(a, 1), a); // shrinking releases nothing
  EXPECT_EQ(fa.top, a + 112);

  char *b = (char *)fa.alloc(16);
  char *moved = (char *)fa.realloc(a, 200); // not the last one: a copy
  EXPECT_NE(moved, a);
  EXPECT_GT(moved, b);
  EXPECT_STREQ(moved, "abcdefghi");
  EXPECT_FALSE(fa.resizeInPlace(moved, 1));
  EXPECT_FALSE(fa.resizeInPlace(nullptr, 1));
}

TEST_F(FrameMem, ArenaEnd)
{
  char *end = FrameMemAlloc::arenaEnd();
  // alloc serves a block that ends exactly at the arena end
  fa.top = end - 32;
  EXPECT_EQ(fa.alloc(32), end - 32);
  EXPECT_TRUE(fa.isFull());

  // tryAlloc and allocAligned leave it to the default allocator
  fa.top = end - 32;
  void *t = fa.tryAlloc(32);
  EXPECT_FALSE(FrameMemAlloc::inArena(t));
  EXPECT_EQ(fa.top, end - 32);
  EXPECT_GE(fa.getSize(t), 32u);
  fa.free(t);
  void *base = nullptr;
  void *al = fa.allocAligned(32, 16, &base);
  EXPECT_FALSE(FrameMemAlloc::inArena(al));
  fa.free(base);

  // a request that does not fit falls through
  void *big = fa.alloc(64);
  EXPECT_FALSE(FrameMemAlloc::inArena(big));
  void *grown = fa.realloc(big, 4096);
  EXPECT_FALSE(FrameMemAlloc::inArena(grown));
  fa.free(grown);
}

TEST_F(FrameMem, Aligned)
{
  fa.alloc(1);
  void *base = nullptr;
  void *p = fa.allocAligned(10, 256, &base);
  EXPECT_EQ(p, base);
  EXPECT_EQ(uintptr_t(p) % 256, 0u);
  EXPECT_TRUE(FrameMemAlloc::inArena(p));
  EXPECT_EQ(fa.last, p);
  EXPECT_EQ(fa.top, (char *)p + 16);
}

TEST_F(FrameMem, OtherThreadsGetTheDefaultAllocator)
{
  IMemAlloc *seen = nullptr;
  void *block = nullptr;
  std::thread th([&] {
    seen = frame_mem_for_thread();
    block = frame_proxy_allocator.alloc(10);
    reset_frame_mem(); // does nothing off the main thread
  });
  th.join();
  EXPECT_EQ(seen, default_allocator);
  EXPECT_FALSE(FrameMemAlloc::inArena(block));
  default_allocator->free(block);
  EXPECT_EQ(fa.top, FrameMemAlloc::arenaStart());
}
