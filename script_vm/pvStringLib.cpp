/*
 * Registers the string library: the "regexp" class and the global string functions for formatting,
 * trimming, splitting, escaping and prefix or suffix tests. A regexp instance keeps its compiled
 * expression as its user pointer, and each method forwards to the matching pvstd_regexp_* call.
 * Native functions read their arguments from stack slot 2 on and return 1 after pushing a result
 * or 0 for none, raising failures through pv_throwerror. pvstd_pushstringf and the stack form of
 * pvstd_formatstring are also defined here for other code.
 */
#include "script_vm/pvStringLib.h"

#include "script_vm/pvApiStack.h"
#include "script_vm/pvFormat.h"
#include "script_vm/pvRegexpClass.h"
#include "script_vm/pvStdRegister.h"

#include <cstdarg>
#include <cstring>
#include <string>

// pvstd_formatstring hands stack slots to the formatter as a plain PVObject array.
static_assert(sizeof(PVObjectPtr) == sizeof(PVObject), "stack slots are read as a value array");

namespace
{
const char regexp_tag_storage = 0;
} // namespace

// The tag is the address of a private byte, so it is distinct from any other tag and only
// instances of this class pass the check.
const PVUserPointer pvstd_regexp_typetag = const_cast<char *>(&regexp_tag_storage);

namespace
{
// ---- regexp class -------------------------------------------------------------------------

PVInteger regexp_release(void *p, int64_t)
{
  pvstd_regexp_free(static_cast<PVRegexp *>(p));
  return 1;
}

// The compiled expression of `this`; false (with the error set) for an instance of another
// class.
bool regexp_self(HPIVONVM v, PVRegexp **exp)
{
  PVUserPointer p = nullptr;
  // An instance of another class fails the type-tag check.
  if (pv_getinstanceup(v, 1, &p, pvstd_regexp_typetag) < 0)
    return false;
  *exp = static_cast<PVRegexp *>(p);
  // The pointer is null before the constructor stores one; otherwise the VM's current time limit
  // is copied in on each call.
  if (*exp)
    (*exp)->time_limit_ms = pv_getregexptimelimit(v);
  return true;
}

void push_span(HPIVONVM v, PVRegexpSpan span)
{
  pv_newtable(v);
  pv_pushstring(v, "begin", -1);
  pv_pushinteger(v, span.begin);
  // The table sits below the key and value, hence -3.
  pv_rawset(v, -3);
  pv_pushstring(v, "end", -1);
  pv_pushinteger(v, span.end);
  pv_rawset(v, -3);
}

// The text argument and the optional start offset of search and capture.
void text_and_start(HPIVONVM v, const char **text, PVInteger *len, PVInteger *start)
{
  pv_getstringandsize(v, 2, text, len);
  *start = 0;
  // The start offset defaults to 0 when no third argument is given.
  if (pv_gettop(v) > 2)
    pv_getinteger(v, 3, start);
}

PVInteger regexp_constructor(HPIVONVM v)
{
  PVRegexp *exp = nullptr;
  if (!regexp_self(v, &exp))
    return PV_ERROR;
  const char *pattern = nullptr;
  pv_getstring(v, 2, &pattern);
  const char *error = nullptr;
  // exp is passed by address so the engine can fill it in; only on success is it stored with a
  // release hook that frees it along with the instance.
  if (pvstd_regexp_construct(pv_getallocctx(v), &exp, pattern, &error) != PVRegexpCall::Result)
    return pv_throwerror(v, error);
  pv_setinstanceup(v, 1, exp);
  pv_setreleasehook(v, 1, regexp_release);
  return 0;
}

PVInteger regexp_search(HPIVONVM v)
{
  PVRegexp *exp = nullptr;
  if (!regexp_self(v, &exp))
    return PV_ERROR;
  const char *text = nullptr, *error = nullptr;
  PVInteger len = 0, start = 0;
  text_and_start(v, &text, &len, &start);
  PVRegexpSpan span{0, 0};
  switch (pvstd_regexp_method_search(exp, text, len, start, &span, &error))
  {
    // Returning 0 pushes nothing, so the script receives null when there is no match.
    case PVRegexpCall::Null: return 0;
    case PVRegexpCall::Error: return pv_throwerror(v, error);
    case PVRegexpCall::Result: break;
  }
  push_span(v, span);
  return 1;
}

PVInteger regexp_match(HPIVONVM v)
{
  PVRegexp *exp = nullptr;
  if (!regexp_self(v, &exp))
    return PV_ERROR;
  const char *text = nullptr, *error = nullptr;
  PVInteger len = 0;
  pv_getstringandsize(v, 2, &text, &len);
  bool matched = false;
  if (pvstd_regexp_method_match(exp, text, len, &matched, &error) == PVRegexpCall::Error)
    return pv_throwerror(v, error);
  pv_pushbool(v, matched);
  return 1;
}

PVInteger regexp_capture(HPIVONVM v)
{
  PVRegexp *exp = nullptr;
  if (!regexp_self(v, &exp))
    return PV_ERROR;
  const char *text = nullptr, *error = nullptr;
  PVInteger len = 0, start = 0;
  text_and_start(v, &text, &len, &start);
  switch (pvstd_regexp_method_capture(exp, text, len, start, &error))
  {
    case PVRegexpCall::Null: return 0;
    case PVRegexpCall::Error: return pv_throwerror(v, error);
    case PVRegexpCall::Result: break;
  }
  // The error from subexpcount is not checked here; the array has one span table per
  // subexpression.
  int64_t count = 0;
  pvstd_regexp_method_subexpcount(exp, &count, &error);
  pv_newarray(v, 0);
  for (int64_t i = 0; i < count; i++)
  {
    push_span(v, pvstd_regexp_method_capturespan(exp, text, i));
    // Appends the span just pushed to the array below it.
    pv_arrayappend(v, -2);
  }
  return 1;
}

PVInteger regexp_subexpcount(HPIVONVM v)
{
  PVRegexp *exp = nullptr;
  if (!regexp_self(v, &exp))
    return PV_ERROR;
  const char *error = nullptr;
  int64_t count = 0;
  if (pvstd_regexp_method_subexpcount(exp, &count, &error) == PVRegexpCall::Error)
    return pv_throwerror(v, error);
  pv_pushinteger(v, count);
  return 1;
}

PVInteger regexp_typeof(HPIVONVM v)
{
  pv_pushstring(v, "regexp", -1);
  return 1;
}

// Null-terminated; each entry gives a name, function, parameter count and typemask.
const PVStdFunction regexp_methods[] = {
  {"constructor", regexp_constructor, 2, ".s"},
  {"search", regexp_search, -2, "xsn"},
  {"match", regexp_match, 2, "xs"},
  {"capture", regexp_capture, -2, "xsn"},
  {"subexpcount", regexp_subexpcount, 1, "x"},
  {"_typeof", regexp_typeof, 1, "x"},
  {nullptr, nullptr, 0, nullptr},
};

// ---- formatting ---------------------------------------------------------------------------

bool format_args(HPIVONVM v, char **text, int64_t *len)
{
  return pvstd_formatstring(v, 2, len, text) == PV_OK;
}

PVInteger str_format(HPIVONVM v)
{
  char *text = nullptr;
  int64_t len = 0;
  if (!format_args(v, &text, &len))
    return PV_ERROR;
  pv_pushstring(v, text, len);
  return 1;
}

PVInteger str_printf(HPIVONVM v)
{
  char *text = nullptr;
  int64_t len = 0;
  if (!format_args(v, &text, &len))
    return PV_ERROR;
  // Prints only when the host set a print function; nothing is returned either way.
  if (PVPRINTFUNCTION print = pv_getprintfunc(v))
    print(v, "%s", text);
  return 0;
}

// ---- trimming, splitting, escaping --------------------------------------------------------

// The C library's space test, limited to bytes below 0x80.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

PVInteger str_strip(HPIVONVM v)
{
  const char *s = nullptr;
  PVInteger len = 0;
  pv_getstringandsize(v, 2, &s, &len);
  PVInteger b = 0;
  // The left scan stops at an embedded 0 byte and the right scan does not: "  ab \n" gives "ab".
  while (b < len && s[b] && is_space(s[b]))
    b++;
  PVInteger e = len;
  while (e > b && is_space(s[e - 1]))
    e--;
  pv_pushstring(v, s + b, e - b);
  return 1;
}

PVInteger str_lstrip(HPIVONVM v)
{
  const char *s = nullptr;
  pv_getstring(v, 2, &s);
  // The string is measured up to its first 0 byte, so anything after one is dropped.
  while (*s && is_space(*s))
    s++;
  pv_pushstring(v, s, -1);
  return 1;
}

PVInteger str_rstrip(HPIVONVM v)
{
  const char *s = nullptr;
  PVInteger len = 0;
  pv_getstringandsize(v, 2, &s, &len);
  PVInteger e = len;
  while (e > 0 && is_space(s[e - 1]))
    e--;
  pv_pushstring(v, s, e);
  return 1;
}

// Any byte listed in the separators splits the text, which is scanned up to its first 0 byte. With
// "," the text "a,,b" gives ["a","","b"], or ["a","b"] when skipping empties. A trailing separator
// never adds a final empty piece: "a," gives ["a"].
PVInteger str_split(HPIVONVM v)
{
  const char *s = nullptr, *seps = nullptr;
  PVInteger seplen = 0;
  pv_getstring(v, 2, &s);
  pv_getstringandsize(v, 3, &seps, &seplen);
  if (seplen == 0)
    return pv_throwerror(v, "empty separators string");
  PVBool skipempty = false;
  if (pv_gettop(v) > 3)
    pv_getbool(v, 4, &skipempty);
  pv_newarray(v, 0);
  const char *start = s, *p = s;
  for (; *p; ++p)
  {
    if (!memchr(seps, *p, size_t(seplen)))
      continue;
    if (!(skipempty && p == start))
    {
      pv_pushstring(v, start, p - start);
      if (pv_arrayappend(v, -2) < 0)
        return PV_ERROR;
    }
    start = p + 1;
  }
  if (p != start)
  {
    pv_pushstring(v, start, p - start);
    if (pv_arrayappend(v, -2) < 0)
      return PV_ERROR;
  }
  return 1;
}

PVInteger str_escape(HPIVONVM v)
{
  const char *s = nullptr;
  PVInteger len = 0;
  pv_getstringandsize(v, 2, &s, &len);
  // Up to four bytes per byte, built here and then copied into the string.
  if (!pv_vm_fits_items(pv_getallocctx(v), len, 8))
    return pv_throwerror(v, PV_MSG_NOT_ENOUGH_MEMORY);
  std::string out;
  bool changed = false;
  // Bytes 7 to 13 map to \a \b \t \n \v \f \r.
  static const char controls[] = "abtnvfr"; // bytes 7 to 13
  for (PVInteger i = 0; i < len; i++)
  {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char esc = 0;
    // For example, byte 0 becomes \0, 9 becomes \t, and 0xE9 becomes \xe9.
    if (c == 0)
      esc = '0';
    else if (c >= 7 && c <= 13)
      esc = controls[c - 7];
    else if (c == '"' || c == '\'' || c == '\\')
      esc = char(c);
    if (esc)
    {
      out += '\\';
      out += esc;
      changed = true;
    }
    else if (c >= 0x20 && c <= 0x7E)
      out += char(c);
    else
    {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02x", unsigned(c));
      out += hex;
      changed = true;
    }
  }
  if (!changed)
  {
    // With no escapes needed, the argument itself is pushed rather than a new copy.
    pv_push(v, 2);
    return 1;
  }
  pv_pushstring(v, out.data(), PVInteger(out.size()));
  return 1;
}

bool affix_test(HPIVONVM v, bool at_end)
{
  const char *s = nullptr, *a = nullptr;
  PVInteger slen = 0, alen = 0;
  pv_getstringandsize(v, 2, &s, &slen);
  pv_getstringandsize(v, 3, &a, &alen);
  // An affix longer than the string fails; an empty affix always succeeds because memcmp compares
  // 0 bytes.
  if (alen > slen)
    return false;
  return memcmp(at_end ? s + slen - alen : s, a, size_t(alen)) == 0;
}

PVInteger str_startswith(HPIVONVM v)
{
  pv_pushbool(v, affix_test(v, false));
  return 1;
}

PVInteger str_endswith(HPIVONVM v)
{
  pv_pushbool(v, affix_test(v, true));
  return 1;
}

const PVStdFunction string_functions[] = {
  {"format", str_format, -2, ".s"},
  {"printf", str_printf, -2, ".s"},
  {"strip", str_strip, 2, ".s"},
  {"lstrip", str_lstrip, 2, ".s"},
  {"rstrip", str_rstrip, 2, ".s"},
  {"split", str_split, -3, ".ssb"},
  {"escape", str_escape, 2, ".s"},
  {"startswith", str_startswith, 3, ".ss"},
  {"endswith", str_endswith, 3, ".ss"},
  {nullptr, nullptr, 0, nullptr},
};
} // namespace

PVInteger pvstd_register_stringlib(HPIVONVM v)
{
  pv_pushstring(v, "regexp", -1);
  // The class name stays below the class so that pv_newslot at -3 stores the class into the
  // library table under that name.
  pv_newclass(v, false);
  pv_settypetag(v, -1, pvstd_regexp_typetag);
  pvstd_register_functions(v, regexp_methods);
  pv_newslot(v, -3, false);
  // The string functions go into the same table that received "regexp".
  pvstd_register_functions(v, string_functions);
  return 0;
}

void pvstd_pushstringf(HPIVONVM v, const char *format, ...)
{
  int64_t room = 256;
  // The first try uses 256 bytes; if vsnprintf reports n >= room, the second try uses n + 1. A
  // 300-character result fits on the second pass, and if that too fails, null is pushed.
  for (int attempt = 0; attempt < 2; attempt++)
  {
    char *buffer = pv_getscratchpad(v, room);
    va_list args;
    // va_start is repeated on each try because the first vsnprintf consumes the list.
    va_start(args, format);
    const int n = vsnprintf(buffer, size_t(room), format, args);
    va_end(args);
    if (n < 0)
      break;
    if (n < room)
    {
      pv_pushstring(v, buffer, n);
      return;
    }
    room = int64_t(n) + 1;
  }
  pv_pushnull(v);
}

PVRESULT pvstd_formatstring(HPIVONVM v, PVInteger idx, PVInteger *outlen, char **output)
{
  const char *fmt = nullptr;
  PVInteger fmtlen = 0;
  if (pv_getstringandsize(v, idx, &fmt, &fmtlen) < 0)
    return PV_ERROR;
  int64_t first = pv_api::slot_of(v, idx); // slot of the format string
  // Every slot above the format string up to the top is an argument: a format with two values
  // after it gives nargs 2.
  int64_t nargs = v->_top - first - 1;
  const PVObject *args = nargs > 0 ? &v->_stack[uint64_t(first + 1)] : nullptr;
  const char *error = nullptr;
  // The formatter's message is raised as the script error.
  if (!pvstd_formatstring(v->_ss, fmt, fmtlen, args, nargs, output, outlen, &error))
    return pv_throwerror(v, error);
  return PV_OK;
}
