// Script classes: a member map from names to fields (per-instance values with class
// defaults) and methods (shared values), the metamethod slots, an optional base class and
// the host's extras. A class is locked for new fields once an instance of it, or of a class
// derived from it, exists.
#pragma once

#include "script_vm/pvArray.h"
#include "script_vm/pvSharedState.h"
#include "script_vm/pvTable.h"

// A member's entry in the members table is an integer: the index in the default values
// (fields) or in the methods (methods and static members), tagged with its kind.
constexpr int64_t PV_MEMBER_TYPE_FIELD = 0x02000000;
constexpr int64_t PV_MEMBER_TYPE_METHOD = 0x01000000;
constexpr int64_t PV_MEMBER_IDX_MASK = 0x00FFFFFF;

inline bool pv_member_is_field(int64_t m) { return (m & PV_MEMBER_TYPE_FIELD) != 0; }
inline bool pv_member_is_method(int64_t m) { return (m & PV_MEMBER_TYPE_METHOD) != 0; }
inline uint64_t pv_member_idx(int64_t m) { return uint64_t(m & PV_MEMBER_IDX_MASK); }

class PVClass : public PVCollectable
{
public:
  PVTable *_members = nullptr;
  PVClass *_base = nullptr;
  PVValueList _defaultvalues;
  PVValueList _methods;
  PVObjectPtr _metamethods[MT_LAST];
  void *_typetag = nullptr;
  PVRELEASEHOOK _hook = nullptr;
  bool _locked = false;
  int64_t _constructoridx = -1;
  uint64_t _udsize = 0;

  // A new class; with a base it starts as a copy of the base's members, defaults, methods,
  // metamethods, constructor and user-data size.
  static PVClass *Create(PVSharedState *ss, PVClass *base);

  // Defines or redefines a member. False (nothing changed) when the class is locked and
  // the definition is neither static nor a function.
  bool NewSlot(PVSharedState *ss, const PVObject &key, const PVObject &val, bool bstatic);
  // Raw member lookup: a field's default value or a method's value.
  bool Get(const PVObject &key, PVObjectPtr &val) const;
  // One step over the members: name and value; the next position or -1.
  int64_t Next(const PVObject &refpos, PVObjectPtr &outkey, PVObjectPtr &outval);
  // A new instance with the default values; locks this class and its base chain.
  PVInstance *CreateInstance();

  // The metamethod in slot mm, when defined.
  bool GetMetaMethod(int mm, PVObjectPtr &out) const
  {
    if (_metamethods[mm]._type == OT_NULL)
      return false;
    out = _metamethods[mm];
    return true;
  }
  // The constructor member, or null when the class has none.
  void GetConstructor(PVObjectPtr &ctor) const
  {
    if (_constructoridx >= 0)
      ctor = _methods[uint64_t(_constructoridx)];
    else
      ctor.Null();
  }

  void Release() override;
  PVObjectType GetType() override { return OT_CLASS; }
  void Finalize() override;
  void Mark(PVCollectable **chain) override;

private:
  PVClass(PVSharedState *ss, PVClass *base);
  ~PVClass() override;
};

inline PVObjectPtr::PVObjectPtr(PVClass *p) : PVObjectPtr(OT_CLASS, p) {}

// A class member definition as the interpreter's new-slot operation makes it: on refusal
// the thread's last error says why ("trying to modify a class that has already been
// instantiated" for a locked class, else "the property '%s' already exists").
bool pv_class_newslot(PVVM *v, PVClass *c, const PVObject &key, const PVObject &val, bool bstatic);
