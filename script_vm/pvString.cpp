/*
 * Interns byte strings per shared state in a chained hash table. Create looks up equal bytes, so
 * equal contents share a single PVString. A missing string is allocated in one block with its
 * bytes and a trailing 0. The table doubles its power-of-two slot count as it fills, Remove
 * unlinks and frees one string, and Destroy frees whatever is left.
 */
#include "script_vm/pvString.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvSharedState.h"

#include <new>

uint64_t pv_string_hash(const char *s, size_t len)
{
  uint64_t h = 0x811C9DC5u;
  uint64_t step = (uint64_t(len) >> 5) + 1;
  uint64_t stop = uint64_t(len) >> 5;
  // For short strings every byte is hashed from the end. For len 64, step is 3 and stop is 2, so
  // bytes 63, 60, …, 3 are hashed, which is 21 bytes.
  for (uint64_t n = len; n > stop; n -= step)
  {
    int64_t c = int64_t(int8_t(s[n - 1]));
    h ^= uint64_t(c);
    h *= 16777619u;
    if (n < step)
      break;
  }
  return h;
}

PVString *PVString::Create(PVSharedState *ss, const char *s, int64_t len) { return ss->_stringtable.Add(s, len); }

void PVString::Release() { _sharedstate->_stringtable.Remove(this); }

int64_t PVString::Next(const PVObject &refpos, PVObjectPtr &outkey, PVObjectPtr &outval)
{
  // A non-integer position starts at 0; the answer idx + 1 is the position for the next step.
  int64_t idx = refpos._type == OT_INTEGER ? refpos._unVal.nInteger : 0;
  if (idx < 0 || idx >= _len)
    return -1;
  outkey.setInt(idx);
  // Bytes are yielded as signed values, so 0xFF becomes -1.
  outval.setInt(int8_t(_val[idx]));
  return idx + 1;
}

void PVStringTable::Init(PVSharedState *ss)
{
  _sharedstate = ss;
  // The slot count must stay a power of two because slots are picked by masking with _numofslots -
  // 1.
  _numofslots = 4;
  _slotused = 0;
  _strings = static_cast<PVString **>(pv_vm_malloc(ss->_alloc_ctx, sizeof(PVString *) * 4));
  memset(_strings, 0, sizeof(PVString *) * 4);
}

void PVStringTable::Destroy()
{
  // Strings that were created but never stored are still here.
  for (uint64_t i = 0; _strings && i < _numofslots; i++)
  {
    PVString *p = _strings[i];
    while (p)
    {
      PVString *next = p->_next;
      size_t sz = PVString::BlockSize(p->_len);
      p->~PVString();
      pv_vm_free(_sharedstate->_alloc_ctx, p, sz);
      p = next;
    }
    _strings[i] = nullptr;
  }
  if (_strings)
    pv_vm_free(_sharedstate->_alloc_ctx, _strings, sizeof(PVString *) * _numofslots);
  _strings = nullptr;
  _numofslots = 0;
}

PVString *PVStringTable::Add(const char *s, int64_t len)
{
  if (len < 0)
    len = int64_t(strlen(s));
  uint64_t h = pv_string_hash(s, size_t(len));
  uint64_t slot = h & (_numofslots - 1);
  for (PVString *str = _strings[slot]; str; str = str->_next)
    if (str->_len == len && (len == 0 || memcmp(str->_val, s, size_t(len)) == 0))
      return str;
  void *mem = pv_vm_malloc(_sharedstate->_alloc_ctx, PVString::BlockSize(len));
  PVString *t = new (mem) PVString();
  t->_sharedstate = _sharedstate;
  if (len)
    memcpy(t->_val, s, size_t(len));
  // BlockSize leaves room for the trailing 0 byte in _val's single declared element.
  t->_val[len] = 0;
  t->_len = len;
  t->_hash = h;
  t->_next = _strings[slot];
  _strings[slot] = t;
  _slotused++;
  // The table grows once it holds more strings than slots: adding a fifth string to 4 slots
  // doubles it to 8.
  if (_slotused > _numofslots)
    Resize(_numofslots * 2);
  return t;
}

void PVStringTable::Resize(uint64_t newsize)
{
  uint64_t oldsize = _numofslots;
  PVString **old = _strings;
  _strings = static_cast<PVString **>(pv_vm_malloc(_sharedstate->_alloc_ctx, sizeof(PVString *) * newsize));
  memset(_strings, 0, sizeof(PVString *) * newsize);
  _numofslots = newsize;
  for (uint64_t i = 0; i < oldsize; i++)
  {
    PVString *p = old[i];
    while (p)
    {
      PVString *next = p->_next;
      // The hash stored at creation is reused, so strings are not rehashed when moved.
      uint64_t h = p->_hash & (newsize - 1);
      p->_next = _strings[h];
      _strings[h] = p;
      p = next;
    }
  }
  pv_vm_free(_sharedstate->_alloc_ctx, old, sizeof(PVString *) * oldsize);
}

void PVStringTable::Remove(PVString *s)
{
  uint64_t h = s->_hash & (_numofslots - 1);
  PVString *prev = nullptr;
  for (PVString *p = _strings[h]; p; prev = p, p = p->_next)
  {
    // A string not found in its chain leaves the table unchanged.
    if (p != s)
      continue;
    if (prev)
      prev->_next = p->_next;
    else
      _strings[h] = p->_next;
    _slotused--;
    size_t sz = PVString::BlockSize(s->_len);
    s->~PVString();
    pv_vm_free(_sharedstate->_alloc_ctx, s, sz);
    return;
  }
}
