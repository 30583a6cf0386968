#pragma once
// Small helpers shared by the stream forms of the name maps: the byte order of their 16- and 32-bit
// numbers, and how many bytes an input stream still holds (to refuse counts and lengths that cannot
// be there before anything is allocated for them).
#include <cstdint>

#include "prog/engine2/ioSys/genIo.h"

// native = true: the numbers are little-endian (this machine's order); false: byte-swapped.
inline uint16_t name_map_order16(uint16_t v, bool native) { return native ? v : __builtin_bswap16(v); }
inline uint32_t name_map_order32(uint32_t v, bool native) { return native ? v : __builtin_bswap32(v); }

inline uint16_t name_map_read16(IGenLoad &cb, bool native)
{
  uint16_t v;
  cb.read(&v, 2);
  return name_map_order16(v, native);
}
inline uint32_t name_map_read32(IGenLoad &cb, bool native)
{
  uint32_t v;
  cb.read(&v, 4);
  return name_map_order32(v, native);
}
inline void name_map_write16(IGenSave &cb, uint16_t v, bool native)
{
  v = name_map_order16(v, native);
  cb.write(&v, 2);
}
inline void name_map_write32(IGenSave &cb, uint32_t v, bool native)
{
  v = name_map_order32(v, native);
  cb.write(&v, 4);
}

// Bytes left between the read position and the end of the source; INT64_MAX when the stream does not
// know its size.
inline int64_t name_map_bytes_left(IGenLoad &cb)
{
  int64_t size = cb.getTargetDataSize();
  if (size < 0)
    return INT64_MAX;
  int64_t left = size - cb.tell();
  return left < 0 ? 0 : left;
}

// Writes zero bytes until `written` (bytes of the form so far) is a multiple of 4.
inline void name_map_write_padding(IGenSave &cb, int64_t written)
{
  static const char zeros[4] = {0, 0, 0, 0};
  int pad = int((4 - (written & 3)) & 3);
  if (pad)
    cb.write(zeros, pad);
}

// Skips bytes until `consumed` (bytes of the form so far) is a multiple of 4.
inline void name_map_skip_padding(IGenLoad &cb, int64_t consumed)
{
  int pad = int((4 - (consumed & 3)) & 3);
  if (pad)
    cb.seekBy(pad);
}
