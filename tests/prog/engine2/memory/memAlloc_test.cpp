/*
 * Exercises the allocator layer. Six named allocators are distinct StdDlmallocAllocator objects,
 * and every allocation path updates one shared pair of counters: named allocators, malloc-style
 * wrappers, global new and delete, and other threads. The counted size grows by each block's
 * usable size rounded up to 16. Further tests cover calloc overflow, the three alignment tiers,
 * size queries, strdup and fill32, and the stats text. Out of memory is fatal once oom_callback
 * declines, checked in a child process.
 */
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/startup/fatalError.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <stdint.h>
#include <stdio.h>

#include <set>
#include <thread>

namespace
{
struct Counters
{
  int ptrs;
  size_t size;
};
Counters counters() { return {mem_get_ptr_count(false), mem_get_size(false)}; }
// The counted size of a block is its usable size rounded up to 16; a usable size of 104, for
// example, counts as 112.
size_t units16(void *p) { return (malloc_usable_size(p) + 15) / 16 * 16; }
} // namespace

TEST(MemAlloc, NamedAllocatorsShareOneClass)
{
  // Six different objects all share the one allocator class, and c_heap_allocator is the same
  // pointer as default_allocator.
  IMemAlloc *all[] = {default_allocator, string_allocator, temp_allocator, data_allocator, script_allocator, memstream_allocator};
  std::set<IMemAlloc *> distinct(std::begin(all), std::end(all));
  EXPECT_EQ(distinct.size(), 6u);
  EXPECT_EQ(c_heap_allocator, default_allocator);
  for (IMemAlloc *a : all)
    EXPECT_NE(dynamic_cast<StdDlmallocAllocator *>(a), nullptr);
  // a second call changes nothing
  init_mem_singletons();
  // After the repeated init_mem_singletons call, the existing pointers remain in place.
  EXPECT_EQ(c_heap_allocator, default_allocator);
  EXPECT_EQ(distinct.count(string_allocator), 1u);
}

TEST(MemAlloc, CountersFollowEveryBlock)
{
  // All named allocators and the global operators share one pair of counters.
  Counters before = counters();
  void *p = default_allocator->alloc(100);
  Counters during = counters();
  EXPECT_EQ(during.ptrs, before.ptrs + 1);
  EXPECT_EQ(during.size, before.size + units16(p));
  void *q = string_allocator->alloc(1000);
  size_t qsz = units16(q);
  EXPECT_EQ(counters().ptrs, before.ptrs + 2);
  // A block from string_allocator is freed through temp_allocator, and the counters still balance.
  temp_allocator->free(q);
  default_allocator->free(p);
  Counters after = counters();
  EXPECT_EQ(after.ptrs, before.ptrs);
  EXPECT_EQ(after.size, before.size);
  (void)qsz;

  // realloc moves the accounting with the block
  void *r = data_allocator->realloc(nullptr, 10);
  EXPECT_EQ(counters().ptrs, before.ptrs + 1);
  // Growing keeps the block count at one while the counted size follows the new block.
  r = data_allocator->realloc(r, 5000);
  Counters grown = counters();
  EXPECT_EQ(grown.ptrs, before.ptrs + 1);
  EXPECT_EQ(grown.size, before.size + units16(r));
  data_allocator->free(r);
  EXPECT_EQ(counters().ptrs, before.ptrs);
  EXPECT_EQ(counters().size, before.size);

  // tryAlloc and the malloc-style wrappers count too
  void *t = script_allocator->tryAlloc(64);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(counters().ptrs, before.ptrs + 1);
  // A block from tryAlloc is released through mem_free_counted.
  mem_free_counted(t);
  void *w = mem_alloc_default(32);
  w = mem_realloc_default(w, 64);
  mem_free_default(w);
  EXPECT_EQ(counters().ptrs, before.ptrs);
  EXPECT_EQ(counters().size, before.size);
}

// Keeps the optimiser from removing a new/delete pair that it can see whole.
static void escape(void *p) { asm volatile("" : : "r"(p) : "memory"); }

TEST(MemAlloc, GlobalOperatorsAreCounted)
{
  Counters before = counters();
  // Each new is followed by escape so the pair stays a real counted allocation.
  int *one = new int(5);
  escape(one);
  EXPECT_EQ(counters().ptrs, before.ptrs + 1);
  int *many = new int[100];
  escape(many);
  EXPECT_EQ(counters().ptrs, before.ptrs + 2);
  delete one;
  delete[] many;
  // The alignas(64) type goes through aligned operator new and still counts as one block.
  struct alignas(64) Wide
  {
    char b[64];
  };
  Wide *wide = new Wide;
  escape(wide);
  EXPECT_EQ(uintptr_t(wide) % 64, 0u);
  EXPECT_EQ(counters().ptrs, before.ptrs + 1);
  delete wide;
  EXPECT_EQ(counters().ptrs, before.ptrs);
  EXPECT_EQ(counters().size, before.size);
  // null is accepted
  delete (int *)nullptr;
  delete[](int *) nullptr;
  operator delete(nullptr);
  EXPECT_EQ(counters().ptrs, before.ptrs);

  // blocks made on other threads are counted in the same counters
  std::thread th([] {
    // The 1000 pairs made on another thread balance out, since the check below expects exactly one
    // extra block, from mem_alloc_global.
    for (int i = 0; i < 1000; i++)
      delete[] new char[i + 1];
  });
  th.join();
  void *g = mem_alloc_global(10);
  EXPECT_EQ(counters().ptrs, before.ptrs + 1);
  operator delete(g);
}

TEST(MemAlloc, CallocChecksForOverflow)
{
  Counters before = counters();
  // Both products overflow size_t: SIZE_MAX / 2 times 3, and 2^33 times 2^33 = 2^66. Each returns
  // null without counting a block.
  EXPECT_EQ(mem_calloc_default(SIZE_MAX / 2, 3), nullptr);
  EXPECT_EQ(mem_calloc_default(size_t(1) << 33, size_t(1) << 33), nullptr);
  EXPECT_EQ(counters().ptrs, before.ptrs);

  // 10 elements of 7 bytes give 70 bytes, all of them zero.
  unsigned char *p = (unsigned char *)mem_calloc_default(10, 7);
  ASSERT_NE(p, nullptr);
  EXPECT_GE(default_allocator->getSize(p), 70u);
  for (int i = 0; i < 70; i++)
    ASSERT_EQ(p[i], 0);
  mem_free_default(p);
  EXPECT_EQ(counters().ptrs, before.ptrs);
}

TEST(MemAlloc, AlignedAllocation)
{
  Counters before = counters();
  void *base = nullptr;
  // alignment up to 16: a plain heap block
  void *a8 = default_allocator->allocAligned(40, 8, &base);
  EXPECT_EQ(base, a8);
  EXPECT_EQ(uintptr_t(a8) % 8, 0u);
  default_allocator->free(base);
  // up to a page: a page-aligned block
  void *a64 = default_allocator->allocAligned(40, 64, &base);
  EXPECT_EQ(base, a64);
  EXPECT_EQ(uintptr_t(a64) % 4096, 0u);
  default_allocator->free(base);
  // An alignment of 0 also takes the page-aligned path.
  void *a0 = default_allocator->allocAligned(40, 0, &base);
  EXPECT_EQ(base, a0);
  EXPECT_EQ(uintptr_t(a0) % 4096, 0u);
  default_allocator->free(base);
  // above a page: an address inside a larger block
  void *a8k = default_allocator->allocAligned(100, 8192, &base);
  EXPECT_EQ(uintptr_t(a8k) % 8192, 0u);
  EXPECT_GE(a8k, base);
  EXPECT_LT((char *)a8k, (char *)base + 8192);
  // A base block of at least 8192 + 100 - 1 bytes always holds some 8192-aligned address with 100
  // bytes after it.
  EXPECT_GE(default_allocator->getSize(base), size_t(8192 + 100 - 1));
  memset(a8k, 1, 100);
  default_allocator->free(base);

  // The alignment comes first and the size second.
  void *m = mem_memalign_default(32, 10);
  EXPECT_EQ(uintptr_t(m) % 32, 0u);
  mem_free_default(m);
  EXPECT_EQ(counters().ptrs, before.ptrs);
  EXPECT_EQ(counters().size, before.size);
}

TEST(MemAlloc, SizeQueries)
{
  EXPECT_EQ(default_allocator->getSize(nullptr), 0u);
  EXPECT_FALSE(default_allocator->isFull());
  void *p = default_allocator->alloc(100);
  size_t usable = default_allocator->getSize(p);
  EXPECT_GE(usable, 100u);
  // resizeInPlace succeeds up to the usable size and fails one byte past it or on null. shrink
  // leaves the counted size unchanged.
  EXPECT_TRUE(default_allocator->resizeInPlace(p, usable));
  EXPECT_FALSE(default_allocator->resizeInPlace(p, usable + 1));
  EXPECT_FALSE(default_allocator->resizeInPlace(nullptr, 1));
  Counters before = counters();
  default_allocator->shrink(p, 10);
  EXPECT_EQ(counters().size, before.size);
  EXPECT_GE(default_allocator->getSize(p), 10u);
  default_allocator->free(p);
  default_allocator->free(nullptr);
}

TEST(MemAlloc, StrdupAndFill)
{
  // strdup of null is null, while the empty string yields a fresh empty string.
  EXPECT_EQ(mem_strdup(nullptr, string_allocator), nullptr);
  char *s = mem_strdup("hello", string_allocator);
  EXPECT_STREQ(s, "hello");
  string_allocator->free(s);
  char *e = mem_strdup("", string_allocator);
  EXPECT_STREQ(e, "");
  string_allocator->free(e);

  uint32_t words[5] = {9, 9, 9, 9, 9};
  // The count is in 32-bit words, so 4 fills words 0 to 3 and leaves word 4 alone.
  mem_fill32(words, 0xA5A5A5A5u, 4);
  EXPECT_EQ(words[3], 0xA5A5A5A5u);
  EXPECT_EQ(words[4], 9u);
  mem_fill32(words, 0, 3);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_EQ(words[3], 0xA5A5A5A5u);
}

TEST(MemAlloc, StatsText)
{
  char buf[128];
  mem_dump_stats(buf, sizeof(buf));
  int ptrs = mem_get_ptr_count(false);
  long kib = long(mem_get_size(false) / 1024);
  char expected[128];
  // The size is printed in KiB by integer division, and the CRT part is fixed at zero.
  snprintf(expected, sizeof(expected), "--- Mem stats ---\n%ldK in %d ptrs (CRT: 0K in 0)\n", kib, ptrs);
  EXPECT_STREQ(buf, expected);
  EXPECT_EQ(mem_get_ptr_count(true), ptrs);

  char small[10];
  mem_dump_stats(small, sizeof(small));
  // Output is cut to fit the buffer: 9 characters plus the terminator.
  EXPECT_STREQ(small, "--- Mem s");
}

namespace
{
// The hook returns true only on its first call, so the allocator retries once and the hook then
// declines.
int oom_calls = 0;
bool oom_retry_once(size_t)
{
  return ++oom_calls == 1;
}

void print_fatal(const char *, const char *message, const char *)
{
  // The fatal message goes to stderr, where EXPECT_EXIT matches it against the pattern.
  fprintf(stderr, "%s\n", message);
}

// Runs in a child process started with the heap allowed to report failure.
void huge_requests(int which)
{
  // Exit codes 3, 4 and 5 mark the unexpected outcomes. The expected one is the fatal exit with
  // code 1 from alloc or realloc once the hook declines.
  fatal_report_hook = print_fatal;
  size_t huge = SIZE_MAX / 4;
  if (default_allocator->tryAlloc(huge) != nullptr)
    _exit(3);
  if (oom_calls != 0)
    _exit(4); // tryAlloc never calls the hook
  oom_callback = oom_retry_once;
  if (which == 0)
    default_allocator->alloc(huge);
  else
  {
    void *p = default_allocator->alloc(16);
    default_allocator->realloc(p, huge);
  }
  _exit(5);
}
} // namespace

TEST(MemAllocDeathTest, OutOfMemoryIsFatalAfterTheHookDeclines)
{
  // The threadsafe style re-runs the test binary for each child, so the child picks up the
  // variable set below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-run child reads this before its first allocation.
  setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
  EXPECT_EXIT(huge_requests(0), testing::ExitedWithCode(1), "Not enough memory to alloc [0-9]+ bytes");
  EXPECT_EXIT(huge_requests(1), testing::ExitedWithCode(1), "Not enough memory in realloc\\(0x[0-9a-f]+,[0-9]+\\) call");
  // The variable is removed so later tests in this process run with the usual settings.
  unsetenv("ASAN_OPTIONS");
}
