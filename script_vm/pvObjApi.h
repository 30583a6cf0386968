// Host-side queries on value handles that do not go through the stack: a non-raising
// lookup, truth, comparison and the payload of a userdata.
#pragma once

#include "script_vm/pvVM.h"

// Looks k up in o with the interpreter's get (raw when raw is set; never the root
// fallback, never an error message). On success out holds the value without a reference of
// its own: it stays valid only while something else keeps the value alive. 0 found, -1 not.
int64_t pv_objget(PVVM *v, const PVObject &o, const PVObject &k, PVObject &out, bool raw);
// The truth of a handle, as a condition sees it.
bool pv_objistrue(const PVObject &o);
// Three-way comparison into out when the two can be compared (one is null, same type, or
// both numeric); false otherwise or when the comparison fails.
bool pv_objequal(PVVM *v, const PVObject &a, const PVObject &b, int64_t &out);
// The payload address and, when asked, the type tag of a userdata; -1 for other values.
int64_t pv_objgetuserdata(const PVObject &o, void **payload, void **typetag = nullptr);
