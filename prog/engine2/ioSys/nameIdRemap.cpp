/*
 * Per-stored-bucket id lists from temp_allocator. The readers size the table, then fill entries by
 * append, or by resizeList followed by direct stores. name_id_remap_get turns a stored id into a
 * list and a position.
 */
#include "prog/engine2/ioSys/nameIdRemap.h"

#include "prog/engine2/memory/memAlloc.h"

void NameIdRemap::clear() { setListCount(0); }

void NameIdRemap::setListCount(int n)
{
  if (n < 0)
    n = 0;
  // Lists past n are freed before the array shrinks, while they can still be reached.
  for (int i = n; i < listCount; i++)
    temp_allocator->free(listData[i].data);
  if (n == 0)
  {
    temp_allocator->free(listData);
    listData = nullptr;
    listCount = 0;
    return;
  }
  listData = static_cast<List *>(temp_allocator->realloc(listData, sizeof(List) * size_t(n)));
  for (int i = listCount; i < n; i++)
    listData[i] = List{nullptr, 0, 0};
  listCount = n;
}

void NameIdRemap::append(int li, int32_t id)
{
  List &l = listData[li];
  if (l.count >= l.capacity)
  {
    int64_t cap = l.capacity ? l.capacity + l.capacity / 2 : 16;
    l.data = static_cast<int32_t *>(temp_allocator->realloc(l.data, sizeof(int32_t) * size_t(cap)));
    l.capacity = cap;
  }
  l.data[l.count++] = id;
}

void NameIdRemap::resizeList(int li, int64_t n)
{
  List &l = listData[li];
  if (n > l.capacity)
  {
    l.data = static_cast<int32_t *>(temp_allocator->realloc(l.data, sizeof(int32_t) * size_t(n)));
    l.capacity = n;
  }
  for (int64_t i = l.count; i < n; i++)
    l.data[i] = -1;
  // A negative n leaves an empty list.
  l.count = n < 0 ? 0 : n;
}

int name_id_remap_get(const NameIdRemap &remap, int stored_id)
{
  if (stored_id < 0 || remap.empty())
    return -1;
  int lists = remap.lists();
  const NameIdRemap::List &l = remap.list(stored_id % lists);
  // Example: 4 lists, stored id 9: list 1, position 2.
  int64_t pos = stored_id / lists;
  return pos < l.count ? l.data[pos] : -1;
}
