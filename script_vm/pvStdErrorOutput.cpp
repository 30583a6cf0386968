/*
 * Prints VM errors through the shared state's error function and builds the call-stack report.
 * emit_callstack writes the report once, through any printf-like sink. pvstd_printcallstack sends
 * it to the error function, and pvstd_formatcallstack collects it in a PVStdText that grows with
 * pvstd_appendf. pvstd_seterrorhandlers connects the compiler printer and the runtime handler to a
 * thread. pvstd_throwerrorf formats into the VM scratch pad and grows it until the whole message
 * fits.
 */
#include "script_vm/pvStdErrorOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The call-stack report, line by line, into a sink called like printf.
template <class Sink>
void emit_callstack(PVVM *v, Sink &&out)
{
  PVStackInfos si;
  out("%s", "\nCALLSTACK\n");
  // Frames are read from level 1 upward until pv_stackinfos stops answering 0, so the report ends
  // at the outermost frame.
  for (int64_t level = 1; pv_stackinfos(v, level, &si) == 0; level++)
    out("*FUNCTION [%s()] %s line [%lld]\n", si.funcname ? si.funcname : "unknown", si.source ? si.source : "unknown",
      (long long)si.line);
  out("%s", "\nLOCALS\n");
  // Locals are listed only for the ten innermost levels, 0 to 9.
  for (int64_t level = 0; level < 10; level++)
  {
    const char *name;
    // Each pv_getlocal that finds a name leaves that local's value on the stack top. The Pop at
    // the end of the loop body removes it again, whether or not it was printed.
    for (int64_t seq = 0; (name = pv_getlocal(v, level, seq)) != nullptr; seq++)
    {
      const PVObjectPtr &o = v->Top();
      // A local whose name begins with "no_dump_" is left out of the report.
      if (strncmp(name, "no_dump_", 8) != 0)
      {
        switch (o._type)
        {
          case OT_NULL: out("[%s] NULL\n", name); break;
          // Bools are read through the integer field, where any nonzero value prints as true.
          case OT_BOOL: out("[%s] %s\n", name, o._unVal.nInteger ? "true" : "false"); break;
          case OT_INTEGER: out("[%s] %lld\n", name, (long long)o._unVal.nInteger); break;
          case OT_FLOAT: out("[%s] %.14g\n", name, double(o._unVal.fFloat)); break;
          case OT_STRING: out("[%s] \"%s\"\n", name, o._unVal.pString->_val); break;
          case OT_USERPOINTER: out("[%s] USERPOINTER\n", name); break;
          case OT_ARRAY: out("[%s] ARRAY\n", name); break;
          case OT_CLOSURE: out("[%s] CLOSURE\n", name); break;
          case OT_NATIVECLOSURE: out("[%s] NATIVECLOSURE\n", name); break;
          case OT_GENERATOR: out("[%s] GENERATOR\n", name); break;
          case OT_THREAD: out("[%s] THREAD\n", name); break;
          case OT_CLASS: out("[%s] CLASS\n", name); break;
          case OT_WEAKREF: out("[%s] WEAKREF\n", name); break;
          case OT_TABLE: out("[%s] TABLE\n", name); break;
          case OT_USERDATA: out("[%s] USERDATA\n", name); break;
          case OT_INSTANCE: out("[%s] INSTANCE\n", name); break;
          default: break;
        }
      }
      v->Pop();
    }
  }
}
} // namespace

void pvstd_compilererror_printer(HPIVONVM v, const char *desc, const char *source, PVInteger line, PVInteger column)
{
  if (v->_ss->_errorfunc)
    v->_ss->_errorfunc(v, "%s line = (%lld) column = (%lld) : error %s\n", source, (long long)line, (long long)column,
      desc);
}

void pvstd_printcallstack(HPIVONVM v)
{
  PVPRINTFUNCTION pf = v->_ss->_errorfunc;
  if (!pf)
    return;
  emit_callstack(v, [&](const char *fmt, auto... args) { pf(v, fmt, args...); });
}

bool pvstd_appendf(PVStdText *t, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  // A first pass with a null buffer measures the formatted length n without writing anything.
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0)
    return false;
  size_t need = t->len + size_t(n) + 1;
  if (need > t->cap)
  {
    size_t shortfall = need - t->cap;
    // Growth is rounded up in 128-byte steps, always past need. For example, len 120, cap 128 and
    // n 20 give need 141 and shortfall 13, so newcap is 128 + 0 + 128 = 256.
    size_t newcap = t->cap + shortfall / 128 * 128 + 128;
    char *p = static_cast<char *>(realloc(t->data, newcap));
    if (!p)
      return false;
    t->data = p;
    t->cap = newcap;
  }
  // The first pass used up the argument list, so it is started again before the real write.
  va_start(ap, fmt);
  vsnprintf(t->data + t->len, t->cap - t->len, fmt, ap);
  va_end(ap);
  // len does not count the terminator that vsnprintf wrote, so the next append writes over it.
  t->len += size_t(n);
  return true;
}

char *pvstd_formatcallstack(HPIVONVM v)
{
  // The buffer starts at 128 bytes with an empty text, so lines that are dropped later still leave
  // a valid string.
  PVStdText t{static_cast<char *>(malloc(128)), 0, 128};
  if (!t.data)
    return nullptr;
  t.data[0] = 0;
  // Lines that cannot be appended are left out, and the text gathered so far is returned anyway.
  emit_callstack(v, [&](const char *fmt, auto... args) { pvstd_appendf(&t, fmt, args...); });
  return t.data;
}

PVInteger pvstd_getcallstack(HPIVONVM v)
{
  char *text = pvstd_formatcallstack(v);
  if (text)
    pv_pushstring(v, text, -1);
  else
    pv_pushnull(v);
  // The report is pushed before it is freed, and the native answers 1 in both cases because
  // exactly one value was pushed.
  free(text);
  return 1;
}

PVInteger pvstd_runtimeerror_handler(HPIVONVM v)
{
  PVPRINTFUNCTION pf = v->_ss->_errorfunc;
  if (pf && pv_gettop(v) >= 2)
  {
    const char *text = nullptr;
    // Error values that are not strings are reported as "unknown".
    if (pv_gettype(v, 2) == OT_STRING)
      pv_getstring(v, 2, &text);
    pf(v, "\nAN ERROR HAS OCCURRED [%s]\n", text ? text : "unknown");
    pvstd_printcallstack(v);
  }
  return 0;
}

void pvstd_seterrorhandlers(HPIVONVM v)
{
  pv_setcompilererrorhandler(v, pvstd_compilererror_printer);
  // The runtime handler is pushed as a native closure with no free variables just before
  // pv_seterrorhandler is called.
  pv_pushobject(v, PVObjectPtr(PVNativeClosure::Create(v->_ss, pvstd_runtimeerror_handler, 0)));
  pv_seterrorhandler(v);
}

PVInteger pvstd_throwerrorf(HPIVONVM v, const char *fmt, ...)
{
  // Starts with a 256-byte scratch pad. A 300-character message first returns n = 300, which is
  // not below 256, so the second pass asks for 301 bytes and the message fits.
  int64_t size = 256;
  for (;;)
  {
    char *buf = pv_getscratchpad(v, size);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size_t(size), fmt, ap);
    va_end(ap);
    if (n < 0)
      return pv_throwerror(v, "@failed to generate formatted error message");
    if (n < size)
      return pv_throwerror(v, buf);
    // The argument list is restarted on every pass, so a retry formats the same arguments again.
    size = int64_t(n) + 1;
  }
}
