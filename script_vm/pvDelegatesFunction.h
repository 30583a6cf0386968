// Default delegates of closures, generators, threads, classes, instances, weak references
// and userdata: the methods every such value answers without holding them itself.
#pragma once

#include "script_vm/pvSharedState.h"
#include "script_vm/pvVM.h"

// Pushes the function-information table of a closure or native closure and answers 1;
// answers 0 with nothing pushed for any other value.
int64_t pv_push_funcinfos(PVVM *v, const PVObject &func);

// getfuncinfos of a value that is not a function: the table of its `_call` metamethod (a
// class's own, an instance's class's, a table's or userdata's delegate's), or null.
int64_t pv_delegate_getfuncinfos(PVVM *v);
