/*
 * Saves a running script frame when it yields and puts it back on a thread as a new frame when it
 * resumes. Yield copies the frame's slots, its CallInfo record and its exception traps into the
 * generator, storing the trap bases relative to the frame. It then nulls the thread's slots and
 * pops those traps. Resume pushes a frame at the thread's top, rebases the traps onto it and moves
 * the slots back. The state starts as eRunning, so a generator must yield before it can be
 * resumed; Kill makes it eDead, and a dead generator refuses both calls.
 */
#include "script_vm/pvGenerator.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvGarbageCollector.h"

#include <new>

namespace
{
// Makes room for n more traps in a trap array.
void reserve_traps(PVAllocContext *ctx, PVVM::ExceptionTrap *&traps, int64_t count, int64_t &allocated, int64_t n)
{
  // Grows only when count + n exceeds the capacity. It doubles from the current capacity, or from
  // 4 when nothing is allocated yet: count 3, n 6 and capacity 4 go 4 → 8 → 16.
  if (count + n <= allocated)
    return;
  int64_t size = allocated ? allocated : 4;
  while (size < count + n)
    size *= 2;
  // The old byte size is passed along with the new one because the allocation context is given
  // sizes on both realloc and free.
  traps = static_cast<PVVM::ExceptionTrap *>(pv_vm_realloc(
    ctx, traps, sizeof(PVVM::ExceptionTrap) * size_t(allocated), sizeof(PVVM::ExceptionTrap) * size_t(size)));
  allocated = size;
}
} // namespace

PVGenerator::PVGenerator(PVSharedState *ss, PVClosure *closure) : PVCollectable(ss), _closure(closure)
{
  _stack.Init(ss->_alloc_ctx);
  // The saved record starts empty; Yield overwrites all of it with the running frame's record.
  _ci._ip = nullptr;
  _ci._literals = nullptr;
  _ci._generator = nullptr;
  _ci._etraps = 0;
  _ci._prevstkbase = 0;
  _ci._prevtop = 0;
  _ci._target = -1;
  _ci._ncalls = 1;
  _ci._root = false;
}

PVGenerator *PVGenerator::Create(PVSharedState *ss, PVClosure *closure)
{
  void *mem = pv_vm_malloc(ss->_alloc_ctx, sizeof(PVGenerator));
  return new (mem) PVGenerator(ss, closure);
}

PVGenerator::~PVGenerator()
{
  // The trap array is freed with the size it was allocated at, tracked in _allocetraps.
  if (_etraps)
    pv_vm_free(_sharedstate->_alloc_ctx, _etraps, sizeof(PVVM::ExceptionTrap) * size_t(_allocetraps));
  _ci._closure.Null();
  _stack.resize(0, PVObjectPtr());
  _closure.Null();
}

void PVGenerator::Release()
{
  // The context is read before the destructor runs, because the object's memory is only freed
  // afterwards.
  PVAllocContext *ctx = _sharedstate->_alloc_ctx;
  this->~PVGenerator();
  pv_vm_free(ctx, this, sizeof(PVGenerator));
}

void PVGenerator::Finalize()
{
  // Unlike Kill, finalizing leaves the state and the saved traps as they are.
  _stack.resize(0, PVObjectPtr());
  _closure.Null();
  _ci._closure.Null();
}

void PVGenerator::Mark(PVCollectable **chain)
{
  // pv_gc_start_mark answers false when this generator was already reached in this collection, so
  // its children are queued only once.
  if (!pv_gc_start_mark(this, chain))
    return;
  for (uint64_t i = 0; i < _stack.size(); i++)
    pv_gc_mark_value(_stack[i], chain);
  pv_gc_mark_value(_closure, chain);
  pv_gc_mark_value(_ci._closure, chain);
}

void PVGenerator::Kill()
{
  _state = eDead;
  _netraps = 0;
  _stack.resize(0, PVObjectPtr());
  _ci._closure.Null();
  _closure.Null();
}

bool PVGenerator::Yield(PVVM *v, int64_t target)
{
  if (_state == eSuspended)
  {
    v->RaiseError("internal vm error, yielding a suspended generator");
    return false;
  }
  if (_state == eDead)
  {
    v->RaiseError("internal vm error, yielding a dead generator");
    return false;
  }
  // The frame spans from the thread's current base up to its top; slot 0 is the frame's own
  // object.
  int64_t base = v->_stackbase;
  int64_t size = v->_top - base;
  _stack.resize(uint64_t(size), PVObjectPtr());
  PVObjectPtr *s = &v->_stack[uint64_t(base)];
  // `this` is held weakly: a generator stored in its own object does not keep it alive.
  if (size > 0)
  {
    const PVObjectPtr &self = s[0];
    if (pv_is_refcounted(self._type))
      _stack[0] = PVObjectPtr(self._unVal.pRefCounted->GetWeakRef(_sharedstate->_alloc_ctx, self._type, self._flags));
    else
      _stack[0] = self;
  }
  // Only slots below target are copied: with target 3 and size 5, slots 1 and 2 are saved.
  int64_t keep = target < size ? target : size;
  for (int64_t i = 1; i < keep; i++)
    _stack[uint64_t(i)] = s[i];
  // Every slot of the frame is nulled, so the values now live only in the generator.
  for (int64_t i = 0; i < size; i++)
    s[i].Null();
  _ci = *v->ci;
  // Resume sets the generator afresh on the new frame, so the saved copy carries none.
  _ci._generator = nullptr;
  // The frame's traps leave the thread with bases relative to the frame.
  int64_t n = v->ci->_etraps;
  // A count of 0 is passed because the saved traps are written from index 0.
  reserve_traps(_sharedstate->_alloc_ctx, _etraps, 0, _allocetraps, n);
  for (int64_t i = 0; i < n; i++)
  {
    // The frame's traps are the last n on the thread. With base 10, a trap at 12 is saved as 2.
    PVVM::ExceptionTrap t = v->_etraps[v->_netraps - n + i];
    t._stackbase -= base;
    t._stacksize -= base;
    _etraps[i] = t;
  }
  _netraps = n;
  // These traps are popped from the thread; they now belong to the generator until it resumes.
  v->_netraps -= n;
  _state = eSuspended;
  return true;
}

bool PVGenerator::Resume(PVVM *v, int64_t dest)
{
  if (_state == eRunning)
  {
    v->RaiseError("resuming active generator");
    return false;
  }
  if (_state == eDead)
  {
    v->RaiseError("resuming dead generator");
    return false;
  }
  int64_t size = int64_t(_stack.size());
  int64_t prevbase = v->_stackbase;
  int64_t newbase = v->_top;
  // The new frame starts at the thread's top and covers the saved slots. When PushFrame fails, the
  // generator is left suspended and unchanged.
  if (!v->PushFrame(newbase, newbase + size, false))
    return false;
  PVVM::CallInfo *ci = v->ci;
  // The frame holds the generator while it runs; the hold goes with the frame.
  pv_add_ref(this);
  ci->_generator = this;
  // The target is stored relative to the caller's base: dest 7 with prevbase 5 gives 2.
  ci->_target = int32_t(dest - prevbase);
  ci->_closure = _ci._closure;
  ci->_ip = _ci._ip;
  ci->_literals = _ci._literals;
  ci->_etraps = _ci._etraps;
  ci->_ncalls = _ci._ncalls;
  // Whoever resumes decides whether the frame is a root: a host resume marks it so itself,
  // and a frame once resumed by the host must not end the loop of a script resumer.
  ci->_root = false;
  // The saved traps are appended after the thread's own traps and rebased onto the new frame:
  // saved 2 at newbase 30 becomes 32.
  reserve_traps(_sharedstate->_alloc_ctx, v->_etraps, v->_netraps, v->_allocetraps, _netraps);
  for (int64_t i = 0; i < _netraps; i++)
  {
    PVVM::ExceptionTrap t = _etraps[i];
    t._stackbase += newbase;
    t._stacksize += newbase;
    v->_etraps[v->_netraps++] = t;
  }
  // The trap array keeps its memory for the next Yield; only the count is reset.
  _netraps = 0;
  PVObjectPtr *s = &v->_stack[uint64_t(newbase)];
  if (size > 0)
  {
    // Slot 0 was saved as a weak reference and becomes a strong value again here.
    s[0] = pv_deref_weak(_stack[0]);
    _stack[0].Null();
  }
  // Each slot is moved rather than copied, so the generator holds no slot while its frame runs.
  for (int64_t i = 1; i < size; i++)
  {
    s[i] = _stack[uint64_t(i)];
    _stack[uint64_t(i)].Null();
  }
  _state = eRunning;
  // The debug hook is called only after the state is eRunning.
  if (v->_debughook)
    v->CallDebugHook('c');
  return true;
}
