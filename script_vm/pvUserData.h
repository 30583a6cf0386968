// Userdata: a block of bytes owned by the host, with a type tag, a release hook and an
// optional delegate table.
#pragma once

#include "script_vm/pvSharedState.h"

class PVUserData : public PVDelegable
{
public:
  // Stored size: the payload size + 8.
  int64_t _size = 0;
  PVRELEASEHOOK _hook = nullptr;
  void *_typetag = nullptr;

  // Offset of the payload: the first 8-byte boundary after the header.
  static size_t HeaderSize() { return (sizeof(PVUserData) + 7) & ~size_t(7); }

  // A userdata with a zeroed payload of the given size.
  static PVUserData *Create(PVSharedState *ss, int64_t payloadsize);

  void *Payload() { return reinterpret_cast<char *>(this) + HeaderSize(); }
  int64_t PayloadSize() const { return _size - 8; }

  void Release() override;
  PVObjectType GetType() override { return OT_USERDATA; }
  void Finalize() override { SetDelegate(nullptr); }
  void Mark(PVCollectable **chain) override;

private:
  PVUserData(PVSharedState *ss, int64_t storedsize) : PVDelegable(ss), _size(storedsize) {}
  ~PVUserData() override = default;
};

inline PVObjectPtr::PVObjectPtr(PVUserData *p) : PVObjectPtr(OT_USERDATA, p) {}
