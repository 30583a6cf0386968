#include "script_vm/pvTable.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvGarbageCollector.h"
#include "script_vm/pvSharedState.h"

#include <new>

PVTable::PVTable(PVSharedState *ss, int64_t nInitialSize) : PVDelegable(ss)
{
  _alloc_ctx = ss->_alloc_ctx;
  uint32_t size = 4;
  while (int64_t(size) < nInitialSize)
    size <<= 1;
  AllocNodes(size);
}

PVTable *PVTable::Create(PVSharedState *ss, int64_t ninitialsize)
{
  void *mem = pv_vm_malloc(ss->_alloc_ctx, sizeof(PVTable));
  return new (mem) PVTable(ss, ninitialsize);
}

namespace
{
inline int level_of(uint32_t count) { return 31 - __builtin_clz(count); }
inline size_t node_bytes(uint32_t count) { return sizeof(PVTable::_HashNode) * count; }
} // namespace

uint64_t PVTable::NodeBytesFor(int64_t count)
{
  if (count > (int64_t(1) << 31))
    return UINT64_MAX;
  uint64_t size = 4;
  while (int64_t(size) < count)
    size <<= 1;
  return size * sizeof(_HashNode);
}

void *PVTableNodeCache::Take(uint32_t count)
{
  int k = level_of(count);
  auto *head = static_cast<PVTable::_HashNode *>(_lists[k]);
  if (!head)
    return nullptr;
  _lists[k] = head->next;
  head->next = nullptr;
  _keptbytes -= node_bytes(count);
  return head;
}

bool PVTableNodeCache::Keep(PVAllocContext *ctx, void *nodes, uint32_t count)
{
  size_t bytes = node_bytes(count);
  uint64_t cap = 2 * _largestbytes;
  if (bytes <= PV_ALLOC_MAX_SMALL || bytes > cap)
    return false;
  int k = level_of(count);
  // Room is made by dropping smaller kept arrays, smallest first; a larger array is worth
  // more (it spares more work), so it is never dropped for a smaller one.
  for (int j = 0; j < k && _keptbytes + bytes > cap; j++)
    while (_lists[j] && _keptbytes + bytes > cap)
      FreeKept(ctx, j);
  if (_keptbytes + bytes > cap)
    return false;
  auto *head = static_cast<PVTable::_HashNode *>(nodes);
  head->next = static_cast<PVTable::_HashNode *>(_lists[k]);
  _lists[k] = head;
  _keptbytes += bytes;
  return true;
}

void PVTableNodeCache::NoteInUse(uint32_t count)
{
  if (node_bytes(count) > _largestbytes)
    _largestbytes = node_bytes(count);
}

void PVTableNodeCache::FreeKept(PVAllocContext *ctx, int k)
{
  auto *n = static_cast<PVTable::_HashNode *>(_lists[k]);
  uint32_t count = uint32_t(1) << k;
  _lists[k] = n->next;
  n->next = nullptr;
  for (uint32_t i = 0; i < count; i++)
    n[i].~_HashNode();
  pv_vm_free(ctx, n, node_bytes(count));
  _keptbytes -= node_bytes(count);
}

void PVTableNodeCache::Flush(PVAllocContext *ctx)
{
  for (int k = 0; k < LEVELS; k++)
    while (_lists[k])
      FreeKept(ctx, k);
}

void PVTable::AllocNodes(uint32_t nsize)
{
  PVTableNodeCache &cache = _sharedstate->_tablenodes;
  _HashNode *nodes = static_cast<_HashNode *>(cache.Take(nsize));
  if (!nodes)
  {
    void *mem = pv_vm_malloc(_alloc_ctx, node_bytes(nsize));
    nodes = static_cast<_HashNode *>(mem);
    for (uint32_t i = 0; i < nsize; i++)
      new (&nodes[i]) _HashNode();
  }
  cache.NoteInUse(nsize);
  _numofnodes_minus_one = nsize - 1;
  _nodes = nodes;
  _firstfree = &_nodes[nsize - 1];
}

void PVTable::FreeNodes(_HashNode *nodes, uint32_t nsize)
{
  if (_sharedstate->_tablenodes.Keep(_alloc_ctx, nodes, nsize))
    return;
  for (uint32_t i = 0; i < nsize; i++)
    nodes[i].~_HashNode();
  pv_vm_free(_alloc_ctx, nodes, node_bytes(nsize));
}

PVTable::~PVTable()
{
  SetDelegate(nullptr);
  // Keys and values are released and every node made free in one pass, so the array can
  // be kept clean for reuse.
  uint32_t n = _numofnodes_minus_one + 1;
  for (uint32_t i = 0; i < n; i++)
  {
    _nodes[i].key.Null();
    _nodes[i].val.Null();
    _nodes[i].next = nullptr;
  }
  FreeNodes(_nodes, n);
}

void PVTable::Release()
{
  PVAllocContext *ctx = _alloc_ctx;
  this->~PVTable();
  pv_vm_free(ctx, this, sizeof(PVTable));
}

void PVTable::Finalize()
{
  uint32_t n = _numofnodes_minus_one + 1;
  for (uint32_t i = 0; i < n; i++)
  {
    _nodes[i].key.Null();
    _nodes[i].val.Null();
  }
  // Left empty and consistent: a finalized table that the host still holds stays usable.
  for (uint32_t i = 0; i < n; i++)
    _nodes[i].next = nullptr;
  _usednodes = 0;
  _firstfree = &_nodes[n - 1];
  SetDelegate(nullptr);
}

void PVTable::Mark(PVCollectable **chain)
{
  if (!pv_gc_start_mark(this, chain))
    return;
  pv_gc_mark_object(_delegate, chain);
  uint32_t n = _numofnodes_minus_one + 1;
  for (uint32_t i = 0; i < n; i++)
  {
    pv_gc_mark_value(_nodes[i].key, chain);
    pv_gc_mark_value(_nodes[i].val, chain);
  }
}

bool PVTable::Get(const PVObject &key, PVObjectPtr &val) const
{
  if (key._type == OT_NULL)
    return false;
  _HashNode *n = _Get(key);
  if (!n)
    return false;
  val = pv_deref_weak(n->val);
  return true;
}

bool PVTable::Set(const PVObject &key, const PVObject &val)
{
  _HashNode *n = _Get(key);
  if (!n)
    return false;
  n->val = val;
  return true;
}

// The main position `mp` of a new key is taken: the first free node joins the chain. When the
// key in `mp` is not in its own main position it moves to the free node and `mp` is the new
// key's node; otherwise the free node is. Returns the node the new key goes to.
inline PVTable::_HashNode *PVTable::ClaimNode(_HashNode *mp)
{
  _HashNode *f = _firstfree;
  _HashNode *othern = &_nodes[pv_hash_key(mp->key) & _numofnodes_minus_one];
  if (mp > f && othern != mp)
  {
    while (othern->next != mp)
      othern = othern->next;
    othern->next = f;
    f->key.moveFrom(mp->key);
    f->val.moveFrom(mp->val);
    f->next = mp->next;
    mp->next = nullptr;
  }
  else
  {
    f->next = mp->next;
    mp->next = f;
    return f;
  }
  return mp;
}

void PVTable::NewSlot(const PVObject &key, const PVObject &val)
{
  for (;;)
  {
    uint64_t h = pv_hash_key(key) & _numofnodes_minus_one;
    _HashNode *mp = &_nodes[h];
    for (_HashNode *n = mp; n; n = n->next)
      if (n->key._type == key._type && n->key._unVal.raw == key._unVal.raw)
      {
        n->val = val;
        return;
      }
    if (_shrinkpending)
    {
      _shrinkpending = false;
      Rehash(false);
      continue;
    }
    _HashNode *chosen = mp->key._type != OT_NULL ? ClaimNode(mp) : mp;
    chosen->key = key;
    for (;;)
    {
      if (_firstfree->key._type == OT_NULL && _firstfree->next == nullptr)
      {
        chosen->val = val;
        _usednodes++;
        return;
      }
      if (_firstfree == _nodes)
        break;
      _firstfree--;
    }
    Rehash(true);
  }
}

void PVTable::Rehash(bool force)
{
  uint32_t oldsize = _numofnodes_minus_one + 1;
  uint32_t nold = _usednodes;
  uint32_t newsize;
  if (nold >= oldsize - oldsize / 4)
    newsize = oldsize * 2;
  else if (oldsize > 4 && nold <= oldsize / 4)
    newsize = oldsize / 2;
  else if (force)
    newsize = oldsize;
  else
    return;
  _shrinkpending = false;
  _HashNode *old = _nodes;
  AllocNodes(newsize);
  _usednodes = 0;
  // The keys are distinct, so each goes in without a lookup; keys and values move over and
  // each old node is left free behind them, the old array clean for reuse. A rehash always
  // leaves room for every key (it grows, or keeps at least one node spare), so no insertion
  // runs out of free nodes.
  for (uint32_t i = 0; i < oldsize; i++)
  {
    _HashNode &o = old[i];
    if (o.key._type != OT_NULL)
      InsertAbsent(o.key, o.val);
    else
      o.val.Null();
    o.next = nullptr;
  }
  FreeNodes(old, oldsize);
}

bool PVTable::InsertAbsent(PVObjectPtr &key, PVObjectPtr &val)
{
  _HashNode *mp = &_nodes[pv_hash_key(key) & _numofnodes_minus_one];
  _HashNode *chosen = mp->key._type != OT_NULL ? ClaimNode(mp) : mp;
  chosen->key.moveFrom(key);
  chosen->val.moveFrom(val);
  _usednodes++;
  for (;;)
  {
    if (_firstfree->key._type == OT_NULL && _firstfree->next == nullptr)
      return true;
    if (_firstfree == _nodes)
      return false;
    _firstfree--;
  }
}

void PVTable::Remove(const PVObject &key)
{
  if (key._type == OT_NULL)
    return;
  _HashNode *n = _Get(key);
  if (!n)
    return;
  n->val.Null();
  n->key.Null();
  _usednodes--;
  uint32_t count = _numofnodes_minus_one + 1;
  if (count > 4 && _usednodes <= count / 4)
    _shrinkpending = true;
}

int64_t PVTable::Next(bool getweakrefs, const PVObject &refpos, PVObjectPtr &outkey, PVObjectPtr &outval)
{
  int64_t idx = refpos._type == OT_INTEGER ? refpos._unVal.nInteger : 0;
  if (idx < 0)
    idx = 0;
  int64_t count = int64_t(_numofnodes_minus_one) + 1;
  for (; idx < count; idx++)
  {
    _HashNode &n = _nodes[idx];
    if (n.key._type == OT_NULL)
      continue;
    outkey = n.key;
    outval = getweakrefs ? static_cast<const PVObject &>(n.val) : pv_deref_weak(n.val);
    return idx + 1;
  }
  return -1;
}

PVTable *PVTable::Clone()
{
  uint32_t n = _numofnodes_minus_one + 1;
  PVTable *nt = Create(_sharedstate, n);
  for (uint32_t i = 0; i < n; i++)
  {
    nt->_nodes[i].key = _nodes[i].key;
    nt->_nodes[i].val = _nodes[i].val;
    nt->_nodes[i].next = _nodes[i].next ? nt->_nodes + (_nodes[i].next - _nodes) : nullptr;
  }
  nt->_firstfree = nt->_nodes + (_firstfree - _nodes);
  nt->_usednodes = _usednodes;
  nt->_shrinkpending = _shrinkpending;
  nt->SetDelegate(_delegate);
  return nt;
}

void PVTable::Clear()
{
  uint32_t n = _numofnodes_minus_one + 1;
  for (uint32_t i = 0; i < n; i++)
  {
    _nodes[i].key.Null();
    _nodes[i].val.Null();
  }
  _usednodes = 0;
  Rehash(true);
}
