/*
 * A growable in-memory byte stream whose buffers come from the VM's allocation context. Write
 * grows storage through Resize, and Read, Seek and the byte accessors stay within the content. The
 * free functions create, clone and destroy blobs with placement new in context memory. Position,
 * size and capacity keep 0 <= _ptr <= _size <= _allocated.
 */
#include "script_vm/pvBlob.h"

#include "script_vm/pvAllocContext.h"

#include <algorithm>
#include <cstring>
#include <new>

PVBlob::PVBlob(PVAllocContext *ctx, int64_t size) : _ctx(ctx)
{
  // A size of zero or less leaves the buffer null with size and capacity 0, which IsValid still
  // accepts.
  if (size > 0)
  {
    _buf = static_cast<uint8_t *>(pv_vm_malloc(ctx, size_t(size)));
    memset(_buf, 0, size_t(size));
    _size = _allocated = size;
  }
}

// The blob does not own this buffer, so the destructor never frees it and Resize refuses. A Write
// that would pass the given size therefore returns 0.
PVBlob::PVBlob(PVAllocContext *ctx, void *buffer, int64_t size)
  : _ctx(ctx), _size(size), _allocated(size), _buf(static_cast<uint8_t *>(buffer)), _owns(false)
{}

PVBlob::~PVBlob()
{
  if (_owns && _buf)
    pv_vm_free(_ctx, _buf, size_t(_allocated));
}

int64_t PVBlob::Read(void *buffer, int64_t n)
{
  if (n <= 0 || _ptr >= _size)
    return 0;
  // Reads stop at the end of the content: with size 10, position 7 and n 5, three bytes are copied
  // and the position becomes 10.
  int64_t count = std::min(n, _size - _ptr);
  memcpy(buffer, _buf + _ptr, size_t(count));
  _ptr += count;
  return count;
}

int64_t PVBlob::Write(const void *buffer, int64_t n)
{
  if (n <= 0)
    return 0;
  // Refuses a write whose end position would overflow int64_t.
  if (n > INT64_MAX - _ptr)
    return 0;
  const int64_t end = _ptr + n;
  // A write past the content extends the size. A write that stays inside the content only
  // overwrites bytes and leaves the size unchanged.
  if (end > _size)
  {
    // The target capacity is doubled when that covers the write. With size 100, position 100 and n
    // 10, the end is 110 and the target is 200. With n 200, the end is 300 and the target is 300.
    if (end > _allocated)
    {
      // Grow at least to twice the size so that appending stays amortised constant time.
      int64_t target = (_size <= INT64_MAX / 2 && end <= 2 * _size) ? 2 * _size : end;
      if (!Resize(target))
        return 0;
    }
    _size = end;
  }
  memcpy(_buf + _ptr, buffer, size_t(n));
  _ptr = end;
  return n;
}

// The position may land anywhere from 0 to the size inclusive. Any out-of-range request answers -1
// and leaves the position unchanged.
int64_t PVBlob::Seek(int64_t offset, int64_t origin)
{
  switch (origin)
  {
    case PV_SEEK_CUR:
      // With size 10 and position 4, relative offsets -4 to 6 are accepted.
      if (offset > _size - _ptr || offset < -_ptr)
        return -1;
      _ptr += offset;
      return 0;
    case PV_SEEK_END:
      if (offset > 0 || offset < -_size)
        return -1;
      _ptr = _size + offset;
      return 0;
    case PV_SEEK_SET:
      if (offset < 0 || offset > _size)
        return -1;
      _ptr = offset;
      return 0;
    default: return -1;
  }
}

bool PVBlob::Resize(int64_t n)
{
  if (n < 0 || !_owns)
    return false;
  if (n == _allocated)
    return true;
  // A blob grows only within the VM's memory budget (the old buffer goes once the bytes moved).
  if (n > _allocated && !pv_vm_fits(_ctx, uint64_t(n)))
    return false;
  uint8_t *nb = nullptr;
  // For n of 0 the buffer is freed and left null. The size and position then drop to 0, so IsValid
  // still holds.
  if (n > 0)
  {
    nb = static_cast<uint8_t *>(pv_vm_malloc(_ctx, size_t(n)));
    memset(nb, 0, size_t(n));
    if (_size > 0)
      memcpy(nb, _buf, size_t(std::min(n, _size)));
  }
  if (_buf)
    pv_vm_free(_ctx, _buf, size_t(_allocated));
  _buf = nb;
  _allocated = n;
  // Shrinking truncates the content and pulls the position back so the invariant holds again.
  _size = std::min(_size, n);
  _ptr = std::min(_ptr, n);
  return true;
}

void PVBlob::Swap2()
{
  for (int64_t i = 0; i + 2 <= _size; i += 2)
    std::swap(_buf[i], _buf[i + 1]);
}

void PVBlob::Swap4()
{
  for (int64_t i = 0; i + 4 <= _size; i += 4)
  {
    std::swap(_buf[i], _buf[i + 3]);
    std::swap(_buf[i + 1], _buf[i + 2]);
  }
}

bool PVBlob::GetByte(int64_t index, int64_t *value) const
{
  if (index < 0 || index >= _size)
    return false;
  *value = _buf[index];
  return true;
}

bool PVBlob::SetByte(int64_t index, int64_t value)
{
  if (index < 0 || index >= _size)
    return false;
  _buf[index] = uint8_t(value);
  return true;
}

PVBlob *pvstd_blob_create(PVAllocContext *ctx, int64_t size, const char **error)
{
  if (size < 0)
  {
    *error = "cannot create blob with negative size";
    return nullptr;
  }
  // The budget check covers only the content bytes. The PVBlob object itself is a separate
  // allocation from the same context.
  if (!pv_vm_fits(ctx, uint64_t(size)))
  {
    *error = PV_MSG_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return new (pv_vm_malloc(ctx, sizeof(PVBlob))) PVBlob(ctx, size);
}

PVBlob *pvstd_blob_clone(PVAllocContext *ctx, const PVBlob *source)
{
  // The clone's capacity equals the source's size, not its capacity, and it always owns its
  // buffer, even when the source wraps a foreign one.
  PVBlob *b = new (pv_vm_malloc(ctx, sizeof(PVBlob))) PVBlob(ctx, source->Size());
  if (source->Size() > 0)
    memcpy(b->GetBuf(), source->GetBuf(), size_t(source->Size()));
  return b;
}

void pvstd_blob_destroy(PVBlob *blob)
{
  if (!blob)
    return;
  // The context is read before the destructor runs, because the object's own memory is freed
  // afterwards.
  PVAllocContext *ctx = blob->AllocContext();
  blob->~PVBlob();
  pv_vm_free(ctx, blob, sizeof(PVBlob));
}
