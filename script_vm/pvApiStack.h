// Stack helpers shared by the host API sources: index resolution with the debug range
// check, pushes that grow the stack, checked pop counts.
#pragma once

#include "script_vm/pvVM.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace pv_api
{
[[noreturn]] inline void api_misuse(const char *what, long long value, const PVVM *v)
{
  fprintf(stderr, "pivon API misuse: %s %lld (frame holds %lld values, stack base %lld)\n", what, value,
    (long long)(v->_top - v->_stackbase), (long long)v->_stackbase);
  abort();
}

// Absolute slot of an index. Debug builds refuse indices outside the frame (0 may name the
// slot just below a frame that has one).
inline int64_t slot_of(const PVVM *v, int64_t idx)
{
  int64_t abs = idx < 0 ? v->_top + idx : v->_stackbase + idx - 1;
#ifndef NDEBUG
  bool ok = idx < 0 ? abs >= v->_stackbase : idx == 0 ? abs >= 0 : abs < v->_top;
  if (!ok)
    api_misuse("stack index out of range:", (long long)idx, v);
#endif
  return abs;
}

inline PVObjectPtr &at(PVVM *v, int64_t idx) { return v->StackAt(slot_of(v, idx)); }

// Makes room for n more values above the top.
inline void ensure_room(PVVM *v, int64_t n)
{
  int64_t cap = int64_t(v->_stack.size());
  if (v->_top + n <= cap)
    return;
  if (v->_nmetamethodscall)
    api_misuse("push beyond the stack inside a metamethod; top", (long long)v->_top, v);
  int64_t newsize = std::max(cap * 2, v->_top + n + PV_MIN_STACK_OVERHEAD);
  v->_stack.resize(uint64_t(newsize), PVObjectPtr());
  v->RelocateOuters();
}

inline void push(PVVM *v, const PVObject &o)
{
  if (v->_top >= int64_t(v->_stack.size()))
  {
    PVObjectPtr keep(o); // the value may live in the stack that is about to move
    ensure_room(v, 1);
    v->Push(keep);
    return;
  }
  v->Push(o);
}

inline void push_null(PVVM *v)
{
  ensure_room(v, 1);
  v->PushNull();
}

// Number of values to pop, checked against the frame.
inline int64_t pop_count(const PVVM *v, int64_t n)
{
  int64_t count = v->_top - v->_stackbase;
  if (n < 0 || n > count)
  {
#ifndef NDEBUG
    api_misuse("pop count out of range:", (long long)n, v);
#endif
    return std::clamp<int64_t>(n, 0, count);
  }
  return n;
}
} // namespace pv_api
