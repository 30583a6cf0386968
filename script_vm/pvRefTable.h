// The reference table of a shared state: values pinned by the host, each with a host
// reference count. The table itself holds one reference to every value it lists.
#pragma once

#include "script_vm/pvObject.h"

struct PVRefTable
{
  struct RefNode
  {
    PVObjectPtr obj;
    uint64_t refs;
    RefNode *next;
  };

  uint64_t _numofslots = 0;
  uint64_t _slotused = 0;
  RefNode *_nodes = nullptr;
  RefNode *_freelist = nullptr;
  RefNode **_buckets = nullptr;
  PVAllocContext *_alloc_ctx = nullptr;

  void Init(PVAllocContext *ctx);
  // Adds one host reference, listing the value on first use.
  void AddRef(const PVObject &obj);
  // The host count of a value; 0 for a value that is not listed. Never lists the value.
  uint64_t GetRefCount(const PVObject &obj) const;
  // Drops one host reference; true when it was the last one (the value is then unlisted).
  // False, changing nothing, for a value that is not listed.
  bool Release(const PVObject &obj);
  // Drops the table's references to every value (counts and links stay).
  void ResetValues();
  // Frees the block.
  void Finalize();

private:
  RefNode *Find(const PVObject &obj, uint64_t &bucket) const;
  void AllocNodes(uint64_t size);
  void Resize(uint64_t size);
  static size_t BlockSize(uint64_t n) { return (sizeof(RefNode *) + sizeof(RefNode)) * size_t(n); }
};
