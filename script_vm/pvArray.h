// The growable vector of values.
#pragma once

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvObject.h"

// Values list: element buffer from an allocation context.
struct PVValueList
{
  PVObjectPtr *_vals = nullptr;
  PVAllocContext *_alloc_ctx = nullptr;
  uint64_t _size = 0;
  uint64_t _allocated = 0;

  void Init(PVAllocContext *ctx) { _alloc_ctx = ctx; }
  ~PVValueList();
  uint64_t size() const { return _size; }
  uint64_t capacity() const { return _allocated; }
  PVObjectPtr &operator[](uint64_t i) { return _vals[i]; }
  const PVObjectPtr &operator[](uint64_t i) const { return _vals[i]; }
  PVObjectPtr &top() { return _vals[_size - 1]; }
  void reserve(uint64_t n);
  void push_back(const PVObject &v);
  void pop_back();
  // Grows (copies of fill) or shrinks to n elements; shrinking may release memory.
  void resize(uint64_t n, const PVObject &fill);
  bool insert(uint64_t i, const PVObject &v);
  bool remove(uint64_t i);
  void shrink_if_needed();
  // Whether the list may hold n elements within the VM's memory budget: true when its buffer
  // has room already, else when the buffer it grows to fits (one more element than a full
  // list holds doubles it).
  bool fits(uint64_t n) const
  {
    if (n <= _allocated)
      return true;
    const uint64_t target = (n == _size + 1 && _size == _allocated) ? (_size ? _size * 2 : 4) : n;
    return target <= uint64_t(INT64_MAX) && pv_vm_fits_items(_alloc_ctx, int64_t(target), sizeof(PVObjectPtr));
  }

private:
  void realloc_to(uint64_t n);
};

class PVArray : public PVCollectable
{
public:
  PVValueList _values;

  static PVArray *Create(PVSharedState *ss, int64_t ninitialsize);
  void Release() override;
  PVObjectType GetType() override { return OT_ARRAY; }
  void Finalize() override;
  void Mark(PVCollectable **chain) override;

  uint64_t Size() const { return _values.size(); }
  // Element read: a weak reference reads as its target.
  bool Get(int64_t idx, PVObjectPtr &val) const
  {
    if (idx < 0 || uint64_t(idx) >= _values.size())
      return false;
    val = pv_deref_weak(_values[uint64_t(idx)]);
    return true;
  }
  bool Set(int64_t idx, const PVObject &val)
  {
    if (idx < 0 || uint64_t(idx) >= _values.size())
      return false;
    _values[uint64_t(idx)] = val;
    return true;
  }
  void Append(const PVObject &v) { _values.push_back(v); }
  void Pop() { _values.pop_back(); }
  bool Insert(int64_t idx, const PVObject &v) { return idx >= 0 && _values.insert(uint64_t(idx), v); }
  bool Remove(int64_t idx) { return idx >= 0 && _values.remove(uint64_t(idx)); }
  void Resize(int64_t n, const PVObject &fill) { _values.resize(uint64_t(n), fill); }
  void Resize(int64_t n);
  void Reserve(int64_t n) { _values.reserve(uint64_t(n)); }
  void Reverse();
  void Extend(const PVArray *other);
  int64_t Next(const PVObject &refpos, PVObjectPtr &outkey, PVObjectPtr &outval);
  PVArray *Clone();

private:
  explicit PVArray(PVSharedState *ss, int64_t nsize);
  ~PVArray() override;
};

inline PVObjectPtr::PVObjectPtr(PVArray *p) : PVObjectPtr(OT_ARRAY, p) {}
