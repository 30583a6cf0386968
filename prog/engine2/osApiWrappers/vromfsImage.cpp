/*
 * Loads vromfs images into records taken from a caller's allocator. An image has a header, an
 * optional extension and a directory block stored raw or packed with zlib or zstd, followed in a
 * file by an optional MD5 digest and signature. Each loader checks the header, bounds the declared
 * sizes and unpacks into the record. It then calls relocate_checked, which validates the layout,
 * rewrites the 32-bit offsets as 64-bit pointers in place and checks that names end inside the
 * block. open_vromfs_pack reads only the directory of a raw file and points entries at file
 * positions; the make_*_entry_image functions build one-entry records directly.
 */
#include "prog/engine2/osApiWrappers/vromfsImage.h"

#include <cstring>
#include <zlib.h>
#include <zstd.h>

#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/coreUtil/md5.h"
#include "prog/engine2/ioSys/unalignedBytes.h"
#include "prog/engine2/ioSys/zstdIo.h"
#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/fileOps.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"

const uint8_t vromfs_zstd_head_mask[16] = {
  0x5B, 0xC3, 0x1E, 0x92, 0x07, 0xA4, 0x6D, 0xF0, 0x38, 0x81, 0xE9, 0x2C, 0x74, 0xB5, 0x0A, 0xDF};
const uint8_t vromfs_zstd_tail_mask[16] = {
  0xA7, 0x19, 0x64, 0xCE, 0x3B, 0x8F, 0xD2, 0x05, 0x96, 0x4A, 0xF1, 0x2E, 0x6B, 0xB0, 0x53, 0xE8};

// Uses XOR, so the same call both scrambles and restores. The head covers bytes 0..15 when there
// are at least 16. The tail covers the 16 bytes that end at the size rounded down to a multiple of
// 4, when there are at least 32: for 37 bytes that is bytes 20..35.
void vromfs_scramble_zstd_ends(void *packed, size_t packed_size)
{
  uint8_t *p = static_cast<uint8_t *>(packed);
  if (packed_size >= 16)
    for (int i = 0; i < 16; i++)
      p[i] ^= vromfs_zstd_head_mask[i];
  if (packed_size >= 32)
  {
    uint8_t *tail = p + (packed_size & ~size_t(3)) - 16;
    for (int i = 0; i < 16; i++)
      tail[i] ^= vromfs_zstd_tail_mask[i];
  }
}

namespace
{
constexpr int HEADER_SIZE = 16;
constexpr uint32_t DIR_HDR_SHORT = 32;
constexpr uint32_t DIR_HDR_LONG = 48;
// Largest expansion of a deflate stream and of a zstd frame (an RLE block of 128 KiB in 4 bytes):
// a declared unpacked size beyond these cannot come out of the packed bytes.
constexpr uint64_t ZLIB_MAX_RATIO = 1032;
constexpr uint64_t ZSTD_MAX_RATIO = 32768;

struct ImageHeader
{
  uint32_t magic, platform, unpacked, packWord;
  // The packed size sits in the masked bits of packWord, and 0 means the block is stored raw.
  uint32_t packed() const { return packWord & VROMFS_PACKED_SIZE_MASK; }
  bool zstd() const { return packWord & VROMFS_PACK_ZSTD; }
};

bool header_ok(const ImageHeader &h)
{
  if (h.magic != VROMFS_MAGIC_VRFS && h.magic != VROMFS_MAGIC_VRFX)
    return false;
  return h.platform == VROMFS_PLATFORM_PC || h.platform == VROMFS_PLATFORM_AND || h.platform == VROMFS_PLATFORM_IOS;
}

ImageHeader parse_header(const void *p)
{
  const char *c = static_cast<const char *>(p);
  return ImageHeader{unaligned_load32(c), unaligned_load32(c + 4), unaligned_load32(c + 8), unaligned_load32(c + 12)};
}

// The unpacked size may be declared only as large as the packed bytes can produce.
bool unpacked_size_plausible(const ImageHeader &h)
{
  // The block must at least hold the short directory header, which relocation writes.
  if (h.unpacked < DIR_HDR_SHORT)
    return false;
  if (!h.packed())
    return true;
  uint64_t ratio = h.zstd() ? ZSTD_MAX_RATIO : ZLIB_MAX_RATIO;
  // 64-bit so that the product cannot wrap. Example: 100 zlib bytes allow at most 100 * 1032 + 64
  // = 103264 unpacked bytes.
  return uint64_t(h.unpacked) <= uint64_t(h.packed()) * ratio + 64;
}

// Checks the layout of a directory block of block_len bytes before relocation: the header fits,
// the tables lie inside the block after the header without overlapping each other, there are at
// least as many data entries as names, and every name offset and data range lies inside the block
// (data: inside data_limit bytes from the data base). Relocation rewrites the header and both
// tables with addresses, so no name may reach into them, nor (when the data lies in the block
// itself, data_in_block) any file's data; files may share data with each other.
bool dir_layout_ok(const char *b, int64_t block_len, int64_t data_limit, bool data_in_block, bool *extended)
{
  if (block_len < DIR_HDR_SHORT)
    return false;
  // The stored header has the name table offset and count at 0 and 4, and the data table offset
  // and count at 16 and 20.
  const uint32_t names_ofs = unaligned_load32(b), n = unaligned_load32(b + 4);
  const uint32_t data_ofs = unaligned_load32(b + 16), m = unaligned_load32(b + 20);
  *extended = names_ofs >= DIR_HDR_LONG;
  const uint32_t hdr = *extended ? DIR_HDR_LONG : DIR_HDR_SHORT;
  if (block_len < hdr)
    return false;
  // There must be no data entries, or at least as many as there are names.
  if (m != 0 && m < n)
    return false;
  // With names but a data count of 0 (the header-only form), the data table still holds one
  // 16-byte entry per name.
  const uint64_t entries = (n != 0 && m == 0) ? n : m;
  // 64-bit sums keep a large offset plus count * size from wrapping past the block end.
  const uint64_t names_end = uint64_t(names_ofs) + uint64_t(n) * 8, data_end = uint64_t(data_ofs) + entries * 16;
  if (n && (names_ofs < hdr || names_end > uint64_t(block_len)))
    return false;
  if (entries && (data_ofs < hdr || data_end > uint64_t(block_len)))
    return false;
  if (n && entries && names_ofs < data_end && data_ofs < names_end)
    return false;
  // [from, to) against the bytes that relocation rewrites.
  auto over_tables = [&](uint64_t from, uint64_t to) {
    return from < hdr || (n && from < names_end && names_ofs < to) || (entries && from < data_end && data_ofs < to);
  };
  for (uint32_t i = 0; i < n; i++)
  {
    int32_t ofs = int32_t(unaligned_load32(b + names_ofs + uint64_t(i) * 8));
    // A negative name offset means an entry without a name; relocation stores null for it.
    if (ofs < 0)
      continue;
    if (int64_t(ofs) >= block_len)
      return false;
    // memchr is bounded by the block end, so an unterminated name is rejected.
    const char *nul = static_cast<const char *>(memchr(b + ofs, 0, size_t(block_len - ofs)));
    if (!nul || over_tables(uint64_t(ofs), uint64_t(nul - b) + 1))
      return false;
  }
  if (m)
    for (uint32_t i = 0; i < m; i++)
    {
      const char *e = b + data_ofs + uint64_t(i) * 16;
      uint32_t ofs = unaligned_load32(e), size = unaligned_load32(e + 4);
      // Empty entries are not range-checked, because relocation gives them no address.
      if (size && uint64_t(ofs) + size > uint64_t(data_limit))
        return false;
      if (size && data_in_block && over_tables(ofs, uint64_t(ofs) + size))
        return false;
    }
  return true;
}

// After relocation: every name ends inside the block.
bool names_terminated(const VromfsImage *img, int64_t block_len)
{
  const char *b = img->block(), *end = b + block_len;
  for (int64_t i = 0; i < img->dir.nameCount; i++)
  {
    const char *s = vromfs_name_at(img, i);
    if (s && !memchr(s, 0, size_t(end - s)))
      return false;
  }
  return true;
}

// Checks, relocates and checks the names of a record whose block_len directory bytes are loaded.
bool relocate_checked(VromfsImage *img, int64_t block_len, intptr_t data_base, int64_t data_limit)
{
  bool extended = false;
  // A data base of 0 means the data lies in the block itself, so data ranges must also stay clear
  // of the tables.
  if (!dir_layout_ok(img->block(), block_len, data_limit, data_base == 0, &extended))
    return false;
  img->extendedDir = extended ? 1 : 0;
  vromfs_relocate(img, data_base);
  return names_terminated(img, block_len);
}

VromfsImage *alloc_record(IMemAlloc *a, size_t size)
{
  VromfsImage *img = static_cast<VromfsImage *>(a->tryAlloc(size));
  if (!img)
    return nullptr;
  img->mtime = -1;
  img->version = 0;
  img->flags = 0;
  img->packFirst = 1;
  img->extendedDir = 0;
  // Zeroing the short header makes an unloaded record read as an empty directory.
  memset(img->block(), 0, DIR_HDR_SHORT);
  return img;
}

// Undoes the scrambling of a zstd block in place and checks that its frame can give exactly the
// declared size; the caller restores the bytes when it needs them as stored.
bool zstd_frame_size_matches(const void *packed, size_t packed_size, uint32_t unpacked)
{
  unsigned long long fcs = ZSTD_getFrameContentSize(packed, packed_size);
  if (fcs == ZSTD_CONTENTSIZE_ERROR)
    return false;
  // A frame without a stored size passes here; unpack_zstd still requires the exact output size.
  return fcs == ZSTD_CONTENTSIZE_UNKNOWN || fcs == unpacked;
}

bool unpack_zstd(void *dst, uint32_t unpacked, const void *src, size_t packed)
{
  size_t r = zstd_decompress_buffer(dst, unpacked, src, packed);
  return !ZSTD_isError(r) && r == unpacked;
}

bool unpack_zlib(void *dst, uint32_t unpacked, const void *src, size_t packed)
{
  uLongf dest_len = unpacked;
  // uncompress fails when the output would exceed dest_len, and the equality check catches output
  // that is too short.
  return uncompress(static_cast<Bytef *>(dst), &dest_len, static_cast<const Bytef *>(src), uLong(packed)) == Z_OK &&
         dest_len == unpacked;
}

// Closes the handle on every return path of the loaders.
struct FileCloser
{
  FileHandle fp;
  ~FileCloser()
  {
    if (fp)
      file_close(fp);
  }
};
} // namespace

// Memory loaders clear dir.ext, so only records built by open_vromfs_pack and
// make_file_entry_image count as file-backed.
bool vromfs_is_file_backed(const VromfsImage *img) { return img && img->extendedDir && img->dir.ext; }

const char *vromfs_name_at(const VromfsImage *img, int64_t i)
{
  if (!img || i < 0 || i >= img->dir.nameCount || !img->dir.names)
    return nullptr;
  const char *p;
  // The table may be unaligned, so each 8-byte pointer slot is read with memcpy.
  memcpy(&p, reinterpret_cast<const char *>(img->dir.names) + i * 8, sizeof(p));
  return p;
}

VromfsEntry vromfs_entry_at(const VromfsImage *img, int64_t i)
{
  // The header-only form has an entry count of 0 and as many entries as names.
  int64_t count = img ? (img->dir.entryCount ? img->dir.entryCount : img->dir.nameCount) : 0;
  if (!img || i < 0 || i >= count || !img->dir.entries)
    return VromfsEntry{nullptr, 0};
  VromfsEntry e;
  memcpy(&e, reinterpret_cast<const char *>(img->dir.entries) + i * 16, sizeof(e));
  return e;
}

const char *vromfs_pack_file_path(const VromfsImage *img)
{
  // open_vromfs_pack stores the resolved file path right after the dirSize directory bytes.
  return vromfs_is_file_backed(img) ? img->block() + img->dir.dirSize : nullptr;
}

VromfsImage *vromfs_relocate(VromfsImage *img, intptr_t data_base)
{
  char *b = img->block();
  // All four fields are read first, because the 64-bit stores at 0, 8, 16 and 24 overwrite them.
  const uint32_t names_ofs = unaligned_load32(b), n = unaligned_load32(b + 4);
  const uint32_t data_ofs = unaligned_load32(b + 16), m = unaligned_load32(b + 20);
  unaligned_store64(b, n ? uint64_t(uintptr_t(b + names_ofs)) : 0);
  unaligned_store64(b + 8, n);
  for (uint32_t i = 0; i < n; i++)
  {
    char *slot = b + names_ofs + uint64_t(i) * 8;
    int32_t ofs = int32_t(unaligned_load32(slot));
    // Each 4-byte offset is widened in place into the 8-byte slot it shares.
    unaligned_store64(slot, ofs < 0 ? 0 : uint64_t(uintptr_t(b + ofs)));
  }
  if (m != 0 || n == 0)
  {
    unaligned_store64(b + 16, m ? uint64_t(uintptr_t(b + data_ofs)) : 0);
    unaligned_store64(b + 24, m);
    const uintptr_t base = data_base ? uintptr_t(data_base) : uintptr_t(b);
    for (uint32_t i = 0; i < m; i++)
    {
      char *e = b + data_ofs + uint64_t(i) * 16;
      uint32_t ofs = unaligned_load32(e), size = unaligned_load32(e + 4);
      // Data is addressed from data_base (a file position) or from the block. An empty entry gets
      // the non-null value 1.
      unaligned_store64(e, size ? uint64_t(base + ofs) : 1);
      unaligned_store64(e + 8, size);
    }
  }
  else
  {
    // Header-only form: names, offsets and sizes of data kept elsewhere; the data count reads 0.
    unaligned_store64(b + 16, uint64_t(uintptr_t(b + data_ofs)));
    unaligned_store64(b + 24, 0);
    for (uint32_t i = 0; i < n; i++)
    {
      char *e = b + data_ofs + uint64_t(i) * 16;
      uint32_t ofs = unaligned_load32(e), size = unaligned_load32(e + 4);
      // The header-only form keeps offsets as plain numbers rather than addresses.
      unaligned_store64(e, size ? ofs : 0);
      unaligned_store64(e + 8, size);
    }
  }
  return img;
}

void log_vromfs_md5(const char *name, const void *const *parts, const int *lens, int count)
{
  Md5State st;
  md5_init(&st);
  for (int i = 0; i < count; i++)
    if (parts[i])
      md5_append(&st, parts[i], lens[i]);
  uint8_t d[16];
  md5_finish(&st, d);
  // Null parts are skipped, so the digest covers only the parts that are present.
  debug("loaded vromfs dump <%s> MD5=%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", name ? name : "", d[0],
    d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
}

VromfsImage *load_vromfs_image(const void *data, int64_t size, IMemAlloc *allocator)
{
  if (!data || !allocator || size < HEADER_SIZE)
    return nullptr;
  const char *src = static_cast<const char *>(data);
  const ImageHeader h = parse_header(src);
  if (!header_ok(h))
    return nullptr;
  uint32_t version = 0;
  uint16_t flags = 0;
  int64_t block_pos = HEADER_SIZE;
  if (h.magic == VROMFS_MAGIC_VRFX)
  {
    // The extension starts with its 16-bit length; when that is at least 8, the flags and version
    // follow. The block starts after the whole extension, whatever its length.
    if (size < HEADER_SIZE + 2)
      return nullptr;
    uint16_t ext = unaligned_load16(src + 16);
    if (ext >= 8)
    {
      if (size < HEADER_SIZE + 8)
        return nullptr;
      flags = unaligned_load16(src + 18);
      version = unaligned_load32(src + 20);
    }
    block_pos += ext;
  }
  const uint32_t packed = h.packed();
  const int64_t stored_len = packed ? packed : h.unpacked;
  // Both the stored bytes and the size check are bounded before anything is copied.
  if (block_pos + stored_len > size || !unpacked_size_plausible(h))
    return nullptr;

  const char *stored = src + block_pos;
  char *tmp = nullptr;
  if (packed && h.zstd())
  {
    // The source is const, so the zstd bytes are unscrambled in a copy of at least 64 bytes.
    tmp = static_cast<char *>(temp_allocator->realloc(nullptr, packed > 64 ? packed : 64));
    memcpy(tmp, stored, packed);
    vromfs_scramble_zstd_ends(tmp, packed);
    if (!zstd_frame_size_matches(tmp, packed, h.unpacked))
    {
      temp_allocator->free(tmp);
      return nullptr;
    }
  }

  VromfsImage *img = alloc_record(allocator, size_t(h.unpacked) + HEADER_SIZE);
  if (!img)
  {
    temp_allocator->free(tmp);
    return nullptr;
  }
  img->version = version;
  img->flags = flags;

  const void *parts[2] = {src, stored};
  const int lens[2] = {HEADER_SIZE, int(stored_len)};
  // The logged digest covers the header and the stored bytes, not the extension.
  log_vromfs_md5("mem://", parts, lens, 2);
  bool ok;
  if (!packed)
  {
    memcpy(img->block(), stored, h.unpacked);
    ok = true;
  }
  else if (h.zstd())
    ok = unpack_zstd(img->block(), h.unpacked, tmp, packed);
  else
    ok = unpack_zlib(img->block(), h.unpacked, stored, packed);
  temp_allocator->free(tmp);

  // A memory image's data lies in the record: its extension offset is no file position.
  if (ok && (ok = relocate_checked(img, h.unpacked, 0, h.unpacked)) && img->extendedDir)
    img->dir.ext = nullptr;
  if (!ok)
  {
    allocator->free(img);
    return nullptr;
  }
  return img;
}

VromfsImage *load_vromfs_dump(const char *name, IMemAlloc *allocator, VromfsVerifyCb verify, const VromfsExtraBlock *extra,
  uint32_t open_flags)
{
  debug("%s <%s>", "load_vromfs_dump", name ? name : "");
  if (!name || !allocator)
    return nullptr;
  FileCloser f{file_open(name, open_flags | OF_READ)};
  if (!f.fp)
    return nullptr;
  FileInfo fi;
  const int64_t mtime = file_stat_handle(f.fp, &fi) == 0 ? fi.mtime : -1;
  const int64_t file_len = file_length(f.fp);

  char hdr[HEADER_SIZE];
  if (file_read(f.fp, hdr, HEADER_SIZE) != HEADER_SIZE)
    return nullptr;
  const ImageHeader h = parse_header(hdr);
  if (!header_ok(h))
    return nullptr;
  uint32_t version = 0;
  uint16_t flags = 0;
  int64_t block_pos = HEADER_SIZE;
  if (h.magic == VROMFS_MAGIC_VRFX)
  {
    char ext[8];
    // Always reads 8 bytes, then seeks by e - 8, which goes backwards for a short extension: e 2
    // seeks back 6 bytes.
    if (file_read(f.fp, ext, 8) != 8)
      return nullptr;
    uint16_t e = unaligned_load16(ext);
    if (e >= 8)
    {
      flags = unaligned_load16(ext + 2);
      version = unaligned_load32(ext + 4);
    }
    if (file_seek_rel(f.fp, int(e) - 8) != 0)
      return nullptr;
    block_pos += e;
  }
  const uint32_t packed = h.packed();
  const int64_t stored_len = packed ? packed : h.unpacked;
  // A negative file length (length unknown) also fails.
  if (file_len < 0 || block_pos + stored_len > file_len || !unpacked_size_plausible(h))
    return nullptr;

  char *buf = nullptr;
  VromfsImage *img = nullptr;
  auto fail = [&]() -> VromfsImage * {
    allocator->free(img);
    allocator->free(buf);
    return nullptr;
  };

  const void *stored_part = nullptr;
  int stored_part_len = 0;
  if (packed)
  {
    buf = static_cast<char *>(allocator->tryAlloc(packed));
    if (!buf || file_read(f.fp, buf, int(packed)) != int(packed))
      return fail();
    if (h.zstd())
    {
      vromfs_scramble_zstd_ends(buf, packed);
      if (!zstd_frame_size_matches(buf, packed, h.unpacked))
        return fail();
    }
    if (!(img = alloc_record(allocator, size_t(h.unpacked) + HEADER_SIZE)))
      return fail();
    bool ok = h.zstd() ? unpack_zstd(img->block(), h.unpacked, buf, packed) : unpack_zlib(img->block(), h.unpacked, buf, packed);
    // Scrambling again restores the stored bytes, which are later passed to verify and to the
    // logged digest.
    if (h.zstd())
      vromfs_scramble_zstd_ends(buf, packed); // the buffer holds the bytes as stored again
    if (!ok)
      return fail();
    stored_part = buf;
    stored_part_len = int(packed);
  }
  else
  {
    if (!(img = alloc_record(allocator, size_t(h.unpacked) + HEADER_SIZE)))
      return fail();
    if (file_read(f.fp, img->block(), int(h.unpacked)) != int(h.unpacked))
      return fail();
    stored_part = img->block();
    stored_part_len = int(h.unpacked);
  }
  img->mtime = mtime;
  img->version = version;
  img->flags = flags;

  uint8_t digest[16];
  // After the block comes an optional 16-byte digest, then a signature of up to
  // VROMFS_MAX_SIGNATURE bytes.
  bool has_digest = file_read(f.fp, digest, 16) == 16;
  uint8_t sig[VROMFS_MAX_SIGNATURE];
  int sig_len = has_digest ? file_read(f.fp, sig, VROMFS_MAX_SIGNATURE) : 0;
  if (sig_len < 0)
    sig_len = 0;

  bool accepted = false;
  if (sig_len > 0 && verify)
  {
    bool res;
    // Without the signed-block flag, the signature covers the header, the stored bytes, the digest
    // and the extra block; with it, the unpacked block and the extra block. Each parts list ends
    // with a null entry.
    if (!(h.packWord & VROMFS_PACK_SIGNED_BLOCK))
    {
      const void *parts[5] = {hdr, stored_part, digest, extra ? extra->data : nullptr, nullptr};
      const int lens[5] = {HEADER_SIZE, stored_part_len, 16, extra ? extra->len : 0, 0};
      res = verify(parts, lens, sig, sig_len);
    }
    else
    {
      const void *parts[3] = {img->block(), extra ? extra->data : nullptr, nullptr};
      const int lens[3] = {int(h.unpacked), extra ? extra->len : 0, 0};
      res = verify(parts, lens, sig, sig_len);
    }
    if (!res)
      return fail();
    accepted = true;
  }
  else if (sig_len == 0 && verify && !verify(nullptr, nullptr, nullptr, 0))
    return fail();

  // The digest is compared with the unpacked block's MD5 only when no signature accepted the file.
  if (has_digest && !accepted)
  {
    Md5State st;
    md5_init(&st);
    md5_append(&st, img->block(), int(h.unpacked));
    uint8_t d[16];
    md5_finish(&st, d);
    if (memcmp(d, digest, 16) != 0)
      return fail();
  }

  const void *log_parts[4] = {hdr, stored_part, has_digest ? digest : nullptr, sig_len ? sig : nullptr};
  const int log_lens[4] = {HEADER_SIZE, stored_part_len, 16, sig_len};
  log_vromfs_md5(name, log_parts, log_lens, 4);

  allocator->free(buf);
  // Reset so that fail does not free the buffer a second time.
  buf = nullptr;
  if (!relocate_checked(img, h.unpacked, 0, h.unpacked))
    return fail();
  if (img->extendedDir)
    img->dir.ext = nullptr;
  return img;
}

VromfsImage *open_vromfs_pack(const char *name, IMemAlloc *allocator, uint32_t open_flags)
{
  debug("%s <%s>", "open_vromfs_pack", name ? name : "");
  VromfsImage *img = nullptr;
  FileCloser f{nullptr};
  auto fail = [&]() -> VromfsImage * {
    if (!(open_flags & OF_QUIET))
      logerr("%s <%s>  failed", "open_vromfs_pack", name ? name : "");
    if (img)
      allocator->free(img);
    return nullptr;
  };
  if (!name || !allocator)
    return fail();
  f.fp = file_open(name, open_flags | OF_READ);
  if (!f.fp)
    return fail();
  FileInfo fi;
  const int64_t mtime = file_stat_handle(f.fp, &fi) == 0 ? fi.mtime : -1;
  const int64_t file_len = file_length(f.fp);

  char hdr[HEADER_SIZE];
  if (file_read(f.fp, hdr, HEADER_SIZE) != HEADER_SIZE)
    return fail();
  const ImageHeader h = parse_header(hdr);
  if (!header_ok(h))
    return fail();
  uint32_t version = 0;
  uint16_t flags = 0;
  int64_t block_pos = HEADER_SIZE;
  if (h.magic == VROMFS_MAGIC_VRFX)
  {
    char ext[8];
    // File-backed packs require an extension of at least 8 bytes.
    if (file_read(f.fp, ext, 8) != 8 || unaligned_load16(ext) < 8)
      return fail();
    flags = unaligned_load16(ext + 2);
    version = unaligned_load32(ext + 4);
    if (file_seek_rel(f.fp, int(unaligned_load16(ext)) - 8) != 0)
      return fail();
    block_pos += unaligned_load16(ext);
  }
  char dir_hdr[DIR_HDR_LONG];
  // Only raw images can be file-backed; packed ones are refused.
  if (h.packed() || file_read(f.fp, dir_hdr, DIR_HDR_LONG) != int(DIR_HDR_LONG))
    return fail();
  // A file-backed pack needs the 48-byte directory header (names table at 48 or later): with the
  // shorter one the extension pointer would be written over the tables.
  if (unaligned_load64(dir_hdr) < DIR_HDR_LONG || unaligned_load32(dir_hdr) < DIR_HDR_LONG)
    return fail();
  // The long header gives the directory size at 32 and the extension offset at 40; the extension
  // must lie inside the directory.
  const uint32_t dir_size = unaligned_load32(dir_hdr + 32);
  const uint64_t ext_ofs = unaligned_load64(dir_hdr + 40);
  if (dir_size < DIR_HDR_LONG || dir_size > h.unpacked || file_len < 0 || block_pos + int64_t(h.unpacked) > file_len ||
      ext_ofs >= dir_size)
    return fail();

  const char *real = resolve_file_path(name);
  if (!real)
    return fail();
  const size_t path_len = strlen(real);
  // The record holds the directory bytes, then the path with its terminator, plus 16 more bytes.
  img = alloc_record(allocator, size_t(dir_size) + path_len + 17);
  if (!img)
    return fail();
  img->version = version;
  img->flags = flags;
  // Seeks back to the block start, because the 48 header bytes were already read.
  if (file_seek_to(f.fp, int(block_pos)) != 0 || file_read(f.fp, img->block(), int(dir_size)) != int(dir_size))
    return fail();
  img->mtime = mtime;
  // The header-only form (names without data entries) lists data kept elsewhere: no file-backed pack.
  if (!relocate_checked(img, dir_size, intptr_t(block_pos), file_len - block_pos) || !img->extendedDir ||
      (img->dir.nameCount && !img->dir.entryCount))
    return fail();
  img->dir.tag = 0;
  // An extension offset of 0 becomes the value 1, which keeps dir.ext non-null so the record still
  // counts as file-backed.
  img->dir.ext = ext_ofs ? static_cast<void *>(img->block() + ext_ofs) : reinterpret_cast<void *>(uintptr_t(1));
  memcpy(img->block() + dir_size, real, path_len + 1);
  return img;
}

bool read_vromfs_digest(const char *name, uint8_t out[16])
{
  if (!name || !out)
    return false;
  FileCloser f{file_open(name, OF_READ)};
  if (!f.fp)
    return false;
  char hdr[HEADER_SIZE];
  if (file_read(f.fp, hdr, HEADER_SIZE) != HEADER_SIZE)
    return false;
  const ImageHeader h = parse_header(hdr);
  if (!header_ok(h))
    return false;
  int skip = 0;
  if (h.magic == VROMFS_MAGIC_VRFX)
  {
    char ext[2];
    if (file_read(f.fp, ext, 2) != 2)
      return false;
    // The extension length includes the 2 bytes just read.
    skip = int(unaligned_load16(ext)) - 2;
  }
  int64_t stored_len = h.packed() ? h.packed() : h.unpacked;
  // The seek takes an int, so larger distances fail.
  if (stored_len + skip > INT32_MAX || file_seek_rel(f.fp, int(stored_len + skip)) != 0)
    return false;
  return file_read(f.fp, out, 16) == 16;
}

uint32_t read_vromfs_version(const char *name)
{
  if (!name)
    return 0;
  FileCloser f{file_open(name, OF_READ)};
  if (!f.fp)
    return 0;
  char hdr[HEADER_SIZE + 8];
  if (file_read(f.fp, hdr, HEADER_SIZE + 8) != HEADER_SIZE + 8)
    return 0;
  const ImageHeader h = parse_header(hdr);
  // Only a VRFX extension of at least 8 bytes carries a version.
  if (!header_ok(h) || h.magic != VROMFS_MAGIC_VRFX || unaligned_load16(hdr + 16) < 8)
    return 0;
  return unaligned_load32(hdr + 20);
}

namespace
{
// A one-file record: the common record, its one name slot and data entry, a chain link and the
// owning allocator, then the texts.
struct EntryImage
{
  // img comes first, so a pointer to it is also a pointer to the EntryImage, which
  // release_entry_image relies on.
  VromfsImage img;
  const char *nameSlot;
  VromfsEntry entry;
  VromfsImage *chain;
  IMemAlloc *owner;
};

EntryImage *alloc_entry_image(IMemAlloc *owner, size_t texts)
{
  EntryImage *r = static_cast<EntryImage *>(owner->alloc(sizeof(EntryImage) + texts));
  memset(r, 0, sizeof(EntryImage));
  r->img.mtime = -1;
  r->img.packFirst = 1;
  r->img.extendedDir = 1;
  // The directory points at the record's own slot and entry, with one of each.
  r->img.dir.names = &r->nameSlot;
  r->img.dir.nameCount = 1;
  r->img.dir.entries = &r->entry;
  r->img.dir.entryCount = 1;
  r->owner = owner;
  return r;
}

// Copies the entry name (lower case, simplified) to dst; returns the bytes used.
size_t put_entry_name(char *dst, const char *entry_name)
{
  size_t len = strlen(entry_name);
  memcpy(dst, entry_name, len + 1);
  str_to_lower(dst);
  simplify_path(dst);
  // Returns the original length plus one, even though simplifying may shorten the name, because
  // that many bytes were reserved.
  return len + 1;
}
} // namespace

VromfsImage *make_file_entry_image(IMemAlloc *owner, const char *path, int32_t offset, int32_t size, const char *entry_name)
{
  if (!owner || !path)
    return nullptr;
  const size_t path_len = strlen(path), name_len = entry_name ? strlen(entry_name) + 1 : 0;
  EntryImage *r = alloc_entry_image(owner, path_len + 1 + name_len);
  char *texts = reinterpret_cast<char *>(r + 1);
  memcpy(texts, path, path_len + 1);
  // vromfs_pack_file_path finds the path at block() + dirSize, so dirSize is the distance to the
  // texts.
  r->img.dir.dirSize = uint32_t(texts - r->img.block());
  r->img.dir.tag = 0;
  r->img.dir.ext = reinterpret_cast<void *>(uintptr_t(1));
  if (entry_name)
  {
    put_entry_name(texts + path_len + 1, entry_name);
    r->nameSlot = texts + path_len + 1;
  }
  // Offset 0 is stored as -1 rather than a null pointer.
  r->entry.data = reinterpret_cast<const char *>(offset ? intptr_t(offset) : intptr_t(-1));
  r->entry.size = size;
  return &r->img;
}

VromfsImage *make_memory_entry_image(IMemAlloc *owner, const void *data, int32_t size, const char *entry_name, bool copy)
{
  if (!owner)
    return nullptr;
  const size_t name_len = entry_name ? strlen(entry_name) + 1 : 0;
  const size_t data_len = copy && size > 0 ? size_t(size) : 0;
  EntryImage *r = alloc_entry_image(owner, name_len + data_len);
  char *texts = reinterpret_cast<char *>(r + 1);
  if (entry_name)
  {
    put_entry_name(texts, entry_name);
    r->nameSlot = texts;
  }
  const char *at = static_cast<const char *>(data);
  if (data_len)
  {
    memcpy(texts + name_len, data, data_len);
    at = texts + name_len;
  }
  // Empty data gets the pointer value 1 and size 0, like empty entries after relocation.
  r->entry.data = size > 0 ? at : reinterpret_cast<const char *>(uintptr_t(1));
  r->entry.size = size > 0 ? size : 0;
  return &r->img;
}

void release_vromfs_pack(VromfsImage *img, IMemAlloc *allocator)
{
  // Only file-backed records are freed here; any other record is left alone.
  if (!img || !vromfs_is_file_backed(img) || !allocator)
    return;
  allocator->free(img);
}

void release_entry_image(VromfsImage *img)
{
  if (!img)
    return;
  EntryImage *r = reinterpret_cast<EntryImage *>(img);
  // The record frees itself through the allocator stored in it.
  r->owner->free(r);
}
