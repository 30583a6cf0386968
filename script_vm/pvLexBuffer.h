// A growable byte buffer of the lexer (token text, interpolation output and arguments), in
// memory of the VM's allocation context. It starts at 4 bytes, doubles when full and is
// reused: clearing keeps the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "script_vm/pvAllocContext.h"

class PVLexBuffer
{
public:
  explicit PVLexBuffer(PVAllocContext *ctx) : ctx(ctx) {}
  PVLexBuffer(const PVLexBuffer &) = delete;
  PVLexBuffer &operator=(const PVLexBuffer &) = delete;
  ~PVLexBuffer() { pv_vm_free(ctx, bytes, cap); }

  void clear() { used = 0; }
  size_t size() const { return used; }
  bool empty() const { return used == 0; }
  char *data() { return bytes; }
  const char *data() const { return bytes; }
  char back() const { return bytes[used - 1]; }
  void popBack()
  {
    if (used)
      --used;
  }

  void push(char c)
  {
    if (used == cap)
      grow(used + 1);
    bytes[used++] = c;
  }

  void append(const char *s, size_t n)
  {
    if (used + n > cap)
      grow(used + n);
    if (n)
      memcpy(bytes + used, s, n);
    used += n;
  }
  void append(const char *s) { append(s, strlen(s)); }
  void appendInt(int64_t v);

  // Appends a zero byte that is not counted in size(), so data() is a C text.
  void terminate()
  {
    push(0);
    --used;
  }

  void swap(PVLexBuffer &o)
  {
    std::swap(bytes, o.bytes);
    std::swap(used, o.used);
    std::swap(cap, o.cap);
    std::swap(ctx, o.ctx);
  }

private:
  void grow(size_t need);

  PVAllocContext *ctx;
  char *bytes = nullptr;
  size_t used = 0;
  size_t cap = 0;
};
