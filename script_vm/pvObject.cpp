/*
 * Out-of-line parts of the value model: type names, the abstract-slot trap, depth-bounded
 * releasing, weak references, the collector chain and delegate ownership. An object and its one
 * weak reference point at each other without counting. The object's destructor turns the weak
 * record into null, and releasing the weak reference clears the object's pointer to it.
 * Collectables link at the head of their shared state's chain when built.
 */
#include "script_vm/pvObject.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvSharedState.h"
#include "script_vm/pvTable.h"

#include <cstdlib>
#include <new>
#include <vector>

const char *GetTypeName(uint32_t type)
{
  // Masking drops the property bits of the top byte, so only the type bit decides: 0x0A000020 and
  // 0x08000020 both name a table.
  switch (type & 0x00FFFFFFu)
  {
    case OT_NULL & 0x00FFFFFFu: return "null";
    case OT_INTEGER & 0x00FFFFFFu: return "integer";
    case OT_FLOAT & 0x00FFFFFFu: return "float";
    case OT_BOOL & 0x00FFFFFFu: return "bool";
    case OT_STRING & 0x00FFFFFFu: return "string";
    case OT_TABLE & 0x00FFFFFFu: return "table";
    case OT_ARRAY & 0x00FFFFFFu: return "array";
    case OT_USERDATA & 0x00FFFFFFu: return "userdata";
    case OT_CLOSURE & 0x00FFFFFFu: return "function";
    case OT_NATIVECLOSURE & 0x00FFFFFFu: return "function";
    case OT_GENERATOR & 0x00FFFFFFu: return "generator";
    case OT_USERPOINTER & 0x00FFFFFFu: return "userdata";
    case OT_THREAD & 0x00FFFFFFu: return "thread";
    case OT_FUNCPROTO & 0x00FFFFFFu: return "function";
    case OT_CLASS & 0x00FFFFFFu: return "class";
    case OT_INSTANCE & 0x00FFFFFFu: return "instance";
    case OT_WEAKREF & 0x00FFFFFFu: return "weakref";
    case OT_OUTER & 0x00FFFFFFu: return "outer";
    default: return nullptr;
  }
}

void pv_abstract_slot() { abort(); }

namespace
{
constexpr int MAX_NESTED_RELEASES = 64;
thread_local int release_depth = 0;
thread_local std::vector<PVRefCounted *> pending_releases;
} // namespace

void pv_release_object(PVRefCounted *p)
{
  // From depth 64 on, objects are queued instead of released, bounding the recursion.
  if (release_depth >= MAX_NESTED_RELEASES)
  {
    pending_releases.push_back(p);
    return;
  }
  release_depth++;
  p->Release();
  // Only the outermost call drains the queue; releases it triggers may queue more, which the same
  // loop takes.
  if (release_depth == 1)
    while (!pending_releases.empty())
    {
      PVRefCounted *q = pending_releases.back();
      pending_releases.pop_back();
      q->Release();
    }
  release_depth--;
}

PVRefCounted::~PVRefCounted()
{
  if (_weakref)
  {
    _weakref->_obj._type = OT_NULL;
    _weakref->_obj._unVal.raw = 0;
  }
}

PVWeakRef *PVRefCounted::GetWeakRef(PVAllocContext *ctx, PVObjectType type, uint8_t flags)
{
  if (!_weakref)
  {
    void *mem = pv_vm_malloc(ctx, sizeof(PVWeakRef));
    PVWeakRef *w = new (mem) PVWeakRef();
    w->_obj._type = type;
    w->_obj._flags = flags;
    w->_obj._unVal.raw = 0;
    w->_obj._unVal.pRefCounted = this;
    w->_alloc_ctx = ctx;
    _weakref = w;
  }
  return _weakref;
}

void PVWeakRef::Release()
{
  // The record stays ref-counted only while the target lives, so only then does the target still
  // point here.
  if (pv_is_refcounted(_obj._type))
    _obj._unVal.pRefCounted->_weakref = nullptr;
  PVAllocContext *ctx = _alloc_ctx;
  this->~PVWeakRef();
  pv_vm_free(ctx, this, sizeof(PVWeakRef));
}

PVCollectable::PVCollectable(PVSharedState *ss) : _sharedstate(ss)
{
  _next = ss->_gc_chain;
  _prev = nullptr;
  if (_next)
    _next->_prev = this;
  ss->_gc_chain = this;
}

PVCollectable::~PVCollectable()
{
  if (_uiRef & MARK_FLAG)
    return;
  if (_prev)
    _prev->_next = _next;
  else if (_sharedstate->_gc_chain == this)
    _sharedstate->_gc_chain = _next;
  if (_next)
    _next->_prev = _prev;
  _next = _prev = nullptr;
}

PVDelegable::~PVDelegable()
{
  if (_delegate)
  {
    PVTable *d = _delegate;
    _delegate = nullptr;
    pv_drop_ref(d);
  }
}

bool PVDelegable::GetMetaMethod(PVVM *, int mm, PVObjectPtr &out)
{
  if (!_delegate)
    return false;
  return _delegate->Get(_sharedstate->_metamethods[uint64_t(mm)], out);
}

bool PVDelegable::SetDelegate(PVTable *t)
{
  // Walking the new delegate's chain refuses cycles: if B already delegates to A, A cannot take B.
  for (PVTable *p = t; p; p = p->_delegate)
    if (p == this)
      return false;
  if (t)
    pv_add_ref(t);
  // Adding before dropping keeps a table that is set again as the same delegate from being freed
  // midway.
  PVTable *old = _delegate;
  _delegate = t;
  if (old)
    pv_drop_ref(old);
  return true;
}
