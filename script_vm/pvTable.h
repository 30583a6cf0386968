// The VM's hash table: chained scatter table inside one node array (collisions take a
// free node from the end), with an optional delegate table.
#pragma once

#include "script_vm/pvObject.h"
#include "script_vm/pvString.h"

// Hash of a key as tables and the reference table use it.
inline uint64_t pv_hash_key(const PVObject &k)
{
  switch (k._type)
  {
    case OT_STRING: return k._unVal.pString->_hash;
    case OT_INTEGER:
    case OT_BOOL: return uint64_t(k._unVal.nInteger);
    case OT_FLOAT: return uint64_t(pv_float_to_int(k._unVal.fFloat));
    default: return uint64_t(reinterpret_cast<uintptr_t>(k._unVal.pRefCounted)) >> 4;
  }
}

// Node arrays that tables let go of (a table's destruction, a rehash), kept for the next table
// array of the same node count. A kept array is clean: every node free, as a new array starts.
// Reusing it spares the allocation, the pass that makes every node free, and, for large
// arrays, the kernel's faulting in of fresh pages. Only arrays above the allocation context's
// small-block limit are kept (the pools already reuse smaller ones), and in all at most twice
// the largest node array any table of the VM has had: what one table frees while it grows to
// that size. Larger arrays are kept in favour of smaller ones.
class PVTableNodeCache
{
public:
  // A clean array of `count` nodes, or null.
  void *Take(uint32_t count);
  // True when the clean array was kept; otherwise the caller frees it.
  bool Keep(PVAllocContext *ctx, void *nodes, uint32_t count);
  // Notes the size of a node array handed to a table.
  void NoteInUse(uint32_t count);
  // Frees every kept array.
  void Flush(PVAllocContext *ctx);
  uint64_t KeptBytes() const { return _keptbytes; }

private:
  static constexpr int LEVELS = 33;
  // Frees the first kept array of 2^k nodes.
  void FreeKept(PVAllocContext *ctx, int k);
  // Kept arrays of 2^k nodes, linked through the next pointer of their first node.
  void *_lists[LEVELS] = {};
  uint64_t _keptbytes = 0;
  uint64_t _largestbytes = 0;
};

class PVTable : public PVDelegable
{
public:
  struct _HashNode
  {
    PVObjectPtr val;
    PVObjectPtr key;
    _HashNode *next = nullptr;
  };

  _HashNode *_firstfree = nullptr;
  _HashNode *_nodes = nullptr;
  uint32_t _numofnodes_minus_one = 0;
  uint32_t _usednodes = 0;
  // A removal left the table a quarter full: it shrinks before the next new key goes in. A
  // removal itself never moves keys, so deleting entries while iterating over the table
  // visits every remaining key exactly once.
  bool _shrinkpending = false;
  PVAllocContext *_alloc_ctx = nullptr;

  static PVTable *Create(PVSharedState *ss, int64_t ninitialsize);
  void Release() override;
  PVObjectType GetType() override { return OT_TABLE; }
  void Finalize() override;
  void Mark(PVCollectable **chain) override;

  bool Get(const PVObject &key, PVObjectPtr &val) const;
  bool Set(const PVObject &key, const PVObject &val);
  void NewSlot(const PVObject &key, const PVObject &val);
  void Remove(const PVObject &key);
  int64_t Next(bool getweakrefs, const PVObject &refpos, PVObjectPtr &outkey, PVObjectPtr &outval);
  PVTable *Clone();
  void Clear();

  uint32_t CountNodes() const { return _numofnodes_minus_one + 1; }
  // The bytes of the node array a table made for `count` keys starts with (UINT64_MAX beyond
  // the largest table).
  static uint64_t NodeBytesFor(int64_t count);
  // The bytes a new key may make the table allocate: its doubled node array when it is close
  // to full (a new key there may grow it), else 0.
  uint64_t GrowthBytes() const
  {
    const uint32_t size = _numofnodes_minus_one + 1;
    return _usednodes >= size - size / 4 ? uint64_t(size) * 2 * sizeof(_HashNode) : 0;
  }
  uint32_t CountUsed() const { return _usednodes; }

  // Lookup without copying: the node of the key, or null.
  _HashNode *_Get(const PVObject &key) const
  {
    if (key._type == OT_STRING)
      return _GetStr(key._unVal.pString);
    _HashNode *n = &_nodes[pv_hash_key(key) & _numofnodes_minus_one];
    do
    {
      if (n->key._unVal.raw == key._unVal.raw && n->key._type == key._type)
        return n;
    } while ((n = n->next) != nullptr);
    return nullptr;
  }
  _HashNode *_GetStr(const PVString *s) const
  {
    _HashNode *n = &_nodes[s->_hash & _numofnodes_minus_one];
    do
    {
      if (n->key._unVal.pString == s && n->key._type == OT_STRING)
        return n;
    } while ((n = n->next) != nullptr);
    return nullptr;
  }

private:
  explicit PVTable(PVSharedState *ss, int64_t nInitialSize);
  ~PVTable() override;
  void AllocNodes(uint32_t nsize);
  // Gives a node array whose keys and values are already released (or moved out) back: kept
  // clean for reuse, or freed.
  void FreeNodes(_HashNode *nodes, uint32_t nsize);
  void Rehash(bool force);
  _HashNode *ClaimNode(_HashNode *mp);
  // Steps 2 to 4 of a new slot for a key known to be absent, taking the key and value over
  // bit for bit (no reference count changes); false when no free node is left.
  bool InsertAbsent(PVObjectPtr &key, PVObjectPtr &val);
};

inline PVObjectPtr::PVObjectPtr(PVTable *p) : PVObjectPtr(OT_TABLE, p) {}
