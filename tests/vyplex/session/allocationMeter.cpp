/*
 * Replaces the global operator new and delete with malloc-backed versions that keep three
 * process-wide atomic counts: bytes held now, the most held at once, and the largest size asked
 * for. Every new form goes through take and every delete form through give, so both sides count
 * the same usable size of a block.
 */
#include "allocationMeter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace
{
std::atomic<size_t> g_current{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_largest{0};

// Only ever raises value towards to; a failed exchange reloads seen, so the loop stops once any
// thread has stored at least as much.
void raise(std::atomic<size_t> &value, size_t to)
{
  size_t seen = value.load(std::memory_order_relaxed);
  while (seen < to && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed))
  {
  }
}

void *take(size_t size)
{
  void *p = std::malloc(size ? size : 1);
  if (!p)
    throw std::bad_alloc();
  const size_t usable = malloc_usable_size(p);
  // fetch_add returns the old count, so adding usable gives the count just after this block.
  raise(g_peak, g_current.fetch_add(usable, std::memory_order_relaxed) + usable);
  raise(g_largest, size);
  return p;
}

void give(void *p)
{
  if (!p)
    return;
  g_current.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
} // namespace

void *operator new(size_t size) { return take(size); }
void *operator new[](size_t size) { return take(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
  try
  {
    return take(size);
  }
  catch (...)
  {
    return nullptr;
  }
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return operator new(size, std::nothrow); }
void operator delete(void *p) noexcept { give(p); }
void operator delete[](void *p) noexcept { give(p); }
void operator delete(void *p, size_t) noexcept { give(p); }
void operator delete[](void *p, size_t) noexcept { give(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { give(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { give(p); }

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
} // namespace allocmeter
