/*
 * Formats script call stacks, local variables and error reports into bounded text, and installs
 * the VM's compile and runtime error handlers. An optional C++ callback, an error buffer and its
 * size are kept in the VM registry under fixed keys. The runtime handler reads them back on each
 * error. Every text path goes through BoundedText, which stops at the first piece that does not
 * fit. The printed report and the callback's buffer are both built by format_script_error_report.
 */
#include "prog/gameLibs/pivon/bindPivon/pvScriptErrorHandler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// Appends formatted pieces into a bounded buffer; the first piece that does not fit is cut at
// the buffer's end and ends the text.
class BoundedText
{
public:
  BoundedText(char *b, int s) : buf(b), size(s) {}

  bool append(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    // Once full, later pieces are refused, so nothing follows a cut piece.
    if (full || size <= 0)
    {
      full = true;
      return false;
    }
    int room = size - pos;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + pos, size_t(room), fmt, ap);
    va_end(ap);
    // vsnprintf still wrote what fit plus a zero. With size 10, "hello world" returns 11, keeps
    // "hello wor", and pos becomes 9 at that zero.
    if (n < 0 || n >= room)
    {
      pos = size - 1;
      full = true;
      return false;
    }
    pos += n;
    return true;
  }
  bool isFull() const { return full; }
  // Where the terminating zero goes.
  int end() const { return full ? (size > 0 ? size - 1 : 0) : pos; }

private:
  char *buf;
  int size;
  int pos = 0;
  bool full = false;
};

// The text without a suffix when its first occurrence is at its end.
int length_without_suffix(const char *s, const char *suffix)
{
  int len = int(strlen(s));
  const char *first = strstr(s, suffix);
  if (first && first + strlen(suffix) == s + len)
    return int(first - s);
  return len;
}

const char *after_last_slash(const char *s)
{
  const char *slash = strrchr(s, '/');
  return slash ? slash + 1 : s;
}

// Deepest call level listed in the compact form.
constexpr PVInteger COMPACT_LAST_LEVEL = 23;
// From this level on the compact form shows no source.
constexpr PVInteger COMPACT_NO_SOURCE_LEVEL = 12;
// Call levels whose locals are listed.
constexpr PVInteger LOCALS_LEVELS = 10;

bool append_frames(HPIVONVM v, BoundedText &out, bool compact)
{
  PVStackInfos si;
  // Starts at level 1 and stops at the first level pv_stackinfos reports failure for, or when the
  // buffer fills.
  for (PVInteger level = 1; pv_stackinfos(v, level, &si) == 0; level++)
  {
    const char *name = si.funcname ? si.funcname : "unknown";
    const char *src = si.source ? si.source : "unknown";
    long long line = (long long)si.line;
    if (!compact)
    {
      if (!out.append("*FUNCTION [%s()] %s line [%lld]\n", name, src, line))
        return false;
      continue;
    }
    if (level > COMPACT_LAST_LEVEL)
      return out.append("?\n");
    int nameLen = length_without_suffix(name, "()");
    if (level >= COMPACT_NO_SOURCE_LEVEL)
    {
      if (!out.append("%.*s ?:%lld\n", nameLen, name, line))
        return false;
      continue;
    }
    int srcLen = int(strlen(src));
    if (level >= 2)
    {
      src = after_last_slash(src);
      srcLen = length_without_suffix(src, ".nut");
    }
    if (!out.append("%.*s %.*s:%lld\n", nameLen, name, srcLen, src, line))
      return false;
  }
  return true;
}

bool append_local(HPIVONVM v, BoundedText &out, const char *name, bool compact)
{
  switch (pv_gettype(v, -1))
  {
    case OT_NULL: return out.append(compact ? "%s=null\n" : "[%s] NULL\n", name);
    case OT_INTEGER:
    {
      PVInteger i = 0;
      pv_getinteger(v, -1, &i);
      return out.append(compact ? "%s=%lld\n" : "[%s] %lld\n", name, (long long)i);
    }
    case OT_FLOAT:
    {
      PVFloat f = 0;
      pv_getfloat(v, -1, &f);
      return compact ? out.append("%s=%g\n", name, double(f)) : out.append("[%s] %.14g\n", name, double(f));
    }
    case OT_BOOL:
    {
      PVBool b = 0;
      pv_getbool(v, -1, &b);
      return out.append(compact ? "%s=%s\n" : "[%s] %s\n", name, b ? "true" : "false");
    }
    case OT_STRING:
    {
      const char *s = nullptr;
      PVInteger len = 0;
      pv_getstringandsize(v, -1, &s, &len);
      PVInteger limit = compact ? 100 : 1000;
      const char *lead = compact ? "%s=\"%.*s%s" : "[%s] \"%.*s%s";
      // Strings more than 6 characters over the limit show the limit's worth and "...(length)",
      // with no closing quote. Shorter overruns are cut to the limit and quoted, so in compact
      // form a 104-character string shows 100 characters.
      if (len > limit + 6)
        return out.append(lead, name, int(limit), s, "") && out.append("...(%d)\n", int(len));
      return out.append(lead, name, int(len < limit ? len : limit), s, "\"\n");
    }
    default: break;
  }
  HPVOBJECT o;
  pv_getstackobj(v, -1, &o);
  const void *p = o._unVal.pUserPointer;
  struct Form
  {
    PVObjectType type;
    const char *longForm, *compactForm;
  };
  static const Form forms[] = {
    {OT_USERPOINTER, "[%s] USERPOINTER 0x%p\n", "%s=ptr %p\n"},
    {OT_TABLE, "[%s] TABLE 0x%p\n", "%s:{}\n"},
    {OT_ARRAY, "[%s] ARRAY 0x%p\n", "%s:[]\n"},
    {OT_CLOSURE, "[%s] CLOSURE 0x%p\n", "%s:fn\n"},
    {OT_NATIVECLOSURE, "[%s] NATIVECLOSURE 0x%p\n", "%s:C++\n"},
    {OT_GENERATOR, "[%s] GENERATOR 0x%p\n", "%s:gen\n"},
    {OT_THREAD, "[%s] THREAD 0x%p\n", "%s:thread\n"},
    {OT_CLASS, "[%s] CLASS 0x%p\n", "%s:class\n"},
    {OT_INSTANCE, "[%s] INSTANCE 0x%p\n", "%s:inst\n"},
    {OT_WEAKREF, "[%s] WEAKREF 0x%p\n", "%s:ref\n"},
    {OT_USERDATA, "[%s] USERDATA 0x%p\n", "%s:userdata\n"},
  };
  for (const Form &f : forms)
    if (f.type == o._type)
    {
      // In compact form only user pointers print their value; every other type prints just its
      // name and kind.
      if (compact && f.type != OT_USERPOINTER)
        return out.append(f.compactForm, name);
      return out.append(compact ? f.compactForm : f.longForm, name, p);
    }
  // A type not in the table prints nothing and does not stop the text.
  return true;
}

bool append_locals(HPIVONVM v, BoundedText &out, bool compact)
{
  for (PVInteger level = 0; level < LOCALS_LEVELS; level++)
  {
    for (PVInteger idx = 0;; idx++)
    {
      // Walks levels 0 to 9. Each found local is pushed on the stack, so it is popped even when
      // skipped for its "no_dump_" prefix or when the append fails.
      const char *name = pv_getlocal(v, level, idx);
      if (!name)
        break;
      bool ok = strncmp(name, "no_dump_", 8) == 0 || append_local(v, out, name, compact);
      pv_pop(v, 1);
      if (!ok)
        return false;
    }
  }
  return true;
}

PVUserPointer registry_pointer(HPIVONVM v, const char *key)
{
  PVInteger top = pv_gettop(v);
  pv_pushregistrytable(v);
  pv_pushstring(v, key, -1);
  PVUserPointer p = nullptr;
  // Answers null when the key is missing or holds another type.
  if (pv_rawget(v, -2) == PV_OK && pv_gettype(v, -1) == OT_USERPOINTER)
    pv_getuserpointer(v, -1, &p);
  pv_settop(v, top);
  return p;
}

PVInteger registry_integer(HPIVONVM v, const char *key)
{
  PVInteger top = pv_gettop(v);
  pv_pushregistrytable(v);
  pv_pushstring(v, key, -1);
  PVInteger i = 0;
  // A missing key leaves 0.
  if (pv_rawget(v, -2) == PV_OK)
    pv_getinteger(v, -1, &i);
  pv_settop(v, top);
  return i;
}

void registry_newslot(HPIVONVM v, const char *key, void (*pushValue)(HPIVONVM, const void *), const void *value)
{
  PVInteger top = pv_gettop(v);
  pv_pushregistrytable(v);
  pv_pushstring(v, key, -1);
  pushValue(v, value);
  pv_newslot(v, -3, false);
  pv_settop(v, top);
}

void install_printers(HPIVONVM v)
{
  pv_setcompilererrorhandler(v, &script_compile_error_printer);
  pv_newclosure(v, &script_runtime_error_handler, 0);
  pv_seterrorhandler(v);
}
} // namespace

void install_script_error_handler(HPIVONVM v, ScriptErrorCallback callback, char *errorBuffer, int errorBufferSize)
{
  // The callback travels as a user pointer and the size is pushed at once as an integer. Only the
  // buffer's address is kept for later writes, so the buffer must stay valid while errors can
  // occur.
  registry_newslot(
    v, "__error_handler", [](HPIVONVM vm, const void *p) { pv_pushuserpointer(vm, const_cast<void *>(p)); },
    reinterpret_cast<const void *>(callback));
  registry_newslot(
    v, "__error_buffer", [](HPIVONVM vm, const void *p) { pv_pushuserpointer(vm, const_cast<void *>(p)); }, errorBuffer);
  registry_newslot(
    v, "__error_buffer_size", [](HPIVONVM vm, const void *p) { pv_pushinteger(vm, *static_cast<const int *>(p)); },
    &errorBufferSize);
  install_printers(v);
}

void install_script_error_printers(HPIVONVM v) { install_printers(v); }

bool has_script_error_callback(HPIVONVM v) { return v && registry_pointer(v, "__error_handler") != nullptr; }

int format_script_stack_and_locals(HPIVONVM v, char *buf, int size, bool compact)
{
  BoundedText out(buf, size);
  // The chain stops at the first failed append, leaving the text cut there.
  out.append("CALLSTACK:\n") && append_frames(v, out, compact) && out.append("\nLOCALS\n") &&
    append_locals(v, out, compact);
  return out.end();
}

int format_script_call_stack(HPIVONVM v, char *buf, int size, bool compact)
{
  if (buf)
  {
    // A caller buffer gets the text and its length returned. Without one, the text goes to the VM
    // print function and 0 is returned.
    if (size <= 0)
      return 0;
    int end = format_script_stack_and_locals(v, buf, size, compact);
    buf[end] = 0;
    return end;
  }
  std::unique_ptr<char[]> own(new char[SCRIPT_REPORT_BUFFER_SIZE]);
  int end = format_script_stack_and_locals(v, own.get(), SCRIPT_REPORT_BUFFER_SIZE, compact);
  own[end] = 0;
  if (PVPRINTFUNCTION pf = pv_getprintfunc(v))
    pf(v, "%s", own.get());
  return 0;
}

void print_script_call_stack(HPIVONVM v, char *buf, int size, bool compact) { format_script_call_stack(v, buf, size, compact); }

void format_script_error_report(HPIVONVM v, char *buf, int size)
{
  if (!buf || size <= 0)
    return;
  buf[0] = 0;
  // A stack below 1 leaves the empty string. The message is taken from index 2 when it is a
  // string, else "unknown" is shown.
  if (pv_gettop(v) < 1)
    return;
  const char *msg = nullptr;
  if (pv_gettop(v) >= 2 && pv_gettype(v, 2) == OT_STRING)
    pv_getstring(v, 2, &msg);
  BoundedText head(buf, size);
  head.append("AN ERROR HAS OCCURED [%s]\n", msg ? msg : "unknown");
  int pos = head.end();
  // A full header leaves no room, so stack and locals are skipped.
  if (head.isFull())
  {
    buf[pos] = 0;
    return;
  }
  // Stack and locals are written into the space after the header, and end is measured from the
  // buffer start.
  int end = pos + format_script_stack_and_locals(v, buf + pos, size - pos, false);
  buf[end] = 0;
}

void script_compile_error_printer(HPIVONVM v, const char *desc, const char *source, PVInteger line, PVInteger column)
{
  if (PVPRINTFUNCTION ef = pv_geterrorfunc(v))
    ef(v, "%s line = (%lld) column = (%lld) : error %s\n", source ? source : "", (long long)line, (long long)column,
      desc ? desc : "");
}

PVInteger script_runtime_error_handler(HPIVONVM v)
{
  if (PVPRINTFUNCTION pf = pv_getprintfunc(v))
  {
    std::unique_ptr<char[]> report(new char[SCRIPT_REPORT_BUFFER_SIZE]);
    format_script_error_report(v, report.get(), SCRIPT_REPORT_BUFFER_SIZE);
    pf(v, "%s", report.get());
  }
  // Without a registered callback, only the printed report remains.
  auto callback = reinterpret_cast<ScriptErrorCallback>(registry_pointer(v, "__error_handler"));
  if (!callback)
    return 0;
  char *errorBuffer = static_cast<char *>(registry_pointer(v, "__error_buffer"));
  PVInteger errorBufferSize = registry_integer(v, "__error_buffer_size");
  if (errorBuffer && errorBufferSize > 0)
    format_script_error_report(v, errorBuffer, int(errorBufferSize));
  // While a native debug hook is set, the buffer is still filled but the callback is not called.
  if (v->_debughook_native)
    return 0;
  const char *source = "unknown";
  PVInteger line = -1;
  PVStackInfos si;
  // Source and line come from level 1 unless it reports "NATIVE" or has no source or a negative
  // line; then "unknown" and -1 are passed.
  if (pv_stackinfos(v, 1, &si) == 0 && si.line >= 0 && si.source && strcmp(si.source, "NATIVE") != 0)
  {
    source = si.source;
    line = si.line;
  }
  callback(errorBuffer ? errorBuffer : "", source, line);
  return 0;
}
