// The add / set / set-by-id / append-by-id family, one template for all twelve
// param types. Add appends even when the name exists, set changes the first
// param of the name; both refuse a param of that name whose type conflicts.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/dataBlockParamValue.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include <cstring>

template <int T>
int DataBlock::addNewParamByNameId(int name_id, BlkArg<T> v)
{
  const int idx = addParamRecord(name_id, T);
  writeValue<T>(params.data[idx], v, false);
  return idx;
}

// INT and INT64 params of one name may mix; every other type stands alone.
static bool add_accepts(int type, int existing)
{
  if (type == TYPE_INT || type == TYPE_INT64)
    return existing == TYPE_INT || existing == TYPE_INT64;
  return existing == type;
}

// A set that meets INT64 for INT, or INT for INT64, replaces it without the switch.
static bool set_replaces(int type, int existing)
{
  return (type == TYPE_INT && existing == TYPE_INT64) || (type == TYPE_INT64 && existing == TYPE_INT);
}

void DataBlock::reportConflict(const char *name, int existing_type) const
{
  blk_reportf(isQuiet(), &blk_fatal_on_type_error, __LINE__, "BLK param '%s' already exists with type: %s in file <%s>", name,
    datablock_param_type_name(existing_type), blk_file_label(nameMap));
}

template <int T>
int DataBlock::addParam(const char *name, BlkArg<T> v)
{
  const int id = nameMap->addNameId(name);
  if (id != -1)
  {
    const int i = firstParamOf(id);
    if (i >= 0 && !add_accepts(T, params.data[i].type()))
    {
      reportConflict(name, params.data[i].type());
      return -1;
    }
  }
  return addNewParamByNameId<T>(id, v);
}

template <int T>
int DataBlock::setParamByNameId(int name_id, BlkArg<T> v)
{
  const int first = firstParamOf(name_id);
  if (first < 0)
    return addNewParamByNameId<T>(name_id, v);

  Param &p = params.data[first];
  if (p.type() == T)
  {
    writeValue<T>(p, v, true);
    return first;
  }
  if (!set_replaces(T, p.type()) && !blk_allow_type_change)
  {
    const char *name = getName(name_id);
    reportConflict(name ? name : "<none>", p.type());
    return -1;
  }

  for (int32_t i = params.count - 1; i >= first; i--)
    if (params.data[i].nameId() == name_id)
      removeParamById(i);
  const int idx = addNewParamByNameId<T>(name_id, v);
  if constexpr (blk_in_record<T>)
  {
    // A value held in the record takes the first old param's place; pool values
    // stay at the end so that the pool keeps the order of the params.
    const Param rec = params.data[idx];
    memmove(params.data + first + 1, params.data + first, sizeof(Param) * size_t(idx - first));
    params.data[first] = rec;
    dropParamIndex();
    return first;
  }
  return idx;
}

#define BLK_INSTANTIATE(T)                                                      \
  template int DataBlock::addNewParamByNameId<T>(int, BlkArg<T>);               \
  template int DataBlock::addParam<T>(const char *, BlkArg<T>);                 \
  template int DataBlock::setParamByNameId<T>(int, BlkArg<T>);
BLK_FOR_EACH_PARAM_TYPE(BLK_INSTANTIATE)
#undef BLK_INSTANTIATE
