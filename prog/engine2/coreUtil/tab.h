// Tab: the engine's growable array of plain (trivially copyable) elements.
//
// Fields: data pointer, signed 64-bit count, the allocator that owns the block,
// signed 64-bit capacity. Every operation allocates, resizes and frees through the
// array's own allocator. Elements are moved with memcpy/memmove and never
// constructed or destroyed.
#pragma once

#include "prog/engine2/memory/memAlloc.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// Inserts n elements of elem_size bytes at position `at` (clamped to the count).
// With step > 0 a new capacity is the new count rounded up to a multiple of step;
// with step 0 it is the larger of the new count and capacity * 1.5 (or 64 bytes'
// worth when the capacity is 0). A null src leaves the new elements as they were.
// Updates *capacity and *count, stores the clamped position in *pos_out (when not
// null) and returns the (possibly new) data pointer.
void *array_insert_raw(void *data, int64_t *capacity, int64_t *count, IMemAlloc *mem, int64_t at, int64_t n, size_t elem_size,
  const void *src, int step, int64_t *pos_out);

template <typename T>
class Tab
{
  static_assert(std::is_trivially_copyable_v<T>, "Tab holds trivially copyable elements only");

public:
  T *dptr = nullptr;
  int64_t used = 0;
  IMemAlloc *mem = nullptr;
  int64_t total = 0;

  Tab() : mem(default_allocator) {}
  explicit Tab(IMemAlloc *m) : mem(m ? m : default_allocator) {}
  Tab(const Tab &o) : mem(o.mem) { append(o.dptr, o.used); }
  Tab(Tab &&o) noexcept : dptr(o.dptr), used(o.used), mem(o.mem), total(o.total)
  {
    o.dptr = nullptr;
    o.used = o.total = 0;
  }
  ~Tab() { release(); }

  Tab &operator=(const Tab &o)
  {
    if (this != &o)
    {
      used = 0;
      append(o.dptr, o.used);
    }
    return *this;
  }
  Tab &operator=(Tab &&o) noexcept
  {
    if (this != &o)
    {
      release();
      dptr = o.dptr;
      used = o.used;
      mem = o.mem;
      total = o.total;
      o.dptr = nullptr;
      o.used = o.total = 0;
    }
    return *this;
  }

  T *data() { return dptr; }
  const T *data() const { return dptr; }
  int64_t size() const { return used; }
  int64_t capacity() const { return total; }
  bool empty() const { return used == 0; }
  IMemAlloc *allocator() const { return mem; }

  T &operator[](int64_t i) { return dptr[i]; }
  const T &operator[](int64_t i) const { return dptr[i]; }
  T *begin() { return dptr; }
  T *end() { return dptr + used; }
  const T *begin() const { return dptr; }
  const T *end() const { return dptr + used; }
  T &back() { return dptr[used - 1]; }
  const T &back() const { return dptr[used - 1]; }

  // Inserts n elements (copied from src, or left uninitialised when src is null);
  // returns the position where they went.
  int64_t insert(int64_t at, int64_t n, const T *src = nullptr, int step = 0)
  {
    int64_t pos = at;
    dptr = (T *)array_insert_raw(dptr, &total, &used, mem, at, n, sizeof(T), src, step, &pos);
    return pos;
  }
  int64_t append(const T *src, int64_t n, int step = 0) { return insert(used, n, src, step); }
  int64_t push_back(const T &v) { return insert(used, 1, &v); }
  // Appends one uninitialised element and returns it.
  T &push_back_uninit() { return dptr[insert(used, 1)]; }
  void pop_back()
  {
    if (used > 0)
      used--;
  }

  // Removes n elements at position at (clamped to the array).
  void erase(int64_t at, int64_t n = 1)
  {
    if (at < 0 || at >= used || n <= 0)
      return;
    if (n > used - at)
      n = used - at;
    memmove(dptr + at, dptr + at + n, size_t(used - at - n) * sizeof(T));
    used -= n;
  }
  void clear() { used = 0; }

  // Makes room for at least cap elements without changing the count.
  void reserve(int64_t cap)
  {
    if (cap <= total)
      return;
    dptr = (T *)mem->realloc(dptr, size_t(cap) * sizeof(T));
    total = cap;
  }
  // Sets the count; new elements are left uninitialised.
  void resize(int64_t n)
  {
    if (n < 0)
      n = 0;
    reserve(n);
    used = n;
  }
  // Frees the block.
  void release()
  {
    if (dptr)
      mem->free(dptr);
    dptr = nullptr;
    used = total = 0;
  }
};
