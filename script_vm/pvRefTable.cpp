/*
 * Keeps a chained hash table that maps script values to host reference counts. The bucket heads
 * and a fixed pool of nodes share one allocated block, and unused nodes form a free list. AddRef
 * takes a node from that list, and Release puts it back. When every node is in use, the table
 * doubles and rehashes into a new block. Init must run before any other call, and Finalize
 * releases everything.
 */
#include "script_vm/pvRefTable.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvTable.h"

#include <new>

void PVRefTable::Init(PVAllocContext *ctx)
{
  _alloc_ctx = ctx;
  // Starting at four slots and doubling on each resize keeps _numofslots a power of two, which the
  // bucket masks depend on.
  AllocNodes(4);
}

void PVRefTable::AllocNodes(uint64_t size)
{
  // Buckets and nodes share one block: the bucket pointers, then the nodes.
  void *block = pv_vm_malloc(_alloc_ctx, BlockSize(size));
  _buckets = static_cast<RefNode **>(block);
  _nodes = reinterpret_cast<RefNode *>(_buckets + size);
  _numofslots = size;
  _slotused = 0;
  for (uint64_t i = 0; i < size; i++)
  {
    _buckets[i] = nullptr;
    // Each node is built in raw memory with a null value and linked to the next one, so the free
    // list starts with every node in order.
    new (&_nodes[i]) RefNode{PVObjectPtr(), 0, i + 1 < size ? &_nodes[i + 1] : nullptr};
  }
  _freelist = &_nodes[0];
}

PVRefTable::RefNode *PVRefTable::Find(const PVObject &obj, uint64_t &bucket) const
{
  // Example: with 8 slots, a hash of 13 masked by 7 gives bucket 5.
  bucket = pv_hash_key(obj) & (_numofslots - 1);
  for (RefNode *n = _buckets[bucket]; n; n = n->next)
    if (pv_raw_equal(n->obj, obj))
      return n;
  return nullptr;
}

void PVRefTable::Resize(uint64_t size)
{
  RefNode **oldbuckets = _buckets;
  RefNode *oldnodes = _nodes;
  uint64_t oldsize = _numofslots;
  AllocNodes(size);
  for (uint64_t i = 0; i < oldsize; i++)
  {
    RefNode &o = oldnodes[i];
    // Free nodes hold a null value, so only listed values are moved.
    if (o.obj._type != OT_NULL)
    {
      uint64_t b = pv_hash_key(o.obj) & (_numofslots - 1);
      RefNode *n = _freelist;
      _freelist = n->next;
      n->obj = o.obj;
      n->refs = o.refs;
      n->next = _buckets[b];
      _buckets[b] = n;
      _slotused++;
      o.obj.Null();
    }
    o.~RefNode();
  }
  pv_vm_free(_alloc_ctx, oldbuckets, BlockSize(oldsize));
}

void PVRefTable::AddRef(const PVObject &obj)
{
  uint64_t b;
  RefNode *n = Find(obj, b);
  if (!n)
  {
    if (_slotused == _numofslots)
    {
      Resize(_numofslots * 2);
      // The bucket from Find used the old mask, so it is recomputed after doubling.
      b = pv_hash_key(obj) & (_numofslots - 1);
    }
    n = _freelist;
    _freelist = n->next;
    n->obj = obj;
    // Starting at 0 lets the shared increment below give a new value a count of 1.
    n->refs = 0;
    n->next = _buckets[b];
    _buckets[b] = n;
    _slotused++;
  }
  n->refs++;
}

uint64_t PVRefTable::GetRefCount(const PVObject &obj) const
{
  uint64_t b;
  RefNode *n = Find(obj, b);
  return n ? n->refs : 0;
}

bool PVRefTable::Release(const PVObject &obj)
{
  uint64_t b;
  RefNode *n = Find(obj, b);
  if (!n)
    return false;
  if (--n->refs > 0)
    return false;
  RefNode **link = &_buckets[b];
  // Find located n in bucket b, so this walk always reaches it.
  while (*link != n)
    link = &(*link)->next;
  *link = n->next;
  n->next = _freelist;
  _freelist = n;
  _slotused--;
  // Unlinked first: dropping the value may free objects that reach this table again.
  n->obj.Null();
  return true;
}

void PVRefTable::ResetValues()
{
  for (uint64_t i = 0; i < _numofslots; i++)
    _nodes[i].obj.Null();
}

void PVRefTable::Finalize()
{
  if (!_buckets)
    return;
  for (uint64_t i = 0; i < _numofslots; i++)
    _nodes[i].~RefNode();
  pv_vm_free(_alloc_ctx, _buckets, BlockSize(_numofslots));
  _buckets = nullptr;
  _nodes = nullptr;
  _freelist = nullptr;
  _numofslots = _slotused = 0;
}
