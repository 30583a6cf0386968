/*
 * Builds and tears down the state the VM shares: the string table, the names of types and
 * metamethods, the registry and constants tables, the default delegate tables, the chain of
 * collectable objects and a reusable scratch buffer. The constructor only sets fields to empty
 * values and the limits to their defaults. Init then creates the objects, starting with the string
 * table, since every later string is created through it. The destructor runs the release hook,
 * drops the roots, breaks cycles along the gc chain, frees what is left, and only then destroys
 * the string table and the allocator pools.
 */
#include "script_vm/pvSharedState.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvClosure.h"
#include "script_vm/pvContainerDelegates.h"
#include "script_vm/pvDelegatesNumber.h"
#include "script_vm/pvDelegatesString.h"
#include "script_vm/pvRegexp.h"
#include "script_vm/pvVM.h"

#include <new>

// Init turns each name into a string held in _systemstrings, in this order.
const char *const pv_pinned_type_names[15] = {"null", "table", "array", "closure", "string", "userdata", "integer",
  "float", "userpointer", "function", "generator", "thread", "class", "instance", "bool"};

// A name's position here is its metamethod index: Init maps each name to it in _metamethodsmap, so
// _add gives 0 and _inherited gives 17.
const char *const pv_metamethod_names[MT_LAST] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get",
  "_typeof", "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

PVSharedState::PVSharedState(PVAllocContext *ctx)
{
  _alloc_ctx = ctx;
  _metamethods.Init(ctx);
  _systemstrings.Init(ctx);
  _gc_chain = nullptr;
  _compilererrorhandler = nullptr;
  _printfunc = nullptr;
  _errorfunc = nullptr;
  _debuginfo = false;
  _notifyallexceptions = false;
  _lineInfoInExpressions = false;
  _fourthSwitch = false;
  _defaultLangFeatures = 0;
  _foreignptr = nullptr;
  _releasehook = nullptr;
  _scratchpad = nullptr;
  _scratchpadsize = 0;
  _maxStackBytes = PV_DEFAULT_MAX_STACK_BYTES;
  // INT64_MAX leaves call depth unbounded until the owner sets a limit.
  _maxCallDepth = INT64_MAX;
  _regexptimelimit_ms = PVREGEXP_DEFAULT_TIME_LIMIT_MS;
}

void PVSharedState::Init()
{
  _gc_chain = nullptr;
  _scratchpad = nullptr;
  _scratchpadsize = 0;
  _stringtable.Init(this);
  _refs_table.Init(_alloc_ctx);
  _metamethodsmap = PVTable::Create(this, MT_LAST - 1);
  for (const char *n : pv_pinned_type_names)
    _systemstrings.push_back(PVObjectPtr(PVString::Create(this, n)));
  for (int i = 0; i < MT_LAST; i++)
  {
    PVObjectPtr name(PVString::Create(this, pv_metamethod_names[i]));
    _metamethods.push_back(name);
    // The map lets GetMetaMethodIdxByName turn a name into the index used with _metamethods.
    _metamethodsmap._unVal.pTable->NewSlot(name, PVObjectPtr(int64_t(i)));
  }
  _constructoridx = PVString::Create(this, "constructor");
  _registry = PVTable::Create(this, 0);
  _consts = PVTable::Create(this, 0);
  // The registration lists of the default delegates come with the base library; until
  // then each delegate is an empty table.
  static const PVRegFunction empty_list[] = {{nullptr, nullptr, 0, nullptr}};
  _table_default_delegate = CreateDefaultDelegate(pv_table_delegate_funcs);
  _array_default_delegate = CreateDefaultDelegate(pv_array_delegate_funcs);
  _string_default_delegate = CreateDefaultDelegate(pv_string_delegate_funcs);
  _number_default_delegate = CreateDefaultDelegate(pv_number_delegate_funcs);
  _closure_default_delegate = CreateDefaultDelegate(empty_list);
  _generator_default_delegate = CreateDefaultDelegate(empty_list);
  _thread_default_delegate = CreateDefaultDelegate(empty_list);
  _class_default_delegate = CreateDefaultDelegate(empty_list);
  _instance_default_delegate = CreateDefaultDelegate(empty_list);
  _weakref_default_delegate = CreateDefaultDelegate(empty_list);
  _userdata_default_delegate = CreateDefaultDelegate(empty_list);
  pv_register_function_delegates(this);
}

// Walks the list up to its entry with a null name; a typemask that fails to compile makes the
// whole delegate null.
PVTable *PVSharedState::CreateDefaultDelegate(const PVRegFunction *list)
{
  PVTable *t = PVTable::Create(this, 0);
  for (const PVRegFunction *r = list; r->name; r++)
  {
    PVNativeClosure *nc = PVNativeClosure::Create(this, r->f, 0);
    // hold keeps the closure referenced while its fields are set, so an early return still
    // releases it.
    PVObjectPtr hold(nc);
    nc->_nparamscheck = r->nparamscheck;
    nc->_name = PVString::Create(this, r->name);
    if (r->typemask && !pv_compile_typemask(nc->_typecheck, r->typemask))
    {
      // Wrapping t in a holder that goes out of scope releases the half-built table.
      PVObjectPtr drop(t);
      return nullptr;
    }
    t->NewSlot(nc->_name, hold);
  }
  return t;
}

PVSharedState::~PVSharedState()
{
  if (_releasehook)
  {
    // The hook is cleared before it is called, so it runs once.
    PVRELEASEHOOK h = _releasehook;
    _releasehook = nullptr;
    h(_foreignptr, 0);
  }
  _constructoridx.Null();
  if (_registry._type == OT_TABLE)
    _registry._unVal.pTable->Finalize();
  if (_consts._type == OT_TABLE)
    _consts._unVal.pTable->Finalize();
  if (_metamethodsmap._type == OT_TABLE)
    _metamethodsmap._unVal.pTable->Finalize();
  _registry.Null();
  _consts.Null();
  _metamethodsmap.Null();
  while (_systemstrings.size())
    _systemstrings.pop_back();
  if (_root_vm._type == OT_THREAD)
    _root_vm._unVal.pThread->Finalize();
  _root_vm.Null();
  _table_default_delegate.Null();
  _array_default_delegate.Null();
  _string_default_delegate.Null();
  _number_default_delegate.Null();
  _generator_default_delegate.Null();
  _closure_default_delegate.Null();
  _thread_default_delegate.Null();
  _class_default_delegate.Null();
  _instance_default_delegate.Null();
  _weakref_default_delegate.Null();
  _userdata_default_delegate.Null();
  _refs_table.ResetValues();
  // Break whatever cycles are left, then free what nothing outside holds. The successor
  // is held while the current object is finalized and dropped, so the walk stays valid.
  PVCollectable *t = _gc_chain;
  // The first object is held for the same reason as each successor.
  if (t)
    pv_add_ref(t);
  while (t)
  {
    PVCollectable *nx = t->_next;
    if (nx)
      pv_add_ref(nx);
    t->Finalize();
    pv_drop_ref(t);
    t = nx;
  }
  // Whatever survives the finalize pass is freed outright: zeroing its count makes Release free it
  // whatever references remain, and the loop ends only because each Release unlinks its object
  // from _gc_chain.
  while (_gc_chain)
  {
    PVCollectable *c = _gc_chain;
    c->_uiRef = 0;
    c->Release();
  }
  // The metamethod names, string table and node pools are torn down only after every collectable
  // is gone.
  _metamethods.resize(0, PVObjectPtr());
  _stringtable.Destroy();
  _refs_table.Finalize();
  _tablenodes.Flush(_alloc_ctx);
  if (_scratchpad)
    pv_vm_free(_alloc_ctx, _scratchpad, size_t(_scratchpadsize));
  _scratchpad = nullptr;
}

int64_t PVSharedState::GetMetaMethodIdxByName(const PVObject &name) const
{
  // A non-string is never a metamethod name.
  if (name._type != OT_STRING)
    return -1;
  PVObjectPtr ret;
  if (_metamethodsmap._unVal.pTable->Get(name, ret) && ret._type == OT_INTEGER)
    return ret._unVal.nInteger;
  return -1;
}

char *PVSharedState::GetScratchPad(int64_t size)
{
  // A size of 0 or less answers the current pad unchanged, even when it is null.
  if (size <= 0)
    return _scratchpad;
  int64_t newsize;
  // The pad grows to 1.5 times a request it cannot hold and halves when at least 32 times too big;
  // with pad 0, size 100 gives 150, pad 3200 with size 100 gives 1600, and pad 1000 with size 100
  // stays 1000.
  if (_scratchpadsize < size)
    newsize = size + size / 2;
  else if (_scratchpadsize >= 32 * size)
    newsize = _scratchpadsize / 2;
  else
    return _scratchpad;
  _scratchpad = static_cast<char *>(pv_vm_realloc(_alloc_ctx, _scratchpad, size_t(_scratchpadsize), size_t(newsize)));
  _scratchpadsize = newsize;
  return _scratchpad;
}

char *PVSharedState::TryScratchPad(int64_t size, uint64_t also)
{
  if (size < 0)
    return nullptr;
  // The pad grows to half as much again as asked.
  const uint64_t grows = size > _scratchpadsize ? uint64_t(size) + uint64_t(size) / 2 : 0;
  // The first test rejects a sum that would overflow before pv_vm_fits sees it; with pad 100 and
  // size 200 it checks 300 + also, and a request that fits or shrinks the pad checks also alone.
  if (also > UINT64_MAX - grows || !pv_vm_fits(_alloc_ctx, grows + also))
    return nullptr;
  return GetScratchPad(size);
}

PVTable *PVSharedState::DefaultDelegate(uint32_t type) const
{
  const PVObjectPtr *d;
  // Numbers and bools share one delegate, as do script and native closures; any other type, or a
  // slot that holds no table, gives null.
  switch (type)
  {
    case OT_TABLE: d = &_table_default_delegate; break;
    case OT_ARRAY: d = &_array_default_delegate; break;
    case OT_STRING: d = &_string_default_delegate; break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: d = &_number_default_delegate; break;
    case OT_GENERATOR: d = &_generator_default_delegate; break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: d = &_closure_default_delegate; break;
    case OT_THREAD: d = &_thread_default_delegate; break;
    case OT_CLASS: d = &_class_default_delegate; break;
    case OT_INSTANCE: d = &_instance_default_delegate; break;
    case OT_WEAKREF: d = &_weakref_default_delegate; break;
    case OT_USERDATA: d = &_userdata_default_delegate; break;
    default: return nullptr;
  }
  return d->_type == OT_TABLE ? d->_unVal.pTable : nullptr;
}
