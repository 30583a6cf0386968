/*
 * Implements a script thread: its value stack and call-frame stack, its teardown and marking,
 * error raising, and the calls into debug and error hooks. The value stack and frame array grow
 * together under one byte budget (`_maxStackBytes`), so each grow path subtracts the other's size
 * before choosing a capacity. A root thread creates the root table and base library. A thread made
 * with a friend shares that friend's root table and hooks. Source names are pooled on the root
 * thread. `pv_open` and `pv_close` build and tear down the shared state around the root thread.
 */
#include "script_vm/pvVM.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvBaseLib.h"
#include "script_vm/pvGarbageCollector.h"
#include "script_vm/pvString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

// The stack is bound to the allocation context before `Init` sizes it.
PVVM::PVVM(PVSharedState *ss) : PVCollectable(ss), _ss(ss) { _stack.Init(ss->_alloc_ctx); }

PVVM *PVVM::Create(PVSharedState *ss)
{
  void *mem = pv_vm_malloc(ss->_alloc_ctx, sizeof(PVVM));
  return new (mem) PVVM(ss);
}

// Fails only on a negative size. Every slot starts null, and four frames are allocated but none is
// in use.
bool PVVM::Init(PVVM *friendvm, int64_t stacksize)
{
  // A negative size would reach the allocator as a huge unsigned count.
  if (stacksize < 0)
    return false;
  _stack.resize(uint64_t(stacksize), PVObjectPtr());
  _alloccallsstacksize = 4;
  _callsstack = static_cast<CallInfo *>(pv_vm_malloc(_ss->_alloc_ctx, sizeof(CallInfo) * 4));
  // Raw memory from the allocator is turned into frames in place, and the destructor destroys all
  // allocated frames, not only the used ones.
  for (int i = 0; i < 4; i++)
    new (&_callsstack[i]) CallInfo();
  _callsstacksize = 0;
  _stackbase = 0;
  _top = 0;
  if (!friendvm)
  {
    _roottable = PVTable::Create(_ss, 0);
    pv_register_baselib(this);
  }
  else
  {
    _roottable = friendvm->_roottable;
    _errorhandler = friendvm->_errorhandler;
    _debughook = friendvm->_debughook;
    _debughook_native = friendvm->_debughook_native;
    _debughook_closure = friendvm->_debughook_closure;
  }
  return true;
}

namespace
{
// The bytes counted against `_maxStackBytes` for `slots` values and `frames` call records.
int64_t stack_bytes(int64_t slots, int64_t frames)
{
  return slots * int64_t(sizeof(PVObjectPtr)) + frames * int64_t(sizeof(PVVM::CallInfo));
}
} // namespace

// Always answers false, so callers can return its result directly.
bool PVVM::RaiseStackOverflow()
{
  RaiseError("stack overflow: more than %lld bytes of stack", (long long)_ss->_maxStackBytes);
  return false;
}

namespace
{
// The capacity a stack of `capacity` entries grows to for `needed` of them: twice as many, at
// most `room`; a quarter more when twice as many would not fit in the memory budget; 0 when
// neither does. Growing by a quarter near the budget keeps the copies few.
int64_t grown_capacity(PVAllocContext *ctx, int64_t capacity, int64_t needed, int64_t room, uint64_t item_size)
{
  // Example: capacity 100, needed 101, room 1000 gives doubled 200 and quarter 125. The doubled
  // value is taken when 200 items fit in the remaining allocator room, else 125, and 0 if even
  // that does not fit.
  const int64_t doubled = std::max(needed, std::min(room, capacity * 2));
  const int64_t quarter = std::max(needed, std::min(room, capacity + capacity / 4));
  const int64_t grown = uint64_t(doubled) <= pv_vm_room(ctx) / item_size ? doubled : quarter;
  return pv_vm_fits_items(ctx, grown, item_size) ? grown : 0;
}
} // namespace

bool PVVM::GrowStack(int64_t size)
{
  int64_t frames = _alloccallsstacksize;
  // The budget is checked against all allocated frames, not only those in use.
  if (stack_bytes(size, frames) > _ss->_maxStackBytes)
    return RaiseStackOverflow();
  int64_t capacity = int64_t(_stack.capacity());
  if (size > capacity)
  {
    // Recursion chooses how much stack it takes: the buffer grows within the memory budget.
    int64_t room = (_ss->_maxStackBytes - stack_bytes(0, frames)) / int64_t(sizeof(PVObjectPtr));
    int64_t grown = grown_capacity(_ss->_alloc_ctx, capacity, size, room, sizeof(PVObjectPtr));
    if (grown == 0)
    {
      RaiseError(PV_MSG_NOT_ENOUGH_MEMORY);
      return false;
    }
    _stack.reserve(uint64_t(grown));
  }
  // New slots are filled with null, and shrinking the logical size keeps the capacity.
  _stack.resize(uint64_t(size), PVObjectPtr());
  // Only a new buffer moves the values that open outer variables point at.
  if (size > capacity)
    RelocateOuters();
  return true;
}

bool PVVM::GrowCallStack()
{
  // Room is the number of frames that fit beside the value stack's whole capacity.
  int64_t room = (_ss->_maxStackBytes - stack_bytes(int64_t(_stack.capacity()), 0)) / int64_t(sizeof(CallInfo));
  // Overflow when even the budget-capped doubling would not add a frame. For example, 4 frames
  // with room 6 still grow to 6, while room 4 overflows.
  if (std::min(_alloccallsstacksize * 2, room) <= _alloccallsstacksize)
    return RaiseStackOverflow();
  int64_t newsize = grown_capacity(_ss->_alloc_ctx, _alloccallsstacksize, _alloccallsstacksize + 1, room, sizeof(CallInfo));
  if (newsize == 0)
  {
    RaiseError(PV_MSG_NOT_ENOUGH_MEMORY);
    return false;
  }
  // `ci` points into the array that the realloc may move, so it is kept as an index and rebuilt
  // afterwards.
  int64_t ciidx = ci ? ci - _callsstack : -1;
  // Frames hold one counted value each and are moved bit for bit.
  _callsstack = static_cast<CallInfo *>(pv_vm_realloc(
    _ss->_alloc_ctx, _callsstack, sizeof(CallInfo) * size_t(_alloccallsstacksize), sizeof(CallInfo) * size_t(newsize)));
  for (int64_t i = _alloccallsstacksize; i < newsize; i++)
    new (&_callsstack[i]) CallInfo();
  _alloccallsstacksize = newsize;
  ci = ciidx >= 0 ? &_callsstack[ciidx] : nullptr;
  return true;
}

void PVVM::Finalize()
{
  // The exit event ('x') reaches the debug hook while the thread's state is still intact.
  if (_debughook)
    CallDebugHook('x');
  if (_releasehook)
  {
    // The hook is cleared before the call, so it runs at most once even if finalization repeats.
    PVRELEASEHOOK h = _releasehook;
    _releasehook = nullptr;
    h(_foreignptr, 0);
  }
  // Open outers are closed before the stack is nulled, so they capture the live values.
  CloseOuters(0);
  _roottable.Null();
  _lasterror.Null();
  _errorhandler.Null();
  _debughook = false;
  _debughook_native = nullptr;
  _debughook_closure.Null();
  temp_reg.Null();
  for (int64_t i = 0; i < _callsstacksize; i++)
  {
    _callsstack[i]._closure.Null();
    // A frame that runs a generator holds it.
    if (PVCollectable *g = _callsstack[i]._generator)
    {
      _callsstack[i]._generator = nullptr;
      pv_drop_ref(g);
    }
  }
  _callsstacksize = 0;
  ci = nullptr;
  // The stack keeps its size, with every slot nulled.
  for (uint64_t i = 0; i < _stack.size(); i++)
    _stack[i].Null();
}

PVVM::~PVVM()
{
  // `Finalize` is called again here. The hooks it clears are not re-run.
  Finalize();
  // Pooled names were made with `new[]` and are freed to match. The arrays are freed with their
  // allocated sizes.
  for (int64_t i = 0; i < _nsourcenames; i++)
    delete[] _sourcenames[i];
  if (_sourcenames)
    pv_vm_free(_ss->_alloc_ctx, _sourcenames, sizeof(char *) * size_t(_allocsourcenames));
  if (_etraps)
    pv_vm_free(_ss->_alloc_ctx, _etraps, sizeof(ExceptionTrap) * size_t(_allocetraps));
  for (int64_t i = 0; i < _alloccallsstacksize; i++)
    _callsstack[i].~CallInfo();
  if (_callsstack)
    pv_vm_free(_ss->_alloc_ctx, _callsstack, sizeof(CallInfo) * size_t(_alloccallsstacksize));
}

void PVVM::Release()
{
  // The context is read first, because `_ss` cannot be reached once the destructor has run.
  PVAllocContext *ctx = _ss->_alloc_ctx;
  this->~PVVM();
  pv_vm_free(ctx, this, sizeof(PVVM));
}

void PVVM::Mark(PVCollectable **chain)
{
  // A false answer from `pv_gc_start_mark` ends the visit before any member is marked.
  if (!pv_gc_start_mark(this, chain))
    return;
  pv_gc_mark_value(_lasterror, chain);
  pv_gc_mark_value(_errorhandler, chain);
  pv_gc_mark_value(_debughook_closure, chain);
  pv_gc_mark_value(_roottable, chain);
  pv_gc_mark_value(temp_reg, chain);
  for (uint64_t i = 0; i < _stack.size(); i++)
    pv_gc_mark_value(_stack[i], chain);
  for (int64_t i = 0; i < _callsstacksize; i++)
  {
    pv_gc_mark_value(_callsstack[i]._closure, chain);
    pv_gc_mark_object(_callsstack[i]._generator, chain);
  }
  // The thread holds a reference to each of its open outers.
  for (PVOuter *o = _openouters; o; o = o->_next)
    pv_gc_mark_object(o, chain);
}

void PVVM::RemoveAt(int64_t n)
{
  // A negative `n` counts from the top, and a positive one is 1-based from `_stackbase`. Example:
  // with `_top` 10, -1 gives index 9. With `_stackbase` 5, 1 gives index 5. Later values shift
  // down one, and the vacated top slot is nulled.
  int64_t idx = n < 0 ? _top + n : _stackbase + n - 1;
  for (int64_t i = idx; i < _top - 1; i++)
    _stack[uint64_t(i)] = _stack[uint64_t(i + 1)];
  _stack[uint64_t(_top - 1)].Null();
  _top--;
}

const char *PVVM::LookupSourceName(const char *name)
{
  // Prototypes compiled or read on a thread can outlive it, so every thread pools its texts
  // in the root thread, which lives as long as the VM.
  if (_ss->_root_vm._type == OT_THREAD && _ss->_root_vm._unVal.pThread != this)
    return _ss->_root_vm._unVal.pThread->LookupSourceName(name);
  // A null name is pooled as the empty string.
  if (!name)
    name = "";
  // Equal names return the same stored pointer, and the newest entries are searched first.
  for (int64_t i = _nsourcenames - 1; i >= 0; i--)
    if (strcmp(_sourcenames[i], name) == 0)
      return _sourcenames[i];
  if (_nsourcenames == _allocsourcenames)
  {
    // The name array doubles, starting at four entries.
    int64_t n = _allocsourcenames ? _allocsourcenames * 2 : 4;
    _sourcenames = static_cast<char **>(pv_vm_realloc(
      _ss->_alloc_ctx, _sourcenames, sizeof(char *) * size_t(_allocsourcenames), sizeof(char *) * size_t(n)));
    _allocsourcenames = n;
  }
  size_t len = strlen(name);
  char *copy = new char[len + 1];
  memcpy(copy, name, len + 1);
  _sourcenames[_nsourcenames++] = copy;
  return copy;
}

// Errors -------------------------------------------------------------------------------

void PVVM::RaiseError(const char *fmt, ...)
{
  // The scratch buffer is the format length plus 100 bytes, and `vsnprintf` cuts a longer
  // expansion to fit.
  int64_t size = int64_t(strlen(fmt)) + 100;
  char *buf = _ss->GetScratchPad(size);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, size_t(size), fmt, ap);
  va_end(ap);
  _lasterror = PVObjectPtr(NewString(buf));
}

// Any object can serve as the error value, stored as given.
void PVVM::RaiseError(const PVObject &desc) { _lasterror = desc; }

bool PVVM::CheckMemory(uint64_t bytes)
{
  if (pv_vm_fits(_ss->_alloc_ctx, bytes))
    return true;
  RaiseError(PV_MSG_NOT_ENOUGH_MEMORY);
  return false;
}

bool PVVM::CheckItems(int64_t n, uint64_t item_size)
{
  if (pv_vm_fits_items(_ss->_alloc_ctx, n, item_size))
    return true;
  RaiseError(PV_MSG_NOT_ENOUGH_MEMORY);
  return false;
}

char *PVVM::ResultBuffer(int64_t len)
{
  // The string is as long as the buffer; the buffer may grow to half as much again.
  const uint64_t budget = _ss->_alloc_ctx->budget;
  char *buf = nullptr;
  // Accepted only for non-negative lengths under a third of the budget, for example under 100 with
  // a budget of 300. The extra byte holds the terminator, and on failure the caller gets null with
  // the error set.
  if (len >= 0 && uint64_t(len) < budget / 3 && CheckMemory(PVString::BlockSize(len)))
    buf = _ss->TryScratchPad(len + 1, PVString::BlockSize(len));
  if (!buf)
    RaiseError(PV_MSG_NOT_ENOUGH_MEMORY);
  return buf;
}

PVObjectPtr PVVM::PrintableValue(const PVObject &o)
{
  char buf[64];
  switch (o._type)
  {
    case OT_STRING: return PVObjectPtr(o);
    // Numbers are formatted into at most 51 bytes. Non-numeric, non-string values fall back to
    // their type name.
    case OT_INTEGER: snprintf(buf, 51, "%lld", (long long)o._unVal.nInteger); return PVObjectPtr(NewString(buf));
    case OT_FLOAT: snprintf(buf, 51, "%.14g", double(o._unVal.fFloat)); return PVObjectPtr(NewString(buf));
    default: return PVObjectPtr(NewString(GetTypeName(o)));
  }
}

void PVVM::DumpLiteral(const PVObject &o)
{
  switch (o._type)
  {
    // Writes a debugging form of the value to standard output, with numbers in braces and other
    // references as their type name and address.
    case OT_BOOL: printf("%s", o._unVal.bBool ? "true" : "false"); break;
    case OT_INTEGER: printf("{%lld}", (long long)o._unVal.nInteger); break;
    case OT_FLOAT: printf("{%f}", double(o._unVal.fFloat)); break;
    case OT_STRING: printf("\"%s\"", o._unVal.pString->_val); break;
    default: printf("(%s %p)", GetTypeName(o), static_cast<void *>(o._unVal.pRefCounted)); break;
  }
}

void PVVM::RaiseIndexError(const PVObject &key)
{
  PVObjectPtr p = PrintableValue(key);
  // The key's text is cut at 50 characters in the message.
  RaiseError("the index '%.50s' does not exist", p._unVal.pString->_val);
}

void PVVM::RaiseCompareError(const PVObject &o1, const PVObject &o2)
{
  PVObjectPtr a = PrintableValue(o1), b = PrintableValue(o2);
  RaiseError("comparison between '%.50s' and '%.50s'", a._unVal.pString->_val, b._unVal.pString->_val);
}

void PVVM::RaiseParamTypeError(int64_t nparam, int64_t typemask, int64_t type)
{
  char expected[512];
  size_t len = 0;
  expected[0] = 0;
  // Bits 0 to 15 of the mask name the expected types, joined by '|'. Bits without a type name are
  // skipped, so bits 1 and 3 give "name1|name3".
  for (int bit = 0; bit < 16; bit++)
  {
    if (!(typemask & (int64_t(1) << bit)))
      continue;
    const char *n = GetTypeName(uint32_t(1) << bit);
    if (!n)
      continue;
    len += size_t(snprintf(expected + len, sizeof(expected) - len, "%s%s", len ? "|" : "", n));
  }
  RaiseError("parameter %d has an invalid type '%s' ; expected: '%s'", int(nparam), GetTypeName(uint32_t(type)), expected);
}

void PVVM::CallDebugHook(int64_t type, int64_t forcedline)
{
  // The flag stays off while the hook runs, so the hook's own code raises no debug events. It is
  // set again at the end.
  _debughook = false;
  if (ci && ci->_closure._type == OT_CLOSURE)
  {
    PVFunctionProto *f = ci->_closure._unVal.pClosure->_function;
    // A nonzero `forcedline` replaces the line found from the frame's instruction pointer.
    int64_t line = forcedline ? forcedline : f->LineAt(ci->_ip);
    if (_debughook_native)
    {
      const char *src = f->SourceText();
      const char *fname = f->_name._type == OT_STRING ? f->_name._unVal.pString->_val : nullptr;
      _debughook_native(this, type, src, line, fname);
    }
    else if (_debughook_closure._type != OT_NULL)
    {
      PVObjectPtr hook = _debughook_closure, res;
      int64_t base = _top;
      // A script hook receives the root table as `this`, then the event type, source name, line
      // and function name. The five pushed arguments are popped after the call.
      Push(_roottable);
      Push(PVObjectPtr(type));
      Push(f->_sourcename);
      Push(PVObjectPtr(line));
      Push(f->_name);
      Call(hook, 5, base, res, false);
      Pop(5);
    }
  }
  else if (_debughook_native)
    _debughook_native(this, type, "", -1, "");
  else if (_debughook_closure._type != OT_NULL)
  {
    PVObjectPtr hook = _debughook_closure, res, empty(NewString(""));
    int64_t base = _top;
    Push(_roottable);
    Push(PVObjectPtr(type));
    Push(empty);
    Push(PVObjectPtr(int64_t(-1)));
    Push(empty);
    Call(hook, 5, base, res, false);
    Pop(5);
  }
  _debughook = true;
}

void PVVM::CallErrorHandler(PVObjectPtr &error)
{
  // The native hook hears of the error as event 'e' first, then the script handler, if any, is
  // called with the root table and the error.
  if (_debughook_native && ci)
  {
    const char *text = error._type == OT_STRING ? error._unVal.pString->_val : "";
    if (ci->_closure._type == OT_CLOSURE)
    {
      PVFunctionProto *f = ci->_closure._unVal.pClosure->_function;
      const char *src = f->SourceText();
      _debughook_native(this, 'e', src, f->LineAt(ci->_ip), text);
    }
    else
      _debughook_native(this, 'e', "", 0, text);
  }
  if (_errorhandler._type != OT_NULL)
  {
    PVObjectPtr handler = _errorhandler, res;
    PVObjectPtr err = error;
    int64_t base = _top;
    Push(_roottable);
    Push(err);
    Call(handler, 2, base, res, false);
    Pop(2);
  }
}

// Opening and closing a VM ---------------------------------------------------------------

PVVM *pv_open(int64_t initialstacksize)
{
  // Builds the allocation context, then the shared state, then the root thread, which is recorded
  // before `Init` so source names pool on it.
  PVAllocContext *ctx = nullptr;
  pv_vm_createallocctx(&ctx);
  void *mem = pv_vm_malloc(ctx, sizeof(PVSharedState));
  PVSharedState *ss = new (mem) PVSharedState(ctx);
  ss->Init();
  PVVM *v = PVVM::Create(ss);
  ss->_root_vm = PVObjectPtr(v);
  if (!v->Init(nullptr, initialstacksize))
  {
    // A failed `Init` unwinds in reverse order and answers null.
    ss->_root_vm.Null();
    ss->~PVSharedState();
    pv_vm_free(ctx, ss, sizeof(PVSharedState));
    pv_vm_destroyallocctx(&ctx);
    return nullptr;
  }
  return v;
}

void pv_close(PVVM *v, int64_t *live_blocks)
{
  PVSharedState *ss = v->_ss;
  PVAllocContext *ctx = ss->_alloc_ctx;
  // Whichever thread the host hands in, the root thread is the one finalized.
  if (ss->_root_vm._type == OT_THREAD)
    ss->_root_vm._unVal.pThread->Finalize();
  ss->~PVSharedState();
  pv_vm_free(ctx, ss, sizeof(PVSharedState));
  // Live blocks are counted after the shared state is freed and before the context is destroyed.
  if (live_blocks)
    *live_blocks = pv_vm_allocctx_live_blocks(ctx);
  pv_vm_destroyallocctx(&ctx);
}
