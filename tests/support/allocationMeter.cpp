/*
 * Keeps three atomic byte counters: bytes held now, the most held since the last reset, and the
 * largest single block. count_in and count_out update them. Under AddressSanitizer, allocator
 * hooks installed during static initialization feed every malloc and free into them. Otherwise
 * only a program's own counted and released calls do. All updates are relaxed, so each counter
 * stays exact while the three together are not one snapshot.
 */
#include "allocationMeter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void *, size_t),
  void (*onFree)(const volatile void *));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

namespace
{
std::atomic<size_t> g_current{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_largest{0};

// Raises value to `to` only when it is smaller. A failed compare_exchange_weak reloads seen, so
// the loop ends once the store succeeds or another thread has already set a value at least as
// high.
void raise(std::atomic<size_t> &value, size_t to)
{
  size_t seen = value.load(std::memory_order_relaxed);
  while (seen < to && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed))
  {
  }
}

void count_in(size_t size)
{
  // fetch_add returns the old total, so adding size gives the new one: with 100 held, a 30-byte
  // block offers 130 to the peak.
  raise(g_peak, g_current.fetch_add(size, std::memory_order_relaxed) + size);
  raise(g_largest, size);
}

void count_out(size_t size) { g_current.fetch_sub(size, std::memory_order_relaxed); }

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block (malloc as well as operator new) is seen through
// the allocator's hooks.
constexpr bool kHooked = true;
void on_malloc(const volatile void *, size_t size) { count_in(size); }
void on_free(const volatile void *p)
{
  // The free hook gets no size, so the sanitizer is asked for the block's size; a null pointer
  // counts nothing.
  if (p)
    count_out(__sanitizer_get_allocated_size(p));
}
// Initializing this namespace-scope constant installs the hooks during static initialization; the
// returned value is not read.
const int g_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#else
constexpr bool kHooked = false;
#endif

} // namespace

namespace allocmeter
{
void reset()
{
  g_peak.store(g_current.load());
  g_largest.store(0);
}
size_t current() { return g_current.load(); }
size_t peak() { return g_peak.load(); }
size_t largest() { return g_largest.load(); }
bool countsMalloc() { return kHooked; }
void counted(size_t size) { count_in(size); }
void released(size_t size) { count_out(size); }
} // namespace allocmeter
