// Getters by param index: the value when the param has the getter's type, the
// type's neutral value otherwise. INT and INT64 convert into each other.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/dataBlockParamValue.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"

template <int T>
BlkValue<T> DataBlock::getByIndex(int i) const
{
  if (i < 0 || i >= params.count || params.data[i].type() != T)
    return blk_neutral<T>();
  return readValue<T>(params.data[i]);
}

int DataBlock::getIntByIndex(int i) const
{
  if (i < 0 || i >= params.count)
    return 0;
  const Param &p = params.data[i];
  if (p.type() == TYPE_INT)
    return readValue<TYPE_INT>(p);
  if (p.type() != TYPE_INT64)
    return 0;
  const int64_t v = readValue<TYPE_INT64>(p);
  if (v == int64_t(int32_t(v)))
    return int32_t(v);
  blk_reportf(isQuiet(), nullptr, __LINE__, "getInt() for int64=0x%X%08X", uint32_t(uint64_t(v) >> 32), uint32_t(v));
  return 0;
}

int64_t DataBlock::getInt64ByIndex(int i) const
{
  if (i < 0 || i >= params.count)
    return 0;
  const Param &p = params.data[i];
  if (p.type() == TYPE_INT64)
    return readValue<TYPE_INT64>(p);
  if (p.type() == TYPE_INT)
    return readValue<TYPE_INT>(p);
  return 0;
}

#define BLK_INSTANTIATE(T) template BlkValue<T> DataBlock::getByIndex<T>(int) const;
BLK_FOR_EACH_PARAM_TYPE(BLK_INSTANTIATE)
#undef BLK_INSTANTIATE
