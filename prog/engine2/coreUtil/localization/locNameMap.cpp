/*
 * LocNameMap keeps names in an array of sorted name arrays. A name's hash picks its bucket, and
 * the record stores the name with its id; getName inverts this through an id index that is rebuilt
 * lazily.
 */
#include "prog/engine2/coreUtil/localization/locNameMap.h"

#include "prog/engine2/memory/memAlloc.h"

#include <new>

void LocNameMap::init(int bucket_count, IMemAlloc *name_allocator)
{
  clear();
  // The bucket array always comes from default_allocator; only the names use name_allocator.
  mem = default_allocator;
  bucketCount = bucket_count > 0 ? bucket_count : 1;
  buckets = (SortedNameArray *)mem->alloc(size_t(bucketCount) * sizeof(SortedNameArray));
  for (int i = 0; i < bucketCount; i++)
  {
    // The buckets are raw memory, so each one is constructed in place before init.
    new (&buckets[i]) SortedNameArray();
    buckets[i].init(name_allocator, false);
  }
  nextId = 0;
}

void LocNameMap::clear()
{
  if (buckets)
  {
    for (int i = 0; i < bucketCount; i++)
      buckets[i].clear();
    mem->free(buckets);
  }
  buckets = nullptr;
  bucketCount = 0;
  nextId = 0;
  idIndex.release();
}

int LocNameMap::addName(const char *name)
{
  SortedNameArray &b = buckets[loc_name_hash(name) % uint32_t(bucketCount)];
  // For a name already present the stored id comes back; only a new name takes nextId, which then
  // advances.
  int id = sorted_name_array_add(b, name, nextId);
  if (id == nextId)
    nextId++;
  return id;
}

const char *LocNameMap::getName(int id)
{
  if (!buckets)
    return nullptr;
  // A size that differs from nextId means names were added since the last build.
  if (idIndex.size() != nextId)
  {
    idIndex.resize(nextId);
    for (int i = 0; i < nextId; i++)
      idIndex[i] = -1;
    for (int b = 0; b < bucketCount; b++)
      for (int p = 0; p < buckets[b].count; p++)
      {
        int rid = int(buckets[b].records[p].value);
        if (rid >= 0 && rid < nextId)
          idIndex[rid] = b + p * bucketCount;
      }
  }
  if (id < 0 || id >= nextId || idIndex[id] < 0)
    return nullptr;
  int v = idIndex[id];
  int b = v % bucketCount, p = v / bucketCount;
  return p < buckets[b].count ? buckets[b].records[p].name : nullptr;
}

int loc_name_find(const LocNameMap &map, const char *name)
{
  if (!name || !map.buckets)
    return -1;
  const SortedNameArray &b = map.buckets[loc_name_hash(name) % uint32_t(map.bucketCount)];
  const SortedNameRecord *r = sorted_name_find(name, b.records, b.count);
  return r ? int(r->value) : -1;
}
