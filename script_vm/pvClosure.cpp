/*
 * Manages script closures, native closures and outer cells, each allocated from the shared state's
 * allocation context. Closures and native closures are allocated as a single block whose tail
 * holds their PVObjectPtr arrays. These arrays are built with placement new in the constructor and
 * destroyed by hand in Release before the block is freed. Weak root and environment slots hold a
 * reference each through set_weak_slot. pv_compile_typemask turns a typemask string into the
 * integer masks that native closures keep per argument.
 */
#include "script_vm/pvClosure.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvGarbageCollector.h"

#include <new>

namespace
{
// Points a weak-reference slot at r (or at nothing): r gains a reference before the old
// target loses its own, so setting the same reference again is safe.
void set_weak_slot(PVWeakRef *&slot, PVWeakRef *r)
{
  if (r)
    pv_add_ref(r);
  PVWeakRef *old = slot;
  slot = r;
  if (old)
    pv_drop_ref(old);
}
} // namespace

PVClosure::PVClosure(PVSharedState *ss, PVFunctionProto *func) : PVCollectable(ss)
{
  _function = func;
  pv_add_ref(func);
  // The trailing block holds the outer values first, then the default parameters. _defaultparams
  // therefore starts _noutervalues slots after _outervalues.
  PVObjectPtr *lists = reinterpret_cast<PVObjectPtr *>(this + 1);
  for (int64_t i = 0; i < func->_noutervalues + func->_ndefaultparams; i++)
    new (&lists[i]) PVObjectPtr();
  _outervalues = lists;
  _defaultparams = lists + func->_noutervalues;
}

PVClosure *PVClosure::Create(PVSharedState *ss, PVFunctionProto *func, PVWeakRef *root)
{
  void *mem = pv_vm_malloc(ss->_alloc_ctx, BlockSize(func));
  PVClosure *c = new (mem) PVClosure(ss, func);
  c->SetRoot(root);
  return c;
}

void PVClosure::SetRoot(PVWeakRef *r)
{
  set_weak_slot(_root, r);
}

void PVClosure::SetEnv(PVWeakRef *e)
{
  set_weak_slot(_env, e);
}

PVClosure *PVClosure::Clone()
{
  // Create takes a new reference to the same prototype and root. _base stays null in the copy, and
  // PVClass::NewSlot sets it after cloning.
  PVClosure *c = Create(_sharedstate, _function, _root);
  c->SetEnv(_env);
  for (int64_t i = 0; i < _function->_noutervalues; i++)
    c->_outervalues[i] = _outervalues[i];
  for (int64_t i = 0; i < _function->_ndefaultparams; i++)
    c->_defaultparams[i] = _defaultparams[i];
  return c;
}

PVClosure::~PVClosure()
{
  // Dropping root, environment and base here releases the references taken by SetRoot, SetEnv and
  // the class. The trailing values are destroyed in Release instead.
  SetRoot(nullptr);
  SetEnv(nullptr);
  if (_base)
  {
    PVCollectable *b = _base;
    _base = nullptr;
    pv_drop_ref(b);
  }
}

void PVClosure::Release()
{
  PVFunctionProto *f = _function;
  // The block size is read before the prototype reference is dropped, because BlockSize needs the
  // prototype's counts and the drop may free it.
  size_t size = BlockSize(f);
  for (int64_t i = 0; i < f->_noutervalues + f->_ndefaultparams; i++)
    _outervalues[i].~PVObjectPtr();
  PVAllocContext *ctx = _sharedstate->_alloc_ctx;
  _function = nullptr;
  pv_drop_ref(f);
  this->~PVClosure();
  pv_vm_free(ctx, this, size);
}

void PVClosure::Finalize()
{
  // A single loop over _outervalues covers the default parameters too, since they follow directly
  // in the same block.
  for (int64_t i = 0; i < _function->_noutervalues + _function->_ndefaultparams; i++)
    _outervalues[i].Null();
}

void PVClosure::Mark(PVCollectable **chain)
{
  if (!pv_gc_start_mark(this, chain))
    return;
  // The base class and the prototype are marked alongside every captured value and default
  // parameter.
  pv_gc_mark_object(_base, chain);
  pv_gc_mark_object(_function, chain);
  for (int64_t i = 0; i < _function->_noutervalues; i++)
    pv_gc_mark_value(_outervalues[i], chain);
  for (int64_t i = 0; i < _function->_ndefaultparams; i++)
    pv_gc_mark_value(_defaultparams[i], chain);
}

PVNativeClosure::PVNativeClosure(PVSharedState *ss, PVFUNCTION func, int64_t nouters) : PVCollectable(ss)
{
  // The type-check list must be bound to the allocation context before Clone or
  // pv_compile_typemask push into it.
  _typecheck.Init(ss->_alloc_ctx);
  _function = func;
  _noutervalues = nouters;
  _outervalues = reinterpret_cast<PVObjectPtr *>(this + 1);
  for (int64_t i = 0; i < nouters; i++)
    new (&_outervalues[i]) PVObjectPtr();
}

PVNativeClosure *PVNativeClosure::Create(PVSharedState *ss, PVFUNCTION func, int64_t nouters)
{
  void *mem = pv_vm_malloc(ss->_alloc_ctx, BlockSize(nouters));
  return new (mem) PVNativeClosure(ss, func, nouters);
}

void PVNativeClosure::SetEnv(PVWeakRef *e)
{
  set_weak_slot(_env, e);
}

PVNativeClosure *PVNativeClosure::Clone()
{
  PVNativeClosure *c = Create(_sharedstate, _function, _noutervalues);
  for (int64_t i = 0; i < _noutervalues; i++)
    c->_outervalues[i] = _outervalues[i];
  c->SetEnv(_env);
  c->_name = _name;
  // Native-function metadata (name, argument masks and parameter count check) is copied, and the
  // function pointer and outer values are shared by value.
  c->_typecheck.reserve(_typecheck.size());
  for (uint64_t i = 0; i < _typecheck.size(); i++)
    c->_typecheck.push_back(_typecheck[i]);
  c->_nparamscheck = _nparamscheck;
  return c;
}

PVNativeClosure::~PVNativeClosure() { SetEnv(nullptr); }

void PVNativeClosure::Release()
{
  for (int64_t i = 0; i < _noutervalues; i++)
    _outervalues[i].~PVObjectPtr();
  PVAllocContext *ctx = _sharedstate->_alloc_ctx;
  // The size is computed before the destructor runs, while _noutervalues is still readable.
  size_t size = BlockSize(_noutervalues);
  this->~PVNativeClosure();
  pv_vm_free(ctx, this, size);
}

void PVNativeClosure::Finalize()
{
  for (int64_t i = 0; i < _noutervalues; i++)
    _outervalues[i].Null();
}

void PVNativeClosure::Mark(PVCollectable **chain)
{
  if (!pv_gc_start_mark(this, chain))
    return;
  for (int64_t i = 0; i < _noutervalues; i++)
    pv_gc_mark_value(_outervalues[i], chain);
}

// Letters joined by '|' merge into one mask, and any other letter ends the mask for that position.
// Example: "i|f s" gives 'i' 0x2, then '|' continues, and 'f' makes 0x6, which is pushed at the
// space. Then 's' pushes 0x10, so the result is [0x6, 0x10].
bool pv_compile_typemask(PVValueList &res, const char *typemask)
{
  int64_t mask = 0;
  for (const char *p = typemask; *p;)
  {
    char c = *p++;
    if (c == ' ')
      continue;
    if (c == '.')
    {
      // '.' pushes -1 for its position and resets the mask being built.
      res.push_back(PVObjectPtr(int64_t(-1)));
      mask = 0;
      continue;
    }
    switch (c)
    {
      case 'o': mask |= 0x1; break;
      case 'i': mask |= 0x2; break;
      case 'f': mask |= 0x4; break;
      case 'n': mask |= 0x6; break;
      case 'b': mask |= 0x8; break;
      case 's': mask |= 0x10; break;
      case 't': mask |= 0x20; break;
      case 'a': mask |= 0x40; break;
      case 'u': mask |= 0x80; break;
      case 'c': mask |= 0x300; break;
      case 'g': mask |= 0x400; break;
      case 'p': mask |= 0x800; break;
      case 'v': mask |= 0x1000; break;
      case 'y': mask |= 0x4000; break;
      case 'x': mask |= 0x8000; break;
      case 'r': mask |= 0x10000; break;
      // An unknown character fails. Masks pushed before the failure remain in res.
      default: return false;
    }
    if (*p == '|')
    {
      p++;
      // A '|' at the end of the text fails.
      if (*p == 0)
        return false;
      continue;
    }
    res.push_back(PVObjectPtr(mask));
    mask = 0;
  }
  return true;
}

PVOuter *PVOuter::Create(PVSharedState *ss, PVObjectPtr *outer)
{
  void *mem = pv_vm_malloc(ss->_alloc_ctx, sizeof(PVOuter));
  return new (mem) PVOuter(ss, outer);
}

void PVOuter::Release()
{
  PVAllocContext *ctx = _sharedstate->_alloc_ctx;
  this->~PVOuter();
  pv_vm_free(ctx, this, sizeof(PVOuter));
}

void PVOuter::Mark(PVCollectable **chain)
{
  if (!pv_gc_start_mark(this, chain))
    return;
  // An open outer's value is a stack slot of its thread, marked with the thread.
  if (_valptr == &_value)
    pv_gc_mark_value(_value, chain);
}
