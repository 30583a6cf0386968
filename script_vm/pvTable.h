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
  void Rehash(bool force);
};

inline PVObjectPtr::PVObjectPtr(PVTable *p) : PVObjectPtr(OT_TABLE, p) {}
