// Engine allocator interface, the named allocators and the malloc-style helpers.
//
// Every engine container, string and stream carries the allocator that owns its
// memory and frees through it. All named allocators serve from the system heap
// through one class and share one pair of live counters; they differ only in
// identity, so that a category can be pointed at another allocator.
#pragma once

#include <cstddef>
#include <cstdint>

class IMemAlloc
{
public:
  // Releases the allocator object itself.
  virtual void destroy() = 0;
  // True when the allocator has no room left.
  virtual bool isFull() = 0;
  // Usable size of a block; 0 for null.
  virtual size_t getSize(void *p) = 0;
  // Never returns null: out of memory ends in the fatal path.
  virtual void *alloc(size_t sz) = 0;
  // Null on failure.
  virtual void *tryAlloc(size_t sz) = 0;
  // Returns an address aligned to `alignment`; *base_out receives the block to free.
  virtual void *allocAligned(size_t sz, size_t alignment, void **base_out) = 0;
  // Shrinks a block in place (never moves it).
  virtual void shrink(void *p, size_t sz) = 0;
  // True when the block can take the new size without moving.
  virtual bool resizeInPlace(void *p, size_t sz) = 0;
  virtual void *realloc(void *p, size_t sz) = 0;
  // Null-safe.
  virtual void free(void *p) = 0;

protected:
  constexpr IMemAlloc() = default;
  ~IMemAlloc() = default;
};

// The allocator class behind every named allocator: the system heap plus the
// process-wide live counters.
class StdDlmallocAllocator : public IMemAlloc
{
public:
  constexpr StdDlmallocAllocator() = default;

  void destroy() override;
  bool isFull() override;
  size_t getSize(void *p) override;
  void *alloc(size_t sz) override;
  void *tryAlloc(size_t sz) override;
  void *allocAligned(size_t sz, size_t alignment, void **base_out) override;
  void shrink(void *p, size_t sz) override;
  bool resizeInPlace(void *p, size_t sz) override;
  void *realloc(void *p, size_t sz) override;
  void free(void *p) override;
};

// Named allocators, set once at start-up (before any static constructor runs).
extern IMemAlloc *default_allocator;
extern IMemAlloc *c_heap_allocator;
extern IMemAlloc *string_allocator;
extern IMemAlloc *temp_allocator;
extern IMemAlloc *data_allocator;
extern IMemAlloc *script_allocator;
extern IMemAlloc *memstream_allocator;

// Out-of-memory hook: called with the requested size; true asks for another attempt.
extern bool (*oom_callback)(size_t sz);

// Points the named allocators at their instances; a no-op once done.
void init_mem_singletons();

// Releases a block that a StdDlmallocAllocator allocated (null-safe).
void mem_free_counted(void *p);

// Copy of a C text including its terminator; null for a null text.
char *mem_strdup(const char *s, IMemAlloc *a);

// malloc-style wrappers through c_heap_allocator.
void *mem_alloc_default(size_t sz);
void mem_free_default(void *p);
void *mem_realloc_default(void *p, size_t sz);
// Zero-filled block of count * sz bytes; null when the product overflows.
void *mem_calloc_default(size_t count, size_t sz);
void *mem_memalign_default(size_t alignment, size_t sz);

// Same as the global single-object operator new, for code that calls it directly.
void *mem_alloc_global(size_t sz);

// Live block count (plus the C runtime's share when asked).
int mem_get_ptr_count(bool with_crt);
// Live size in bytes (plus the C runtime's share when asked).
size_t mem_get_size(bool with_crt);
// Writes the statistics text into buf (cut at the buffer's end).
void mem_dump_stats(char *buf, int size);

// Fills count 32-bit words with value.
void mem_fill32(uint32_t *buf, uint32_t value, int count);
