// Getters by name or name id with a default: the first param of the name decides;
// the default comes back when there is none or its type does not fit. Nothing is
// reported and the tree is not changed.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/dataBlockParamValue.h"

template <int T>
BlkValue<T> DataBlock::getByNameId(int name_id, BlkArg<T> def) const
{
  if (name_id == -1)
    return def;
  const int i = findParam(name_id, -1);
  if (i < 0)
    return def;
  const Param &p = params.data[i];
  if constexpr (T == TYPE_INT)
  {
    if (p.type() == TYPE_INT)
      return readValue<TYPE_INT>(p);
    if (p.type() == TYPE_INT64)
    {
      const int64_t v = readValue<TYPE_INT64>(p);
      return v == int64_t(int32_t(v)) ? int32_t(v) : def;
    }
    return def;
  }
  else if constexpr (T == TYPE_INT64)
  {
    if (p.type() == TYPE_INT64)
      return readValue<TYPE_INT64>(p);
    if (p.type() == TYPE_INT)
      return readValue<TYPE_INT>(p);
    return def;
  }
  else
    return p.type() == T ? readValue<T>(p) : BlkValue<T>(def);
}

#define BLK_INSTANTIATE(T) template BlkValue<T> DataBlock::getByNameId<T>(int, BlkArg<T>) const;
BLK_FOR_EACH_PARAM_TYPE(BLK_INSTANTIATE)
#undef BLK_INSTANTIATE
