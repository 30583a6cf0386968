#pragma once
// Constants and small codecs of the binary BLK form: the 12-byte head, the
// version word, the length prefixes of the string table and the byte order of
// the body's numbers.
//
// Head: magic 00 42 42 46, the version word (always little-endian: bits 0-15 the
// version, bits 16-30 the string-storage hint in KB, bit 31 a big-endian body),
// the body size (in the body's byte order), then the body: the tree's name map,
// the string values and the root block record.
#include <cstdint>
#include <cstring>

inline constexpr uint8_t BLK_BIN_MAGIC[4] = {0x00, 0x42, 0x42, 0x46};
inline constexpr int BLK_BIN_HEAD_SIZE = 12;
inline constexpr int BLK_BIN_VERSION = 3; // the version the writer produces
inline constexpr uint32_t BLK_BIN_BIG_ENDIAN_BIT = 0x80000000u;
inline constexpr uint32_t BLK_BIN_MAX_HINT = 0x7FFF; // string-storage hint, in 1024-byte units

// Limits of the form.
inline constexpr uint32_t BLK_BIN_MAX_COUNT = 0xFFFF;         // params or sub-blocks of a block
inline constexpr uint32_t BLK_BIN_MAX_NAME_ID = 0xFFFFFF;     // name ids fit in 24 bits
inline constexpr uint32_t BLK_BIN_MAX_STR_LEN = 0x2FFFFF;     // longest string a prefix can carry
inline constexpr uint32_t BLK_BIN_MAX_STR_DATA = 0x10000000;  // largest string table the reader takes
inline constexpr uint32_t BLK_BIN_MAX_STR_COUNT = 0x4000000;  // most strings the reader takes
// Deepest block nesting the reader follows (the root is depth 0); deeper files
// are refused, so neither reading nor the later walks of the tree can exhaust the stack.
inline constexpr int BLK_BIN_MAX_DEPTH = 1000;

// Bytes of the length prefix of a string of len bytes (len <= BLK_BIN_MAX_STR_LEN).
inline int blk_bin_prefix_size(uint32_t len) { return len < 0x80 ? 1 : (len < 0x4000 ? 2 : 3); }

// Writes the prefix into dst (room for 3 bytes); returns its size.
inline int blk_bin_write_prefix(uint8_t *dst, uint32_t len)
{
  if (len < 0x80)
  {
    dst[0] = uint8_t(len);
    return 1;
  }
  if (len < 0x4000)
  {
    dst[0] = uint8_t(0x80 + (len >> 8));
    dst[1] = uint8_t(len & 0xFF);
    return 2;
  }
  dst[0] = uint8_t(0xC0 + (len >> 16));
  dst[1] = uint8_t((len >> 8) & 0xFF);
  dst[2] = uint8_t(len & 0xFF);
  return 3;
}

// Decodes the prefix at src with avail bytes available; returns its size and the
// length in *len, or 0 when the prefix needs more bytes than there are.
inline int blk_bin_read_prefix(const uint8_t *src, uint64_t avail, uint32_t *len)
{
  if (avail < 1)
    return 0;
  const uint8_t b0 = src[0];
  if (b0 < 0x80)
  {
    *len = b0;
    return 1;
  }
  if (b0 < 0xC0)
  {
    if (avail < 2)
      return 0;
    *len = (uint32_t(b0 & 0x3F) << 8) | src[1];
    return 2;
  }
  if (avail < 3)
    return 0;
  *len = (uint32_t(b0 & 0x3F) << 16) | (uint32_t(src[1]) << 8) | src[2];
  return 3;
}

// Byte order of the body: little-endian (this machine's order) or swapped.
inline uint16_t blk_bin_order16(uint16_t v, bool le) { return le ? v : __builtin_bswap16(v); }
inline uint32_t blk_bin_order32(uint32_t v, bool le) { return le ? v : __builtin_bswap32(v); }
inline uint64_t blk_bin_order64(uint64_t v, bool le) { return le ? v : __builtin_bswap64(v); }

inline uint32_t blk_bin_get32(const uint8_t *p, bool le)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return blk_bin_order32(v, le);
}
inline uint16_t blk_bin_get16(const uint8_t *p, bool le)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return blk_bin_order16(v, le);
}

// Packed colour word <-> its file form (red in the top byte, alpha in the low one).
inline uint32_t blk_bin_color_to_file(uint32_t packed) { return (packed << 8) | (packed >> 24); }
inline uint32_t blk_bin_color_from_file(uint32_t stored) { return (stored >> 8) | (stored << 24); }

// Bytes a value of the type takes in the file (0 for BOOL and for invalid types).
inline int blk_bin_value_size(int type)
{
  static constexpr int sizes[16] = {0, 4, 4, 4, 8, 12, 16, 8, 12, 0, 4, 48, 8, 0, 0, 0};
  return sizes[type & 0xF];
}
