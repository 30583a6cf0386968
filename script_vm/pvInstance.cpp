#include "script_vm/pvInstance.h"

#include "script_vm/pvAllocContext.h"

#include <cstring>
#include <new>

// The values and the host area follow the header directly and must stay 8-byte aligned.
static_assert(sizeof(PVInstance) % 8 == 0 && alignof(PVObjectPtr) <= 8);

PVInstance::PVInstance(PVSharedState *ss, PVClass *c, size_t memsize) : PVDelegable(ss)
{
  _class = c;
  pv_add_ref(c);
  // The members table is the instance's delegate, held without a reference of its own:
  // the class keeps it alive.
  _delegate = c->_members;
  _alloc_ctx = ss->_alloc_ctx;
  _memsize = memsize;
  uint64_t n = c->_defaultvalues.size();
  _nvalues = n ? n : 1;
  PVObjectPtr *vals = Values();
  for (uint64_t i = 0; i < _nvalues; i++)
    new (&vals[i]) PVObjectPtr();
  if (c->_udsize)
  {
    // The host area is handed out zeroed, never with what a previous block held.
    _userpointer = reinterpret_cast<char *>(this) + memsize - c->_udsize;
    memset(_userpointer, 0, size_t(c->_udsize));
  }
}

PVInstance *PVInstance::Create(PVSharedState *ss, PVClass *c)
{
  size_t size = BlockSize(c);
  void *mem = pv_vm_malloc(ss->_alloc_ctx, size);
  PVInstance *inst = new (mem) PVInstance(ss, c, size);
  PVObjectPtr *vals = inst->Values();
  for (uint64_t i = 0; i < c->_defaultvalues.size(); i++)
    vals[i] = c->_defaultvalues[i];
  return inst;
}

PVInstance *PVInstance::Clone(PVSharedState *ss)
{
  if (!_class)
    return nullptr;
  size_t size = BlockSize(_class);
  void *mem = pv_vm_malloc(ss->_alloc_ctx, size);
  PVInstance *inst = new (mem) PVInstance(ss, _class, size);
  PVObjectPtr *dst = inst->Values();
  const PVObjectPtr *src = Values();
  uint64_t n = _class->_defaultvalues.size();
  for (uint64_t i = 0; i < n && i < _nvalues; i++)
    dst[i] = src[i];
  return inst;
}

PVInstance::~PVInstance()
{
  // Not counted: keep the delegable base from dropping it.
  _delegate = nullptr;
}

void PVInstance::Finalize()
{
  _delegate = nullptr;
  if (_class)
  {
    PVClass *c = _class;
    _class = nullptr;
    pv_drop_ref(c);
  }
  PVObjectPtr *vals = Values();
  for (uint64_t i = 0; i < _nvalues; i++)
    vals[i].Null();
}

void PVInstance::Release()
{
  // The hook runs with the count raised, so it may take a reference and keep the
  // instance alive; it is then called again at the next drop to zero.
  _uiRef++;
  if (_hook)
    _hook(_userpointer, 0);
  _uiRef--;
  if (_uiRef != 0)
    return;
  PVAllocContext *ctx = _alloc_ctx;
  size_t size = _memsize;
  Finalize();
  PVObjectPtr *vals = Values();
  for (uint64_t i = 0; i < _nvalues; i++)
    vals[i].~PVObjectPtr();
  this->~PVInstance();
  pv_vm_free(ctx, this, size);
}

// The collector is not built yet: like every other object, an instance marks nothing.
void PVInstance::Mark(PVCollectable **) {}

bool PVInstance::Get(const PVObject &key, PVObjectPtr &val) const
{
  if (!_class || !_class->_members || key._type == OT_NULL)
    return false;
  PVTable::_HashNode *n = _class->_members->_Get(key);
  if (!n)
    return false;
  int64_t m = n->val._unVal.nInteger;
  if (pv_member_is_field(m))
    val = pv_deref_weak(Values()[pv_member_idx(m)]);
  else
    val = _class->_methods[pv_member_idx(m)];
  return true;
}

bool PVInstance::Set(const PVObject &key, const PVObject &val)
{
  if (!_class || !_class->_members || key._type == OT_NULL)
    return false;
  PVTable::_HashNode *n = _class->_members->_Get(key);
  if (!n || !pv_member_is_field(n->val._unVal.nInteger))
    return false;
  Values()[pv_member_idx(n->val._unVal.nInteger)] = val;
  return true;
}

bool PVInstance::InstanceOf(const PVClass *c) const
{
  for (const PVClass *p = _class; p; p = p->_base)
    if (p == c)
      return true;
  return false;
}

bool PVInstance::GetMetaMethod(PVVM *, int mm, PVObjectPtr &out) { return _class && _class->GetMetaMethod(mm, out); }
