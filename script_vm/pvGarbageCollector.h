// The on-demand cycle collector: marks everything reachable from the VM's roots, then frees
// (or hands back to the script) what is left on the collector chain.
//
// Every collectable kind implements its Mark(chain) with the same frame:
//
//   void PVSomething::Mark(PVCollectable **chain)
//   {
//     if (!pv_gc_start_mark(this, chain))
//       return;
//     pv_gc_mark_value(_child, chain);   // every value the object holds, in order
//     pv_gc_mark_object(_table, chain);  // a held object that is not stored as a value
//   }
//
// Children are not marked by recursion: pv_gc_mark_value and pv_gc_mark_object queue them on
// an explicit stack that the outermost mark call drains, so an arbitrarily deep object graph
// (a list of a million nested tables) is marked with constant C stack.
#pragma once

#include "script_vm/pvObject.h"
#include "script_vm/pvSharedState.h"

// Links an object at the head of a chain.
void pv_gc_add_to_chain(PVCollectable **chain, PVCollectable *c);
// Unlinks an object from a chain and clears both of its links.
void pv_gc_remove_from_chain(PVCollectable **chain, PVCollectable *c);

// Whether values of this tag are followed by the marker.
bool pv_gc_is_collectable(uint32_t type);

// The frame's first steps: false when the object was already reached in this collection;
// otherwise sets its mark bit and moves it from the shared chain onto the target chain.
bool pv_gc_start_mark(PVCollectable *o, PVCollectable **chain);
// Marks the object a value refers to, when the value is of a collectable kind.
void pv_gc_mark_value(const PVObject &o, PVCollectable **chain);
// Marks an object (null is ignored).
void pv_gc_mark_object(PVCollectable *o, PVCollectable **chain);

// Marks the root thread, host references, registry, constants, the metamethod index and
// the default delegates.
void pv_gc_mark_roots(PVSharedState *ss, PVCollectable **chain);

// Finalizes and drops every unreachable object; answers how many there were.
int64_t pv_gc_collect(PVSharedState *ss, PVVM *v);
// Keeps the unreachable objects alive and pushes them on v's stack as an array (null when
// there are none); answers how many there were.
int64_t pv_gc_resurrect_unreachable(PVSharedState *ss, PVVM *v);

// Runs the cycle collector of a thread's VM: the number of objects it freed.
int64_t pv_collectgarbage(PVVM *v);
// Runs the collector in resurrect mode and pushes its array (or null).
PVRESULT pv_resurrectunreachable(PVVM *v);
