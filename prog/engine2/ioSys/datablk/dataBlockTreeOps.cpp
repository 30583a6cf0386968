// Structural operations on a DataBlock tree: child blocks, param lookup and
// removal, copies (also between trees with different name maps) and comparison.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/dataBlockParamValue.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include <cstring>
#include <new>
#include <algorithm>

// Always appends a fresh child, even when a child of that name exists; the name is added to this
// tree's name map first.
DataBlock *DataBlock::addNewBlock(const char *name) { return addNewBlockByNameId(nameMap->addNameId(name)); }

DataBlock *DataBlock::addNewBlockByNameId(int name_id)
{
  // Child blocks live in the name map's arena, not on the heap; removeBlockById destroys them in
  // place and hands the same size back to that arena.
  void *mem = nameMap->getArena().alloc(sizeof(DataBlock));
  DataBlock *b = new (mem) DataBlock(this);
  b->nameId = name_id;
  if (blocks.count >= blocks.capacity)
  {
    // Geometric growth (by half, at least the growth step) keeps adding children linear.
    const int64_t s = getGrowthStep();
    // Example with step s = 4, count = capacity = 10: the first choice gives 14 - 14 % 4 = 12, the
    // second (10 + 5 + 3) / 4 * 4 = 16, so the array grows to 16. With no step and no capacity yet
    // it starts at 8.
    int64_t cap;
    if (s) // the next multiple of s above the count, or half as much again when that is more
      cap = std::max((blocks.count + s) - (blocks.count + s) % s, (blocks.capacity + blocks.capacity / 2 + s - 1) / s * s);
    else
      cap = std::max(blocks.capacity ? blocks.capacity + blocks.capacity / 2 : 8, blocks.count + 1);
    resizeBlocks(cap);
  }
  blocks.data[blocks.count++] = b;
  return b;
}

DataBlock *DataBlock::addBlock(const char *name)
{
  const int id = getNameId(name);
  // An unknown name skips the lookup and goes straight to adding; with several children of that
  // name, the earliest one is returned.
  if (id != -1 || !name)
    if (DataBlock *b = getBlockByNameId(id, -1))
      return b;
  return addNewBlock(name);
}

DataBlock *DataBlock::getBlockByNameId(int name_id, int after) const
{
  int i = findBlockIndex(name_id, after);
  return i < 0 ? nullptr : blocks.data[i];
}

DataBlock *DataBlock::getBlockByName(const char *name, int after) const
{
  const int id = getNameId(name);
  return id < 0 ? nullptr : getBlockByNameId(id, after);
}

int DataBlock::findBlockIndex(int name_id, int after) const
{
  // The search starts just past after, so -1 scans from the first child, and feeding each returned
  // index back in walks every child of that name in order. Null entries are skipped.
  for (int64_t i = after + 1; i < blocks.count; i++)
    if (blocks.data[i] && blocks.data[i]->nameId == name_id)
      return int(i);
  return -1;
}

int DataBlock::countBlocksNamed(int name_id) const
{
  int n = 0;
  for (int64_t i = 0; i < blocks.count; i++)
    if (blocks.data[i] && blocks.data[i]->nameId == name_id)
      n++;
  return n;
}

bool DataBlock::removeBlockById(int index)
{
  if (index < 0 || index >= blocks.count)
    return false;
  DataBlock *b = blocks.data[index];
  b->~DataBlock();
  nameMap->getArena().free(b, sizeof(DataBlock));
  // The remaining pointers close up in order, so every child past index moves down one place.
  memmove(blocks.data + index, blocks.data + index + 1, sizeof(DataBlock *) * size_t(blocks.count - index - 1));
  blocks.count--;
  return true;
}

bool DataBlock::removeBlock(const char *name)
{
  const int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  // Walks backwards so that the shift made by each removal never skips an unvisited entry.
  for (int64_t i = blocks.count - 1; i >= 0; i--)
    if (blocks.data[i]->nameId == id)
      removed = removeBlockById(int(i)) || removed;
  return removed;
}

void DataBlock::changeBlockName(const char *name)
{
  // A null or empty name leaves the block's name as it was.
  if (name && *name)
    nameId = nameMap->addNameId(name);
}

int DataBlock::findParam(int name_id, int after) const
{
  // -1 is what getNameId gives for a name the map lacks, so such a lookup ends at once.
  if (name_id == -1)
    return -1;
  // As for blocks, after is the previous hit, so repeated calls visit each param of a name in
  // order.
  for (int32_t i = after + 1; i < params.count; i++)
    if (params.data[i].nameId() == name_id)
      return i;
  return -1;
}

int DataBlock::countParamsNamed(int name_id) const
{
  int n = 0;
  for (int32_t i = 0; i < params.count; i++)
    if (params.data[i].nameId() == name_id)
      n++;
  return n;
}

int DataBlock::getParamNameId(int index) const
{
  return (index >= 0 && index < params.count) ? params.data[index].nameId() : -1;
}

int DataBlock::getParamType(int index) const
{
  return (index >= 0 && index < params.count) ? params.data[index].type() : TYPE_NONE;
}

void DataBlock::renameParam(int index, const char *name)
{
  if (!name || !*name || index < 0 || index >= params.count)
    return;
  Param &p = params.data[index];
  // Only the name id changes; type and value stay in place.
  p.set(nameMap->addNameId(name), p.type());
  dropParamIndex();
}

bool DataBlock::removeParamById(int index)
{
  if (index < 0 || index >= params.count)
    return false;
  Param &p = params.data[index];
  // For types whose value sits in the pool, v is a word offset there, and those words are given
  // back before the slot is blanked and closed up.
  if (int words = datablock_param_pool_words(p.type()))
    removePoolWords(int(p.v), words);
  params.data[index].blank();
  memmove(params.data + index, params.data + index + 1, sizeof(Param) * size_t(params.count - index - 1));
  params.count--;
  dropParamIndex();
  return true;
}

bool DataBlock::removeParam(const char *name)
{
  const int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  // Backwards and call-first, for the same reasons as in removeBlock.
  for (int32_t i = params.count - 1; i >= 0; i--)
    if (params.data[i].nameId() == id)
      removed = removeParamById(i) || removed;
  return removed;
}

void DataBlock::copyParamFrom(const DataBlock &src, int i)
{
  const Param &p = src.params.data[i];
  const char *name = src.getName(p.nameId());
  // Each param is re-added by its name string, so its name id is remapped into this block's map
  // even when src uses another map; ints go through getIntByIndex, every other type through its
  // raw value.
  blk_dispatch_type(p.type(), [&](auto tc) {
    constexpr int T = decltype(tc)::value;
    if constexpr (T == TYPE_INT)
      addInt(name, src.getIntByIndex(i));
    else
      addParam<T>(name, src.readValue<T>(src.params.data[i]));
  });
}

void DataBlock::copyParamsFrom(const DataBlock *src)
{
  // The count is taken first, so copying a block's params onto itself ends.
  const int n = src->params.count;
  for (int i = 0; i < n; i++)
    copyParamFrom(*src, i);
}

void DataBlock::setParamsFrom(const DataBlock *src)
{
  // A block's own params would be gone before they were read: leave it as it is.
  if (!src || src == this)
    return;
  // The old params are released before the copy, so src's params replace them instead of joining
  // them.
  releaseParams();
  copyParamsFrom(src);
}

bool DataBlock::contains(const DataBlock *b) const
{
  // Depth-first over the whole subtree; a block counts as containing itself.
  if (b == this)
    return true;
  for (int64_t i = 0; i < blocks.count; i++)
    if (blocks.data[i]->contains(b))
      return true;
  return false;
}

// Copies src with its whole subtree as a new child of dst; the caller has made
// sure that src does not contain dst.
static DataBlock *copy_subtree(DataBlock *dst, const DataBlock *src, const char *name)
{
  // Depth-first: params first, then each child in order under its own name.
  DataBlock *b = dst->addNewBlock(name);
  b->copyParamsFrom(src);
  for (int i = 0; i < src->blockCount(); i++)
    copy_subtree(b, src->getBlock(i), src->getBlock(i)->getBlockName());
  return b;
}

static void report_related_copy(const DataBlock *target, const DataBlock *src)
{
  blk_reportf(target->isQuiet(), nullptr, __LINE__,
    "BLK copy refused: source block '%s' and target block '%s' lie in one branch of the tree in file <%s>",
    src->getBlockName(), target->getBlockName(), blk_file_label(target->getNameMap()));
}

DataBlock *DataBlock::addNewBlockCopy(const DataBlock *src, const char *name)
{
  if (!src)
    return nullptr;
  // A copy of this block or of one of its ancestors would contain itself.
  if (src->contains(this))
  {
    // The refusal is reported and nothing is added.
    report_related_copy(this, src);
    return nullptr;
  }
  return copy_subtree(this, src, name ? name : src->getBlockName());
}

void DataBlock::setFrom(const DataBlock *src)
{
  if (src == this)
    return;
  // Clearing would destroy a descendant source; an ancestor source holds this block.
  if (src && (contains(src) || src->contains(this)))
  {
    report_related_copy(this, src);
    return;
  }
  // A null source just leaves this block empty.
  clearData();
  if (!src)
    return;
  copyParamsFrom(src);
  for (int i = 0; i < src->blockCount(); i++)
    copy_subtree(this, src->getBlock(i), src->getBlock(i)->getBlockName());
}

static bool same_name(const char *a, const char *b)
{
  // Two null names match; a null and a non-null name never do.
  if (!a || !b)
    return !a && !b;
  return strcmp(a, b) == 0;
}

bool DataBlock::equals(const DataBlock &o) const
{
  if (this == &o)
    return true;
  // The cheap count checks come before any per-param work.
  if (params.count != o.params.count || blocks.count != o.blocks.count)
    return false;
  if (!same_name(getBlockName(), o.getBlockName()))
    return false;
  for (int32_t i = 0; i < params.count; i++)
  {
    const Param &a = params.data[i], &b = o.params.data[i];
    // Names are compared as strings, so trees with different name maps can still be equal.
    if (a.type() != b.type() || !same_name(getName(a.nameId()), o.getName(b.nameId())))
      return false;
    const int t = a.type();
    if (t == TYPE_STRING)
    {
      // A string's v is a key into its own tree's name map, so the two are compared by content.
      if (strcmp(nameMap->getString(a.v), o.nameMap->getString(b.v)) != 0)
        return false;
    }
    else if (int words = datablock_param_pool_words(t))
    {
      if (t == TYPE_POINT3 || t == TYPE_IPOINT3)
        words = 3; // the fourth word is never written
      // Pool types are compared word by word at each side's own offset.
      if (memcmp(pool.data + a.v, o.pool.data + b.v, sizeof(uint32_t) * size_t(words)) != 0)
        return false;
    }
    else if (a.v != b.v)
      return false;
  }
  // Children are compared pairwise in order: the same children in another order are unequal.
  for (int64_t i = 0; i < blocks.count; i++)
    if (!blocks.data[i]->equals(*o.blocks.data[i]))
      return false;
  return true;
}
