/*
 * Provides the base library. pv_register_baselib installs a table of natives in the root table,
 * each built as a named native closure with a parameter check, and adds integer constants to the
 * root and const tables. The natives read their arguments through the host stack API and delegate
 * to it for roots, threads, arrays, printing and garbage collection. min, max and clamp compare
 * through the VM. push_stackinfos is also exported so hosts can describe a call level.
 */
#include "script_vm/pvBaseLib.h"

#include "script_vm/pvApiCall.h"
#include "script_vm/pvArray.h"
#include "script_vm/pvClosure.h"
#include "script_vm/pvFuncProto.h"
#include "script_vm/pvGarbageCollector.h"

#include <algorithm>
#include <cstdio>

// Every function is a native: `this` is stack index 1, the first script argument index 2.
// It answers 1 with its result on the top, 0 for null, or -1 with the last error set.
namespace
{
// Negative host API results mean failure.
bool failed(PVRESULT r) { return r < 0; }

PVObject stack_obj(PVVM *v, PVInteger idx)
{
  PVObject o;
  pv_getstackobj(v, idx, &o);
  return o;
}

bool is_truthy(PVVM *v, PVInteger idx) { return !PVVM::IsFalse(stack_obj(v, idx)); }

bool is_closure(PVObjectType t) { return t == OT_CLOSURE || t == OT_NATIVECLOSURE; }

PVInteger base_seterrorhandler(PVVM *v)
{
  pv_seterrorhandler(v);
  return 0;
}

PVInteger base_setdebughook(PVVM *v)
{
  pv_setdebughook(v);
  return 0;
}

PVInteger base_enabledebuginfo(PVVM *v)
{
  // The truthiness of argument 2 turns debug info on or off.
  pv_enabledebuginfo(v, is_truthy(v, 2));
  return 0;
}

// Pushes a table that describes call level `level` (0 is the innermost frame): "func",
// "src", "line" and "locals". Answers 0 with nothing pushed when there is no such level.
PVInteger push_stackinfos(PVVM *v, PVInteger level)
{
  PVStackInfos si;
  if (pv_stackinfos(v, level, &si) != 0)
    return 0;
  pv_newtable(v);
  pv_pushstring(v, "func", -1);
  pv_pushstring(v, si.funcname ? si.funcname : "unknown", -1);
  // Each pv_newslot at -3 stores the name and value just pushed into the table below them.
  pv_newslot(v, -3, false);
  pv_pushstring(v, "src", -1);
  pv_pushstring(v, si.source ? si.source : "unknown", -1);
  pv_newslot(v, -3, false);
  pv_pushstring(v, "line", -1);
  pv_pushinteger(v, si.line);
  pv_newslot(v, -3, false);
  pv_pushstring(v, "locals", -1);
  pv_newtable(v);
  for (PVInteger i = 0;; i++)
  {
    // pv_getlocal pushes the value of local i and answers its name, or answers nullptr past the
    // last local.
    const char *name = pv_getlocal(v, level, i);
    if (!name)
      break;
    // The value sits on the top: slide the name under it and store.
    pv_pushstring(v, name, -1);
    // With value V on the top, pushing the name gives [V name]. The copy gives [V name V], and
    // removing -3 leaves [name V], ready to store.
    pv_push(v, -2);
    pv_remove(v, -3);
    pv_newslot(v, -3, false);
  }
  // Stores the locals table under "locals".
  pv_newslot(v, -3, false);
  return 1;
}

PVInteger base_getstackinfos(PVVM *v)
{
  PVInteger level = 0;
  pv_getinteger(v, 2, &level);
  return push_stackinfos(v, level);
}

PVInteger base_getroottable(PVVM *v)
{
  pv_pushroottable(v);
  return 1;
}

PVInteger base_setroottable(PVVM *v)
{
  pv_pushroottable(v); // the previous table, answered on success
  pv_push(v, 2);
  // pv_setroottable takes the argument from the top, so the previous table left below it becomes
  // the answer.
  if (failed(pv_setroottable(v)))
    return -1;
  return 1;
}

PVInteger base_getconsttable(PVVM *v)
{
  pv_pushconsttable(v);
  return 1;
}

PVInteger base_setconsttable(PVVM *v)
{
  pv_pushconsttable(v);
  pv_push(v, 2);
  // As with the root table, the previous const table is left as the answer.
  if (failed(pv_setconsttable(v)))
    return -1;
  return 1;
}

PVInteger base_assert(PVVM *v)
{
  if (is_truthy(v, 2))
    return 0;
  if (pv_gettop(v) > 2)
  {
    // An optional third argument gives the message. A closure is called with the root table as
    // this, and its result is the message. If the call fails, the plain message is used.
    if (is_closure(pv_gettype(v, 3)))
    {
      pv_push(v, 3);
      pv_pushroottable(v);
      if (failed(pv_call(v, 1, true, false)))
        return pv_throwerror(v, "assertion failed");
    }
    else
      pv_push(v, 3);
    if (!failed(pv_tostring(v, -1)))
      return pv_throwobject(v);
  }
  return pv_throwerror(v, "assertion failed");
}

PVInteger print_through(PVVM *v, PVPRINTFUNCTION f)
{
  if (failed(pv_tostring(v, 2)))
    return -1;
  const char *s = nullptr;
  pv_getstring(v, -1, &s);
  if (f)
    f(v, "%s", s);
  return 0;
}

PVInteger base_print(PVVM *v) { return print_through(v, pv_getprintfunc(v)); }
PVInteger base_error(PVVM *v) { return print_through(v, pv_geterrorfunc(v)); }

PVInteger base_compilestring(PVVM *v)
{
  const char *src = nullptr;
  PVInteger size = 0;
  pv_getstringandsize(v, 2, &src, &size);
  const char *name = "unnamedbuffer";
  // Without a third argument the buffer is named unnamedbuffer.
  if (pv_gettop(v) > 2)
    pv_getstring(v, 3, &name);
  if (failed(pv_compilebuffer(v, src, size, name, false)))
    return -1;
  return 1;
}

PVInteger base_newthread(PVVM *v)
{
  // A native function has no prototype to size the stack from: it gets the minimum.
  constexpr PVInteger min_stack = 17;
  PVInteger size = min_stack;
  PVObject f = stack_obj(v, 2);
  if (f._type == OT_CLOSURE)
    size = std::max(min_stack, f._unVal.pClosure->_function->_stacksize * 2 + 2);
  HPIVONVM t = pv_newthread(v, size);
  if (!t)
    return pv_throwerror(v, "cannot create the thread");
  // pv_move copies the function from argument 2 onto the new thread's stack.
  pv_move(t, v, 2);
  return 1;
}

PVInteger base_suspend(PVVM *v) { return pv_suspendvm(v); }

PVInteger base_array(PVVM *v)
{
  PVInteger size = 0;
  pv_getinteger(v, 2, &size);
  // The element budget is checked before either branch, for any non-negative size.
  if (size >= 0 && !v->CheckItems(size, sizeof(PVObjectPtr)))
    return -1;
  if (pv_gettop(v) <= 2)
    return failed(pv_newarray(v, size)) ? -1 : 1;
  if (size < 0)
    return pv_throwerror(v, "negative size");
  if (failed(pv_newarray(v, 0)))
    return -1;
  // Every element is a copy of the fill value (the same object for a reference).
  PVArray *a = stack_obj(v, -1)._unVal.pArray;
  a->Resize(size, stack_obj(v, 3));
  return 1;
}

// The plain type name: unlike `typeof`, no `_typeof` metamethod is consulted.
PVInteger base_type(PVVM *v)
{
  pv_pushstring(v, GetTypeName(stack_obj(v, 2)), -1);
  return 1;
}

PVInteger base_callee(PVVM *v) { return failed(pv_getcallee(v)) ? -1 : 1; }

PVInteger base_collectgarbage(PVVM *v)
{
  pv_pushinteger(v, pv_collectgarbage(v));
  return 1;
}

PVInteger base_resurrectunreachable(PVVM *v) { return failed(pv_resurrectunreachable(v)) ? -1 : 1; }

bool is_number(PVObjectType t) { return t == OT_INTEGER || t == OT_FLOAT; }

// min and max: walks the arguments, replacing the current value only when the comparison
// says `want` (-1 smaller, +1 larger), so the first of equal extremes wins with its own type.
PVInteger min_max(PVVM *v, int64_t want)
{
  PVInteger top = pv_gettop(v);
  // cur is the stack index of the current extreme and starts at the first argument.
  PVInteger cur = 2;
  for (PVInteger i = 3; i <= top; i++)
  {
    PVObjectType t = pv_gettype(v, i);
    if (!is_number(t))
    {
      char msg[160];
      snprintf(msg, sizeof(msg), "parameter %lld has an invalid type '%s' ; expected: '%s'", (long long)i,
        GetTypeName(uint32_t(t)), "integer|float");
      return pv_throwerror(v, msg);
    }
    int64_t res = 0;
    if (!v->Compare(stack_obj(v, i), stack_obj(v, cur), res))
      return pv_throwerror(v, "Internal error, comparison failed");
    // min(3, 1.0, 1): 1.0 replaces 3, then 1 compares equal and is not taken, so 1.0 is answered.
    if (res == want)
      cur = i;
  }
  pv_push(v, cur);
  return 1;
}

PVInteger base_min(PVVM *v) { return min_max(v, -1); }
PVInteger base_max(PVVM *v) { return min_max(v, 1); }

PVInteger base_clamp(PVVM *v)
{
  PVObject x = stack_obj(v, 2), lo = stack_obj(v, 3), hi = stack_obj(v, 4);
  int64_t res = 0;
  if (!v->Compare(lo, hi, res))
    return pv_throwerror(v, "Internal error, comparison failed");
  // The range is checked first, so clamp(5, 9, 1) raises even though x could be compared.
  if (res > 0)
    return pv_throwerror(v, "Invalid clamp range: min>max");
  if (!v->Compare(x, lo, res))
    return pv_throwerror(v, "Internal error, comparison failed");
  // x below lo answers lo and x above hi answers hi. Otherwise x is answered, pushed from its own
  // slot so its type is kept.
  if (res < 0)
  {
    pv_push(v, 3);
    return 1;
  }
  if (!v->Compare(x, hi, res))
    return pv_throwerror(v, "Internal error, comparison failed");
  pv_push(v, res > 0 ? 4 : 2);
  return 1;
}

PVInteger base_freeze(PVVM *v) { return failed(pv_freeze(v, 2)) ? -1 : 1; }

PVInteger base_getobjflags(PVVM *v)
{
  // The answer is the flag bits of the argument's stack copy, so a value frozen with freeze shows
  // PVOBJ_FLAG_IMMUTABLE.
  pv_pushinteger(v, stack_obj(v, 2)._flags);
  return 1;
}

// Each entry gives a name, a native, the parameter count and the type mask passed to
// pv_setparamscheck. The all-null entry ends the list.
const PVRegFunction base_funcs[] = {
  {"seterrorhandler", base_seterrorhandler, 2, nullptr},
  {"setdebughook", base_setdebughook, 2, nullptr},
  {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
  {"getstackinfos", base_getstackinfos, 2, ".n"},
  {"getroottable", base_getroottable, 1, nullptr},
  {"setroottable", base_setroottable, 2, nullptr},
  {"getconsttable", base_getconsttable, 1, nullptr},
  {"setconsttable", base_setconsttable, 2, nullptr},
  {"assert", base_assert, -2, nullptr},
  {"print", base_print, 2, nullptr},
  {"error", base_error, 2, nullptr},
  {"compilestring", base_compilestring, -2, ".ss"},
  {"newthread", base_newthread, 2, ".c"},
  {"suspend", base_suspend, -1, nullptr},
  {"array", base_array, -2, ".n"},
  {"type", base_type, 2, nullptr},
  {"callee", base_callee, 0, nullptr},
  {"collectgarbage", base_collectgarbage, 0, nullptr},
  {"resurrectunreachable", base_resurrectunreachable, 0, nullptr},
  {"min", base_min, -3, ".nnnnnnnn"},
  {"max", base_max, -3, ".nnnnnnnn"},
  {"clamp", base_clamp, 4, ".nnn"},
  {"freeze", base_freeze, 2, nullptr},
  {"getobjflags", base_getobjflags, 2, nullptr},
  {nullptr, nullptr, 0, nullptr},
};

void new_integer_slot(PVVM *v, const char *name, PVInteger value)
{
  pv_pushstring(v, name, -1);
  pv_pushinteger(v, value);
  pv_newslot(v, -3, false);
}
} // namespace

PVInteger pv_baselib_stackinfos(PVVM *v, PVInteger level) { return push_stackinfos(v, level); }

void pv_register_baselib(PVVM *v)
{
  pv_pushroottable(v);
  for (const PVRegFunction *r = base_funcs; r->name; r++)
  {
    pv_pushstring(v, r->name, -1);
    // Each native gets no free variables and the entry's name and parameter check, and is then
    // stored in the root table under that name.
    pv_newclosure(v, r->f, 0);
    pv_setnativeclosurename(v, -1, r->name);
    pv_setparamscheck(v, r->nparamscheck, r->typemask);
    pv_newslot(v, -3, false);
  }
  pv_pushstring(v, "_version_", -1);
  pv_pushstring(v, "4.2.0", -1);
  pv_newslot(v, -3, false);
  new_integer_slot(v, "_charsize_", 1);
  new_integer_slot(v, "_intsize_", 8);
  new_integer_slot(v, "_floatsize_", 4);
  // Pops the root table before the const table gets the immutable flag constant, which is then
  // popped too.
  pv_pop(v, 1);
  pv_pushconsttable(v);
  new_integer_slot(v, "PVOBJ_FLAG_IMMUTABLE", PVOBJ_FLAG_IMMUTABLE);
  pv_pop(v, 1);
}
