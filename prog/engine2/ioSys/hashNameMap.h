#pragma once
// Hashed name-to-id map: names are spread over a fixed number of buckets by their
// djb2 hash; a name's id is its bucket index + its position in the bucket times
// the bucket count, and stays valid for the map's life (names are only ever
// dropped all together). The BLK store's DataBlockNM extends it with string pages.
// Once the names outnumber the buckets twice over, a side index (open addressing
// on the full hash) finds a name without walking its bucket; ids are unchanged.
#include <cstdint>
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/coreUtil/dObject.h"

class IGenSave;
class IGenLoad;
class NameIdRemap;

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

  // djb2 over the bytes taken unsigned, in unsigned 32-bit arithmetic: HASH_SEED,
  // then hashStep for each byte (a reader may hash a name while it scans it).
  static uint32_t hash(const char *name);
  static constexpr uint32_t HASH_SEED = 5381;
  static uint32_t hashStep(uint32_t h, unsigned char c) { return h * 33u + c; }

  // Id of the name or -1 (null name or absent); adds nothing.
  int getNameId(const char *name) const;
  // Existing id, or the id of a newly added copy; -1 for null.
  int addNameId(const char *name);
  // The same for a name of len bytes (no NUL among them, none needed after them)
  // whose hash the caller has taken: one probe and one compare for a known name.
  int getNameId(const char *name, size_t len, uint32_t h) const;
  int addNameId(const char *name, size_t len, uint32_t h);
  // Stored text of an id; null for a negative id or an unused position.
  const char *getName(int id) const;
  // Whether getName(id) is not null, without reading the name's slot.
  bool hasId(int id) const;

  int bucketCount() const { return int(buckets.count); }
  int nameCount() const { return namesCount; }

  // Gives every name back to the string allocator and empties every bucket.
  void clearNames();
  // Shrinks every bucket array (and the bucket array) to its exact count.
  void compact();

  // Appends an already copied name to a bucket; returns its id.
  int appendToBucket(int bucket, char *stored_name);

  // Stream forms (hashNameMapIo.cpp). The native-order flag set means little-endian 16- and 32-bit
  // numbers, clear means byte-swapped. The readers replace the map's names; when the stored bucket
  // count differs from the map's they fill the remap table (stored id -> the map's id), else they
  // leave it empty. They return false for a malformed form (a count or length the form cannot hold
  // or that the stream has no room for); a truncated stream throws IGenLoad::LoadException.
  //
  // Compact form: u16 header (bits 0..13 bucket count, bits 14..15 size class of the name count),
  // the name count in 0/1/2/4 bytes, then every name as a 1-3 byte length prefix and its bytes,
  // bucket by bucket; zero padding to a multiple of 4 of the whole form.
  void save(IGenSave &cb, bool native) const;
  bool loadCompact(IGenLoad &cb, bool native, NameIdRemap &remap);
  // Bucketed form: u32 name count, u16 bucket count, per bucket a u16 name count and u16 lengths,
  // then all names' bytes; zero padding to a multiple of 4 of everything after the name count.
  void saveBucketed(IGenSave &cb, bool native) const;
  bool loadBucketed(IGenLoad &cb, bool native, NameIdRemap &remap);

protected:
  // Side index slot: the name's full hash, its id (id -1: empty slot), its text and
  // length.
  struct IndexSlot
  {
    uint32_t hash;
    int32_t id;
    const char *name;
    uint32_t len;
  };
  int appendHashed(int bucket, char *stored_name, uint32_t h);
  // Enters an id into the side index (building the index once the map is large).
  void indexName(uint32_t h, int id);
  void rebuildIndex(uint32_t slot_count);
  void dropIndex();
  // After names moved in memory (a compaction of their storage): the index follows.
  void reindexNames()
  {
    if (index)
      rebuildIndex(indexMask + 1);
  }

  // Appends a name read from a stream (bucket arrays grow by half, from 8 slots); returns its id.
  int appendLoadedName(int bucket, char *stored_name);

  BucketArray buckets;
  IMemAlloc *strAlloc;
  int32_t namesCount;
  IndexSlot *index = nullptr; // null while the buckets alone are short enough
  uint32_t indexMask = 0;     // slot count - 1 (a power of two)
};

class HashNameMap : public HashNameMapT<8>
{
public:
  using HashNameMapT<8>::HashNameMapT;
};

extern template class HashNameMapT<8>;
