// Interned byte strings and the string table of a shared state.
#pragma once

#include "script_vm/pvObject.h"

class PVString : public PVRefCounted
{
public:
  PVSharedState *_sharedstate;
  PVString *_next;
  int64_t _len;
  uint64_t _hash;
  char _val[1]; // _len bytes, then a 0 byte

  // The interned string of these bytes; a negative length measures up to the first 0 byte.
  static PVString *Create(PVSharedState *ss, const char *s, int64_t len = -1);
  // Unlinks the string from its table and frees it.
  void Release() override;
  // Foreach step: next position or -1 at the end.
  int64_t Next(const PVObject &refpos, PVObjectPtr &outkey, PVObjectPtr &outval);

  static size_t BlockSize(int64_t len) { return sizeof(PVString) + size_t(len); }

private:
  PVString() = default;
  friend struct PVStringTable;
};

inline PVObjectPtr::PVObjectPtr(PVString *p) : PVObjectPtr(OT_STRING, p) {}

// Hash of a byte string: FNV-style over at most about 32 bytes, taken from the end.
uint64_t pv_string_hash(const char *s, size_t len);

struct PVStringTable
{
  PVString **_strings = nullptr;
  uint64_t _numofslots = 0;
  uint64_t _slotused = 0;
  PVSharedState *_sharedstate = nullptr;

  void Init(PVSharedState *ss);
  void Destroy();
  PVString *Add(const char *s, int64_t len);
  void Remove(PVString *s);

private:
  void Resize(uint64_t newsize);
};
