/*
 * Implements the default delegate of strings: each native reads `this` (argument 1) and its other
 * arguments straight from the VM stack through the arg helpers, pushes one result and returns 1,
 * or returns -1 or raises an error. Results that need scratch space are built in the VM's
 * ResultBuffer, except subst, which grows a heap buffer of its own and frees it once the final
 * string is pushed. Placeholder substitution resolves names through select_value and find_named,
 * which search the call's arguments and tables without creating strings. pv_string_delegate_funcs
 * binds each native to its parameter count and type-mask string.
 */
#include "script_vm/pvDelegatesString.h"

#include "script_vm/pvApiCall.h"
#include "script_vm/pvArray.h"
#include "script_vm/pvDelegatesNumber.h"
#include "script_vm/pvString.h"
#include "script_vm/pvTable.h"
#include "script_vm/pvVM.h"

#include <cstring>
#include <vector>

namespace
{
// Argument n of a native call (1 is `this`).
inline const PVObjectPtr &arg(PVVM *v, int64_t n) { return v->_stack[uint64_t(v->_stackbase + n - 1)]; }
// Count of arguments including `this`: the slots from the frame base up to the top.
inline int64_t nargs(PVVM *v) { return v->_top - v->_stackbase; }
inline const PVString *self_str(PVVM *v) { return arg(v, 1)._unVal.pString; }

// Any argument that is not an integer is read as a float and converted, so these positions depend
// on the registration masks admitting only numbers.
int64_t int_arg(PVVM *v, int64_t n)
{
  const PVObjectPtr &o = arg(v, n);
  return o._type == OT_INTEGER ? o._unVal.nInteger : pv_float_to_int(o._unVal.fFloat);
}

// Returns 1, the count of results a native reports after pushing its string.
int64_t push_string(PVVM *v, const char *s, int64_t len)
{
  pv_pushstring(v, s, len);
  return 1;
}

// The C library's white-space test on a byte taken as unsigned: only ASCII blanks count.
inline bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// ASCII case mapping; bytes from 0x80 up stay unchanged.
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }
inline char to_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }

int64_t str_len(PVVM *v)
{
  pv_pushinteger(v, pv_getsize(v, 1));
  return 1;
}

int64_t str_tostring(PVVM *v)
{
  pv_push(v, 1);
  return 1;
}

// The stored hash as a non-negative integer: a hash with its top bit set is inverted, e.g.
// 0xFFFFFFFFFFFFFFFE becomes 1.
int64_t str_hash(PVVM *v)
{
  uint64_t h = self_str(v)->_hash;
  if (h >> 63)
    h = ~h;
  pv_pushinteger(v, int64_t(h));
  return 1;
}

// Negative bounds count from the end, then both clamp to [0, len]; e.g. on "hello", slice(-3)
// gives start 2 and end 5, so "llo", and slice(4, 2) gives the empty string.
int64_t str_slice(PVVM *v)
{
  const PVString *s = self_str(v);
  int64_t len = s->_len;
  int64_t start = nargs(v) > 1 ? int_arg(v, 2) : 0;
  int64_t end = nargs(v) > 2 ? int_arg(v, 3) : len;
  if (start < 0)
    start += len;
  if (end < 0)
    end += len;
  start = start < 0 ? 0 : (start > len ? len : start);
  end = end < 0 ? 0 : (end > len ? len : end);
  if (len == 0 || start >= end)
    return push_string(v, "", 0);
  return push_string(v, s->_val + start, end - start);
}

// Position of sub in this string from the third argument on, or -1.
bool find_from(PVVM *v, int64_t &pos)
{
  // A start outside [0, len) finds nothing; e.g. searching "abc" from 3 fails even for an empty
  // sub.
  const PVString *s = self_str(v);
  int64_t start = nargs(v) > 2 ? int_arg(v, 3) : 0;
  if (start < 0 || start >= s->_len)
    return false;
  const char *hit = strstr(s->_val + start, arg(v, 2)._unVal.pString->_val);
  if (!hit)
    return false;
  // The offset is from the start of the whole string, not from start.
  pos = hit - s->_val;
  return true;
}

int64_t str_indexof(PVVM *v)
{
  if (arg(v, 1)._type != OT_STRING || arg(v, 2)._type != OT_STRING)
    return pv_throwerror(v, "invalid param");
  int64_t pos;
  // Not found returns no value, which the call turns into null.
  if (!find_from(v, pos))
    return 0;
  pv_pushinteger(v, pos);
  return 1;
}

int64_t str_contains(PVVM *v)
{
  if (arg(v, 1)._type != OT_STRING || arg(v, 2)._type != OT_STRING)
    return pv_throwerror(v, "invalid param");
  int64_t pos;
  pv_pushbool(v, find_from(v, pos));
  return 1;
}

// Unlike slice, bounds are not clamped: after negative ones are shifted by len, end < start or a
// range outside [0, len] raises an error. The whole string is copied and only [start, end) is
// mapped, e.g. "abcd".toupper(1, 3) gives "aBCd".
int64_t map_case(PVVM *v, char (*f)(char))
{
  const PVString *s = self_str(v);
  int64_t len = s->_len;
  int64_t start = nargs(v) > 1 ? int_arg(v, 2) : 0;
  int64_t end = nargs(v) > 2 ? int_arg(v, 3) : len;
  if (start < 0)
    start += len;
  if (end < 0)
    end += len;
  if (end < start)
    return pv_throwerror(v, "wrong indexes");
  if (end > len || start < 0)
    return pv_throwerror(v, "slice out of range");
  char *buf = v->ResultBuffer(len);
  // A null buffer means the result could not be had; -1 reports the failure.
  if (!buf)
    return -1;
  memcpy(buf, s->_val, size_t(len));
  for (int64_t i = start; i < end; i++)
    buf[i] = f(buf[i]);
  return push_string(v, buf, len);
}

int64_t str_tolower(PVVM *v) { return map_case(v, to_lower); }
int64_t str_toupper(PVVM *v) { return map_case(v, to_upper); }

// Finds a string key equal to name in a table without creating a string: hashes the name
// and walks the one hash chain it selects.
bool find_named(const PVTable *t, const char *name, int64_t len, PVObjectPtr &out)
{
  // The chain is chosen with pv_string_hash, so this lookup only finds keys that the table placed
  // with the same hash.
  uint64_t h = pv_string_hash(name, size_t(len));
  const PVTable::_HashNode *n = &t->_nodes[h & t->_numofnodes_minus_one];
  do
  {
    if (n->key._type == OT_STRING)
    {
      const PVString *k = n->key._unVal.pString;
      if (k->_len == len && memcmp(k->_val, name, size_t(len)) == 0)
      {
        out = n->val;
        // A slot holding a weak reference yields the object it refers to.
        if (out._type == OT_WEAKREF)
          out = out._unVal.pWeakRef->_obj;
        return true;
      }
    }
  } while ((n = n->next) != nullptr);
  return false;
}

// Selects the value of a placeholder name among the arguments: a decimal index of an
// existing argument, else a slot of the first table argument that has the name.
bool select_value(PVVM *v, const char *name, int64_t len, PVObjectPtr &out)
{
  // With `this` plus two arguments (top 3), name "1" gives idx 1 and 1 + 2 = 3 ≤ 3, so the third
  // stack slot; "0" names the first argument after `this`. "5", or a name with any non-digit, goes
  // to the table search.
  int64_t top = nargs(v);
  bool digits = true;
  int64_t idx = 0;
  for (int64_t i = 0; i < len && digits; i++)
  {
    if (name[i] < '0' || name[i] > '9')
      digits = false;
    else if (idx <= top) // beyond the arguments already: stop growing, stays out of range
      idx = idx * 10 + (name[i] - '0');
  }
  if (digits && idx + 2 <= top)
  {
    out = arg(v, idx + 2);
    return true;
  }
  // Table arguments are tried in order and the first one holding the name wins; arguments of other
  // types are passed over.
  for (int64_t a = 2; a <= top; a++)
  {
    const PVObjectPtr &t = arg(v, a);
    if (t._type == OT_TABLE && find_named(t._unVal.pTable, name, len, out))
      return true;
  }
  return false;
}

int64_t str_subst(PVVM *v)
{
  PVAllocContext *ctx = pv_getallocctx(v);
  const PVString *s = self_str(v);
  // cap counts the allocated bytes (one more than the text) and len the current text; both change
  // as placeholders are replaced.
  int64_t cap = s->_len + 1, len = s->_len;
  char *buf = static_cast<char *>(pv_malloc(ctx, cap));
  memcpy(buf, s->_val, size_t(len));
  // A placeholder needs at least three bytes, "{x}", so the scan stops two bytes before the end.
  for (int64_t p = 0; len >= 3 && p < len - 2; p++)
  {
    if (buf[p] != '{')
      continue;
    // Inner braces raise level, so in "{a{b}c}" the match is the last brace and "a{b}c" is the
    // name.
    int64_t level = 0, close = -1;
    for (int64_t q = p + 1; q < len; q++)
    {
      if (buf[q] == '{')
        level++;
      else if (buf[q] == '}')
      {
        if (level == 0)
        {
          close = q;
          break;
        }
        level--;
      }
    }
    // No closing brace, an empty "{}", or a name that resolves to nothing leaves the text as it
    // is; the scan then goes on with the next byte, inside the braces.
    if (close < 0 || close == p + 1)
      continue;
    PVObjectPtr value;
    if (!select_value(v, buf + p + 1, close - p - 1, value))
      continue;
    PVObjectPtr text;
    if (!v->ToString(value, text))
    {
      pv_free(ctx, buf, cap);
      return pv_throwerror(v, "subst: Failed to convert value to string");
    }
    const PVString *t = text._unVal.pString;
    // holder is the placeholder with its braces: "{0}" at p = 1 closing at 3 gives 3, so replacing
    // it with "xyz" in "a{0}b" keeps newlen at 5.
    int64_t holder = close - p + 1;
    int64_t newlen = len - holder + t->_len;
    if (newlen + 1 > cap)
    {
      // The capacity at least doubles, e.g. cap 6 that needs 9 bytes grows to 12.
      int64_t newcap = newlen + 1 > cap * 2 ? newlen + 1 : cap * 2;
      // The buffer grows, and the result string is made from it at the end.
      if (!pv_vm_fits_items(ctx, newcap, 2))
      {
        pv_free(ctx, buf, cap);
        return pv_throwerror(v, PV_MSG_NOT_ENOUGH_MEMORY);
      }
      buf = static_cast<char *>(pv_realloc(ctx, buf, cap, newcap));
      cap = newcap;
    }
    // The tail after the placeholder moves first (source and destination may overlap), then the
    // text is written at p.
    memmove(buf + p + t->_len, buf + close + 1, size_t(len - close - 1));
    memcpy(buf + p, t->_val, size_t(t->_len));
    len = newlen;
    p += t->_len - 1; // the loop's step lands right after the inserted text
  }
  // The pushed string is made from buf, which is then freed with the capacity it currently has.
  pv_pushstring(v, buf, len);
  pv_free(ctx, buf, cap);
  return 1;
}

// Matches are taken left to right without overlap: in "aaa", "aa" replaced by "b" matches once and
// gives "ba". An empty `from`, or one longer than the string, returns `this` unchanged.
int64_t str_replace(PVVM *v)
{
  const PVString *s = self_str(v);
  const PVString *from = arg(v, 2)._unVal.pString;
  const PVString *to = arg(v, 3)._unVal.pString;
  if (from->_len == 0 || s->_len < from->_len)
  {
    pv_push(v, 1);
    return 1;
  }
  // The length of the result first (the same left-to-right scan that replaces), so a result
  // beyond the memory budget is refused before anything is built.
  int64_t matches = 0;
  for (int64_t p = 0; p <= s->_len - from->_len;)
  {
    if (memcmp(s->_val + p, from->_val, size_t(from->_len)) == 0)
    {
      matches++;
      p += from->_len;
    }
    else
      p++;
  }
  const int64_t growth = to->_len - from->_len;
  int64_t total = s->_len;
  // The check keeps total + matches * growth within INT64_MAX before the product is formed; a
  // replacement that is not longer needs no check.
  if (growth > 0 && matches > (INT64_MAX - total) / growth)
    return pv_throwerror(v, PV_MSG_NOT_ENOUGH_MEMORY);
  total += matches * growth;
  char *out = v->ResultBuffer(total);
  if (!out)
    return -1;
  int64_t p = 0, at = 0;
  while (p <= s->_len - from->_len)
  {
    if (memcmp(s->_val + p, from->_val, size_t(from->_len)) == 0)
    {
      memcpy(out + at, to->_val, size_t(to->_len));
      at += to->_len;
      p += from->_len;
    }
    else
      out[at++] = s->_val[p++];
  }
  // Bytes after the last position where a match could start are copied unchanged.
  memcpy(out + at, s->_val + p, size_t(s->_len - p));
  return push_string(v, out, total);
}

// Joins converted strings with this string between each two, in one allocation.
int64_t push_joined(PVVM *v, const std::vector<PVObjectPtr> &parts)
{
  // With separator ", " and parts "a", "b", "c", total is 3 + 2 * 2 = 7 and the result "a, b, c";
  // no parts give the empty string.
  const PVString *sep = self_str(v);
  int64_t total = 0;
  for (const PVObjectPtr &p : parts)
    total += p._unVal.pString->_len;
  if (!parts.empty())
    total += sep->_len * int64_t(parts.size() - 1);
  char *buf = v->ResultBuffer(total);
  if (!buf)
    return -1;
  int64_t at = 0;
  for (size_t i = 0; i < parts.size(); i++)
  {
    if (i)
    {
      memcpy(buf + at, sep->_val, size_t(sep->_len));
      at += sep->_len;
    }
    const PVString *ps = parts[i]._unVal.pString;
    memcpy(buf + at, ps->_val, size_t(ps->_len));
    at += ps->_len;
  }
  return push_string(v, buf, total);
}

int64_t str_join(PVVM *v)
{
  // `this` is the separator, argument 2 the array, and the optional argument 3 either a bool or a
  // callable filter.
  if (nargs(v) > 3)
    return pv_throwerror(v, "Too many arguments");
  PVObjectPtr arr = arg(v, 2);
  PVObjectPtr filter = nargs(v) > 2 ? arg(v, 3) : PVObjectPtr(false);
  std::vector<PVObjectPtr> parts;
  for (uint64_t i = 0; i < arr._unVal.pArray->Size(); i++)
  {
    PVObjectPtr item = arr._unVal.pArray->_values[i];
    // A bool filter of true drops null items and empty strings; false keeps every item.
    if (filter._type == OT_BOOL)
    {
      if (filter._unVal.nInteger != 0 &&
        (item._type == OT_NULL || (item._type == OT_STRING && item._unVal.pString->_len == 0)))
        continue;
    }
    else
    {
      // A callable filter is called with the separator as `this` and the item; the item is kept
      // only when the result is true, and an error from the call ends the join.
      pv_pushobject(v, filter);
      pv_push(v, 1);
      pv_pushobject(v, item);
      if (pv_call(v, 2, true, true) != PV_OK)
      {
        pv_pop(v, 1);
        return -1;
      }
      PVBool keep = 0;
      pv_tobool(v, -1, &keep);
      pv_pop(v, 2);
      if (!keep)
        continue;
    }
    PVObjectPtr text;
    // Kept items are turned into strings by the VM's conversion; a failed conversion ends the join
    // with an error.
    if (!v->ToString(item, text))
      return pv_throwerror(v, "Failed to convert array item to string");
    parts.push_back(text);
  }
  return push_joined(v, parts);
}

int64_t str_concat(PVVM *v)
{
  // Every argument after `this` is converted and joined with `this` between them, e.g.
  // "-".concat(1, 2) gives "1-2".
  std::vector<PVObjectPtr> parts;
  for (int64_t a = 2; a <= nargs(v); a++)
  {
    PVObjectPtr item = arg(v, a);
    PVObjectPtr text;
    if (!v->ToString(item, text))
      return pv_throwerror(v, "Failed to convert array item to string");
    parts.push_back(text);
  }
  return push_joined(v, parts);
}

int64_t str_split(PVVM *v)
{
  // The string is held in a local copy while the result array and each piece are pushed onto the
  // stack.
  PVObjectPtr hold = arg(v, 1);
  const PVString *s = hold._unVal.pString;
  bool has_separator = nargs(v) > 1;
  // The result array stays on the stack top; add pushes a piece and appends it to the array just
  // below it.
  pv_newarray(v, 0);
  // False when the array cannot grow within the memory budget (the error is raised).
  auto add = [v](const char *p, int64_t n) {
    pv_pushstring(v, p, n);
    return pv_arrayappend(v, -2) == PV_OK;
  };
  // Without a separator, runs of ASCII white space split the text and no empty pieces appear: " a
  // b " gives ["a", "b"].
  if (!has_separator)
  {
    int64_t i = 0;
    while (i < s->_len)
    {
      while (i < s->_len && is_space(uint8_t(s->_val[i])))
        i++;
      int64_t b = i;
      while (i < s->_len && !is_space(uint8_t(s->_val[i])))
        i++;
      if (i > b && !add(s->_val + b, i - b))
        return -1;
    }
    return 1;
  }
  // With a separator, empty pieces are kept and the last piece is always added: "a,,b" split by
  // "," gives ["a", "", "b"], and "" gives [""].
  const PVString *sep = arg(v, 2)._unVal.pString;
  if (sep->_len == 0)
    return pv_throwerror(v, "empty separator");
  int64_t cut = 0, p = 0;
  while (s->_len - p >= sep->_len)
  {
    // Byte comparison over the separator's whole length: a zero byte inside the string or
    // the separator must not end the comparison early and report a match that is none.
    if (memcmp(s->_val + p, sep->_val, size_t(sep->_len)) == 0)
    {
      if (!add(s->_val + cut, p - cut))
        return -1;
      p += sep->_len;
      cut = p;
    }
    else
      p++;
  }
  return add(s->_val + cut, s->_len - cut) ? 1 : -1;
}

int64_t str_weakref(PVVM *v)
{
  pv_weakref(v, 1);
  return 1;
}
} // namespace

// Each entry gives the name, the native, the parameter count (counting `this`; a negative count is
// a minimum, e.g. -2 for at least two) and the type-mask string checked per argument.
const PVRegFunction pv_string_delegate_funcs[] = {
  {"len", str_len, 1, "s"},
  {"tointeger", pv_delegate_tointeger, -1, "sn"},
  {"tofloat", pv_delegate_tofloat, 1, "s"},
  {"tostring", str_tostring, 1, "."},
  {"hash", str_hash, 1, "s"},
  {"slice", str_slice, -1, "s n  n"},
  {"indexof", str_indexof, -2, "s s n"},
  {"contains", str_contains, -2, "s s n"},
  {"tolower", str_tolower, -1, "s n n"},
  {"toupper", str_toupper, -1, "s n n"},
  {"subst", str_subst, -2, "s"},
  {"replace", str_replace, 3, "s s s"},
  {"join", str_join, -2, "s a b|c"},
  {"concat", str_concat, -2, "s"},
  {"split", str_split, -1, "s s"},
  {"weakref", str_weakref, 1, nullptr},
  {nullptr, nullptr, 0, nullptr},
};
