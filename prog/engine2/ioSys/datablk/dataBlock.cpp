// DataBlock nodes: construction, destruction, clearing, reset, the shared name
// map reference, raw record and value-pool storage, and the global settings.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include <cstring>
#include <new>
#include <algorithm>

// The default for the name-map bits of new root blocks; a map starts with 64 << bits entries in
// createNameMap, so 2 gives 256.
int blk_default_name_map_bits = 2;
bool blk_fatal_on_missing_file = true;
bool blk_fatal_on_load_error = true;
bool blk_fatal_on_type_error = true;
bool blk_fatal_on_missing_param = true;
bool blk_allow_type_change = false;

static constexpr uint32_t DEFAULT_GROWTH_STEP = 16;

// Binary files and the loaders rely on these sizes.
static_assert(sizeof(DataBlock::Param) == 8, "a param record is two 32-bit words");
static_assert(sizeof(DataBlockNM::Page) == 16, "a string page header is 16 bytes");

static IMemAlloc *tree_allocator_or_default(IMemAlloc *a)
{
  if (a)
    return a;
  if (!data_allocator) // a static block built before the allocators were pointed
    init_mem_singletons();
  return data_allocator;
}

DataBlockNM *DataBlock::createNameMap(IMemAlloc *obj_alloc, IMemAlloc *page_alloc) const
{
  void *mem = obj_alloc->alloc(sizeof(DataBlockNM));
  // The new map starts with one reference, held by the calling block. releaseNameMap later frees
  // the object through blocks.alloc, which every caller here also passes as obj_alloc.
  DataBlockNM *nm = new (mem) DataBlockNM(64 << getNameMapBits(), page_alloc);
  nm->addRef();
  return nm;
}

void DataBlock::releaseNameMap()
{
  // Only the release of the last reference destroys the map; the pointer is cleared in every case.
  if (nameMap && nameMap->releaseRef())
  {
    nameMap->~DataBlockNM();
    blocks.alloc->free(nameMap);
  }
  nameMap = nullptr;
}

DataBlock::DataBlock() : DataBlock(default_allocator ? default_allocator : tree_allocator_or_default(nullptr), blk_default_name_map_bits) {}

DataBlock::DataBlock(IMemAlloc *allocator, int nm_bits)
{
  IMemAlloc *ta = tree_allocator_or_default(allocator);
  blocks = {nullptr, 0, ta, 0};
  pool = {nullptr, 0, ta, 0};
  nameId = -1;
  // A root block starts valid, with a growth step of 16 and the name-map bits packed into flags.
  // nm_bits is masked to fit its field.
  flags = FLG_VALID | FLG_ROOT | (DEFAULT_GROWTH_STEP << GROWTH_SHIFT) | ((uint32_t(nm_bits) & NM_BITS_MASK) << NM_BITS_SHIFT);
  nameMap = createNameMap(ta, allocator);
  params = {nullptr, nullptr, 0, 0};
}

DataBlock::DataBlock(DataBlock *owner)
{
  blocks = {nullptr, 0, owner->blocks.alloc, 0};
  pool = {nullptr, 0, owner->blocks.alloc, 0};
  nameId = -1;
  // A sub-block shares its owner's allocator and map, taking a reference to the map, and keeps
  // only the INHERITED_FLAGS bits.
  flags = (owner->flags & INHERITED_FLAGS) | FLG_SUBBLOCK;
  nameMap = owner->nameMap;
  nameMap->addRef();
  params = {nullptr, nullptr, 0, 0};
}

DataBlock::DataBlock(const DataBlock &src)
{
  IMemAlloc *ta = tree_allocator_or_default(default_allocator);
  blocks = {nullptr, 0, ta, 0};
  pool = {nullptr, 0, ta, 0};
  nameId = src.nameId;
  flags = src.flags & 0x3FFFu;
  if (&src == &blk_empty_block)
    nameMap = createNameMap(ta, ta); // its map has no page: the copy gets a map of its own
  else
  {
    nameMap = src.nameMap;
    nameMap->addRef();
    nameMap->getArena().setShared(); // two trees now; they may end on different threads
  }
  params = {nullptr, nullptr, 0, 0};
  copyParamsFrom(&src);
  // Sub-blocks are copied one at a time through addNewBlockCopy, keeping their names and order.
  for (int64_t i = 0; i < src.blocks.count; i++)
    addNewBlockCopy(src.blocks.data[i], src.blocks.data[i]->getBlockName());
}

DataBlock::~DataBlock()
{
  nameId = -1;
  clearData();
  releaseNameMap();
}

void DataBlock::releaseParams()
{
  dropParamIndex();
  BlkArena &arena = nameMap->getArena();
  if (params.data)
  {
    // Records are blanked before their array goes back to the arena, which receives the capacity
    // as the size.
    for (int32_t i = 0; i < params.count; i++)
      params.data[i].blank();
    arena.free(params.data, sizeof(Param) * size_t(params.capacity));
  }
  params.data = nullptr;
  params.count = params.capacity = 0;

  arena.free(pool.data, sizeof(uint32_t) * size_t(pool.capacity));
  pool.data = nullptr;
  pool.count = pool.capacity = 0;
}

void DataBlock::clearData()
{
  releaseParams();

  // Child nodes live in this block's arena (a child that took another map since
  // keeps its own arrays there, and gives them back itself).
  BlkArena &arena = nameMap->getArena();
  for (int64_t i = 0; i < blocks.count; i++)
  {
    DataBlock *b = blocks.data[i];
    // Each child is destroyed in place, which clears its own children in turn, and its memory goes
    // back to this block's arena.
    b->~DataBlock();
    arena.free(b, sizeof(DataBlock));
  }
  arena.free(blocks.data, sizeof(DataBlock *) * size_t(blocks.capacity));
  blocks.data = nullptr;
  blocks.count = blocks.capacity = 0;

  // A cleared block counts as valid again.
  flags |= FLG_VALID;
}

void DataBlock::reset()
{
  nameId = -1;
  clearData();
  // A block using another block's map keeps that map across reset; only its content is cleared.
  if (flags & FLG_BORROWED_NM)
    return;
  // A count below 2 means this block alone holds the map. Otherwise a fresh map takes the place of
  // this block's reference, and the shared map stays with its other holders.
  if (nameMap->getRefCount() < 2)
  {
    // No other block uses the map, and this one holds nothing now: the arena is idle.
    nameMap->reset(DataBlockNM::FIRST_PAGE_SIZE);
    nameMap->getArena().releaseAll();
  }
  else
  {
    DataBlockNM *fresh = createNameMap(blocks.alloc, default_allocator);
    releaseNameMap();
    nameMap = fresh;
  }
}

void DataBlock::useNameMapOf(const DataBlock *other)
{
  // reset runs first, so nothing in the block still uses the old map's names when the map is
  // switched.
  reset();
  if (other)
  {
    DataBlockNM *m = other->nameMap;
    m->addRef();
    // The arena is marked shared because two trees now draw on it.
    m->getArena().setShared();
    releaseNameMap();
    nameMap = m;
    flags |= FLG_BORROWED_NM;
  }
  else if (flags & FLG_BORROWED_NM)
  {
    // Passing null undoes borrowing: a block that borrowed a map gets a fresh map of its own
    // again.
    DataBlockNM *fresh = createNameMap(blocks.alloc, default_allocator);
    releaseNameMap();
    nameMap = fresh;
    flags &= ~FLG_BORROWED_NM;
  }
}

int DataBlock::getNameId(const char *name) const { return (name && nameMap) ? nameMap->getNameId(name) : -1; }

const char *DataBlock::getName(int name_id) const { return nameMap ? nameMap->getName(name_id) : nullptr; }

int DataBlock::growParams()
{
  if (params.count < params.capacity)
    return params.count++;
  // Geometric growth (by half, at least the growth step) keeps filling a block linear.
  const int32_t s = getGrowthStep();
  // Example with step 16, count 40 and capacity 40: (41 + 15) / 16 * 16 = 48 and (60 + 15) / 16 *
  // 16 = 64, so the new capacity is 64. With no step set, the capacity becomes the largest of 1.5
  // times the old capacity, 8, and count + 1.
  int32_t cap;
  if (s) // count + 1 rounded up to the step, or half as much again when that is more
    cap = std::max((params.count + 1 + s - 1) / s * s, (params.capacity + params.capacity / 2 + s - 1) / s * s);
  else
    cap = std::max({params.capacity + params.capacity / 2, int32_t(8), params.count + 1});
  moveParamsToNewBlock(cap);
  return params.count++;
}

void DataBlock::moveParamsToNewBlock(int32_t cap)
{
  // The arena's resize keeps the existing records. The param index stores record indices rather
  // than addresses, so it stays usable after the move.
  params.data = static_cast<Param *>(
    nameMap->getArena().resize(params.data, sizeof(Param) * size_t(params.capacity), sizeof(Param) * size_t(cap)));
  params.capacity = cap;
}

int DataBlock::addParamRecord(int name_id, int type)
{
  int idx = growParams();
  Param &p = params.data[idx];
  p.blank();
  p.set(name_id, type);
  return idx;
}

void DataBlock::growPoolWords(int n)
{
  // The pool grows by half, starting from 16 when empty, or to exactly the needed size when that
  // is more. With capacity and count both 20, a request for 12 words gives max(30, 32) = 32.
  if (pool.capacity >= pool.count + n)
    return;
  int64_t cap = pool.capacity ? pool.capacity + pool.capacity / 2 : 16;
  cap = std::max<int64_t>(cap, pool.count + n);
  resizePool(cap);
}

void DataBlock::reservePoolWords(int n)
{
  // A reader that knows the count gets exactly that room: nothing is left to compact.
  if (n <= 0 || pool.capacity >= pool.count + n)
    return;
  resizePool(pool.count + n);
}

void DataBlock::reserveParams(int n)
{
  if (n <= 0 || params.capacity >= params.count + n)
    return;
  moveParamsToNewBlock(params.count + n);
}

void DataBlock::reserveBlocks(int n)
{
  if (n <= 0 || blocks.capacity >= blocks.count + n)
    return;
  resizeBlocks(blocks.count + n);
}

void DataBlock::resizePool(int64_t cap)
{
  pool.data = static_cast<uint32_t *>(
    nameMap->getArena().resize(pool.data, sizeof(uint32_t) * size_t(pool.capacity), sizeof(uint32_t) * size_t(cap)));
  pool.capacity = cap;
}

void DataBlock::resizeBlocks(int64_t cap)
{
  blocks.data = static_cast<DataBlock **>(
    nameMap->getArena().resize(blocks.data, sizeof(DataBlock *) * size_t(blocks.capacity), sizeof(DataBlock *) * size_t(cap)));
  blocks.capacity = cap;
}

int DataBlock::addPoolWords(int n)
{
  growPoolWords(n);
  // Returns the index of the first of the n new words; the caller fills them.
  int64_t idx = pool.count;
  pool.count += n;
  return int(idx);
}

static bool uses_pool(int type) { return datablock_param_pool_words(type) != 0; }

void DataBlock::insertPoolWords(int at, int n)
{
  growPoolWords(n);
  // Words from at onward shift up by n, so every pool param whose value word is at or after at
  // moves with them.
  memmove(pool.data + at + n, pool.data + at, sizeof(uint32_t) * size_t(pool.count - at));
  pool.count += n;
  for (int32_t i = 0; i < params.count; i++)
    if (uses_pool(params.data[i].type()) && params.data[i].v >= uint32_t(at))
      params.data[i].v += uint32_t(n);
}

void DataBlock::removePoolWords(int at, int n)
{
  memmove(pool.data + at, pool.data + at + n, sizeof(uint32_t) * size_t(pool.count - at - n));
  pool.count -= n;
  // The test is > at, not >= at, so a param whose words start exactly at at keeps its index.
  for (int32_t i = 0; i < params.count; i++)
    if (uses_pool(params.data[i].type()) && params.data[i].v > uint32_t(at))
      params.data[i].v -= uint32_t(n);
}

// Open-addressing table from name id to the index of the block's first param of
// that name; covers the records [0, covered) and catches up with appends.
struct DataBlock::ParamIndex
{
  struct Slot
  {
    int32_t nameId; // -1: empty
    int32_t first;
  };
  // covered means records [0, covered) are already entered, used counts the filled slots, and mask
  // is the slot count minus one, a power of two.
  int32_t covered;
  int32_t used;
  uint32_t mask;
  // The slot array runs past the end of the struct; room for n - 1 extra slots is allocated.
  Slot slots[1];
};

static constexpr int32_t PARAM_INDEX_MIN_COUNT = 32; // smaller blocks are scanned

void DataBlock::dropParamIndex()
{
  if (params.index)
    blocks.alloc->free(params.index);
  params.index = nullptr;
}

int DataBlock::firstParamOf(int name_id)
{
  if (name_id == -1)
    return -1;
  if (params.count < PARAM_INDEX_MIN_COUNT)
    return findParam(name_id, -1);
  ParamIndex *ix = params.index;
  // The index is rebuilt when records have been removed, so covered is past count, or when the
  // table would be more than half full.
  if (ix && (ix->covered > params.count || uint32_t(params.count) * 2 > ix->mask + 1))
  {
    dropParamIndex();
    ix = nullptr;
  }
  if (!ix)
  {
    uint32_t n = 64;
    // The table size is the smallest power of two from 64 upward that is at least four times the
    // count; 100 records give 512.
    while (n < uint32_t(params.count) * 4)
      n *= 2;
    ix = static_cast<ParamIndex *>(blocks.alloc->alloc(sizeof(ParamIndex) + sizeof(ParamIndex::Slot) * (n - 1)));
    ix->covered = 0;
    ix->used = 0;
    ix->mask = n - 1;
    for (uint32_t i = 0; i < n; i++)
      ix->slots[i] = ParamIndex::Slot{-1, 0};
    params.index = ix;
  }
  for (; ix->covered < params.count; ix->covered++)
  {
    const int id = params.data[ix->covered].nameId();
    if (id < 0)
      continue;
    // Linear probing, starting from a multiplicative hash of the id.
    for (uint32_t h = uint32_t(id) * 0x9E3779B1u;; h++)
    {
      ParamIndex::Slot &slot = ix->slots[h & ix->mask];
      // Only the first record of each name is stored: a later duplicate finds its id already
      // present and is skipped.
      if (slot.nameId == id)
        break;
      if (slot.nameId < 0)
      {
        slot = ParamIndex::Slot{id, ix->covered};
        ix->used++;
        break;
      }
    }
  }
  // Negative ids other than -1 are never entered in the table, so they go to the plain scan.
  if (name_id < 0)
    return findParam(name_id, -1);
  for (uint32_t h = uint32_t(name_id) * 0x9E3779B1u;; h++)
  {
    const ParamIndex::Slot &slot = ix->slots[h & ix->mask];
    if (slot.nameId == name_id)
      return slot.first;
    // An empty slot ends the probe, meaning no param of this name is in the block.
    if (slot.nameId < 0)
      return -1;
  }
}

// Shared empty block. It is built with a null allocator, so its tree allocator is data_allocator,
// and its name map gets a null page allocator and nm_bits 0.
DataBlock blk_empty_block(nullptr, 0);
