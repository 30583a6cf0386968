// A growable array whose buffer comes from a VM allocation context. Elements are moved bit
// for bit when the buffer grows, which every VM value type allows.
#pragma once

#include "script_vm/pvAllocContext.h"

#include <cstring>
#include <new>

template <class T>
class PVVector
{
public:
  PVVector() = default;
  explicit PVVector(PVAllocContext *ctx) : _ctx(ctx) {}
  PVVector(const PVVector &) = delete;
  PVVector &operator=(const PVVector &) = delete;
  ~PVVector()
  {
    resize(0);
    if (_vals)
      pv_vm_free(_ctx, _vals, sizeof(T) * _allocated);
  }
  void init(PVAllocContext *ctx) { _ctx = ctx; }

  size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  T &operator[](size_t i) { return _vals[i]; }
  const T &operator[](size_t i) const { return _vals[i]; }
  T &back() { return _vals[_size - 1]; }
  T *data() { return _vals; }

  void push_back(const T &v)
  {
    if (_size == _allocated)
    {
      T keep(v); // the value may live inside this vector
      grow(_allocated ? _allocated * 2 : 4);
      new (&_vals[_size]) T(keep);
    }
    else
      new (&_vals[_size]) T(v);
    _size++;
  }
  void pop_back() { _vals[--_size].~T(); }
  void resize(size_t n)
  {
    while (_size > n)
      pop_back();
    if (n > _allocated)
      grow(n);
    while (_size < n)
      new (&_vals[_size++]) T();
  }

private:
  void grow(size_t n)
  {
    _vals = static_cast<T *>(pv_vm_realloc(_ctx, _vals, sizeof(T) * _allocated, sizeof(T) * n));
    _allocated = n;
  }

  T *_vals = nullptr;
  PVAllocContext *_ctx = nullptr;
  size_t _size = 0;
  size_t _allocated = 0;
};
