/*
 * Implements the methods that closures, generators, threads, classes, instances, weak references
 * and userdata answer through their default delegates. Each one is a native with `this` at stack
 * index 1. Most methods push their arguments, call one API function, and then answer either that
 * function's result or `this` itself. copy_slots, pv_push_funcinfos and the thread helpers hold
 * the longer logic. The registration arrays pair script names with these natives and end with a
 * null entry, and pv_register_function_delegates turns each array into a delegate object kept in
 * the shared state.
 */
#include "script_vm/pvDelegatesFunction.h"

#include "script_vm/pvApiCall.h"
#include "script_vm/pvArray.h"
#include "script_vm/pvBaseLib.h"
#include "script_vm/pvClass.h"
#include "script_vm/pvClosure.h"
#include "script_vm/pvFuncProto.h"
#include "script_vm/pvGenerator.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvTable.h"


// Every method is a native: `this` is stack index 1, arguments from index 2. It answers 1
// with its result on the top, 0 for null, or -1 with the last error set.
namespace
{
// Gives a copy of the object at stack index `idx`, which callers use to read an argument's type,
// flags and payload pointer.
PVObject stack_obj(PVVM *v, PVInteger idx)
{
  PVObject o;
  pv_getstackobj(v, idx, &o);
  return o;
}

// Raises `msg` as the VM's error and answers -1, so a native can return the call directly.
PVInteger fail(PVVM *v, const char *msg)
{
  pv_throwerror(v, msg);
  return -1;
}

// Sets key (a C string) = the value on the top in the table just below it.
void set_field(PVVM *v, const char *key)
{
  // The stack goes from [table, value] to [table, value, key], then to [table, value, key, value],
  // and then drops the first value, leaving [table, key, value] for pv_newslot at -3. The table
  // ends on top again, ready for the next field.
  pv_pushstring(v, key, -1);
  pv_push(v, -2);
  pv_remove(v, -3);
  pv_newslot(v, -3, false);
}

// Methods shared by several kinds ---------------------------------------------------------

PVInteger d_weakref(PVVM *v)
{
  pv_weakref(v, 1);
  return 1;
}

PVInteger d_tostring(PVVM *v) { return pv_tostring(v, 1) < 0 ? -1 : 1; }

PVInteger d_rawget(PVVM *v)
{
  // The key goes above `this`, and pv_rawget leaves the value found as the method's result on the
  // top.
  pv_push(v, 2);
  return pv_rawget(v, 1) < 0 ? -1 : 1;
}

PVInteger d_rawset(PVVM *v)
{
  // Key and value are pushed in that order for pv_rawset; afterwards `this` is pushed, so the call
  // answers the object itself and calls can be chained.
  pv_push(v, 2);
  pv_push(v, 3);
  if (pv_rawset(v, 1) < 0)
    return -1;
  pv_push(v, 1);
  return 1;
}

PVInteger d_rawin(PVVM *v)
{
  pv_push(v, 2);
  // On success the fetched value is left on the stack and popped here, so the pushed bool is the
  // result on the top.
  bool found = pv_rawtryget(v, 1) >= 0;
  if (found)
    pv_pop(v, 1);
  pv_pushbool(v, found);
  return 1;
}

PVInteger d_getfuncinfos(PVVM *v) { return pv_delegate_getfuncinfos(v); }

// Copies every slot of the table, class or instance at `src` into `dest` (absolute indices).
PVInteger copy_slots(PVVM *v, PVInteger dest, PVInteger src)
{
  // Only a table, class or instance can be a source; any other type raises a parameter type error
  // through the VM before anything is copied.
  PVObjectType t = pv_gettype(v, src);
  if (t != OT_TABLE && t != OT_CLASS && t != OT_INSTANCE)
  {
    v->RaiseParamTypeError(src, int64_t(OT_TABLE | OT_CLASS | OT_INSTANCE) & 0xFFFF, int64_t(t) & 0xFFFF);
    return -1;
  }
  // The iteration starts from a null iterator. Each pv_next pushes a key and a value that
  // pv_newslot moves into `dest`. Because `dest` and `src` are absolute indices, these pushes
  // never shift them. The final pop drops the iterator.
  pv_pushnull(v);
  while (pv_next(v, src) >= 0)
  {
    if (pv_newslot(v, dest, false) < 0)
      return -1;
  }
  pv_pop(v, 1);
  return 1;
}

PVInteger d_update(PVVM *v)
{
  // An immutable `this` is refused before any slot is copied, so nothing is half-updated.
  if (stack_obj(v, 1)._flags & PVOBJ_FLAG_IMMUTABLE)
    return fail(v, "Cannot update immutable object");
  PVInteger top = pv_gettop(v);
  // Arguments are copied in order, so when several share a key, the later argument's value is
  // written last.
  for (PVInteger i = 2; i <= top; i++)
    if (copy_slots(v, 1, i) < 0)
      return -1;
  pv_push(v, 1);
  return 1;
}

PVInteger d_merge(PVVM *v)
{
  // `top` is read before the new object is pushed, so the loop copies `this` and every argument
  // into it but never the new object into itself; `this` stays unchanged. For example,
  // a.__merge(b, c) fills a new table from a, then b, then c. An instance passes the type mask but
  // fails the check below.
  PVInteger top = pv_gettop(v);
  PVObjectType t = pv_gettype(v, 1);
  if (t == OT_CLASS)
    pv_newclass(v, false);
  else if (t == OT_TABLE)
    pv_newtableex(v, pv_getsize(v, 1));
  else
    return fail(v, "merge() only works on tables and classes");
  // `dest` is the new object's absolute index; once the copies have run it sits on the top as the
  // result.
  PVInteger dest = pv_gettop(v);
  for (PVInteger i = 1; i <= top; i++)
    if (copy_slots(v, dest, i) < 0)
      return -1;
  return 1;
}

// The `_call` metamethod of the value at index 1, when it has one.
bool call_metamethod(PVVM *v, PVObjectPtr &out)
{
  // A class keeps its metamethods itself; instances, tables and userdata are asked through the
  // delegable interface, which takes the VM. Other types have none.
  PVObject self = stack_obj(v, 1);
  switch (self._type)
  {
    case OT_CLASS: return self._unVal.pClass->GetMetaMethod(MT_CALL, out);
    case OT_INSTANCE:
    case OT_TABLE:
    case OT_USERDATA: return self._unVal.pDelegable->GetMetaMethod(v, MT_CALL, out);
    default: return false;
  }
}

// getmetamethod: a class's own slot or an instance's class's.
PVInteger d_getmetamethod(PVVM *v)
{
  // An unknown metamethod name raises an error. A known name that the class lacks answers null, as
  // does a `this` that is neither a class nor an instance.
  int64_t mm = v->_ss->GetMetaMethodIdxByName(stack_obj(v, 2));
  if (mm < 0)
    return fail(v, "Unknown metamethod");
  PVObject self = stack_obj(v, 1);
  PVClass *c = self._type == OT_CLASS ? self._unVal.pClass : self._type == OT_INSTANCE ? self._unVal.pInstance->_class : nullptr;
  PVObjectPtr out;
  if (!c || !c->GetMetaMethod(int(mm), out))
    return 0;
  pv_pushobject(v, out);
  return 1;
}

// Calling with an explicit `this` ------------------------------------------------------------

PVInteger d_call(PVVM *v)
{
  // The function is at index 1 and the value at index 2 acts as the call's `this`; `nargs` counts
  // that value plus every argument. A plain closure is tail-called; generator closures and other
  // callables go through pv_call, which keeps the result and raises errors.
  PVInteger nargs = pv_gettop(v) - 1;
  PVObject self = stack_obj(v, 1);
  if (self._type == OT_CLOSURE && !self._unVal.pClosure->_function->_bgenerator)
    return pv_tailcall(v, nargs);
  if (pv_call(v, nargs, true, true) < 0)
    return -1;
  return 1;
}

PVInteger d_pcall(PVVM *v)
{
  // Differs from d_call only by passing false as pv_call's last argument and by never
  // tail-calling.
  PVInteger nargs = pv_gettop(v) - 1;
  if (pv_call(v, nargs, true, false) < 0)
    return -1;
  return 1;
}

PVInteger array_call(PVVM *v, bool raiseerror)
{
  // The elements go onto the stack as they are stored (the first is the call's `this`).
  PVArray *arr = stack_obj(v, 2)._unVal.pArray;
  // A copy of the function goes under the elements, and pv_call gets n, so the array [obj, 1, 2]
  // calls with `this` = obj and the arguments 1 and 2.
  PVInteger n = PVInteger(arr->Size());
  pv_push(v, 1);
  for (PVInteger i = 0; i < n; i++)
    pv_pushobject(v, arr->_values[uint64_t(i)]);
  if (pv_call(v, n, true, raiseerror) < 0)
    return -1;
  return 1;
}

PVInteger d_acall(PVVM *v) { return array_call(v, true); }
PVInteger d_pacall(PVVM *v) { return array_call(v, false); }

// Closures -----------------------------------------------------------------------------------

PVInteger closure_bindenv(PVVM *v)
{
  pv_push(v, 2);
  return pv_bindenv(v, 1) < 0 ? -1 : 1;
}

PVInteger closure_getfuncinfos(PVVM *v) { return pv_push_funcinfos(v, stack_obj(v, 1)) ? 1 : 0; }

PVInteger closure_getroot(PVVM *v) { return pv_getclosureroot(v, 1) < 0 ? -1 : 1; }

PVInteger closure_setroot(PVVM *v)
{
  // The new root is pushed for pv_setclosureroot; afterwards the closure itself is answered.
  pv_push(v, 2);
  if (pv_setclosureroot(v, 1) < 0)
    return -1;
  pv_push(v, 1);
  return 1;
}

PVInteger closure_getfreevar(PVVM *v)
{
  PVInteger n = 0;
  pv_getinteger(v, 2, &n);
  // pv_getfreevariable leaves the variable's value on the top and answers its name; a null name
  // means there is no free variable at `n`.
  const char *name = pv_getfreevariable(v, 1, n);
  if (!name)
    return fail(v, "Invalid free variable index");
  // The value is on the top; build the table under it.
  pv_newtableex(v, 2);
  pv_pushstring(v, "name", -1);
  pv_pushstring(v, name, -1);
  pv_newslot(v, -3, false);
  pv_pushstring(v, "value", -1);
  // The stack is now [value, table, "value"], so -3 copies the free variable's value; after the
  // slot is set, the table is on the top as the result.
  pv_push(v, -3);
  pv_newslot(v, -3, false);
  return 1;
}

// Generators -------------------------------------------------------------------------------

PVInteger generator_getstatus(PVVM *v)
{
  PVObject self = stack_obj(v, 1);
  // Each of the three generator states maps to its own string; any other state value falls through
  // to the internal error.
  switch (static_cast<PVGenerator *>(self._unVal.pCollectable)->_state)
  {
    case PVGenerator::eRunning: pv_pushstring(v, "running", -1); return 1;
    case PVGenerator::eSuspended: pv_pushstring(v, "suspended", -1); return 1;
    case PVGenerator::eDead: pv_pushstring(v, "dead", -1); return 1;
  }
  return fail(v, "internal VM error");
}

// Threads ------------------------------------------------------------------------------------

// Moves the last error of `thread` to `v` and fails.
PVInteger copy_thread_error(PVVM *v, PVVM *thread)
{
  // The thread's last error is pushed on the thread, moved onto `v`, popped from the thread, and
  // thrown in `v`, so the caller sees the thread's own error.
  pv_getlasterror(thread);
  pv_move(v, thread, -1);
  pv_pop(thread, 1);
  pv_throwobject(v);
  return -1;
}

PVInteger thread_call(PVVM *v)
{
  PVVM *thread = nullptr;
  if (pv_getthread(v, 1, &thread) < 0 || !thread)
    return fail(v, "wrong parameter");
  PVInteger nargs = pv_gettop(v) - 1;
  // The thread's root table serves as `this`, followed by the nargs arguments moved from `v` one
  // by one, which is why pv_call receives nargs + 1 values.
  pv_pushroottable(thread);
  for (PVInteger i = 2; i <= nargs + 1; i++)
    pv_move(thread, v, i);
  if (pv_call(thread, nargs + 1, true, true) < 0)
    return copy_thread_error(v, thread);
  // The result moves to `v` and is popped from the thread, leaving the thread's stack as it was
  // before the call.
  pv_move(v, thread, -1);
  pv_pop(thread, 1);
  return 1;
}

// Checks that `this` is a suspended thread.
PVVM *suspended_thread(PVVM *v)
{
  PVVM *thread = nullptr;
  if (pv_getthread(v, 1, &thread) < 0 || !thread)
  {
    fail(v, "wrong parameter");
    return nullptr;
  }
  // State numbers read as in thread_getstatus: 0 is idle and 1 is running, and both are refused.
  // Every other state is accepted.
  switch (pv_getvmstate(thread))
  {
    case 0: fail(v, "cannot wakeup a idle thread"); return nullptr;
    case 1: fail(v, "cannot wakeup a running thread"); return nullptr;
    default: return thread;
  }
}

// The successful end of a wake-up: the delivered value moves to the caller.
PVInteger deliver(PVVM *v, PVVM *thread)
{
  // The delivered value moves to the caller. A thread that has ended up idle (state 0) is also cut
  // back to stack index 1.
  pv_move(v, thread, -1);
  pv_pop(thread, 1);
  if (pv_getvmstate(thread) == 0)
    pv_settop(thread, 1);
  return 1;
}

PVInteger thread_wakeup(PVVM *v)
{
  PVVM *thread = suspended_thread(v);
  if (!thread)
    return -1;
  // The value to deliver is optional: only when argument 2 exists is it moved to the thread, and
  // pv_wakeupvm is told there is one.
  bool wakeupval = pv_gettop(v) >= 2;
  if (wakeupval)
    pv_move(thread, v, 2);
  if (pv_wakeupvm(thread, wakeupval, true, true, false) < 0)
  {
    // After a failed wake-up the thread's stack is cut back to index 1 before its error is copied
    // to the caller.
    pv_settop(thread, 1);
    return copy_thread_error(v, thread);
  }
  return deliver(v, thread);
}

PVInteger thread_wakeupthrow(PVVM *v)
{
  PVVM *thread = suspended_thread(v);
  if (!thread)
    return -1;
  // Argument 2 becomes the error raised inside the thread as it resumes. Optional argument 3, true
  // by default, chooses whether a failure is rethrown in the caller or answered as null with the
  // error dropped.
  pv_move(thread, v, 2);
  pv_throwobject(thread);
  PVBool propagate = true;
  if (pv_gettop(v) >= 3)
    pv_tobool(v, 3, &propagate);
  if (pv_wakeupvm(thread, false, true, true, true) < 0)
  {
    pv_settop(thread, 1);
    if (!propagate)
      return 0;
    return copy_thread_error(v, thread);
  }
  return deliver(v, thread);
}

PVInteger thread_getstatus(PVVM *v)
{
  PVVM *thread = nullptr;
  if (pv_getthread(v, 1, &thread) < 0 || !thread)
    return fail(v, "wrong parameter");
  switch (pv_getvmstate(thread))
  {
    case 0: pv_pushstring(v, "idle", -1); return 1;
    case 1: pv_pushstring(v, "running", -1); return 1;
    case 2: pv_pushstring(v, "suspended", -1); return 1;
    default: return fail(v, "internal VM error");
  }
}

PVInteger thread_getstackinfos(PVVM *v)
{
  PVVM *thread = nullptr;
  if (pv_getthread(v, 1, &thread) < 0 || !thread)
    return fail(v, "wrong parameter");
  PVInteger level = 0;
  pv_getinteger(v, 2, &level);
  // The thread's top is recorded so the stack can be restored after the info table has been moved
  // to `v`; a false answer from pv_baselib_stackinfos gives null.
  PVInteger top = pv_gettop(thread);
  if (!pv_baselib_stackinfos(thread, level))
    return 0;
  pv_move(v, thread, -1);
  pv_settop(thread, top);
  return 1;
}

// Classes and instances ----------------------------------------------------------------------

PVInteger class_instance(PVVM *v) { return pv_createinstance(v, 1) < 0 ? -1 : 1; }
PVInteger class_getbase(PVVM *v) { return pv_getbase(v, 1) < 0 ? -1 : 1; }

PVInteger class_addmember(PVVM *v, bool raw)
{
  PVBool bstatic = false;
  // The static flag is read only when exactly five values are on the stack; otherwise the member
  // is not static. Only arguments 2 and 3 are pushed for the call.
  if (pv_gettop(v) == 5)
    pv_tobool(v, 5, &bstatic);
  pv_push(v, 2);
  pv_push(v, 3);
  if ((raw ? pv_rawnewmember(v, 1, bstatic) : pv_newmember(v, 1, bstatic)) < 0)
    return -1;
  pv_push(v, 1);
  return 1;
}

PVInteger class_newmember(PVVM *v) { return class_addmember(v, false); }
PVInteger class_rawnewmember(PVVM *v) { return class_addmember(v, true); }

PVInteger instance_getclass(PVVM *v) { return pv_getclass(v, 1) < 0 ? -1 : 1; }

PVInteger weakref_ref(PVVM *v) { return pv_getweakrefval(v, 1) < 0 ? -1 : 1; }

// Registration lists ---------------------------------------------------------------------------

const PVRegFunction closure_delegate[] = {
  {"call", d_call, -1, "c"},
  {"pcall", d_pcall, -1, "c"},
  {"acall", d_acall, 2, "ca"},
  {"pacall", d_pacall, 2, "ca"},
  {"weakref", d_weakref, 1, nullptr},
  {"tostring", d_tostring, 1, "."},
  {"bindenv", closure_bindenv, 2, "c x|y|t"},
  {"getfuncinfos", closure_getfuncinfos, 1, "c"},
  {"getroot", closure_getroot, 1, "c"},
  {"setroot", closure_setroot, 2, "ct"},
  {"getfreevar", closure_getfreevar, 2, "ci"},
  {nullptr, nullptr, 0, nullptr},
};

// Each entry names a method, its native, and the argument count and type mask checked before the
// call; the all-null entry ends the list.
const PVRegFunction generator_delegate[] = {
  {"getstatus", generator_getstatus, 1, "g"},
  {"weakref", d_weakref, 1, nullptr},
  {"tostring", d_tostring, 1, "."},
  {nullptr, nullptr, 0, nullptr},
};

const PVRegFunction thread_delegate[] = {
  {"call", thread_call, -1, "v"},
  {"wakeup", thread_wakeup, -1, "v"},
  {"wakeupthrow", thread_wakeupthrow, -2, "v.b"},
  {"getstatus", thread_getstatus, 1, "v"},
  {"weakref", d_weakref, 1, nullptr},
  {"getstackinfos", thread_getstackinfos, 2, "vn"},
  {"tostring", d_tostring, 1, "."},
  {nullptr, nullptr, 0, nullptr},
};

const PVRegFunction class_delegate[] = {
  {"rawget", d_rawget, 2, "y"},
  {"rawset", d_rawset, 3, "y"},
  {"rawin", d_rawin, 2, "y"},
  {"weakref", d_weakref, 1, nullptr},
  {"tostring", d_tostring, 1, "."},
  {"instance", class_instance, 1, "y"},
  {"getbase", class_getbase, 1, "y"},
  {"newmember", class_newmember, -3, "y"},
  {"rawnewmember", class_rawnewmember, -3, "y"},
  {"getfuncinfos", d_getfuncinfos, 1, "y"},
  {"call", d_call, -1, "y"},
  {"pcall", d_pcall, -1, "y"},
  {"acall", d_acall, 2, "ya"},
  {"pacall", d_pacall, 2, "ya"},
  {"__update", d_update, -2, "t|yt|y|x"},
  {"__merge", d_merge, -2, "t|yt|y|x"},
  {"getmetamethod", d_getmetamethod, 2, "ys"},
  {nullptr, nullptr, 0, nullptr},
};

const PVRegFunction instance_delegate[] = {
  {"getclass", instance_getclass, 1, "x"},
  {"rawget", d_rawget, 2, "x"},
  {"rawset", d_rawset, 3, "x"},
  {"rawin", d_rawin, 2, "x"},
  {"weakref", d_weakref, 1, nullptr},
  {"tostring", d_tostring, 1, "."},
  {"getfuncinfos", d_getfuncinfos, 1, "x"},
  {"getmetamethod", d_getmetamethod, 2, "xs"},
  {nullptr, nullptr, 0, nullptr},
};

const PVRegFunction weakref_delegate[] = {
  {"ref", weakref_ref, 1, "r"},
  {"weakref", d_weakref, 1, nullptr},
  {"tostring", d_tostring, 1, "."},
  {nullptr, nullptr, 0, nullptr},
};

const PVRegFunction userdata_delegate[] = {
  {"getfuncinfos", d_getfuncinfos, 1, "u"},
  {nullptr, nullptr, 0, nullptr},
};
} // namespace

int64_t pv_push_funcinfos(PVVM *v, const PVObject &func)
{
  if (func._type == OT_CLOSURE)
  {
    PVClosure *c = func._unVal.pClosure;
    PVFunctionProto *f = c->_function;
    // Each field is pushed and then stored by set_field, which leaves the table on the top for the
    // next field and, at the end, as the result.
    pv_newtableex(v, 4);
    pv_pushbool(v, false);
    set_field(v, "native");
    pv_pushobject(v, f->_name);
    set_field(v, "name");
    pv_pushobject(v, f->_sourcename);
    set_field(v, "src");
    // The prototype lists the hidden `vargv` as its last parameter when it takes a variable
    // number of arguments; the description shows "..." in its place.
    int64_t nnamed = f->_varparams && f->_nparameters > 0 ? f->_nparameters - 1 : f->_nparameters;
    // Example: a prototype with varargs and _nparameters 3 gives nnamed 2 and an array of 3,
    // holding the two names and then "..." at index 2.
    pv_newarray(v, nnamed + (f->_varparams ? 1 : 0));
    for (int64_t i = 0; i < nnamed; i++)
    {
      pv_pushinteger(v, i);
      pv_pushobject(v, f->_parameters[i]);
      pv_set(v, -3);
    }
    if (f->_varparams)
    {
      pv_pushinteger(v, nnamed);
      pv_pushstring(v, "...", -1);
      pv_set(v, -3);
    }
    set_field(v, "parameters");
    pv_pushinteger(v, f->_varparams ? 1 : 0);
    set_field(v, "varargs");
    // The default values come from the closure, while their count comes from the prototype.
    pv_newarray(v, f->_ndefaultparams);
    for (int64_t i = 0; i < f->_ndefaultparams; i++)
    {
      pv_pushinteger(v, i);
      pv_pushobject(v, c->_defaultparams[i]);
      pv_set(v, -3);
    }
    set_field(v, "defparams");
    pv_pushinteger(v, f->_noutervalues);
    set_field(v, "freevars");
    pv_pushobject(v, f->_docstring);
    set_field(v, "docstring");
    return 1;
  }
  if (func._type == OT_NATIVECLOSURE)
  {
    PVNativeClosure *nc = func._unVal.pNativeClosure;
    pv_newtableex(v, 4);
    pv_pushbool(v, true);
    set_field(v, "native");
    pv_pushobject(v, nc->_name);
    set_field(v, "name");
    pv_pushinteger(v, nc->_nparamscheck);
    set_field(v, "paramscheck");
    pv_pushinteger(v, nc->_noutervalues);
    set_field(v, "freevars");
    // An empty type-check list becomes null rather than an empty array.
    int64_t n = int64_t(nc->_typecheck.size());
    if (n > 0)
    {
      pv_newarray(v, n);
      for (int64_t i = 0; i < n; i++)
      {
        pv_pushinteger(v, i);
        pv_pushobject(v, nc->_typecheck[uint64_t(i)]);
        pv_set(v, -3);
      }
    }
    else
      pv_pushnull(v);
    set_field(v, "typecheck");
    return 1;
  }
  // Any other value pushes nothing and answers 0.
  return 0;
}

int64_t pv_delegate_getfuncinfos(PVVM *v)
{
  // Closures and native closures are described directly. Otherwise the `_call` metamethod is used;
  // when there is none, or it is not itself a function, the answer is 0 (null).
  PVObject self = stack_obj(v, 1);
  if (self._type == OT_CLOSURE || self._type == OT_NATIVECLOSURE)
    return pv_push_funcinfos(v, self);
  PVObjectPtr mm;
  if (!call_metamethod(v, mm))
    return 0;
  return pv_push_funcinfos(v, mm);
}

void pv_register_function_delegates(PVSharedState *ss)
{
  // Each registration list becomes one default delegate stored in the shared state's field for
  // that kind of value.
  ss->_closure_default_delegate = ss->CreateDefaultDelegate(closure_delegate);
  ss->_generator_default_delegate = ss->CreateDefaultDelegate(generator_delegate);
  ss->_thread_default_delegate = ss->CreateDefaultDelegate(thread_delegate);
  ss->_class_default_delegate = ss->CreateDefaultDelegate(class_delegate);
  ss->_instance_default_delegate = ss->CreateDefaultDelegate(instance_delegate);
  ss->_weakref_default_delegate = ss->CreateDefaultDelegate(weakref_delegate);
  ss->_userdata_default_delegate = ss->CreateDefaultDelegate(userdata_delegate);
}
