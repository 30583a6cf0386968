// The stream forms of the hashed name map: the compact form (written by save, read by loadCompact)
// and the bucketed form (saveBucketed / loadBucketed). Binary BLK files embed them.
#include <cstring>

#include "prog/engine2/ioSys/genIo.h"
#include "prog/engine2/ioSys/hashNameMap.h"
#include "prog/engine2/ioSys/nameIdRemap.h"
#include "prog/engine2/ioSys/nameMapStreamUtil.h"

namespace
{
// COMPACT_MAX_BUCKETS fills the header's 14-bit bucket field; COMPACT_MAX_NAME_LEN keeps len >> 16
// below 0x40, so a three-byte prefix's lead byte masks back to it.
constexpr uint32_t COMPACT_MAX_NAMES = 0x200000;
constexpr uint32_t COMPACT_MAX_NAME_LEN = 0x2FFFFF;
constexpr uint32_t COMPACT_MAX_BUCKETS = 0x3FFF;
constexpr uint32_t BUCKETED_MAX_NAMES = 65535;
constexpr uint32_t BUCKETED_MAX_NAME_LEN = 32766;

// Length prefix of the compact form, high bits first; returns the bytes used.
int write_len_prefix(IGenSave &cb, uint32_t len)
{
  uint8_t b[3];
  int n;
  // A lead byte below 0x80 means one byte, 0x80..0xBF two, 0xC0 and up three, with the lead's low
  // six bits holding the high bits. Example: len 300 is written 0x81 0x2C and read back as 1 * 256
  // + 44.
  if (len <= 127)
  {
    b[0] = uint8_t(len);
    n = 1;
  }
  else if (len <= 16383)
  {
    b[0] = uint8_t(0x80 + (len >> 8));
    b[1] = uint8_t(len & 0xFF);
    n = 2;
  }
  else
  {
    b[0] = uint8_t(0xC0 + (len >> 16));
    b[1] = uint8_t((len >> 8) & 0xFF);
    b[2] = uint8_t(len & 0xFF);
    n = 3;
  }
  cb.write(b, n);
  return n;
}

// Reads a length prefix; returns the bytes it took.
int read_len_prefix(IGenLoad &cb, uint32_t &len)
{
  uint8_t b[3];
  cb.read(b, 1);
  if (b[0] < 0x80)
  {
    len = b[0];
    return 1;
  }
  if (b[0] < 0xC0)
  {
    cb.read(b + 1, 1);
    len = uint32_t(b[0] & 0x3F) * 256 + b[1];
    return 2;
  }
  cb.read(b + 1, 2);
  len = uint32_t(b[0] & 0x3F) * 65536 + uint32_t(b[1]) * 256 + b[2];
  return 3;
}

// Zero is rejected too, so loadCompact never takes a stored bucket count of 0 as a modulus.
bool is_pow2(uint32_t v) { return v && !(v & (v - 1)); }

// Lengths of the names as a temp_allocator block freed on scope exit (also when a read throws).
struct TempU16
{
  uint16_t *p = nullptr;
  // loadBucketed's early false returns rely on this destructor to release its arrays.
  ~TempU16() { temp_allocator->free(p); }
};
} // namespace

template <int STEP>
int HashNameMapT<STEP>::appendLoadedName(int b, char *stored_name)
{
  Bucket &bk = buckets.data[b];
  if (bk.count >= bk.capacity)
  {
    int64_t cap = bk.capacity ? bk.capacity + bk.capacity / 2 : 8;
    bk.data = static_cast<char **>(bk.alloc->realloc(bk.data, sizeof(char *) * size_t(cap)));
    bk.capacity = cap;
  }
  int64_t pos = bk.count++;
  bk.data[pos] = stored_name;
  namesCount++;
  // Example: 8 buckets, bucket 3, position 2 give id 19; the hash is taken again from the stored
  // text for the side index.
  const int id = int(b + pos * buckets.count);
  indexName(hash(stored_name), id);
  return id;
}

template <int STEP>
void HashNameMapT<STEP>::save(IGenSave &cb, bool native) const
{
  // Counted from the buckets, so the announced count matches exactly what the loop below writes.
  int64_t n = 0;
  for (int64_t b = 0; b < buckets.count; b++)
    n += buckets.data[b].count;
  if (uint64_t(buckets.count) > COMPACT_MAX_BUCKETS || n > COMPACT_MAX_NAMES)
    throw IGenSave::SaveException("name map too large for its compact form", -1);

  // k 0 writes no count field. Example: 300 names give k 2, a u16 count and 0x8000 in the header's
  // top bits.
  int k = n == 0 ? 0 : n < 256 ? 1 : n <= 65535 ? 2 : 3;
  name_map_write16(cb, uint16_t(uint32_t(buckets.count) | (uint32_t(k) << 14)), native);
  int64_t written = 2;
  if (k == 1)
  {
    uint8_t v = uint8_t(n);
    cb.write(&v, 1);
    written += 1;
  }
  else if (k == 2)
  {
    name_map_write16(cb, uint16_t(n), native);
    written += 2;
  }
  else if (k == 3)
  {
    name_map_write32(cb, uint32_t(n), native);
    written += 4;
  }
  // Names go bucket by bucket in position order, so a reader can recover each stored id as bucket
  // + position * stored bucket count.
  for (int64_t b = 0; b < buckets.count; b++)
  {
    const Bucket &bk = buckets.data[b];
    for (int64_t p = 0; p < bk.count; p++)
    {
      size_t len = strlen(bk.data[p]);
      if (len > COMPACT_MAX_NAME_LEN)
        throw IGenSave::SaveException("name too long for the compact name map form", -1);
      written += write_len_prefix(cb, uint32_t(len));
      if (len)
        cb.write(bk.data[p], int(len));
      written += int64_t(len);
    }
  }
  name_map_write_padding(cb, written);
}

template <int STEP>
bool HashNameMapT<STEP>::loadCompact(IGenLoad &cb, bool native, NameIdRemap &remap)
{
  // The old names go first, so after a false return the map holds only the names read before the
  // failure.
  clearNames();
  remap.clear();

  uint16_t hdr = name_map_read16(cb, native);
  int64_t consumed = 2;
  int k = hdr >> 14;
  // No names: save wrote only the header and two padding bytes, so those are skipped and the
  // bucket field is ignored.
  if (k == 0)
  {
    cb.seekBy(2);
    return true;
  }
  uint32_t n;
  if (k == 1)
  {
    uint8_t v;
    cb.read(&v, 1);
    n = v;
    consumed += 1;
  }
  else if (k == 2)
  {
    n = name_map_read16(cb, native);
    consumed += 2;
  }
  else
  {
    n = name_map_read32(cb, native);
    consumed += 4;
  }
  // Every name takes at least its one-byte length prefix.
  if (n > COMPACT_MAX_NAMES || int64_t(n) > name_map_bytes_left(cb))
    return false;

  const uint32_t stored_buckets = hdr & 0x3FFF;
  if (!is_pow2(stored_buckets))
    return false;
  const uint32_t nb = uint32_t(buckets.count);
  // With equal counts the names land in the same buckets in the same order, so ids equal the
  // stored ids and the remap stays empty.
  const bool same = stored_buckets == nb;
  if (!same)
    remap.setListCount(int(stored_buckets));

  for (uint32_t i = 0; i < n; i++)
  {
    uint32_t len;
    consumed += read_len_prefix(cb, len);
    // Checked before allocating, so a huge length in a short stream costs no allocation.
    if (int64_t(len) > name_map_bytes_left(cb))
      return false;
    char *s = static_cast<char *>(strAlloc->alloc(size_t(len) + 1));
    if (len && cb.tryRead(s, int(len)) != int(len))
    {
      strAlloc->free(s);
      return false;
    }
    s[len] = 0;
    consumed += len;
    uint32_t h = hash(s);
    // Names arrive bucket by bucket, so entry k of list h % stored_buckets is the k-th name of
    // that stored bucket. Example: 4 stored buckets, 8 in the map, h 13: stored bucket 1, map
    // bucket 5.
    int id = appendLoadedName(int(h % nb), s);
    if (!same)
      remap.append(int(h % stored_buckets), id);
  }
  // Only a remapped load cuts each bucket array to its exact count and frees empty ones; an
  // equal-count load keeps the grown arrays.
  if (!same)
    for (int64_t b = 0; b < buckets.count; b++)
    {
      Bucket &bk = buckets.data[b];
      if (bk.count == 0)
      {
        bk.alloc->free(bk.data);
        bk.data = nullptr;
      }
      else if (bk.capacity != bk.count)
        bk.data = static_cast<char **>(bk.alloc->realloc(bk.data, sizeof(char *) * size_t(bk.count)));
      bk.capacity = bk.count;
    }
  name_map_skip_padding(cb, consumed);
  return true;
}

template <int STEP>
void HashNameMapT<STEP>::saveBucketed(IGenSave &cb, bool native) const
{
  int64_t n = 0;
  for (int64_t b = 0; b < buckets.count; b++)
    n += buckets.data[b].count;
  if (n > BUCKETED_MAX_NAMES || buckets.count > 65535)
    throw IGenSave::SaveException("name map too large for its bucketed form", -1);

  name_map_write32(cb, uint32_t(n), native);
  name_map_write16(cb, uint16_t(buckets.count), native);
  // Padding covers only what follows the u32 name count, hence 2 for the u16 bucket count.
  int64_t written = 2;
  // Lengths come first, then the text in the same order. Example: buckets of 1 and 2 names with 7
  // bytes of text give 2 + 4 + 6 + 7 = 19 bytes, padded to 20.
  for (int64_t b = 0; b < buckets.count; b++)
  {
    const Bucket &bk = buckets.data[b];
    name_map_write16(cb, uint16_t(bk.count), native);
    written += 2;
    for (int64_t p = 0; p < bk.count; p++)
    {
      size_t len = strlen(bk.data[p]);
      if (len > BUCKETED_MAX_NAME_LEN)
        throw IGenSave::SaveException("name too long for the bucketed name map form", -1);
      name_map_write16(cb, uint16_t(len), native);
      written += 2;
    }
  }
  for (int64_t b = 0; b < buckets.count; b++)
  {
    const Bucket &bk = buckets.data[b];
    for (int64_t p = 0; p < bk.count; p++)
    {
      size_t len = strlen(bk.data[p]);
      if (len)
        cb.write(bk.data[p], int(len));
      written += int64_t(len);
    }
  }
  name_map_write_padding(cb, written);
}

template <int STEP>
bool HashNameMapT<STEP>::loadBucketed(IGenLoad &cb, bool native, NameIdRemap &remap)
{
  clearNames();
  remap.clear();

  uint32_t n = name_map_read32(cb, native);
  if (n > BUCKETED_MAX_NAMES)
    return false;
  const uint32_t stored_buckets = name_map_read16(cb, native);
  int64_t consumed = 2;
  const uint32_t nb = uint32_t(buckets.count);
  const bool same = stored_buckets == nb;
  // A remap needs a list, as name_id_remap_get takes the stored id modulo the list count.
  if (!same && stored_buckets == 0)
    return false;
  // Each stored bucket has at least its u16 count, each announced name its u16 length.
  if (int64_t(stored_buckets) * 2 + int64_t(n) * 2 > name_map_bytes_left(cb))
    return false;

  TempU16 counts, lens;
  // At least one entry each, so no allocation asks for zero bytes.
  counts.p = static_cast<uint16_t *>(temp_allocator->alloc(sizeof(uint16_t) * (stored_buckets ? stored_buckets : 1)));
  lens.p = static_cast<uint16_t *>(temp_allocator->alloc(sizeof(uint16_t) * (n ? n : 1)));

  uint32_t announced = 0;
  int64_t total_len = 0;
  for (uint32_t b = 0; b < stored_buckets; b++)
  {
    uint32_t cnt = name_map_read16(cb, native);
    consumed += 2;
    // Both terms are at most 65535, so the sum cannot wrap.
    if (announced + cnt > n)
      return false;
    counts.p[b] = uint16_t(cnt);
    if (cnt)
      cb.read(lens.p + announced, int(cnt * 2));
    consumed += int64_t(cnt) * 2;
    for (uint32_t i = announced; i < announced + cnt; i++)
    {
      lens.p[i] = name_map_order16(lens.p[i], native);
      if (lens.p[i] > BUCKETED_MAX_NAME_LEN)
        return false;
      total_len += lens.p[i];
    }
    announced += cnt;
  }
  // Checked before any name's text is allocated.
  if (total_len > name_map_bytes_left(cb))
    return false;

  if (same)
    for (uint32_t b = 0; b < stored_buckets; b++)
    {
      Bucket &bk = buckets.data[b];
      if (counts.p[b])
      {
        // Stored bucket b is bucket b here, so its array is sized once to the exact count.
        bk.data = static_cast<char **>(bk.alloc->realloc(bk.data, sizeof(char *) * counts.p[b]));
        bk.capacity = counts.p[b];
      }
    }
  else
    remap.setListCount(int(stored_buckets));

  uint32_t idx = 0;
  for (uint32_t b = 0; b < stored_buckets; b++)
  {
    // Sized up front with -1 entries, so entry k is set in place.
    if (!same)
      remap.resizeList(int(b), counts.p[b]);
    for (uint32_t k = 0; k < counts.p[b]; k++, idx++)
    {
      uint32_t len = lens.p[idx];
      char *s = static_cast<char *>(strAlloc->alloc(size_t(len) + 1));
      // A throwing read must not leak the copy; counts and lens free themselves.
      try
      {
        if (len)
          cb.read(s, int(len));
      }
      catch (...)
      {
        strAlloc->free(s);
        throw;
      }
      s[len] = 0;
      consumed += len;
      // With equal counts the name goes at its stored position and keeps its stored id; otherwise
      // it is appended by its hash and the new id is recorded as entry k of list b.
      if (same)
      {
        Bucket &bk = buckets.data[b];
        bk.data[bk.count++] = s;
        namesCount++;
      }
      else
        remap.list(int(b)).data[k] = appendLoadedName(int(hash(s) % nb), s);
    }
  }
  name_map_skip_padding(cb, consumed);
  return true;
}

template void HashNameMapT<8>::save(IGenSave &, bool) const;
template bool HashNameMapT<8>::loadCompact(IGenLoad &, bool, NameIdRemap &);
template void HashNameMapT<8>::saveBucketed(IGenSave &, bool) const;
template bool HashNameMapT<8>::loadBucketed(IGenLoad &, bool, NameIdRemap &);
template int HashNameMapT<8>::appendLoadedName(int, char *);
