#pragma once
// Reading and writing one param's value, written once for all twelve types
// (internal to the DataBlock sources).
#include <type_traits>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkParamStorage.h"

template <int T>
BlkValue<T> DataBlock::readValue(const Param &p) const
{
  if constexpr (T == TYPE_STRING)
    return nameMap->getString(p.v);
  else if constexpr (blk_in_record<T>)
    return blk_from_word<T>(p.v);
  else
    return blk_from_pool<T>(pool.data + p.v);
}

// in_place: the param already holds a value of this type (a string keeps its id
// when the new text fits, a pool value keeps its words); otherwise the value is
// new (a pool value appends its words at the end of the pool).
template <int T>
void DataBlock::writeValue(Param &p, BlkArg<T> v, bool in_place)
{
  if constexpr (T == TYPE_STRING)
  {
    if (!in_place)
      p.v = nameMap->storeString(v, 0);
    else if (v != nameMap->getString(p.v))
      p.v = nameMap->storeString(v, p.v);
  }
  else if constexpr (T == TYPE_BOOL)
    p.v = in_place ? ((p.v & ~0xFFu) | blk_to_word<T>(v)) : blk_to_word<T>(v);
  else if constexpr (blk_in_record<T>)
    p.v = blk_to_word<T>(v);
  else
  {
    if (!in_place)
    {
      uint32_t at = uint32_t(addPoolWords(datablock_param_pool_words(T)));
      p.v = at;
    }
    blk_to_pool<T>(pool.data + p.v, v);
  }
}

// Calls f(std::integral_constant<int, T>) for the param type code t (1-12);
// other codes call nothing and give false.
template <typename F>
inline bool blk_dispatch_type(int t, F &&f)
{
  switch (t)
  {
#define BLK_CASE(T)                           \
  case T: f(std::integral_constant<int, T>{}); \
    return true;
    BLK_FOR_EACH_PARAM_TYPE(BLK_CASE)
#undef BLK_CASE
    default: return false;
  }
}
