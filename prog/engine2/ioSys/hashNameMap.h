#pragma once
// Hashed name-to-id map: names are spread over a fixed number of buckets by their
// djb2 hash; a name's id is its bucket index + its position in the bucket times
// the bucket count, and stays valid for the map's life (names are only ever
// dropped all together). The BLK store's DataBlockNM extends it with string pages.
#include <cstdint>
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/coreUtil/dObject.h"

// STEP: bucket arrays grow to the next multiple of STEP above their count.
template <int STEP>
class HashNameMapT : public DObject
{
public:
  struct Bucket
  {
    char **data;
    int64_t count;
    IMemAlloc *alloc;
    int64_t capacity;
  };
  struct BucketArray
  {
    Bucket *data;
    int64_t count;
    IMemAlloc *alloc;
    int64_t capacity;
  };

  // bucket_count buckets, each allocated through a; names are copied through str_alloc.
  HashNameMapT(int bucket_count, IMemAlloc *a, IMemAlloc *str_alloc);
  ~HashNameMapT() override;
  HashNameMapT(const HashNameMapT &) = delete;
  HashNameMapT &operator=(const HashNameMapT &) = delete;

  const char *className() const override { return "HashNameMapT"; }

  // djb2 over the bytes taken unsigned, in unsigned 32-bit arithmetic.
  static uint32_t hash(const char *name);

  // Id of the name or -1 (null name or absent); adds nothing.
  int getNameId(const char *name) const;
  // Existing id, or the id of a newly added copy; -1 for null.
  int addNameId(const char *name);
  // Stored text of an id; null for a negative id or an unused position.
  const char *getName(int id) const;

  int bucketCount() const { return int(buckets.count); }
  int nameCount() const { return namesCount; }

  // Gives every name back to the string allocator and empties every bucket.
  void clearNames();
  // Shrinks every bucket array (and the bucket array) to its exact count.
  void compact();

  // Appends an already copied name to a bucket; returns its id.
  int appendToBucket(int bucket, char *stored_name);

protected:
  BucketArray buckets;
  IMemAlloc *strAlloc;
  int32_t namesCount;
};

class HashNameMap : public HashNameMapT<8>
{
public:
  using HashNameMapT<8>::HashNameMapT;
};

extern template class HashNameMapT<8>;
