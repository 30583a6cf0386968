/*
 * Builds pack images in memory. The file list becomes a directory block: header, name table, data
 * table, name texts and 16-aligned file data. That block is stored or compressed behind a 16-byte
 * header, with an optional header extension before it and an MD5 digest plus signature bytes after
 * it. vromfs_write_image_file only saves the built bytes.
 */
#include "prog/engine2/osApiWrappers/vromfsWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <zlib.h>
#include <zstd.h>

#include "prog/engine2/coreUtil/md5.h"

namespace
{
void put32(std::vector<uint8_t> &v, size_t at, uint32_t x) { memcpy(v.data() + at, &x, 4); }
void put16(std::vector<uint8_t> &v, size_t at, uint16_t x) { memcpy(v.data() + at, &x, 2); }
// align(37, 16) is 48; a must be nonzero.
size_t align(size_t v, size_t a) { return (v + a - 1) / a * a; }
} // namespace

std::vector<uint8_t> vromfs_build_directory(std::vector<VromfsWriteFile> files, bool extended_dir)
{
  // The list is a copy, so names are rewritten here: backslashes become '/' and only ASCII A-Z is
  // lowered.
  for (VromfsWriteFile &f : files)
    for (char &c : f.name)
      c = c == '\\' ? '/' : char((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  // Names that are equal after rewriting are all kept, in no set order.
  std::sort(files.begin(), files.end(), [](const VromfsWriteFile &a, const VromfsWriteFile &b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });

  const size_t n = files.size();
  const size_t hdr = extended_dir ? 48 : 32;
  const size_t names_ofs = hdr, data_tab_ofs = names_ofs + n * 8;
  // Take two files, "a" (5 bytes) and "bc" (empty), with the 48-byte header: the tables sit at 48
  // and 64, the texts at 96 and 98, and the directory end 101 rounds to 112. The data then sits at
  // 112 and 128, and the buffer is 128 bytes.
  size_t pos = data_tab_ofs + n * 16;
  std::vector<size_t> name_at(n), data_at(n);
  for (size_t i = 0; i < n; i++)
  {
    name_at[i] = pos;
    pos += files[i].name.size() + 1;
  }
  const size_t dir_size = align(pos, 16);
  pos = dir_size;
  for (size_t i = 0; i < n; i++)
  {
    data_at[i] = pos;
    pos = align(pos + files[i].data.size(), 16);
  }
  std::vector<uint8_t> b(pos, 0);
  put32(b, 0, uint32_t(names_ofs));
  put32(b, 4, uint32_t(n));
  put32(b, 16, uint32_t(data_tab_ofs));
  put32(b, 20, uint32_t(n));
  if (extended_dir)
    put32(b, 32, uint32_t(dir_size)); // tag 0, extension offset 0
  for (size_t i = 0; i < n; i++)
  {
    // Of each 8-byte name entry and 16-byte data entry, only the offset (and the size) is written;
    // the rest stays zero from the buffer's fill.
    put32(b, names_ofs + i * 8, uint32_t(name_at[i]));
    memcpy(b.data() + name_at[i], files[i].name.c_str(), files[i].name.size() + 1);
    put32(b, data_tab_ofs + i * 16, uint32_t(data_at[i]));
    put32(b, data_tab_ofs + i * 16 + 4, uint32_t(files[i].data.size()));
    if (!files[i].data.empty())
      memcpy(b.data() + data_at[i], files[i].data.data(), files[i].data.size());
  }
  return b;
}

std::vector<uint8_t> vromfs_build_image(const std::vector<VromfsWriteFile> &files, const VromfsWriteOptions &opt)
{
  const std::vector<uint8_t> dir = vromfs_build_directory(files, opt.extendedDir);
  std::vector<uint8_t> packed;
  if (opt.packing == VromfsWriteOptions::ZSTD)
  {
    packed.resize(ZSTD_compressBound(dir.size()));
    size_t r = ZSTD_compress(packed.data(), packed.size(), dir.data(), dir.size(), opt.level);
    // A failed compression leaves an empty block and a packed size of 0 in the header.
    packed.resize(ZSTD_isError(r) ? 0 : r);
    vromfs_scramble_zstd_ends(packed.data(), packed.size());
  }
  else if (opt.packing == VromfsWriteOptions::ZLIB)
  {
    uLongf len = compressBound(uLong(dir.size()));
    packed.resize(len);
    if (compress(packed.data(), &len, dir.data(), uLong(dir.size())) != Z_OK)
      len = 0;
    packed.resize(len);
  }

  const size_t ext = opt.vrfx ? opt.extSize : 0;
  std::vector<uint8_t> img(16 + ext, 0);
  put32(img, 0, opt.vrfx ? VROMFS_MAGIC_VRFX : VROMFS_MAGIC_VRFS);
  put32(img, 4, opt.platform);
  put32(img, 8, uint32_t(dir.size()));
  // Stored images keep packed empty, so the size field is 0; zlib sets no flag bit.
  uint32_t word = uint32_t(packed.size()) & VROMFS_PACKED_SIZE_MASK;
  if (opt.packing == VromfsWriteOptions::ZSTD)
    word |= VROMFS_PACK_ZSTD;
  if (opt.signedBlock)
    word |= VROMFS_PACK_SIGNED_BLOCK;
  put32(img, 12, word);
  if (opt.vrfx)
  {
    std::vector<uint8_t> e(8, 0);
    put16(e, 0, opt.extSize);
    put16(e, 2, opt.flags);
    put32(e, 4, opt.version);
    // An extSize under 8 keeps only the leading bytes of the record; beyond 8 the extension stays
    // zero.
    memcpy(img.data() + 16, e.data(), std::min<size_t>(ext, 8));
  }
  const std::vector<uint8_t> &block = opt.packing == VromfsWriteOptions::STORED ? dir : packed;
  img.insert(img.end(), block.begin(), block.end());
  if (opt.withDigest)
  {
    Md5State st;
    md5_init(&st);
    // The digest covers the unpacked directory whatever the packing; signature bytes are written
    // only along with it.
    md5_append(&st, dir.data(), int(dir.size()));
    uint8_t d[16];
    md5_finish(&st, d);
    img.insert(img.end(), d, d + 16);
    img.insert(img.end(), opt.signature.begin(), opt.signature.end());
  }
  return img;
}

bool vromfs_write_image_file(const char *path, const std::vector<VromfsWriteFile> &files, const VromfsWriteOptions &opt)
{
  std::vector<uint8_t> img = vromfs_build_image(files, opt);
  FILE *f = fopen(path, "wb");
  if (!f)
    return false;
  // fclose runs even after a short write; either failure gives false.
  bool ok = fwrite(img.data(), 1, img.size(), f) == img.size();
  return fclose(f) == 0 && ok;
}
