#pragma once
// Where and how a value of each param type is stored: in the record's value word
// (STRING as a string id, INT, REAL, BOOL in the low byte, E3DCOLOR) or as
// component words in the block's value pool (INT64 low word first).
#include <cstring>
#include "prog/engine2/ioSys/datablk/blkParamTraits.h"

template <int T>
inline constexpr bool blk_in_record = BlkParamTraits<T>::words == 0;

// Value word of the record types (not STRING, whose word is a string id).
template <int T>
inline uint32_t blk_to_word(BlkArg<T> v)
{
  if constexpr (T == TYPE_INT)
    return uint32_t(v);
  else if constexpr (T == TYPE_REAL)
  {
    uint32_t w;
    memcpy(&w, &v, 4);
    return w;
  }
  else if constexpr (T == TYPE_BOOL)
    return v ? 1u : 0u;
  else if constexpr (T == TYPE_E3DCOLOR)
    return v.u;
  else
    static_assert(T == TYPE_INT, "not a record type");
}

template <int T>
inline BlkValue<T> blk_from_word(uint32_t w)
{
  if constexpr (T == TYPE_INT)
    return int32_t(w);
  else if constexpr (T == TYPE_REAL)
  {
    float f;
    memcpy(&f, &w, 4);
    return f;
  }
  else if constexpr (T == TYPE_BOOL)
    return (w & 0xFF) != 0;
  else if constexpr (T == TYPE_E3DCOLOR)
    return E3DCOLOR{w};
  else
    static_assert(T == TYPE_INT, "not a record type");
}

// Component words of the pool types, in component order.
template <int T>
inline void blk_to_pool(uint32_t *dst, BlkArg<T> v)
{
  if constexpr (T == TYPE_INT64)
  {
    dst[0] = uint32_t(uint64_t(v));
    dst[1] = uint32_t(uint64_t(v) >> 32);
  }
  else
  {
    static_assert(sizeof(BlkValue<T>) == 4 * BlkParamTraits<T>::words, "pool value must be packed 32-bit words");
    memcpy(dst, &v, 4 * BlkParamTraits<T>::words);
  }
}

template <int T>
inline BlkValue<T> blk_from_pool(const uint32_t *src)
{
  if constexpr (T == TYPE_INT64)
    return int64_t(uint64_t(src[0]) | (uint64_t(src[1]) << 32));
  else
  {
    BlkValue<T> v;
    memcpy(&v, src, 4 * BlkParamTraits<T>::words);
    return v;
  }
}

// What getters by index give for an index out of range or a param of another type.
template <int T>
inline BlkValue<T> blk_neutral()
{
  if constexpr (T == TYPE_STRING)
    return nullptr;
  else if constexpr (T == TYPE_MATRIX)
    return TMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
  else
    return BlkValue<T>{};
}

// What required getters give when the param is missing or of another type.
template <int T>
inline BlkValue<T> blk_zero()
{
  if constexpr (T == TYPE_STRING)
    return nullptr;
  else
    return BlkValue<T>{};
}
