// This program's operator new and delete, counted by the allocation meter when the
// sanitizer's allocator hooks do not see every block already (programs whose libraries
// bring an operator new of their own rely on the hooks alone).
#include "allocationMeter.h"

#include <cstdlib>
#include <malloc.h>
#include <new>

namespace
{
void *take(size_t size)
{
  void *p = std::malloc(size ? size : 1);
  if (!p)
    throw std::bad_alloc();
  if (!allocmeter::countsMalloc())
    allocmeter::counted(malloc_usable_size(p));
  return p;
}

void give(void *p)
{
  if (!p)
    return;
  if (!allocmeter::countsMalloc())
    allocmeter::released(malloc_usable_size(p));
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

