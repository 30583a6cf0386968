#pragma once
// Read-only BLK dump: a whole tree in one allocation, little-endian, root node at offset 0.
// Stored references are offsets from the start; loading turns them into pointers in place,
// after which blocks, params and names are looked up directly in the image.
#include <stddef.h>
#include <stdint.h>

class IGenLoad;

// A param of a dump node (8 bytes).
struct RoDumpParam
{
  // INT, REAL, BOOL (low byte) and E3DCOLOR: the value; other types: the signed offset of the
  // value from the start of the data area (a STRING value is its NUL-terminated text).
  uint32_t v;
  uint16_t nameId;
  uint16_t type;
};

// The data area shared by every node of a dump.
struct RoDumpData
{
  union
  {
    uint64_t stored; // bits 0-31 offset of the name array, bits 32-63 name count
    const char **names;
  };
  int64_t nameCount;
  // value data follows at offset 16
};

// A block of a dump (48 bytes).
struct RoDumpNode
{
  union
  {
    uint64_t storedParams; // bits 0-31 offset, bits 32-63 count
    const RoDumpParam *params;
  };
  int64_t paramCount;
  union
  {
    uint64_t storedBlocks; // bits 0-31 offset of the first child, bits 32-63 count
    const RoDumpNode *blocks;
  };
  int64_t blockCount;
  union
  {
    uint64_t storedData; // bits 0-31 signed offset of the data area (negative: none)
    const RoDumpData *data;
  };
  int32_t nameId; // position in the sorted names
  int32_t reserved;
};
static_assert(sizeof(RoDumpParam) == 8, "dump param record is 8 bytes");
static_assert(sizeof(RoDumpNode) == 48, "dump node is 48 bytes");
static_assert(sizeof(RoDumpData) == 16, "dump data area head is 16 bytes");

struct RoDump
{
  using Node = RoDumpNode;
  using Param = RoDumpParam;

  // Reads a dump of size bytes (-1: a 32-bit size comes first) into one block from
  // default_allocator and relocates it. Returns the root node (the start of the block, which
  // the caller frees through default_allocator), or null for a damaged image (freed then).
  // Stream errors propagate as IGenLoad::LoadException, as does a size beyond what the stream
  // holds; a stream of unknown length is read in growing pieces, never the whole claim at once.
  static Node *load(IGenLoad &cb, int size);
  // Turns the offsets of an image of size bytes into pointers; false for a damaged image.
  static bool relocate(void *image, size_t size);

  static int getNameId(const Node &node, const char *name);
  static const char *getName(const Node &node, int name_id);
  static const Node *getBlockByNameId(const Node &node, int name_id, int after = -1);
  static int findParam(const Node &node, int name_id, int after = -1);

  // Address of a param's value in the data area (types stored out of line).
  static const void *valueData(const Node &node, const Param &p)
  {
    return (const char *)node.data + int32_t(p.v);
  }
};
