#include "script_vm/pvBaseLib.h"

#include "script_vm/pvCompiler.h"
#include "script_vm/pvGarbageCollector.h"

#include <cstdio>

namespace
{
// Argument n of a native call (1 is `this`).
inline PVObjectPtr &arg(PVVM *v, int64_t n) { return v->_stack[uint64_t(v->_stackbase + n - 1)]; }
inline int64_t nargs(PVVM *v) { return v->_top - v->_stackbase; }

int64_t throw_text(PVVM *v, const char *text)
{
  v->_lasterror = PVObjectPtr(v->NewString(text));
  return -1;
}

int64_t base_seterrorhandler(PVVM *v)
{
  const PVObjectPtr &h = arg(v, 2);
  if (h._type == OT_CLOSURE || h._type == OT_NATIVECLOSURE || h._type == OT_NULL)
    v->_errorhandler = h;
  return 0;
}

int64_t base_getroottable(PVVM *v)
{
  v->Push(v->_roottable);
  return 1;
}

int64_t base_getconsttable(PVVM *v)
{
  v->Push(v->_ss->_consts);
  return 1;
}

int64_t base_assert(PVVM *v)
{
  if (!PVVM::IsFalse(arg(v, 2)))
    return 0;
  if (nargs(v) > 2)
  {
    PVObjectPtr msg = arg(v, 3);
    if (msg._type == OT_CLOSURE || msg._type == OT_NATIVECLOSURE)
    {
      PVObjectPtr res;
      int64_t base = v->_top;
      v->Push(v->_roottable);
      bool ok = v->Call(msg, 1, base, res, false);
      v->Pop();
      if (!ok)
        return throw_text(v, "assertion failed");
      msg = res;
    }
    PVObjectPtr s;
    if (v->ToString(msg, s))
    {
      v->_lasterror = s;
      return -1;
    }
  }
  return throw_text(v, "assertion failed");
}

int64_t print_impl(PVVM *v, PVPRINTFUNCTION f)
{
  PVObjectPtr s;
  if (!v->ToString(arg(v, 2), s))
    return -1;
  if (f)
    f(v, "%s", s._unVal.pString->_val);
  return 0;
}

int64_t base_print(PVVM *v) { return print_impl(v, v->_ss->_printfunc); }
int64_t base_error(PVVM *v) { return print_impl(v, v->_ss->_errorfunc); }

int64_t base_compilestring(PVVM *v)
{
  const PVString *src = arg(v, 2)._unVal.pString;
  const char *name = nargs(v) > 2 ? arg(v, 3)._unVal.pString->_val : "unnamedbuffer";
  PVObjectPtr proto;
  if (!pv_compile_buffer(v, src->_val, src->_len, name, proto, false))
    return -1;
  PVWeakRef *root =
    v->_roottable._type == OT_TABLE ? v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0) : nullptr;
  v->Push(PVObjectPtr(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root)));
  return 1;
}

int64_t base_array(PVVM *v)
{
  const PVObjectPtr &sz = arg(v, 2);
  int64_t size = sz._type == OT_INTEGER ? sz._unVal.nInteger : pv_float_to_int(sz._unVal.fFloat);
  if (size < 0)
    return throw_text(v, "negative size");
  PVArray *a;
  if (nargs(v) > 2)
  {
    a = PVArray::Create(v->_ss, 0);
    PVObjectPtr hold(a);
    a->Resize(size, arg(v, 3));
    v->Push(hold);
  }
  else
    v->Push(PVObjectPtr(PVArray::Create(v->_ss, size)));
  return 1;
}

int64_t base_type(PVVM *v)
{
  v->Push(PVObjectPtr(v->NewString(GetTypeName(arg(v, 2)))));
  return 1;
}

int64_t base_collectgarbage(PVVM *v)
{
  v->Push(PVObjectPtr(pv_collectgarbage(v)));
  return 1;
}

int64_t base_resurrectunreachable(PVVM *v)
{
  pv_resurrectunreachable(v);
  return 1;
}

// The base library's functions that exist so far, in their registration order.
const PVRegFunction base_funcs[] = {
  {"seterrorhandler", base_seterrorhandler, 2, nullptr},
  {"getroottable", base_getroottable, 1, nullptr},
  {"getconsttable", base_getconsttable, 1, nullptr},
  {"assert", base_assert, -2, nullptr},
  {"print", base_print, 2, nullptr},
  {"error", base_error, 2, nullptr},
  {"compilestring", base_compilestring, -2, ".ss"},
  {"array", base_array, -2, ".n"},
  {"type", base_type, 2, nullptr},
  {"collectgarbage", base_collectgarbage, 0, nullptr},
  {"resurrectunreachable", base_resurrectunreachable, 0, nullptr},
  {nullptr, nullptr, 0, nullptr},
};
} // namespace

void pv_register_baselib(PVVM *v)
{
  PVTable *root = v->RootTable();
  if (!root)
    return;
  for (const PVRegFunction *r = base_funcs; r->name; r++)
  {
    PVNativeClosure *nc = PVNativeClosure::Create(v->_ss, r->f, 0);
    PVObjectPtr hold(nc);
    nc->_nparamscheck = r->nparamscheck;
    nc->_name = PVObjectPtr(v->NewString(r->name));
    if (r->typemask)
      pv_compile_typemask(nc->_typecheck, r->typemask);
    root->NewSlot(nc->_name, hold);
  }
}
