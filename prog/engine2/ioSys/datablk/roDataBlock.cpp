#include "prog/engine2/ioSys/datablk/roDataBlock.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/genIo.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/ioSys/datablk/blkLog.h"
#include "prog/engine2/ioSys/datablk/blkTextSettings.h"


#include <string.h>
#include <algorithm>
#include <vector>

namespace
{
// Checks and relocations of one image. The stored image is trusted only as far as it stays
// inside itself: every range, alignment and name id is checked before it is used, and every
// rewritten word (nodes, the data area head, the name array) must belong to one structure only,
// so a damaged or hostile file is refused rather than read out of bounds. The walk keeps its own
// work list, so a deep tree cannot exhaust the stack.
struct Relocator
{
  char *start;
  size_t size;
  int64_t dataOfs = -1; // offset of the root's data area, -1 for none
  int64_t nameCount = 0;
  std::vector<uint8_t> claimed; // one mark per 8-byte word that relocation rewrites

  bool range(int64_t ofs, int64_t len, int64_t align) const
  {
    return ofs >= 0 && len >= 0 && ofs % align == 0 && uint64_t(ofs) <= size && uint64_t(len) <= size - uint64_t(ofs);
  }
  bool terminatedText(const char *p) const
  {
    return p >= start && p < start + size && memchr(p, 0, size_t(start + size - p)) != nullptr;
  }
  // Marks the words of [ofs, ofs + len) as rewritten; false when some word already is.
  bool claim(int64_t ofs, int64_t len)
  {
    for (int64_t w = ofs / 8; w < (ofs + len + 7) / 8; w++)
    {
      if (claimed[size_t(w)])
        return false;
      claimed[size_t(w)] = 1;
    }
    return true;
  }

  // A value kept out of line is read through its own node's data area, so a node without
  // one may hold only inline values.
  bool checkParam(const RoDumpNode &n, const RoDumpParam &p) const
  {
    if (p.nameId >= nameCount)
      return false;
    const int64_t dataOfs = n.data ? this->dataOfs : -1;
    int64_t at = dataOfs + int32_t(p.v);
    switch (p.type)
    {
      case TYPE_INT:
      case TYPE_REAL:
      case TYPE_BOOL:
      case TYPE_E3DCOLOR: return true;
      case TYPE_STRING: return dataOfs >= 0 && range(at, 0, 1) && terminatedText(start + at);
      case TYPE_POINT2:
      case TYPE_IPOINT2: return dataOfs >= 0 && range(at, 8, 4);
      case TYPE_POINT3:
      case TYPE_IPOINT3: return dataOfs >= 0 && range(at, 12, 4);
      case TYPE_POINT4: return dataOfs >= 0 && range(at, 16, 4);
      case TYPE_MATRIX: return dataOfs >= 0 && range(at, 48, 4);
      case TYPE_INT64: return dataOfs >= 0 && range(at, 8, 4);
      default: return false;
    }
  }

  // Relocates one node in place (its children are queued by the caller).
  bool node(RoDumpNode &n)
  {
    if (!claim((char *)&n - start, sizeof(RoDumpNode)))
      return false;
    uint64_t sp = n.storedParams, sb = n.storedBlocks, sd = n.storedData;
    int64_t pOfs = int64_t(uint32_t(sp)), pCount = int32_t(sp >> 32);
    int64_t bOfs = int64_t(uint32_t(sb)), bCount = int32_t(sb >> 32);
    int32_t dOfs = int32_t(uint32_t(sd));
    if (pCount < 0 || bCount < 0 || n.nameId < -1 || n.nameId >= nameCount)
      return false;
    if (dOfs >= 0 && dOfs != dataOfs)
      return false; // one data area for the whole dump
    if (pCount && !range(pOfs, pCount * int64_t(sizeof(RoDumpParam)), 4))
      return false;
    if (bCount && !range(bOfs, bCount * int64_t(sizeof(RoDumpNode)), 8))
      return false;
    n.data = dOfs >= 0 ? (const RoDumpData *)(start + dOfs) : nullptr;
    n.params = pCount ? (const RoDumpParam *)(start + pOfs) : nullptr;
    n.paramCount = pCount;
    n.blocks = bCount ? (const RoDumpNode *)(start + bOfs) : nullptr;
    n.blockCount = bCount;
    return true;
  }
};
} // namespace

bool RoDump::relocate(void *image, size_t size)
{
  if (!image || size < sizeof(RoDumpNode))
    return false;
  Relocator r{(char *)image, size, -1, 0, std::vector<uint8_t>(size / 8 + 1, 0)};
  RoDumpNode &root = *(RoDumpNode *)image;

  // The data area and its name array first, so that name ids can be checked in the tree.
  int32_t dOfs = int32_t(uint32_t(root.storedData));
  int64_t namesOfs = 0;
  if (dOfs >= 0)
  {
    if (!r.range(dOfs, sizeof(RoDumpData), 8) || !r.claim(dOfs, sizeof(RoDumpData)))
      return false;
    r.dataOfs = dOfs;
    uint64_t stored = ((RoDumpData *)(r.start + dOfs))->stored;
    namesOfs = int64_t(uint32_t(stored));
    r.nameCount = int32_t(stored >> 32);
    if (r.nameCount < 0 || (r.nameCount && (!r.range(namesOfs, r.nameCount * 8, 8) || !r.claim(namesOfs, r.nameCount * 8))))
      return false;
  }

  std::vector<RoDumpNode *> nodes{&root};
  for (size_t k = 0; k < nodes.size(); k++)
  {
    RoDumpNode &n = *nodes[k];
    if (!r.node(n))
      return false;
    for (int64_t i = 0; i < n.blockCount; i++)
      nodes.push_back(const_cast<RoDumpNode *>(&n.blocks[i]));
  }

  if (dOfs >= 0)
  {
    RoDumpData *data = (RoDumpData *)(r.start + dOfs);
    int64_t count = r.nameCount;
    data->names = count ? (const char **)(r.start + namesOfs) : nullptr;
    data->nameCount = count;
    for (int64_t i = 0; i < count; i++)
    {
      uint64_t *entry = (uint64_t *)(r.start + namesOfs + i * 8);
      int32_t ofs = int32_t(uint32_t(*entry));
      data->names[i] = ofs >= 0 ? r.start + ofs : nullptr;
    }
  }

  // Texts and values are checked once nothing is rewritten any more.
  if (dOfs >= 0)
  {
    const RoDumpData *data = (const RoDumpData *)(r.start + dOfs);
    for (int64_t i = 0; i < r.nameCount; i++)
      if (data->names[i] && !r.terminatedText(data->names[i]))
        return false;
  }
  for (const RoDumpNode *n : nodes)
    for (int64_t i = 0; i < n->paramCount; i++)
      if (!r.checkParam(*n, n->params[i]))
        return false;
  return true;
}

RoDump::Node *RoDump::load(IGenLoad &cb, int size)
{
  if (size == -1)
    cb.readVal(size);
  if (size < int(sizeof(Node)))
    return nullptr;
  // The size is the stream's own claim: a stream known to be shorter fails at once, and
  // from a stream of unknown length a large image is gathered in growing pieces, so
  // that a false claim costs no more memory than the bytes that really arrive.
  const int64_t total = cb.getTargetDataSize();
  if (total >= 0 && int64_t(size) > total - cb.tell())
    throw IGenLoad::LoadException("read error", cb.tell());
  constexpr int64_t FIRST_PIECE = 1 << 20;
  int64_t have = 0, cap = total >= 0 ? size : std::min<int64_t>(size, FIRST_PIECE);
  char *image = (char *)default_allocator->alloc(size_t(cap));
  try
  {
    for (;;)
    {
      cb.read(image + have, int(cap - have));
      have = cap;
      if (have == size)
        break;
      cap = std::min<int64_t>(size, cap * 2);
      image = (char *)default_allocator->realloc(image, size_t(cap));
    }
  }
  catch (...)
  {
    default_allocator->free(image);
    throw;
  }
  if (!relocate(image, size_t(size)))
  {
    default_allocator->free(image);
    return nullptr;
  }
  return (Node *)image;
}

int RoDump::getNameId(const Node &node, const char *name)
{
  if (!node.data || node.data->nameCount <= 0 || !name)
    return -1;
  const char *const *names = node.data->names;
  auto cmp = [&](int64_t i) { return names[i] ? strcmp(name, names[i]) : 1; };
  int64_t last = node.data->nameCount - 1;
  int c = cmp(0);
  if (c < 0)
    return -1;
  if (c == 0)
    return 0;
  if (last == 0)
    return -1;
  c = cmp(last);
  if (c > 0)
    return -1;
  if (c == 0)
    return int(last);
  int64_t lo = 0, hi = last;
  while (hi - lo > 1)
  {
    int64_t mid = (lo + hi) / 2;
    c = cmp(mid);
    if (c == 0)
      return int(mid);
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return -1;
}

const char *RoDump::getName(const Node &node, int name_id)
{
  if (!node.data || name_id < 0 || name_id >= node.data->nameCount)
    return nullptr;
  return node.data->names[name_id];
}

const RoDump::Node *RoDump::getBlockByNameId(const Node &node, int name_id, int after)
{
  for (int64_t i = after < 0 ? 0 : int64_t(after) + 1; i < node.blockCount; i++)
    if (node.blocks[i].nameId == name_id)
      return &node.blocks[i];
  return nullptr;
}

int RoDump::findParam(const Node &node, int name_id, int after)
{
  if (name_id < 0)
    return -1;
  for (int64_t i = after < 0 ? 0 : int64_t(after) + 1; i < node.paramCount; i++)
    if (node.params[i].nameId == name_id)
      return int(i);
  return -1;
}

// Params of one dump node appended to a block, in order, with the typed adders.
static void copy_ro_dump_params(DataBlock &dst, const RoDumpNode &node)
{
  for (int64_t i = 0; i < node.paramCount; i++)
  {
    const RoDumpParam &p = node.params[i];
    const char *name = RoDump::getName(node, p.nameId);
    const void *data = p.type == TYPE_INT || p.type == TYPE_REAL || p.type == TYPE_BOOL || p.type == TYPE_E3DCOLOR
                         ? (const void *)&p.v
                         : RoDump::valueData(node, p);
    auto read = [data](auto &v) {
      memcpy((void *)&v, data, sizeof(v));
      return v;
    };
    switch (p.type)
    {
      case TYPE_STRING: dst.addStr(name, (const char *)data); break;
      case TYPE_INT: { int v; dst.addInt(name, read(v)); break; }
      case TYPE_REAL: { float v; dst.addReal(name, read(v)); break; }
      case TYPE_POINT2: { Point2 v; dst.addPoint2(name, read(v)); break; }
      case TYPE_POINT3: { Point3 v; dst.addPoint3(name, read(v)); break; }
      case TYPE_POINT4: { Point4 v; dst.addPoint4(name, read(v)); break; }
      case TYPE_IPOINT2: { IPoint2 v; dst.addIPoint2(name, read(v)); break; }
      case TYPE_IPOINT3: { IPoint3 v; dst.addIPoint3(name, read(v)); break; }
      case TYPE_BOOL: dst.addBool(name, (p.v & 0xFF) != 0); break;
      case TYPE_E3DCOLOR: { E3DCOLOR v; dst.addE3dcolor(name, read(v)); break; }
      case TYPE_MATRIX: { TMatrix v; dst.addTm(name, read(v)); break; }
      case TYPE_INT64: { int64_t v; dst.addInt64(name, read(v)); break; }
      default: break;
    }
  }
}

// The copy walks its own work list, so a deep dump cannot exhaust the stack. Blocks
// nested deeper than the text and binary forms take are left out and reported: the
// tree's own walks (writers, destructor) recurse per level.
void DataBlock::setFromRoDump(const RoDumpNode &node)
{
  clearData();
  // One frame per open level: the node, its copy and the next child to copy. Children
  // are added and filled in the order a copy per level would add them.
  struct Frame
  {
    const RoDumpNode *src;
    DataBlock *dst;
    int64_t next;
  };
  std::vector<Frame> open{{&node, this, 0}};
  copy_ro_dump_params(*this, node);
  bool cut = false;
  while (!open.empty())
  {
    Frame &f = open.back();
    if (f.next >= f.src->blockCount)
    {
      open.pop_back();
      continue;
    }
    if (open.size() > size_t(BLK_MAX_BLOCK_DEPTH))
    {
      cut = true;
      open.pop_back();
      continue;
    }
    const RoDumpNode &child = f.src->blocks[f.next++];
    DataBlock *b = f.dst->addNewBlock(RoDump::getName(child, child.nameId));
    copy_ro_dump_params(*b, child);
    open.push_back({&child, b, 0});
  }
  if (cut)
    blk_logf(LOGLEVEL_ERR, "read-only dump nested deeper than %d blocks: deeper blocks not copied", BLK_MAX_BLOCK_DEPTH);
}
