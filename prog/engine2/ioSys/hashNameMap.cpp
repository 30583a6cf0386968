/*
 * Maps names to integer ids. Each name is stored as a strAlloc copy in a bucket, and its id
 * encodes bucket b and position p as b + p * bucket count, so getName decodes an id without
 * searching. Lookup walks the name's bucket comparing bytes. Once the names reach twice the bucket
 * count, an open-addressing index of hash, id, name pointer and length is built and used instead,
 * and it is doubled whenever it would pass half full. addNameId returns an existing id or appends
 * a new name.
 */
#include "prog/engine2/ioSys/hashNameMap.h"
#include <cstring>

template <int STEP>
HashNameMapT<STEP>::HashNameMapT(int bucket_count, IMemAlloc *a, IMemAlloc *str_alloc) : strAlloc(str_alloc), namesCount(0)
{
  // At least one bucket, so the modulo and mask below never work on zero.
  if (bucket_count < 1)
    bucket_count = 1;
  buckets.alloc = a;
  buckets.count = bucket_count;
  buckets.capacity = bucket_count < 2 ? 2 : bucket_count;
  buckets.data = static_cast<Bucket *>(a->alloc(sizeof(Bucket) * size_t(buckets.capacity)));
  // Every slot up to capacity starts empty, including those beyond count.
  for (int64_t i = 0; i < buckets.capacity; i++)
    buckets.data[i] = Bucket{nullptr, 0, a, 0};
}

template <int STEP>
HashNameMapT<STEP>::~HashNameMapT()
{
  // clearNames frees the strings and bucket arrays; only the bucket table itself is left to free.
  clearNames();
  dropIndex();
  if (buckets.data)
    buckets.alloc->free(buckets.data);
  buckets.data = nullptr;
  buckets.count = buckets.capacity = 0;
}

// h = h * 33 + byte, starting from 5381, wrapping modulo 2^32.
template <int STEP>
uint32_t HashNameMapT<STEP>::hash(const char *name)
{
  uint32_t h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
    h = h * 33u + *p;
  return h;
}

// Hash and length of a terminated name in one pass.
static inline uint32_t hash_and_length(const char *name, size_t &len)
{
  uint32_t h = HashNameMapT<8>::HASH_SEED;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  for (; *p; p++)
    h = HashNameMapT<8>::hashStep(h, *p);
  len = size_t(p - reinterpret_cast<const unsigned char *>(name));
  return h;
}

// Names are short: equal lengths are compared a word at a time, with overlapping
// loads that stay within the bytes of both.
template <typename W>
static inline bool same_words(const char *a, const char *b, size_t len)
{
  // Reads the first W bytes and the last W bytes, so all bytes are covered only when sizeof(W) <=
  // len <= 2 * sizeof(W). For example, with len 6 and uint32_t, the loads cover bytes 0-3 and 2-5.
  W a0, b0, a1, b1;
  memcpy(&a0, a, sizeof(W));
  memcpy(&b0, b, sizeof(W));
  memcpy(&a1, a + len - sizeof(W), sizeof(W));
  memcpy(&b1, b + len - sizeof(W), sizeof(W));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Two names of len bytes each, equal.
static inline bool same_bytes(const char *a, const char *b, size_t len)
{
  if (len >= 8)
  {
    size_t i = 0;
    // The loop stops once 16 or fewer bytes remain, so the last call gets 8 to 16 bytes. For len
    // 20, bytes 0-7 are compared in the loop, then 8-15 and 12-19 in the final call.
    for (; len - i > 16; i += 8)
      if (!same_words<uint64_t>(a + i, b + i, 8))
        return false;
    return same_words<uint64_t>(a + i, b + i, len - i);
  }
  // 4 to 7 bytes take two overlapping 4-byte loads; fewer than 4 are compared byte by byte.
  if (len >= 4)
    return same_words<uint32_t>(a, b, len);
  for (size_t i = 0; i < len; i++)
    if (a[i] != b[i])
      return false;
  return true;
}

// A stored (terminated) name of unknown length equal to the len bytes of name: a
// shorter stored name stops the loop at its terminator.
static inline bool same_name(const char *stored, const char *name, size_t len)
{
  // When len is the name's string length, a shorter stored name differs at its terminator, so
  // reads stay inside it.
  for (size_t i = 0; i < len; i++)
    if (stored[i] != name[i])
      return false;
  return stored[len] == 0;
}

template <int STEP>
int HashNameMapT<STEP>::getNameId(const char *name) const
{
  if (!name || buckets.count <= 0)
    return -1;
  size_t len;
  const uint32_t h = hash_and_length(name, len);
  return getNameId(name, len, h);
}

template <int STEP>
int HashNameMapT<STEP>::getNameId(const char *name, size_t len, uint32_t h) const
{
  if (!name || buckets.count <= 0)
    return -1;
  // The index is kept at most half full, so every probe meets an empty slot (id < 0), which means
  // not found.
  if (index)
  {
    for (uint32_t s = h & indexMask;; s = (s + 1) & indexMask)
    {
      const IndexSlot &slot = index[s];
      if (slot.id < 0)
        return -1;
      if (slot.hash == h && slot.len == len && same_bytes(slot.name, name, len))
        return slot.id;
    }
  }
  const uint32_t nb = uint32_t(buckets.count);
  // With a power-of-two count the mask picks the same bucket as h % nb does in addNameId.
  uint32_t b = (nb & (nb - 1)) == 0 ? h & (nb - 1) : h % nb;
  const Bucket &bk = buckets.data[b];
  for (int64_t p = 0; p < bk.count; p++)
    if (same_name(bk.data[p], name, len))
      return int(b + p * buckets.count);
  return -1;
}

template <int STEP>
int HashNameMapT<STEP>::appendToBucket(int b, char *stored_name)
{
  return appendHashed(b, stored_name, hash(stored_name));
}

template <int STEP>
int HashNameMapT<STEP>::appendHashed(int b, char *stored_name, uint32_t h)
{
  Bucket &bk = buckets.data[b];
  if (bk.count >= bk.capacity)
  {
    // Rounds up to the next multiple of STEP above count: count 0 gives 8, count 8 gives 16.
    int64_t cap = (bk.count + STEP) / STEP * STEP;
    bk.data = static_cast<char **>(bk.alloc->realloc(bk.data, sizeof(char *) * size_t(cap)));
    bk.capacity = cap;
  }
  int64_t pos = bk.count++;
  bk.data[pos] = stored_name;
  namesCount++;
  const int id = int(b + pos * buckets.count);
  indexName(h, id);
  return id;
}

template <int STEP>
void HashNameMapT<STEP>::dropIndex()
{
  if (index)
    buckets.alloc->free(index);
  index = nullptr;
  indexMask = 0;
}

template <int STEP>
void HashNameMapT<STEP>::rebuildIndex(uint32_t slot_count)
{
  dropIndex();
  // Probing masks with slot_count - 1, so slot_count must be a power of two; both callers pass
  // one.
  index = static_cast<IndexSlot *>(buckets.alloc->alloc(sizeof(IndexSlot) * slot_count));
  indexMask = slot_count - 1;
  for (uint32_t s = 0; s < slot_count; s++)
    index[s] = IndexSlot{0, -1, nullptr, 0};
  // Bucket by bucket, positions ascending: of two equal names (a loaded map may
  // hold them) the one the bucket walk would find is entered first and kept.
  for (int64_t b = 0; b < buckets.count; b++)
    for (int64_t p = 0; p < buckets.data[b].count; p++)
    {
      const char *name = buckets.data[b].data[p];
      size_t len;
      const uint32_t h = hash_and_length(name, len);
      for (uint32_t s = h & indexMask;; s = (s + 1) & indexMask)
      {
        IndexSlot &slot = index[s];
        if (slot.id < 0)
        {
          slot = IndexSlot{h, int32_t(b + p * buckets.count), name, uint32_t(len)};
          break;
        }
        if (slot.hash == h && strcmp(slot.name, name) == 0)
          break;
      }
    }
}

template <int STEP>
void HashNameMapT<STEP>::indexName(uint32_t h, int id)
{
  if (!index)
  {
    // No index until the names reach twice the bucket count. With 16 buckets, adding the 32nd name
    // builds one: n stays 64, giving 128 slots, a quarter full.
    if (int64_t(namesCount) < 2 * buckets.count)
      return;
    uint32_t n = 64;
    while (n < uint32_t(namesCount) * 2)
      n *= 2;
    rebuildIndex(n * 2);
    return; // the rebuild entered every name, this one too
  }
  // Doubles before passing half: with 128 slots, adding the 65th name rebuilds to 256.
  if (uint32_t(namesCount) * 2 > indexMask + 1)
  {
    rebuildIndex((indexMask + 1) * 2);
    return;
  }
  // The slot points at the bucket's stored copy, which stays valid until clearNames, and
  // clearNames also drops the index.
  const char *name = getName(id);
  for (uint32_t s = h & indexMask;; s = (s + 1) & indexMask)
  {
    IndexSlot &slot = index[s];
    if (slot.id < 0)
    {
      slot = IndexSlot{h, int32_t(id), name, uint32_t(strlen(name))};
      return;
    }
    if (slot.hash == h && strcmp(slot.name, name) == 0)
      return; // an equal name entered before stays the one found
  }
}

template <int STEP>
int HashNameMapT<STEP>::addNameId(const char *name)
{
  if (!name)
    return -1;
  size_t len;
  const uint32_t h = hash_and_length(name, len);
  return addNameId(name, len, h);
}

template <int STEP>
int HashNameMapT<STEP>::addNameId(const char *name, size_t len, uint32_t h)
{
  if (!name)
    return -1;
  // A name already present is not copied again; its existing id is returned.
  int id = getNameId(name, len, h);
  if (id >= 0)
    return id;
  char *copy = static_cast<char *>(strAlloc->alloc(len + 1));
  memcpy(copy, name, len);
  copy[len] = 0;
  // Same bucket as getNameId's lookup, since h & (nb - 1) equals h % nb for a power-of-two nb.
  return appendHashed(int(h % uint32_t(buckets.count)), copy, h);
}

template <int STEP>
bool HashNameMapT<STEP>::hasId(int id) const
{
  if (id < 0 || buckets.count <= 0)
    return false;
  int64_t b, p;
  // Decodes the id as getName does; true only when that bucket really holds a name at position p.
  if ((buckets.count & (buckets.count - 1)) == 0)
    b = id & (buckets.count - 1), p = id >> __builtin_ctzll(uint64_t(buckets.count));
  else
    b = id % buckets.count, p = id / buckets.count;
  return p < buckets.data[b].count;
}

template <int STEP>
const char *HashNameMapT<STEP>::getName(int id) const
{
  if (id < 0 || buckets.count <= 0)
    return nullptr;
  int64_t b, p;
  if ((buckets.count & (buckets.count - 1)) == 0) // the usual power-of-two count: no division
    b = id & (buckets.count - 1), p = id >> __builtin_ctzll(uint64_t(buckets.count));
  else
    b = id % buckets.count, p = id / buckets.count;
  const Bucket &bk = buckets.data[b];
  return p < bk.count ? bk.data[p] : nullptr;
}

template <int STEP>
void HashNameMapT<STEP>::clearNames()
{
  for (int64_t b = 0; b < buckets.count; b++)
  {
    Bucket &bk = buckets.data[b];
    for (int64_t p = 0; p < bk.count; p++)
      strAlloc->free(bk.data[p]);
    if (bk.data)
      bk.alloc->free(bk.data);
    bk.data = nullptr;
    bk.count = bk.capacity = 0;
  }
  namesCount = 0;
  dropIndex();
}

template <int STEP>
void HashNameMapT<STEP>::compact()
{
  // Shrinks each bucket array and the bucket table to their exact size; the next append regrows a
  // bucket by STEP.
  for (int64_t b = 0; b < buckets.count; b++)
  {
    Bucket &bk = buckets.data[b];
    if (bk.count == 0)
    {
      if (bk.data)
        bk.alloc->free(bk.data);
      bk.data = nullptr;
    }
    else if (bk.capacity != bk.count)
      bk.data = static_cast<char **>(bk.alloc->realloc(bk.data, sizeof(char *) * size_t(bk.count)));
    bk.capacity = bk.count;
  }
  if (buckets.capacity != buckets.count)
  {
    buckets.data = static_cast<Bucket *>(buckets.alloc->realloc(buckets.data, sizeof(Bucket) * size_t(buckets.count)));
    buckets.capacity = buckets.count;
  }
}

// Only STEP 8 exists, which matches hash_and_length using HashNameMapT<8>'s seed and step.
template class HashNameMapT<8>;
