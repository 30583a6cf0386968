// System-heap allocator with process-wide live counters, the named allocators,
// the malloc-style helpers and the replacement of the global allocation operators.
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/memory/memFatal.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace
{
// Live size in 16-byte units and live block count, shared by every instance.
std::atomic<int32_t> live_units{0};
// Relaxed order is enough here: in this file the counters are read only by the statistics
// functions below.
std::atomic<int32_t> live_blocks{0};
// The C runtime's share; nothing updates it in this configuration.
std::atomic<int32_t> crt_units{0};
std::atomic<int32_t> crt_blocks{0};

// Alignment used for page-aligned requests.
constexpr size_t PAGE_SIZE_BYTES = 4096;

// Instances are constant-initialised, so they are usable before any constructor runs.
constinit StdDlmallocAllocator default_instance;
constinit StdDlmallocAllocator string_instance;
constinit StdDlmallocAllocator temp_instance;
constinit StdDlmallocAllocator data_instance;
constinit StdDlmallocAllocator script_instance;
constinit StdDlmallocAllocator memstream_instance;
// Lets init_mem_singletons return at once after its first run.
constinit bool singletons_ready = false;

// Rounds up: a 24-byte usable block counts as 2 units.
inline int32_t units_of(size_t usable) { return int32_t((usable + 15) / 16); }

// Counts the usable size the heap reports, which may exceed the request; account_sub must measure
// the same block before it is released so both amounts match.
inline void account_add(void *p)
{
  live_units.fetch_add(units_of(malloc_usable_size(p)), std::memory_order_relaxed);
  live_blocks.fetch_add(1, std::memory_order_relaxed);
}
inline void account_sub(void *p)
{
  live_units.fetch_sub(units_of(malloc_usable_size(p)), std::memory_order_relaxed);
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
}

// Raises a zero size to 1; on failure returns null without calling oom_callback, so the caller can
// fall back.
void *page_aligned_alloc(size_t sz)
{
  void *p = nullptr;
  if (posix_memalign(&p, PAGE_SIZE_BYTES, sz ? sz : 1) != 0)
    return nullptr;
  return p;
}

[[noreturn]] void out_of_memory(size_t sz)
{
  FmtArg a((unsigned long long)sz);
  mem_fatal(__FILE__, __LINE__, "Not enough memory to alloc %llu bytes", &a, 1);
}

// Retries while oom_callback reports success; otherwise out_of_memory ends the process, so the
// result is never null.
inline void *counted_alloc(size_t sz)
{
  for (;;)
  {
    if (void *p = malloc(sz))
    {
      account_add(p);
      return p;
    }
    if (!oom_callback || !oom_callback(sz))
      out_of_memory(sz);
  }
}

// Subtracts the usable size before ::free, while the block can still be measured.
inline void counted_free(void *p)
{
  if (!p)
    return;
  account_sub(p);
  ::free(p);
}

// Singletons are made ready before any static constructor of the program runs.
__attribute__((constructor(101))) void mem_static_init() { init_mem_singletons(); }
} // namespace

constinit IMemAlloc *default_allocator = &default_instance;
constinit IMemAlloc *c_heap_allocator = &default_instance;
constinit IMemAlloc *string_allocator = &string_instance;
constinit IMemAlloc *temp_allocator = &temp_instance;
constinit IMemAlloc *data_allocator = &data_instance;
constinit IMemAlloc *script_allocator = &script_instance;
constinit IMemAlloc *memstream_allocator = &memstream_instance;

bool (*oom_callback)(size_t sz) = nullptr;

// Points every named allocator at its static instance; the constructor(101) hook runs this before
// ordinary static constructors.
void init_mem_singletons()
{
  if (singletons_ready)
    return;
  default_allocator = &default_instance;
  c_heap_allocator = &default_instance;
  string_allocator = &string_instance;
  temp_allocator = &temp_instance;
  data_allocator = &data_instance;
  script_allocator = &script_instance;
  memstream_allocator = &memstream_instance;
  singletons_ready = true;
}

// --- StdDlmallocAllocator ----------------------------------------------------

void StdDlmallocAllocator::destroy()
{
  // The static instances are never destroyed; a heap-allocated one frees itself.
  if (this == &default_instance || this == &string_instance || this == &temp_instance || this == &data_instance ||
      this == &script_instance || this == &memstream_instance)
    return;
  // A non-static instance releases its own storage through counted_free, so nothing may use it
  // afterwards.
  counted_free(this);
}

bool StdDlmallocAllocator::isFull() { return false; }

// The usable size, which can exceed the requested one.
size_t StdDlmallocAllocator::getSize(void *p) { return p ? malloc_usable_size(p) : 0; }

void *StdDlmallocAllocator::alloc(size_t sz) { return counted_alloc(sz); }

// Unlike alloc, failure returns null without calling oom_callback.
void *StdDlmallocAllocator::tryAlloc(size_t sz)
{
  void *p = malloc(sz);
  if (p)
    account_add(p);
  return p;
}

// Alignment 0 means page alignment, up to 16 plain malloc suffices, and up to 4096 a page-aligned
// block is taken, so 64 also gets page alignment. Larger alignments, and any of these whose
// allocation failed, over-allocate and round up below.
void *StdDlmallocAllocator::allocAligned(size_t sz, size_t alignment, void **base_out)
{
  void *p = nullptr;
  if (alignment == 0)
    p = page_aligned_alloc(sz);
  else if (alignment <= 16)
    p = malloc(sz);
  else if (alignment <= PAGE_SIZE_BYTES)
    p = page_aligned_alloc(sz);
  if (p)
  {
    account_add(p);
    if (base_out)
      *base_out = p;
    return p;
  }

  if (alignment == 0)
    alignment = PAGE_SIZE_BYTES;
  // Example: alignment 8192 and sz 100 allocate 8291 bytes; rounding up moves at most 8191 bytes
  // in and leaves at least 100. base_out receives the base, which is what free needs.
  void *base = alloc(alignment + sz - 1);
  if (base_out)
    *base_out = base;
  return (void *)((uintptr_t(base) + alignment - 1) & ~uintptr_t(alignment - 1));
}

void StdDlmallocAllocator::shrink(void *p, size_t sz)
{
  // The system heap offers no in-place shrink: the block stays as it is.
  (void)p;
  (void)sz;
}

// Never changes the block: true only when its usable size already covers sz.
bool StdDlmallocAllocator::resizeInPlace(void *p, size_t sz) { return p && malloc_usable_size(p) >= sz; }

void *StdDlmallocAllocator::realloc(void *p, size_t sz)
{
  // The old block is uncounted first because ::realloc may release or move it; the result is
  // counted afresh.
  if (p)
    account_sub(p);
  void *np = ::realloc(p, sz);
  if (np)
  {
    account_add(np);
    return np;
  }
  if (sz == 0)
    return nullptr; // realloc(p, 0) released the block; no hook, no fatal error
  // After a failed realloc the old block is still valid; each retry that oom_callback allows
  // repeats the realloc, or uses malloc when p was null.
  for (;;)
  {
    if (!oom_callback || !oom_callback(sz))
    {
      FmtArg a[2] = {FmtArg((const void *)p), FmtArg((unsigned long long)sz)};
      mem_fatal(__FILE__, __LINE__, "Not enough memory in realloc(%p,%llu) call", a, 2);
    }
    np = p ? ::realloc(p, sz) : malloc(sz);
    if (np)
    {
      account_add(np);
      return np;
    }
  }
}

void StdDlmallocAllocator::free(void *p) { counted_free(p); }

// --- free functions ----------------------------------------------------------

void mem_free_counted(void *p) { counted_free(p); }

// Copies the terminator too; returns null for a null source or a failed allocation.
char *mem_strdup(const char *s, IMemAlloc *a)
{
  if (!s)
    return nullptr;
  size_t n = strlen(s) + 1;
  char *d = (char *)a->alloc(n);
  if (!d)
    return nullptr;
  memcpy(d, s, n);
  return d;
}

void *mem_alloc_default(size_t sz) { return c_heap_allocator->alloc(sz); }
void mem_free_default(void *p) { c_heap_allocator->free(p); }
void *mem_realloc_default(void *p, size_t sz) { return c_heap_allocator->realloc(p, sz); }

// An overflowing product returns null rather than a short block, e.g. count 2^62 with sz 8.
void *mem_calloc_default(size_t count, size_t sz)
{
  size_t total;
  if (__builtin_mul_overflow(count, sz, &total))
    return nullptr;
  void *p = c_heap_allocator->alloc(total);
  if (p)
    memset(p, 0, total);
  return p;
}

// Argument order follows memalign, alignment first; the base written by allocAligned is not
// returned.
void *mem_memalign_default(size_t alignment, size_t sz)
{
  void *base = nullptr;
  return c_heap_allocator->allocAligned(sz, alignment, &base);
}

void *mem_alloc_global(size_t sz) { return counted_alloc(sz); }

int mem_get_ptr_count(bool with_crt)
{
  return live_blocks.load(std::memory_order_relaxed) + (with_crt ? crt_blocks.load(std::memory_order_relaxed) : 0);
}

// live_units are 16-byte units, so 100 units report 1600 bytes.
size_t mem_get_size(bool with_crt)
{
  size_t sz = size_t(int64_t(live_units.load(std::memory_order_relaxed)) * 16);
  if (with_crt)
    sz += size_t(crt_units.load(std::memory_order_relaxed));
  return sz;
}

void mem_dump_stats(char *buf, int size)
{
  if (!buf || size <= 0)
    return;
  // live_units / 64 gives KiB, since 64 units of 16 bytes make 1024 bytes.
  FmtArg a[4] = {FmtArg(live_units.load() / 64), FmtArg(live_blocks.load()), FmtArg(crt_units.load()), FmtArg(crt_blocks.load())};
  int n = format_to_buffer(buf, size, "--- Mem stats ---\n", nullptr, 0);
  format_to_buffer(buf + n, size - n, "%dK in %d ptrs (CRT: %dK in %d)\n", a, 4);
}

void mem_fill32(uint32_t *buf, uint32_t value, int count)
{
  if (count <= 0)
    return;
  // A zero value takes the memset path; any other value is stored word by word.
  if (value == 0)
  {
    memset(buf, 0, size_t(count) * 4);
    return;
  }
  for (int i = 0; i < count; i++)
    buf[i] = value;
}

// --- global allocation operators ---------------------------------------------
// Every operator form is replaced so that a block is always released by the same
// heap that made it (sanitizer runtimes check that allocation and release match).

void *operator new(size_t sz) { return counted_alloc(sz); }
// The plain forms never return null, because counted_alloc ends the process instead.
void *operator new[](size_t sz) { return counted_alloc(sz); }
// The nothrow forms return null on failure without calling oom_callback.
void *operator new(size_t sz, const std::nothrow_t &) noexcept { return default_instance.tryAlloc(sz); }
void *operator new[](size_t sz, const std::nothrow_t &) noexcept { return default_instance.tryAlloc(sz); }

// Every delete form, sized or not, goes through counted_free, which uncounts blocks made by
// counted_alloc and tryAlloc.
void operator delete(void *p) noexcept { counted_free(p); }
void operator delete[](void *p) noexcept { counted_free(p); }
void operator delete(void *p, size_t) noexcept { counted_free(p); }
void operator delete[](void *p, size_t) noexcept { counted_free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { counted_free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { counted_free(p); }

namespace
{
void *counted_aligned_new(size_t sz, std::align_val_t al, bool nothrow)
{
  size_t alignment = size_t(al);
  // posix_memalign needs a multiple of sizeof(void *), so smaller alignments are raised to it.
  if (alignment < sizeof(void *))
    alignment = sizeof(void *);
  for (;;)
  {
    void *p = nullptr;
    // A zero size is raised to 1 byte.
    if (posix_memalign(&p, alignment, sz ? sz : 1) == 0)
    {
      account_add(p);
      return p;
    }
    // The nothrow forms return null on the first failure without calling oom_callback.
    if (nothrow)
      return nullptr;
    if (!oom_callback || !oom_callback(sz))
      out_of_memory(sz);
  }
}
} // namespace

void *operator new(size_t sz, std::align_val_t al) { return counted_aligned_new(sz, al, false); }
void *operator new[](size_t sz, std::align_val_t al) { return counted_aligned_new(sz, al, false); }
void *operator new(size_t sz, std::align_val_t al, const std::nothrow_t &) noexcept { return counted_aligned_new(sz, al, true); }
void *operator new[](size_t sz, std::align_val_t al, const std::nothrow_t &) noexcept { return counted_aligned_new(sz, al, true); }
// posix_memalign blocks are released by plain free, so the aligned forms also go through
// counted_free.
void operator delete(void *p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { counted_free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { counted_free(p); }
