#include "script_vm/pvUserData.h"

#include "script_vm/pvAllocContext.h"

#include <cstring>
#include <new>

PVUserData *PVUserData::Create(PVSharedState *ss, int64_t payloadsize)
{
  size_t size = HeaderSize() + size_t(payloadsize);
  void *mem = pv_vm_malloc(ss->_alloc_ctx, size);
  PVUserData *ud = new (mem) PVUserData(ss, payloadsize + 8);
  memset(ud->Payload(), 0, size_t(payloadsize));
  return ud;
}

void PVUserData::Release()
{
  if (_hook)
    _hook(Payload(), _size);
  PVAllocContext *ctx = _sharedstate->_alloc_ctx;
  size_t size = HeaderSize() + size_t(PayloadSize());
  this->~PVUserData();
  pv_vm_free(ctx, this, size);
}

// The collector is not built yet: like every other object, a userdata marks nothing.
void PVUserData::Mark(PVCollectable **) {}
