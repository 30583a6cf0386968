#pragma once
// LocNameMap: a hashed name map whose buckets are sorted name arrays (case-sensitive). Ids are
// given in order of addition (0, 1, 2, ...) and never reused; an id maps back to its name through
// an index that is rebuilt when names were added since it was last built.
#include "prog/engine2/coreUtil/localization/sortedNameArray.h"
#include "prog/engine2/coreUtil/tab.h"

#include <cstdint>

class IMemAlloc;

// djb2 over the name's bytes taken as unsigned, in 32-bit arithmetic.
inline uint32_t loc_name_hash(const char *name)
{
  uint32_t h = 5381;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++)
    h = h * 33 + *p;
  return h;
}

struct LocNameMap
{
  // For each id: bucket + position * bucket count.
  Tab<int> idIndex;
  SortedNameArray *buckets = nullptr;
  int bucketCount = 0;
  IMemAlloc *mem = nullptr;
  int nextId = 0;

  LocNameMap() = default;
  ~LocNameMap() { clear(); }
  LocNameMap(const LocNameMap &) = delete;
  LocNameMap &operator=(const LocNameMap &) = delete;

  // Makes an empty map of the given bucket count whose names come from the allocator.
  void init(int bucket_count, IMemAlloc *name_allocator);
  // Frees every name, the buckets and the id index; the map is then empty and needs init again.
  void clear();
  // The id of the name, adding a copy with the next id when absent.
  int addName(const char *name);
  // The name of an id, or null. Rebuilds the id index when names were added since it was built
  // (so it changes the map: callers that share the map for reading must hold it exclusively).
  const char *getName(int id);
  int nameCount() const { return nextId; }
};

// The id of the name, or -1 when the name is null or absent.
int loc_name_find(const LocNameMap &map, const char *name);
