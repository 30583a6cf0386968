// Closures (prototype plus captured values), native closures and outer cells.
#pragma once

#include "script_vm/pvFuncProto.h"
#include "script_vm/pvSharedState.h"

// The fixed part of a script closure. Its captured outer values and default parameters live in the
// same allocation right after it.
class PVClosure : public PVCollectable
{
public:
  // The environment and root are weak references, each held with a reference through SetEnv and
  // SetRoot.
  PVWeakRef *_env = nullptr;
  PVWeakRef *_root = nullptr;
  PVCollectable *_base = nullptr; // class a method was defined in, or null
  PVFunctionProto *_function = nullptr;
  // Both pointers point into the trailing block. Their lengths are the prototype's _noutervalues
  // and _ndefaultparams.
  PVObjectPtr *_outervalues = nullptr;
  PVObjectPtr *_defaultparams = nullptr;

  static PVClosure *Create(PVSharedState *ss, PVFunctionProto *func, PVWeakRef *root);
  PVClosure *Clone();
  void Release() override;
  PVObjectType GetType() override { return OT_CLOSURE; }
  void Finalize() override;
  void Mark(PVCollectable **chain) override;
  void SetRoot(PVWeakRef *r);
  void SetEnv(PVWeakRef *e);

private:
  PVClosure(PVSharedState *ss, PVFunctionProto *func);
  ~PVClosure() override;
  // The fixed object plus one PVObjectPtr per outer value and default parameter. Create allocates
  // this size and Release frees it.
  static size_t BlockSize(const PVFunctionProto *f)
  {
    return sizeof(PVClosure) + sizeof(PVObjectPtr) * size_t(f->_noutervalues + f->_ndefaultparams);
  }
};

// A host function with optional captured values, which are stored after the object in one block of
// BlockSize(_noutervalues) bytes.
class PVNativeClosure : public PVCollectable
{
public:
  int64_t _nparamscheck = 0;
  // Filled by pv_compile_typemask, and -1 marks a '.' position.
  PVValueList _typecheck; // integer masks, one per argument position
  PVObjectPtr *_outervalues = nullptr;
  int64_t _noutervalues = 0;
  PVWeakRef *_env = nullptr;
  PVFUNCTION _function = nullptr;
  PVObjectPtr _name;

  static PVNativeClosure *Create(PVSharedState *ss, PVFUNCTION func, int64_t nouters);
  PVNativeClosure *Clone();
  void Release() override;
  PVObjectType GetType() override { return OT_NATIVECLOSURE; }
  void Finalize() override;
  void Mark(PVCollectable **chain) override;
  void SetEnv(PVWeakRef *e);

private:
  PVNativeClosure(PVSharedState *ss, PVFUNCTION func, int64_t nouters);
  ~PVNativeClosure() override;
  static size_t BlockSize(int64_t nouters) { return sizeof(PVNativeClosure) + sizeof(PVObjectPtr) * size_t(nouters); }
};

// Compiles a typemask text into a list of integer masks; false for a malformed mask.
bool pv_compile_typemask(PVValueList &res, const char *typemask);

class PVOuter : public PVCollectable
{
public:
  // Either points at a value outside the cell or at _value itself. Mark treats only the second
  // case as owning its value.
  PVObjectPtr *_valptr;
  int64_t _idx = 0;
  PVObjectPtr _value;
  PVOuter *_next = nullptr;

  static PVOuter *Create(PVSharedState *ss, PVObjectPtr *outer);
  void Release() override;
  PVObjectType GetType() override { return OT_OUTER; }
  void Finalize() override { _value.Null(); }
  void Mark(PVCollectable **chain) override;

private:
  // The cell starts by pointing at the given value, and _value stays null until something else
  // sets it.
  PVOuter(PVSharedState *ss, PVObjectPtr *outer) : PVCollectable(ss), _valptr(outer) {}
  ~PVOuter() override = default;
};

inline PVObjectPtr::PVObjectPtr(PVClosure *p) : PVObjectPtr(OT_CLOSURE, p) {}
inline PVObjectPtr::PVObjectPtr(PVNativeClosure *p) : PVObjectPtr(OT_NATIVECLOSURE, p) {}
inline PVObjectPtr::PVObjectPtr(PVOuter *p) : PVObjectPtr(OT_OUTER, p) {}
