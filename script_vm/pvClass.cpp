/*
 * Implements script classes on top of a members table whose integer entries index either the
 * per-class default values (fields) or the methods list. A derived class starts as a copy of its
 * base's lists and a clone of its members table, so inherited indices stay valid in the copy.
 * NewSlot is the single path that defines members. It routes metamethod names to their slots,
 * records the constructor's method index and rebinds closures to the base class. Creating an
 * instance locks the class chain against new non-static members. pv_class_newslot turns refusals
 * into thread errors.
 */
#include "script_vm/pvClass.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvClosure.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvVM.h"

#include <new>

PVClass::PVClass(PVSharedState *ss, PVClass *base) : PVCollectable(ss)
{
  _defaultvalues.Init(ss->_alloc_ctx);
  _methods.Init(ss->_alloc_ctx);
  if (base)
  {
    // Copying the base's lists one by one keeps each inherited member's index equal in both
    // classes, which the cloned members table relies on.
    _constructoridx = base->_constructoridx;
    _udsize = base->_udsize;
    _defaultvalues.reserve(base->_defaultvalues.size());
    for (uint64_t i = 0; i < base->_defaultvalues.size(); i++)
      _defaultvalues.push_back(base->_defaultvalues[i]);
    _methods.reserve(base->_methods.size());
    for (uint64_t i = 0; i < base->_methods.size(); i++)
      _methods.push_back(base->_methods[i]);
    for (int i = 0; i < MT_LAST; i++)
      _metamethods[i] = base->_metamethods[i];
    _base = base;
    pv_add_ref(base);
    _members = base->_members->Clone();
  }
  else
    _members = PVTable::Create(ss, 0);
  // Both the fresh and the cloned members table get this class's reference, which Finalize drops.
  pv_add_ref(_members);
}

PVClass *PVClass::Create(PVSharedState *ss, PVClass *base)
{
  void *mem = pv_vm_malloc(ss->_alloc_ctx, sizeof(PVClass));
  return new (mem) PVClass(ss, base);
}

PVClass::~PVClass() { Finalize(); }

void PVClass::Release()
{
  // The release hook sees the type tag and 0 before the class memory is freed.
  if (_hook)
    _hook(_typetag, 0);
  PVAllocContext *ctx = _sharedstate->_alloc_ctx;
  this->~PVClass();
  pv_vm_free(ctx, this, sizeof(PVClass));
}

void PVClass::Finalize()
{
  // Pointers are cleared before their reference is dropped, so any code reached through the drop
  // sees an already finalized class. The destructor can call this again without a second drop.
  for (uint64_t i = 0; i < _defaultvalues.size(); i++)
    _defaultvalues[i].Null();
  _methods.resize(0, PVObjectPtr());
  for (int i = 0; i < MT_LAST; i++)
    _metamethods[i].Null();
  if (_members)
  {
    PVTable *m = _members;
    _members = nullptr;
    pv_drop_ref(m);
  }
  if (_base)
  {
    PVClass *b = _base;
    _base = nullptr;
    pv_drop_ref(b);
  }
}

// The collector is not built yet: like every other object, a class marks nothing.
void PVClass::Mark(PVCollectable **) {}

bool PVClass::NewSlot(PVSharedState *ss, const PVObject &key, const PVObject &val, bool bstatic)
{
  // A finalized class has no members; a null key is never a member (callers refuse it).
  if (!_members || key._type == OT_NULL)
    return false;
  bool isfunction = val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE;
  // Functions are always stored as methods, so even a locked class still accepts new methods.
  if (isfunction)
    bstatic = true;
  if (_locked && !bstatic)
    return false;
  PVTable::_HashNode *n = _members->_Get(key);
  // An existing field is overwritten in place, keeping its index.
  if (n && pv_member_is_field(n->val._unVal.nInteger))
  {
    _defaultvalues[pv_member_idx(n->val._unVal.nInteger)] = val;
    return true;
  }
  if (bstatic)
  {
    if (isfunction)
    {
      int64_t mm = ss->GetMetaMethodIdxByName(key);
      // Metamethod names go only into their slot and get no entry in the members table.
      if (mm >= 0)
      {
        _metamethods[mm] = val;
        return true;
      }
    }
    PVObjectPtr stored(val);
    if (_base && val._type == OT_CLOSURE)
    {
      // A method of a derived class sees this class's base as `base`.
      PVClosure *c = val._unVal.pClosure->Clone();
      // The clone, not the caller's closure, carries the base and holds its own reference to it.
      c->_base = _base;
      pv_add_ref(_base);
      stored = PVObjectPtr(c);
    }
    if (!n)
    {
      // The constructor's index is recorded only when the method is new. A redefinition reuses the
      // same index. Example: the first method of an empty class gets entry 0 |
      // PV_MEMBER_TYPE_METHOD and lands in _methods[0].
      if (pv_raw_equal(key, ss->_constructoridx))
        _constructoridx = int64_t(_methods.size());
      _members->NewSlot(key, PVObjectPtr(int64_t(_methods.size()) | PV_MEMBER_TYPE_METHOD));
      _methods.push_back(stored);
    }
    else
      _methods[pv_member_idx(n->val._unVal.nInteger)] = stored;
    return true;
  }
  // With neither a static nor a function value, the key becomes a new field. Its tagged index is
  // the next default value.
  _members->NewSlot(key, PVObjectPtr(int64_t(_defaultvalues.size()) | PV_MEMBER_TYPE_FIELD));
  _defaultvalues.push_back(val);
  return true;
}

bool PVClass::Get(const PVObject &key, PVObjectPtr &val) const
{
  if (!_members || key._type == OT_NULL)
    return false;
  PVTable::_HashNode *n = _members->_Get(key);
  if (!n)
    return false;
  int64_t m = n->val._unVal.nInteger;
  if (pv_member_is_field(m))
    val = pv_deref_weak(_defaultvalues[pv_member_idx(m)]);
  else
    val = _methods[pv_member_idx(m)];
  return true;
}

int64_t PVClass::Next(const PVObject &refpos, PVObjectPtr &outkey, PVObjectPtr &outval)
{
  if (!_members)
    return -1;
  PVObjectPtr member;
  // Iteration order and positions are those of the members table. Each tagged entry is translated
  // back into its field default or method value.
  int64_t pos = _members->Next(false, refpos, outkey, member);
  if (pos == -1)
    return -1;
  int64_t m = member._unVal.nInteger;
  if (pv_member_is_field(m))
    outval = pv_deref_weak(_defaultvalues[pv_member_idx(m)]);
  else
    outval = _methods[pv_member_idx(m)];
  return pos;
}

PVInstance *PVClass::CreateInstance()
{
  // Locking walks the whole base chain. A locked class therefore already has a locked chain, and
  // the walk can be skipped.
  if (!_locked)
    for (PVClass *c = this; c; c = c->_base)
      c->_locked = true;
  return PVInstance::Create(_sharedstate, this);
}

bool pv_class_newslot(PVVM *v, PVClass *c, const PVObject &key, const PVObject &val, bool bstatic)
{
  if (c->NewSlot(v->_ss, key, val, bstatic))
    return true;
  // The message is chosen by the lock state. The key is rendered through PrintableValue so that
  // any key type can appear in it.
  if (c->_locked)
    v->RaiseError("trying to modify a class that has already been instantiated");
  else
  {
    PVObjectPtr p = v->PrintableValue(key);
    v->RaiseError("the property '%s' already exists", p._unVal.pString->_val);
  }
  return false;
}
