#include "script_vm/pvGarbageCollector.h"

#include "script_vm/pvArray.h"
#include "script_vm/pvClass.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"
#include "script_vm/pvVM.h"

#include <vector>

namespace
{
// The stack of objects waiting for their Mark while the outermost mark call drains it;
// null when no mark call is running on this thread.
thread_local std::vector<PVCollectable *> *mark_stack = nullptr;

// The shared state whose collection is running on this thread. A finalizer can run script
// code (a thread's debug hook); a collection it asks for while the sweep walks its lists
// does nothing.
thread_local PVSharedState *collecting = nullptr;

struct CollectionScope
{
  PVSharedState *prev;
  explicit CollectionScope(PVSharedState *ss) : prev(collecting) { collecting = ss; }
  ~CollectionScope() { collecting = prev; }
};

// Heads the unreachable objects while they are finalized. Its link never changes from
// outside, so the list stays walkable whatever the finalizers free or create.
class PVChainSentinel final : public PVCollectable
{
public:
  explicit PVChainSentinel(PVSharedState *ss) : PVCollectable(ss) {}
  PVObjectType GetType() override { return OT_NULL; }
  void Mark(PVCollectable **) override {}
  void Finalize() override {}
  void Release() override {}
};

void unmark_chain(PVCollectable *head)
{
  for (PVCollectable *c = head; c; c = c->_next)
    c->_uiRef &= 0x7FFFFFFFu;
}

// Marks everything reachable into a new chain, also the asking thread (it is running the
// collection, so it must not be finalized under itself); answers that chain.
PVCollectable *mark_reachable(PVSharedState *ss, PVVM *v)
{
  PVCollectable *target = nullptr;
  pv_gc_mark_roots(ss, &target);
  if (v)
    pv_gc_mark_object(v, &target);
  return target;
}
} // namespace

void pv_gc_add_to_chain(PVCollectable **chain, PVCollectable *c)
{
  c->_prev = nullptr;
  c->_next = *chain;
  if (*chain)
    (*chain)->_prev = c;
  *chain = c;
}

void pv_gc_remove_from_chain(PVCollectable **chain, PVCollectable *c)
{
  if (c->_prev)
    c->_prev->_next = c->_next;
  else if (*chain == c)
    *chain = c->_next;
  if (c->_next)
    c->_next->_prev = c->_prev;
  c->_next = c->_prev = nullptr;
}

bool pv_gc_is_collectable(uint32_t type)
{
  switch (type)
  {
    case OT_ARRAY:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_FUNCPROTO:
    case OT_CLASS:
    case OT_OUTER:
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: return true;
    default: return false;
  }
}

bool pv_gc_start_mark(PVCollectable *o, PVCollectable **chain)
{
  if (o->_uiRef & PVCollectable::MARK_FLAG)
    return false;
  o->_uiRef |= PVCollectable::MARK_FLAG;
  pv_gc_remove_from_chain(&o->_sharedstate->_gc_chain, o);
  pv_gc_add_to_chain(chain, o);
  return true;
}

void pv_gc_mark_object(PVCollectable *o, PVCollectable **chain)
{
  if (!o || (o->_uiRef & PVCollectable::MARK_FLAG))
    return;
  if (mark_stack)
  {
    mark_stack->push_back(o);
    return;
  }
  std::vector<PVCollectable *> stack;
  mark_stack = &stack;
  stack.push_back(o);
  while (!stack.empty())
  {
    PVCollectable *c = stack.back();
    stack.pop_back();
    if (c->_uiRef & PVCollectable::MARK_FLAG)
      continue;
    c->Mark(chain);
  }
  mark_stack = nullptr;
}

void pv_gc_mark_value(const PVObject &o, PVCollectable **chain)
{
  if (pv_gc_is_collectable(o._type))
    pv_gc_mark_object(o._unVal.pCollectable, chain);
}

void pv_gc_mark_roots(PVSharedState *ss, PVCollectable **chain)
{
  pv_gc_mark_value(ss->_root_vm, chain);
  // Values the host pins through the reference table come here, once the VM has one.
  pv_gc_mark_value(ss->_registry, chain);
  pv_gc_mark_value(ss->_consts, chain);
  pv_gc_mark_value(ss->_metamethodsmap, chain);
  pv_gc_mark_value(ss->_table_default_delegate, chain);
  pv_gc_mark_value(ss->_array_default_delegate, chain);
  pv_gc_mark_value(ss->_string_default_delegate, chain);
  pv_gc_mark_value(ss->_number_default_delegate, chain);
  pv_gc_mark_value(ss->_generator_default_delegate, chain);
  pv_gc_mark_value(ss->_thread_default_delegate, chain);
  pv_gc_mark_value(ss->_closure_default_delegate, chain);
  pv_gc_mark_value(ss->_class_default_delegate, chain);
  pv_gc_mark_value(ss->_instance_default_delegate, chain);
  pv_gc_mark_value(ss->_weakref_default_delegate, chain);
  pv_gc_mark_value(ss->_userdata_default_delegate, chain);
}

int64_t pv_gc_collect(PVSharedState *ss, PVVM *v)
{
  if (collecting == ss)
    return 0;
  CollectionScope scope(ss);
  PVCollectable *reachable = mark_reachable(ss, v);
  // What is left on the shared chain is unreachable: a sentinel goes in front of it, and
  // the reachable objects, unmarked again, become the shared chain before anything is
  // finalized. An object that a finalizer frees then unlinks itself from whichever of the
  // two lists it is on, and an object a finalizer creates lands on the shared chain.
  PVChainSentinel sentinel(ss);
  ss->_gc_chain = reachable;
  if (reachable)
    reachable->_prev = nullptr;
  unmark_chain(reachable);

  // Every unreachable object is held while the finalizers run, so none of them is freed
  // half-way through the walk and each one is finalized and counted exactly once; the
  // holds are dropped afterwards, which frees whatever nothing else holds.
  int64_t count = 0;
  for (PVCollectable *c = sentinel._next; c; c = c->_next)
  {
    pv_add_ref(c);
    count++;
  }
  for (PVCollectable *c = sentinel._next; c; c = c->_next)
    c->Finalize();
  for (PVCollectable *c = sentinel._next; c;)
  {
    PVCollectable *nx = c->_next;
    pv_drop_ref(c);
    c = nx;
  }

  // Objects still held from outside the VM survive their finalization; they go back on the
  // shared chain, so that a later collection or the VM's close still reaches them.
  PVCollectable *first = sentinel._next;
  if (first)
  {
    PVCollectable *last = first;
    while (last->_next)
      last = last->_next;
    first->_prev = nullptr;
    last->_next = ss->_gc_chain;
    if (ss->_gc_chain)
      ss->_gc_chain->_prev = last;
    ss->_gc_chain = first;
  }
  sentinel._next = sentinel._prev = nullptr;
  return count;
}

int64_t pv_gc_resurrect_unreachable(PVSharedState *ss, PVVM *v)
{
  if (collecting == ss)
  {
    v->PushNull();
    return 0;
  }
  CollectionScope scope(ss);
  PVCollectable *reachable = mark_reachable(ss, v);
  PVCollectable *unreachable = ss->_gc_chain;
  ss->_gc_chain = reachable;
  if (reachable)
    reachable->_prev = nullptr;

  int64_t count = 0;
  PVObjectPtr result;
  if (unreachable)
  {
    PVArray *a = PVArray::Create(ss, 0);
    result = a;
    PVCollectable *last = unreachable;
    for (PVCollectable *c = unreachable; c; c = c->_next)
    {
      last = c;
      count++;
      PVObjectType t = c->GetType();
      if (t == OT_FUNCPROTO || t == OT_OUTER)
        continue;
      PVObject o;
      o._type = t;
      o._flags = 0;
      o._unVal.raw = 0;
      o._unVal.pRefCounted = c;
      a->Append(o);
    }
    last->_next = ss->_gc_chain;
    if (ss->_gc_chain)
      ss->_gc_chain->_prev = last;
    ss->_gc_chain = unreachable;
  }
  unmark_chain(ss->_gc_chain);
  v->Push(result);
  return count;
}

int64_t pv_collectgarbage(PVVM *v) { return pv_gc_collect(v->_ss, v); }

PVRESULT pv_resurrectunreachable(PVVM *v)
{
  pv_gc_resurrect_unreachable(v->_ss, v);
  return PV_OK;
}
