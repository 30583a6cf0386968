// Generic insert primitive behind Tab and String.
#include "prog/engine2/coreUtil/tab.h"

#include <string.h>

void *array_insert_raw(void *data, int64_t *capacity, int64_t *count, IMemAlloc *mem, int64_t at, int64_t n, size_t elem_size,
  const void *src, int step, int64_t *pos_out)
{
  // A non-positive n changes nothing, and the requested position comes back unclamped.
  if (n <= 0)
  {
    if (pos_out)
      *pos_out = at;
    return data;
  }
  int64_t cnt = *count;
  // A position past the end becomes an append at cnt.
  if (at > cnt)
    at = cnt;
  int64_t newCount = cnt + n;
  char *d = (char *)data;
  if (newCount > *capacity)
  {
    int64_t cap = *capacity;
    int64_t newCap;
    if (step > 0)
      newCap = (newCount + step - 1) / step * step;
    else
    {
      // With capacity 0 and 4-byte elements the first block holds 16 elements; from capacity 16,
      // inserting one element grows it to 24.
      int64_t grown = cap ? cap + cap / 2 : int64_t(64 / elem_size);
      newCap = newCount > grown ? newCount : grown;
    }
    char *nd = (char *)mem->alloc(size_t(newCap) * elem_size);
    if (d)
      memcpy(nd, d, size_t(at) * elem_size);
    if (src)
      memcpy(nd + size_t(at) * elem_size, src, size_t(n) * elem_size);
    if (d)
    {
      // The old tail lands after the inserted gap in the new block, and the old block is freed
      // only after this last read from it.
      memcpy(nd + size_t(at + n) * elem_size, d + size_t(at) * elem_size, size_t(cnt - at) * elem_size);
      mem->free(d);
    }
    d = nd;
    *capacity = newCap;
  }
  else
  {
    // memmove, because the tail's source and destination overlap inside one block.
    memmove(d + size_t(at + n) * elem_size, d + size_t(at) * elem_size, size_t(cnt - at) * elem_size);
    if (src)
      memcpy(d + size_t(at) * elem_size, src, size_t(n) * elem_size);
  }
  *count = newCount;
  if (pos_out)
    *pos_out = at;
  return d;
}
