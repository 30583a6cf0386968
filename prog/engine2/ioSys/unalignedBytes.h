#pragma once
// Numbers read from and written to byte buffers at any alignment, in the host's byte order
// (the engine's file formats are little-endian, as are the hosts it runs on). memcpy keeps the
// access defined at any address; compilers make it one load or store.
#include <cstdint>
#include <cstring>

inline uint16_t unaligned_load16(const void *p)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline uint32_t unaligned_load32(const void *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint64_t unaligned_load64(const void *p)
{
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline void unaligned_store64(void *p, uint64_t v) { memcpy(p, &v, 8); }
