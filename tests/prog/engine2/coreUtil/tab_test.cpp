/*
 * Tests the raw array insert routine behind `Tab` and the `Tab` operations built on it.
 * `array_insert_raw` takes the buffer, capacity, count, allocator, position, element count and
 * size, optional source data and a step. It returns the buffer, possibly reallocated, and stores
 * where the elements went. The cases cover first-allocation sizes, clamping of insert and erase
 * positions, growth when full, copying, and use of the array's allocator.
 */
#include "prog/engine2/coreUtil/tab.h"

#include <gtest/gtest.h>

TEST(ArrayInsertRaw, CapacityRules)
{
  struct Case
  {
    size_t elemSize;
    int64_t n;
    int step;
    int64_t capacity;
  };
  const Case cases[] = {
    {8, 2, 0, 8},    // first block of about 64 bytes
    {8, 2, 16, 16},  // rounded up to the step
    {8, 20, 16, 32},
    {1, 3, 0, 64},
    {100, 1, 0, 1},  // elements above 64 bytes: the count decides
    {8, 100, 0, 100},
  };
  for (const Case &c : cases)
  {
    int64_t cap = 0, cnt = 0, pos = -1;
    // Starting from a null buffer, a fresh block is allocated and must be freed with the allocator
    // passed in.
    void *d = array_insert_raw(nullptr, &cap, &cnt, default_allocator, 0, c.n, c.elemSize, nullptr, c.step, &pos);
    EXPECT_EQ(cap, c.capacity) << c.elemSize << " " << c.n << " " << c.step;
    EXPECT_EQ(cnt, c.n);
    EXPECT_EQ(pos, 0);
    default_allocator->free(d);
  }
}

TEST(ArrayInsertRaw, PositionsAndGrowth)
{
  Tab<int64_t> t;
  int64_t v[3] = {1, 2, 3};
  EXPECT_EQ(t.insert(0, 2, v), 0);
  // A position past the count appends, and the real index 2 is returned.
  EXPECT_EQ(t.insert(100, 1, v + 2), 2); // beyond the count: appended
  int64_t zero = 0;
  EXPECT_EQ(t.insert(1, 1, &zero), 1);
  ASSERT_EQ(t.size(), 4);
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(t[2], 2);
  EXPECT_EQ(t[3], 3);
  // Four 8-byte elements still fit the first 8-slot block.
  EXPECT_EQ(t.capacity(), 8);
  int64_t pos = -1;
  int64_t cap = t.total, cnt = t.used;
  // Inserting zero elements leaves the buffer and count as they were and still reports the
  // position.
  EXPECT_EQ(array_insert_raw(t.dptr, &cap, &cnt, t.mem, 2, 0, 8, v, 0, &pos), t.dptr);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(cnt, 4);

  // growth by half once full
  for (int i = 0; i < 4; i++)
    t.push_back(i);
  EXPECT_EQ(t.capacity(), 8);
  // The ninth element overflows 8 slots, and capacity grows by half: 8 + 4 = 12.
  t.push_back(9);
  EXPECT_EQ(t.capacity(), 12);
  EXPECT_EQ(t.back(), 9);
  EXPECT_EQ(t[7], 3);

  t.erase(0, 2);
  EXPECT_EQ(t.size(), 7);
  EXPECT_EQ(t[0], 2);
  // An erase running past the end stops at the end: 7 - 5 leaves 5 elements.
  t.erase(5, 100);
  EXPECT_EQ(t.size(), 5);
  Tab<int64_t> copy(t);
  EXPECT_EQ(copy.size(), 5);
  // A copy has its own buffer.
  EXPECT_NE(copy.data(), t.data());
  t.clear();
  EXPECT_TRUE(t.empty());
}

TEST(ArrayInsertRaw, UsesTheArraysAllocator)
{
  // Counts live memory blocks before the array exists.
  int before = mem_get_ptr_count(false);
  {
    Tab<int> t(temp_allocator);
    for (int i = 0; i < 1000; i++)
      t.push_back(i);
    EXPECT_EQ(t.allocator(), temp_allocator);
    EXPECT_EQ(t[999], 999);
    // After 1000 pushes the array holds exactly one block, so each regrowth freed the old buffer.
    EXPECT_EQ(mem_get_ptr_count(false), before + 1);
  }
  // Destroying the array returns its block.
  EXPECT_EQ(mem_get_ptr_count(false), before);
}
