// An in-memory byte stream, also usable as an indexable byte array: the native object of
// the script class "blob". Its buffer comes from the VM's allocation context.
#pragma once

#include "script_vm/pvStream.h"

struct PVAllocContext;

class PVBlob : public PVStream
{
public:
  // A blob of size zeroed bytes (size = capacity), position 0, owning its buffer.
  // A negative size is the caller's error (the constructor refuses it before).
  PVBlob(PVAllocContext *ctx, int64_t size);
  // A blob over a buffer it does not own (it can then neither grow nor be resized).
  PVBlob(PVAllocContext *ctx, void *buffer, int64_t size);
  PVBlob(const PVBlob &) = delete;
  PVBlob &operator=(const PVBlob &) = delete;
  ~PVBlob() override;

  int64_t Read(void *buffer, int64_t n) override;
  int64_t Write(const void *buffer, int64_t n) override;
  int64_t Flush() override { return 0; }
  int64_t Tell() override { return _ptr; }
  int64_t Len() override { return _size; }
  int64_t Seek(int64_t offset, int64_t origin) override;
  bool IsValid() override { return _size == 0 || _buf != nullptr; }
  bool EOS() override { return _ptr == _size; }

  // Sets the capacity to n zeroed-then-copied bytes; the size and position are lowered to n
  // when above it. False for a negative n or a blob that does not own its buffer.
  bool Resize(int64_t n);
  // Reverse the byte order of every 2-byte (4-byte) unit of the content; a trailing part
  // shorter than a unit is left alone.
  void Swap2();
  void Swap4();

  // Script indexing: the byte at index (0 to 255), false outside 0..size-1.
  bool GetByte(int64_t index, int64_t *value) const;
  // Stores the low byte of value at index; false outside 0..size-1.
  bool SetByte(int64_t index, int64_t value);

  uint8_t *GetBuf() { return _buf; }
  const uint8_t *GetBuf() const { return _buf; }
  int64_t Capacity() const { return _allocated; }
  bool OwnsBuffer() const { return _owns; }
  int64_t Size() const { return _size; }
  PVAllocContext *AllocContext() const { return _ctx; }

private:
  PVAllocContext *_ctx;
  int64_t _size = 0;
  int64_t _allocated = 0;
  int64_t _ptr = 0;
  uint8_t *_buf = nullptr;
  bool _owns = true;
};

// The blob class's constructor: a new blob of size zeroed bytes from the allocation
// context, or null with "cannot create blob with negative size" in *error.
PVBlob *pvstd_blob_create(PVAllocContext *ctx, int64_t size, const char **error);
// The blob class's `_cloned`: a new blob holding a copy of the source's bytes, position 0.
PVBlob *pvstd_blob_clone(PVAllocContext *ctx, const PVBlob *source);
// Destroys a blob made by the two functions above, with its buffer (the release hook).
void pvstd_blob_destroy(PVBlob *blob);
