/*
 * Implements the VM's growable array. PVValueList keeps a buffer of value references from the VM
 * allocation context, growing it geometrically and shrinking it when it is mostly empty. PVArray
 * wraps the list as a collectable object with bounds-checked reads and writes, iteration, cloning
 * and marking for the collector. Elements are built by placement new and destroyed by explicit
 * destructor calls, and are moved by realloc or memmove, so reference counts change only when
 * values are really copied or released.
 */
#include "script_vm/pvArray.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvGarbageCollector.h"
#include "script_vm/pvSharedState.h"

#include <new>
#include <utility>

PVValueList::~PVValueList()
{
  // Only the first _size entries are live; the rest of the buffer is raw memory.
  for (uint64_t i = 0; i < _size; i++)
    _vals[i].~PVObjectPtr();
  if (_vals)
    pv_vm_free(_alloc_ctx, _vals, sizeof(PVObjectPtr) * _allocated);
}

void PVValueList::realloc_to(uint64_t n)
{
  // Values hold references, so they are moved bit for bit: no count changes.
  _vals = static_cast<PVObjectPtr *>(pv_vm_realloc(_alloc_ctx, _vals, sizeof(PVObjectPtr) * _allocated, sizeof(PVObjectPtr) * n));
  _allocated = n;
}

void PVValueList::reserve(uint64_t n)
{
  if (n > _allocated)
    realloc_to(n);
}

void PVValueList::push_back(const PVObject &v)
{
  if (_size == _allocated)
  {
    PVObjectPtr keep(v); // the value may live inside this list
    // Capacity doubles from a start of 4, giving 4, 8, 16 and so on.
    realloc_to(_size ? _size * 2 : 4);
    new (&_vals[_size]) PVObjectPtr(keep);
  }
  else
    new (&_vals[_size]) PVObjectPtr(v);
  _size++;
}

void PVValueList::shrink_if_needed()
{
  // The buffer shrinks only when a quarter or less of it is used and more than 4 elements remain.
  // For example, 5 elements in a buffer of 20 reallocate to exactly 5.
  if (_size > 4 && _size <= _allocated / 4)
    realloc_to(_size);
}

void PVValueList::pop_back()
{
  _size--;
  _vals[_size].~PVObjectPtr();
  shrink_if_needed();
}

void PVValueList::resize(uint64_t n, const PVObject &fill)
{
  if (n > _size)
  {
    PVObjectPtr keep(fill); // the fill may live inside this list
    if (_allocated < n)
      realloc_to(n);
    for (uint64_t i = _size; i < n; i++)
      new (&_vals[i]) PVObjectPtr(keep);
    _size = n;
    return;
  }
  while (_size > n)
  {
    _size--;
    _vals[_size].~PVObjectPtr();
  }
  shrink_if_needed();
}

bool PVValueList::insert(uint64_t i, const PVObject &v)
{
  if (i > _size)
    return false;
  PVObjectPtr keep(v);
  if (_allocated < _size + 1)
    realloc_to(_size ? _size * 2 : 4); // as push_back: geometric, not one element at a time
  // Elements from i on are shifted up by one bitwise, leaving slot i raw for the placement new.
  if (i < _size)
    memmove(static_cast<void *>(&_vals[i + 1]), static_cast<void *>(&_vals[i]), sizeof(PVObjectPtr) * (_size - i));
  new (&_vals[i]) PVObjectPtr(keep);
  _size++;
  return true;
}

bool PVValueList::remove(uint64_t i)
{
  if (i >= _size)
    return false;
  PVObjectPtr removed;
  // The element is moved into removed before its slot is destroyed and then covered by the shift
  // down.
  removed.moveFrom(_vals[i]);
  _vals[i].~PVObjectPtr();
  if (i + 1 < _size)
    memmove(static_cast<void *>(&_vals[i]), static_cast<void *>(&_vals[i + 1]), sizeof(PVObjectPtr) * (_size - i - 1));
  _size--;
  shrink_if_needed();
  return true;
}

PVArray::PVArray(PVSharedState *ss, int64_t nsize) : PVCollectable(ss)
{
  _values.Init(ss->_alloc_ctx);
  if (nsize > 0)
    _values.resize(uint64_t(nsize), PVObjectPtr());
}

PVArray *PVArray::Create(PVSharedState *ss, int64_t ninitialsize)
{
  void *mem = pv_vm_malloc(ss->_alloc_ctx, sizeof(PVArray));
  return new (mem) PVArray(ss, ninitialsize);
}

PVArray::~PVArray() = default;

void PVArray::Release()
{
  PVAllocContext *ctx = _sharedstate->_alloc_ctx;
  this->~PVArray();
  pv_vm_free(ctx, this, sizeof(PVArray));
}

// Finalize drops every element, releasing their references.
void PVArray::Finalize() { _values.resize(0, PVObjectPtr()); }

void PVArray::Mark(PVCollectable **chain)
{
  // Elements are marked only when pv_gc_start_mark lets this array go on.
  if (!pv_gc_start_mark(this, chain))
    return;
  for (uint64_t i = 0; i < _values.size(); i++)
    pv_gc_mark_value(_values[i], chain);
}

void PVArray::Resize(int64_t n) { _values.resize(uint64_t(n), PVObjectPtr()); }

void PVArray::Reverse()
{
  uint64_t n = _values.size();
  for (uint64_t i = 0; i < n / 2; i++)
  {
    // Whole PVObject values are swapped, so the references change places without count changes.
    PVObject tmp = _values[i];
    static_cast<PVObject &>(_values[i]) = _values[n - 1 - i];
    static_cast<PVObject &>(_values[n - 1 - i]) = tmp;
  }
}

void PVArray::Extend(const PVArray *other)
{
  uint64_t n = other->_values.size();
  for (uint64_t i = 0; i < n; i++)
    _values.push_back(other->_values[i]);
}

int64_t PVArray::Next(const PVObject &refpos, PVObjectPtr &outkey, PVObjectPtr &outval)
{
  // The position is the next index to read, and a non-integer position starts at 0. On a 3-element
  // array, position 2 answers 3 and position 3 answers -1, the end.
  int64_t idx = refpos._type == OT_INTEGER ? refpos._unVal.nInteger : 0;
  if (idx < 0 || uint64_t(idx) >= _values.size())
    return -1;
  outkey.setInt(idx);
  outval = pv_deref_weak(_values[uint64_t(idx)]);
  return idx + 1;
}

PVArray *PVArray::Clone()
{
  PVArray *a = Create(_sharedstate, 0);
  // The buffer is reserved once, so the copying pushes never reallocate.
  a->_values.reserve(_values.size());
  for (uint64_t i = 0; i < _values.size(); i++)
    a->_values.push_back(_values[i]);
  return a;
}
