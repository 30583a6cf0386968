/*
 * Grows the buffer by doubling its capacity, starting at 4 when empty, until `need` fits: need 9
 * gives 16. Also appends integers as decimal text.
 */
#include "script_vm/pvLexBuffer.h"

#include <cstdio>

void PVLexBuffer::grow(size_t need)
{
  size_t n = cap ? cap : 4;
  while (n < need)
    n *= 2;
  bytes = static_cast<char *>(bytes ? pv_vm_realloc(ctx, bytes, cap, n) : pv_vm_malloc(ctx, n));
  cap = n;
}

void PVLexBuffer::appendInt(int64_t v)
{
  char tmp[24];
  // 24 bytes hold any 64-bit value, including its sign and the terminating zero.
  int n = snprintf(tmp, sizeof(tmp), "%lld", static_cast<long long>(v));
  append(tmp, static_cast<size_t>(n));
}
