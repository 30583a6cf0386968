#include "script_vm/pvBaseLib.h"

#include "script_vm/pvCompiler.h"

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

int64_t pv_stackinfos(PVVM *v, int64_t level, PVStackInfos *si)
{
  if (level < 0 || level >= v->_callsstacksize)
    return -1;
  PVVM::CallInfo &ci = v->_callsstack[v->_callsstacksize - 1 - level];
  si->funcname = nullptr;
  si->source = nullptr;
  si->line = 0;
  if (ci._closure._type == OT_NATIVECLOSURE)
  {
    const PVObjectPtr &n = ci._closure._unVal.pNativeClosure->_name;
    si->funcname = n._type == OT_STRING ? n._unVal.pString->_val : "unknown";
    si->source = "NATIVE";
    si->line = -1;
  }
  else if (ci._closure._type == OT_CLOSURE)
  {
    PVFunctionProto *f = ci._closure._unVal.pClosure->_function;
    si->funcname = f->_name._type == OT_STRING ? f->_name._unVal.pString->_val : nullptr;
    si->source = f->_sourcename._type == OT_STRING ? f->_sourcename._unVal.pString->_val : nullptr;
    si->line = f->LineAt(ci._ip);
  }
  return 0;
}

const char *pv_getlocal(PVVM *v, int64_t level, int64_t n)
{
  if (level < 0 || level >= v->_callsstacksize)
    return nullptr;
  int64_t idx = v->_callsstacksize - 1 - level;
  PVVM::CallInfo &ci = v->_callsstack[idx];
  if (ci._closure._type != OT_CLOSURE)
    return nullptr;
  // The frame's stack base: walk the previous-base offsets down from the current frame.
  int64_t base = v->_stackbase;
  for (int64_t i = v->_callsstacksize - 1; i > idx; i--)
    base -= v->_callsstack[i]._prevstkbase;
  PVFunctionProto *f = ci._closure._unVal.pClosure->_function;
  int64_t ip = (ci._ip - f->_instructions) - 1;
  if (f->_nlocalvarinfos == 0 || f->_nlocalvarinfos < n)
    return nullptr;
  for (int64_t i = 0; i < f->_nlocalvarinfos; i++)
  {
    const PVLocalVarInfo &lvi = f->_localvarinfos[i];
    if (lvi._start_op <= ip && lvi._end_op >= ip)
    {
      if (n-- == 0)
      {
        v->Push(v->_stack[uint64_t(base + lvi._pos)]);
        return lvi._name._unVal.pString->_val;
      }
    }
  }
  return nullptr;
}

void pvstd_compilererror_printer(PVVM *v, const char *desc, const char *source, int64_t line, int64_t column)
{
  if (v->_ss->_errorfunc)
    v->_ss->_errorfunc(v, "%s line = (%d) column = (%d) : error %s\n", source, int(line), int(column), desc);
}

void pvstd_printcallstack(PVVM *v)
{
  PVPRINTFUNCTION pf = v->_ss->_errorfunc;
  if (!pf)
    return;
  PVStackInfos si;
  pf(v, "\nCALLSTACK\n");
  for (int64_t level = 1; pv_stackinfos(v, level, &si) == 0; level++)
    pf(v, "*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown", si.source ? si.source : "unknown",
      int(si.line));
  pf(v, "\nLOCALS\n");
  for (int64_t level = 0; level < 10; level++)
  {
    const char *name;
    for (int64_t seq = 0; (name = pv_getlocal(v, level, seq)) != nullptr; seq++)
    {
      const PVObjectPtr &o = v->Top();
      if (strncmp(name, "no_dump_", 8) != 0)
      {
        switch (o._type)
        {
          case OT_NULL: pf(v, "[%s] NULL\n", name); break;
          case OT_BOOL: pf(v, "[%s] %s\n", name, o._unVal.nInteger ? "true" : "false"); break;
          case OT_INTEGER: pf(v, "[%s] %lld\n", name, (long long)o._unVal.nInteger); break;
          case OT_FLOAT: pf(v, "[%s] %.14g\n", name, double(o._unVal.fFloat)); break;
          case OT_STRING: pf(v, "[%s] \"%s\"\n", name, o._unVal.pString->_val); break;
          case OT_USERPOINTER: pf(v, "[%s] USERPOINTER\n", name); break;
          case OT_ARRAY: pf(v, "[%s] ARRAY\n", name); break;
          case OT_CLOSURE: pf(v, "[%s] CLOSURE\n", name); break;
          case OT_NATIVECLOSURE: pf(v, "[%s] NATIVECLOSURE\n", name); break;
          case OT_GENERATOR: pf(v, "[%s] GENERATOR\n", name); break;
          case OT_THREAD: pf(v, "[%s] THREAD\n", name); break;
          case OT_CLASS: pf(v, "[%s] CLASS\n", name); break;
          case OT_WEAKREF: pf(v, "[%s] WEAKREF\n", name); break;
          case OT_TABLE: pf(v, "[%s] TABLE\n", name); break;
          case OT_USERDATA: pf(v, "[%s] USERDATA\n", name); break;
          case OT_INSTANCE: pf(v, "[%s] INSTANCE\n", name); break;
          default: break;
        }
      }
      v->Pop();
    }
  }
}

int64_t pvstd_runtimeerror_handler(PVVM *v)
{
  if (v->_ss->_errorfunc && v->_top - v->_stackbase >= 2)
  {
    const PVObjectPtr &e = arg(v, 2);
    if (e._type == OT_STRING)
      v->_ss->_errorfunc(v, "\nAN ERROR HAS OCCURRED [%s]\n", e._unVal.pString->_val);
    else
      v->_ss->_errorfunc(v, "\nAN ERROR HAS OCCURRED [unknown]\n");
    pvstd_printcallstack(v);
  }
  return 0;
}

void pvstd_seterrorhandlers(PVVM *v)
{
  v->_ss->_compilererrorhandler = pvstd_compilererror_printer;
  v->_errorhandler = PVObjectPtr(PVNativeClosure::Create(v->_ss, pvstd_runtimeerror_handler, 0));
}
