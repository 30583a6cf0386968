// Required getters by name and checked setters by index: a missing param or one
// of another type is reported (by the BLK report rule) and a zero value or false
// comes back.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/dataBlockParamValue.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"

template <int T>
BlkValue<T> DataBlock::getRequired(const char *name) const
{
  const int id = getNameId(name);
  const int i = id < 0 ? -1 : findParam(id, -1);
  if (i >= 0)
  {
    if (params.data[i].type() == T)
      return readValue<T>(params.data[i]);
    blk_reportf(isQuiet(), &blk_fatal_on_type_error, __LINE__, "BLK type error: block='%s', param='%s' (%s expected) in file <%s>",
      getBlockName(), name, datablock_param_type_name(T), blk_file_label(nameMap));
    return blk_zero<T>();
  }
  blk_reportf(isQuiet(), &blk_fatal_on_missing_param, __LINE__, "BLK param missing: block='%s', param='%s' in file <%s>",
    getBlockName(), name, blk_file_label(nameMap));
  return blk_zero<T>();
}

template <int T>
bool DataBlock::setByIndex(int i, BlkArg<T> v)
{
  if (i < 0 || i >= params.count)
    return false;
  Param &p = params.data[i];
  if (p.type() == T)
  {
    writeValue<T>(p, v, true);
    return true;
  }
  if constexpr (T == TYPE_INT)
  {
    if (p.type() == TYPE_INT64)
    {
      // The two pool words stay behind unused; the pool order is unaffected.
      p.set(p.nameId(), TYPE_INT);
      p.v = blk_to_word<TYPE_INT>(v);
      return true;
    }
  }
  if constexpr (T == TYPE_INT64)
  {
    if (p.type() == TYPE_INT)
    {
      // The new words go where this param's place in the pool order is: just
      // before the words of the next pool-using param (or at the end), so that a
      // later removal still finds every other param's words.
      uint32_t at = uint32_t(pool.count);
      for (int32_t j = i + 1; j < params.count; j++)
        if (datablock_param_pool_words(params.data[j].type()))
        {
          at = params.data[j].v;
          break;
        }
      insertPoolWords(int(at), datablock_param_pool_words(TYPE_INT64));
      p.set(p.nameId(), TYPE_INT64);
      p.v = at;
      blk_to_pool<TYPE_INT64>(pool.data + at, v);
      return true;
    }
  }
  blk_reportf(isQuiet(), &blk_fatal_on_type_error, __LINE__, "BLK param #%d (%s) conflicting type %d (%s) != %d (%s) in file <%s>", i,
    getName(p.nameId()), p.type(), datablock_param_type_name(p.type()), int(T), datablock_param_type_name(T), blk_file_label(nameMap));
  return false;
}

#define BLK_INSTANTIATE(T)                                                 \
  template BlkValue<T> DataBlock::getRequired<T>(const char *) const;      \
  template bool DataBlock::setByIndex<T>(int, BlkArg<T>);
BLK_FOR_EACH_PARAM_TYPE(BLK_INSTANTIATE)
#undef BLK_INSTANTIATE
