// Reading, writing, creating and deleting slots of values, with delegation, metamethods,
// default delegates, the root-table fallback and immutable handles; cloning.
#include "script_vm/pvVM.h"

#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

namespace
{
// A float key is truncated toward zero, so 2.9 reads slot 2 and NaN reads slot 0; keys of other
// kinds are not indices.
inline bool numeric_index(const PVObject &k, int64_t &idx)
{
  if (k._type == OT_INTEGER)
  {
    idx = k._unVal.nInteger;
    return true;
  }
  if (k._type == OT_FLOAT)
  {
    idx = pv_float_to_int(k._unVal.fFloat);
    return true;
  }
  return false;
}
} // namespace

bool PVVM::Get(const PVObject &self, const PVObject &key, PVObjectPtr &dest, uint64_t getflags, int64_t selfidx)
{
  // Taken before the lookup: whatever step finds the value, a read from an immutable handle
  // returns it immutable.
  uint8_t frozen = self._flags & PVOBJ_FLAG_IMMUTABLE;
  bool found = false;
  switch (self._type)
  {
    case OT_TABLE:
    {
      // A null key never matches a table slot.
      PVTable::_HashNode *n = key._type == OT_NULL ? nullptr : self._unVal.pTable->_Get(key);
      if (n)
      {
        // A weak reference stored in a slot yields its target record, which is null once the
        // target is gone.
        dest = pv_deref_weak(n->val);
        found = true;
      }
      break;
    }
    case OT_ARRAY:
    {
      int64_t idx;
      if (numeric_index(key, idx))
        found = self._unVal.pArray->Get(idx, dest);
      break;
    }
    case OT_STRING:
    {
      int64_t idx;
      if (numeric_index(key, idx))
      {
        const PVString *s = self._unVal.pString;
        // Negative indices count from the end: for a 5-byte string -1 becomes 4, while -6 becomes
        // -1 and misses.
        if (idx < 0)
          idx += s->_len;
        if (idx >= 0 && idx < s->_len)
        {
          // The byte is read signed, so 0xE9 yields -23.
          dest.setInt(int8_t(s->_val[idx]));
          found = true;
        }
      }
      break;
    }
    case OT_CLASS: found = self._unVal.pClass->Get(key, dest); break;
    case OT_INSTANCE: found = self._unVal.pInstance->Get(key, dest); break;
    default: break;
  }
  // Order after own slots: delegate and _get unless raw, then the type's default delegate unless
  // raw or NO_DEF_DELEGATE, then the root table.
  if (!found && !(getflags & GET_FLAG_RAW))
  {
    DelegateResult r = DelegateGet(self, key, dest);
    // An error raised by _get fails the lookup without an index error on top.
    if (r == DR_ERROR)
      return false;
    found = r == DR_FOUND;
  }
  if (!found && !(getflags & (GET_FLAG_RAW | GET_FLAG_NO_DEF_DELEGATE)))
    found = DefaultDelegateGet(self, key, dest);
  // Only a lookup on the running closure's self (selfidx 0) in a script closure falls back to its
  // root; the nested call passes 1, so the root's own misses go no further.
  if (!found && selfidx == 0 && ci && ci->_closure._type == OT_CLOSURE)
  {
    PVClosure *c = ci->_closure._unVal.pClosure;
    if (!(c->_function->lang_features & LF_NO_ROOT_FALLBACK) && c->_root && c->_root->_obj._type == OT_TABLE)
    {
      PVObjectPtr root(c->_root->_obj);
      if (Get(root, key, dest, 0, 1))
        found = true;
    }
  }
  if (!found)
  {
    if (!(getflags & GET_FLAG_DO_NOT_RAISE_ERROR))
      RaiseIndexError(key);
    return false;
  }
  if (frozen)
    dest._flags |= PVOBJ_FLAG_IMMUTABLE;
  return true;
}

PVVM::DelegateResult PVVM::DelegateGet(const PVObject &self, const PVObject &key, PVObjectPtr &dest)
{
  switch (self._type)
  {
    case OT_TABLE:
    case OT_USERDATA:
    {
      PVTable *d = self._unVal.pDelegable->_delegate;
      if (!d)
        return DR_NOT_FOUND;
      // A full non-raw get with selfidx 1: the delegate's own delegate and default delegate are
      // tried, the root never.
      PVObjectPtr dt(d);
      if (Get(dt, key, dest, 0, 1))
        return DR_FOUND;
      // A delegate that answers nothing is not an error of this lookup.
      break;
    }
    // Instances go straight to _get.
    case OT_INSTANCE: break;
    default: return DR_NOT_FOUND;
  }
  PVObjectPtr closure;
  if (GetMetaMethodOf(self, MT_GET, closure))
  {
    PVObjectPtr s(self), k(key);
    Push(s);
    Push(k);
    // With the error cleared first, a failed _get that leaves a message is an error, and one that
    // leaves none is a miss.
    _lasterror.Null();
    if (CallMetaMethod(closure, 2, dest))
      return DR_FOUND;
    return _lasterror._type != OT_NULL ? DR_ERROR : DR_NOT_FOUND;
  }
  return DR_NOT_FOUND;
}

bool PVVM::DefaultDelegateGet(const PVObject &self, const PVObject &key, PVObjectPtr &dest)
{
  // Chosen by the full type tag; a type with no default delegate misses.
  PVTable *d = _ss->DefaultDelegate(self._type);
  return d && d->Get(key, dest);
}

bool PVVM::Set(const PVObject &self, const PVObject &key, const PVObject &val, int64_t selfidx)
{
  // Checked before the type, so even a write that _set would accept is refused.
  if (self._flags & PVOBJ_FLAG_IMMUTABLE)
  {
    RaiseError("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (self._type)
  {
    case OT_ARRAY:
    {
      int64_t idx;
      if (!numeric_index(key, idx))
      {
        RaiseError("indexing %s with %s", GetTypeName(self), GetTypeName(key));
        return false;
      }
      // The array decides the range; its refusal becomes an index error on the key.
      if (!self._unVal.pArray->Set(idx, val))
      {
        RaiseIndexError(key);
        return false;
      }
      return true;
    }
    case OT_TABLE:
      // A null key or a write the table refuses goes on to the delegate, _set and the root table.
      if (key._type != OT_NULL && self._unVal.pTable->Set(key, val))
        return true;
      break;
    case OT_INSTANCE:
      if (self._unVal.pInstance->Set(key, val))
        return true;
      break;
    // Userdata has no slots of its own: writes go only through the delegate or _set.
    case OT_USERDATA: break;
    default: RaiseError("trying to set '%s'", GetTypeName(self)); return false;
  }
  DelegateResult r = DelegateSet(self, key, val);
  if (r == DR_FOUND)
    return true;
  if (r == DR_ERROR)
    return false;
  // As on reads, only a write on the current self (selfidx 0) falls back, and only if the root
  // table accepts it.
  if (selfidx == 0 && _roottable._type == OT_TABLE && key._type != OT_NULL && _roottable._unVal.pTable->Set(key, val))
    return true;
  RaiseIndexError(key);
  return false;
}

PVVM::DelegateResult PVVM::DelegateSet(const PVObject &self, const PVObject &key, const PVObject &val)
{
  if (self._type == OT_TABLE && self._unVal.pTable->_delegate)
  {
    PVObjectPtr dt(self._unVal.pTable->_delegate);
    // A refused write to the delegate restores the previous last error, so its message does not
    // outlive the attempt.
    PVObjectPtr saved = _lasterror;
    if (Set(dt, key, val, 1))
      return DR_FOUND;
    _lasterror = saved;
  }
  if (self._type == OT_TABLE || self._type == OT_USERDATA || self._type == OT_INSTANCE)
  {
    PVObjectPtr closure;
    if (GetMetaMethodOf(self, MT_SET, closure))
    {
      PVObjectPtr s(self), k(key), v(val), res;
      Push(s);
      Push(k);
      Push(v);
      _lasterror.Null();
      if (CallMetaMethod(closure, 3, res))
        return DR_FOUND;
      return _lasterror._type != OT_NULL ? DR_ERROR : DR_NOT_FOUND;
    }
  }
  return DR_NOT_FOUND;
}

bool PVVM::NewSlot(const PVObject &self, const PVObject &key, const PVObject &val, bool bstatic)
{
  if (self._flags & PVOBJ_FLAG_IMMUTABLE)
  {
    RaiseError("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  if (key._type == OT_NULL)
  {
    RaiseError("null cannot be used as index");
    return false;
  }
  switch (self._type)
  {
    case OT_CLASS:
      // The class leaves the reason of a refusal as the last error.
      return pv_class_newslot(this, self._unVal.pClass, key, val, bstatic);
    case OT_TABLE:
    {
      PVTable *t = self._unVal.pTable;
      // With a delegate, _newslot sees only keys the table lacks; an existing key is overwritten
      // directly.
      if (t->_delegate && !t->_Get(key))
      {
        PVObjectPtr closure;
        if (GetMetaMethodOf(self, MT_NEWSLOT, closure))
        {
          PVObjectPtr s(self), k(key), v(val), res;
          Push(s);
          Push(k);
          Push(v);
          return CallMetaMethod(closure, 3, res);
        }
      }
      // Memory is checked only if adding would grow the table and the key is new, so overwriting
      // never fails for memory.
      if (uint64_t grow = t->GrowthBytes(); grow && !t->_Get(key) && !pv_vm_fits(_ss->_alloc_ctx, grow))
      {
        RaiseError(PV_MSG_NOT_ENOUGH_MEMORY);
        return false;
      }
      t->NewSlot(key, val);
      return true;
    }
    case OT_INSTANCE:
    {
      PVObjectPtr closure;
      if (GetMetaMethodOf(self, MT_NEWSLOT, closure))
      {
        PVObjectPtr s(self), k(key), v(val), res;
        Push(s);
        Push(k);
        Push(v);
        return CallMetaMethod(closure, 3, res);
      }
      RaiseError("class instances do not support the new slot operator");
      return false;
    }
    default: RaiseError("indexing %s with %s", GetTypeName(self), GetTypeName(key)); return false;
  }
}

bool PVVM::DeleteSlot(const PVObject &self, const PVObject &key, PVObjectPtr &res)
{
  if (self._flags & PVOBJ_FLAG_IMMUTABLE)
  {
    RaiseError("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (self._type)
  {
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
    {
      PVObjectPtr closure;
      if (GetMetaMethodOf(self, MT_DELSLOT, closure))
      {
        PVObjectPtr s(self), k(key);
        Push(s);
        Push(k);
        return CallMetaMethod(closure, 2, res);
      }
      if (self._type != OT_TABLE)
      {
        RaiseError("cannot delete a slot from %s", GetTypeName(self));
        return false;
      }
      PVTable *t = self._unVal.pTable;
      PVTable::_HashNode *n = key._type == OT_NULL ? nullptr : t->_Get(key);
      if (!n)
      {
        RaiseIndexError(key);
        return false;
      }
      // Held in a handle before Remove so the value survives the node and can be returned.
      PVObjectPtr removed = n->val;
      t->Remove(key);
      res = removed;
      return true;
    }
    default: RaiseError("attempt to delete a slot from a %s", GetTypeName(self)); return false;
  }
}

bool PVVM::Clone(const PVObject &self, PVObjectPtr &target)
{
  PVObjectPtr newobj;
  // A copy of a container is as large as the container: within the memory budget.
  if ((self._type == OT_TABLE && !CheckMemory(self._unVal.pTable->CountNodes() * sizeof(PVTable::_HashNode))) ||
      (self._type == OT_ARRAY && !CheckItems(int64_t(self._unVal.pArray->Size()), sizeof(PVObjectPtr))))
    return false;
  switch (self._type)
  {
    case OT_TABLE: newobj = PVObjectPtr(self._unVal.pTable->Clone()); break;
    case OT_INSTANCE:
    {
      PVInstance *ni = self._unVal.pInstance->Clone(_ss);
      if (!ni)
      {
        RaiseError("cloning a %s", GetTypeName(self));
        return false;
      }
      newobj = PVObjectPtr(ni);
      break;
    }
    // Arrays return at once, without _cloned.
    case OT_ARRAY: target = PVObjectPtr(self._unVal.pArray->Clone()); return true;
    case OT_CLASS:
    case OT_USERDATA: RaiseError("cloning a %s", GetTypeName(self)); return false;
    // Every other value is shared, not copied: target refers to the same value.
    default: target = self; return true;
  }
  PVObjectPtr closure;
  // _cloned runs on the copy, with the copy and the original as arguments; if it fails, target is
  // left unchanged.
  if (GetMetaMethodOf(newobj, MT_CLONED, closure))
  {
    PVObjectPtr src(self), res;
    Push(newobj);
    Push(src);
    if (!CallMetaMethod(closure, 2, res))
      return false;
  }
  target = newobj;
  return true;
}

bool PVVM::NewClassMember(const PVObject &self, const PVObject &key, const PVObject &val, bool bstatic, bool raw)
{
  if (self._type != OT_CLASS)
  {
    RaiseError("object must be a class");
    return false;
  }
  PVObjectPtr closure;
  // Unless raw, the class's _newmember takes over, getting the static flag as a fourth argument.
  if (!raw && self._unVal.pClass->GetMetaMethod(MT_NEWMEMBER, closure))
  {
    PVObjectPtr s(self), k(key), v(val), res;
    Push(s);
    Push(k);
    Push(v);
    Push(PVObjectPtr(bstatic));
    return CallMetaMethod(closure, 4, res);
  }
  return NewSlot(self, key, val, bstatic);
}

bool PVVM::MakeClass(PVObjectPtr &target, int64_t baseslot)
{
  PVClass *base = nullptr;
  if (baseslot != -1)
  {
    // baseslot is relative to the stack base; -1 means no base.
    const PVObject &b = _stack[uint64_t(_stackbase + baseslot)];
    if (b._type != OT_CLASS)
    {
      RaiseError("trying to inherit from a %s", GetTypeName(b));
      return false;
    }
    base = b._unVal.pClass;
  }
  PVObjectPtr cls(PVClass::Create(_ss, base));
  PVObjectPtr closure;
  // _inherited is called with the new class as its only argument; on failure target is untouched.
  if (cls._unVal.pClass->GetMetaMethod(MT_INHERITED, closure))
  {
    PVObjectPtr res;
    Push(cls);
    if (!CallMetaMethod(closure, 1, res))
      return false;
  }
  target = cls;
  return true;
}

void PVVM::NewInstance(const PVObject &cls, PVObjectPtr &inst, PVObjectPtr &ctor)
{
  PVClass *c = cls._unVal.pClass;
  // cls is read as a class without a check, so callers must pass one; the constructor goes to ctor
  // for the caller to call.
  inst = PVObjectPtr(c->CreateInstance());
  c->GetConstructor(ctor);
}
