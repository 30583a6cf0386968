// Instances of script classes: one value per field of the class, inline in the instance's
// block, followed by the host's user-data area when the class reserves one.
#pragma once

#include "script_vm/pvClass.h"

class PVInstance : public PVDelegable
{
public:
  PVClass *_class = nullptr;
  void *_userpointer = nullptr;
  PVRELEASEHOOK _hook = nullptr;
  PVAllocContext *_alloc_ctx = nullptr;
  size_t _memsize = 0;
  // Values in the block: the class's fields at creation, at least one.
  uint64_t _nvalues = 0;

  // A new instance of c with c's default values. Class::CreateInstance is the entry point:
  // it locks the class first.
  static PVInstance *Create(PVSharedState *ss, PVClass *c);
  // A new instance of the same class with this instance's current values; its user-data
  // area is its own and starts zeroed, its user pointer and release hook start null unless
  // the class reserves an area (then the user pointer addresses the clone's area).
  // Null when the instance has lost its class (finalized).
  PVInstance *Clone(PVSharedState *ss);

  PVObjectPtr *Values() { return reinterpret_cast<PVObjectPtr *>(this + 1); }
  const PVObjectPtr *Values() const { return reinterpret_cast<const PVObjectPtr *>(this + 1); }

  // Raw member lookup through the class: a field's value here or the class's method.
  bool Get(const PVObject &key, PVObjectPtr &val) const;
  // Writes a field; false for anything that is not a field of the class.
  bool Set(const PVObject &key, const PVObject &val);
  // Whether c is this instance's class or one of its bases.
  bool InstanceOf(const PVClass *c) const;

  bool GetMetaMethod(PVVM *v, int mm, PVObjectPtr &out) override;
  void Release() override;
  PVObjectType GetType() override { return OT_INSTANCE; }
  void Finalize() override;
  void Mark(PVCollectable **chain) override;

  // Byte size of an instance block of class c: header, the values (room for one at least)
  // and the class's user-data area.
  static size_t BlockSize(const PVClass *c)
  {
    uint64_t n = c->_defaultvalues.size();
    return sizeof(PVInstance) + sizeof(PVObjectPtr) * size_t(n ? n : 1) + size_t(c->_udsize);
  }

private:
  PVInstance(PVSharedState *ss, PVClass *c, size_t memsize);
  ~PVInstance() override;
};

inline PVObjectPtr::PVObjectPtr(PVInstance *p) : PVObjectPtr(OT_INSTANCE, p) {}
