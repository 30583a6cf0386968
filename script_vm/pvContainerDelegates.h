// Default delegates of tables and arrays: the registration lists the shared state builds the
// two delegate tables from, and the helpers their methods share.
#pragma once

#include "script_vm/pvSharedState.h"
#include "script_vm/pvVM.h"

extern const PVRegFunction pv_table_delegate_funcs[];
extern const PVRegFunction pv_array_delegate_funcs[];

namespace pv_delegate
{
// Argument n of a native call (1 is `this`) and the number of arguments, `this` included.
inline PVObjectPtr &arg(PVVM *v, int64_t n) { return v->_stack[uint64_t(v->_stackbase + n - 1)]; }
inline int64_t nargs(PVVM *v) { return v->_top - v->_stackbase; }

// Sets the last error to a fixed text and answers the native error result.
int64_t fail(PVVM *v, const char *text);
// True (and the error set) when `self` is reached through a frozen handle.
bool refuse_frozen(PVVM *v, const PVObject &self);

// Declared parameter count of a callback, `this` included: the prototype's count for a script
// closure; the parameter check for a native closure when positive, else native_default.
int64_t callback_params(const PVObject &f, int64_t native_default);

// Calls f with `self` as `this` and then `count` values; the raise-error flag is set, so the
// thread's error handler sees a failure. The stack top is restored.
bool call_callback(PVVM *v, const PVObject &f, const PVObject &self, const PVObject *vals, int64_t count,
  PVObjectPtr &res);

// The element callback of map, filter, each, findindex, findvalue and apply: value, then the
// key when the callback declares more than 2 parameters, then the container when more than 3.
// A callback declaring more (or fewer) parameters still receives exactly these values, in
// these positions.
bool call_element(PVVM *v, const PVObject &f, int64_t nparams, const PVObject &self, const PVObject &key,
  const PVObject &val, PVObjectPtr &res);

// The reduce callback: accumulator and value, then key (more than 3 parameters), then the
// container (more than 4).
bool call_reduce(PVVM *v, const PVObject &f, int64_t nparams, const PVObject &self, const PVObject &acc,
  const PVObject &key, const PVObject &val, PVObjectPtr &res);

// Iteration step over a table (node order) or an array (index order): false at the end.
bool next_entry(const PVObject &self, PVObjectPtr &pos, PVObjectPtr &key, PVObjectPtr &val);

// Methods that other value kinds' delegates share: rawget, rawset, rawin (tables, classes,
// instances) and __update / __merge (tables and classes).
int64_t rawget(PVVM *v);
int64_t rawset(PVVM *v);
int64_t rawin(PVVM *v);
int64_t update(PVVM *v);
int64_t merge(PVVM *v);

// Methods shared by both delegates (tostring and weakref by every kind).
// reduce (f, [initial]): walks the container in its own order.
int64_t reduce(PVVM *v);
int64_t each(PVVM *v);
int64_t findindex(PVVM *v);
int64_t findvalue(PVVM *v);
int64_t clear(PVVM *v);
int64_t tostring(PVVM *v);
int64_t weakref(PVVM *v);
} // namespace pv_delegate
