// Engine String: growth, editing, formatting, search and replace.
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/callStack.h"

#include <stdio.h>
#include <string.h>

// Stores the pointer from str(), not a copy, so the record is valid only while the String is
// unchanged. An empty String gives "".
FmtArg::FmtArg(const String &str) : kind(FMT_STR), s(str.str()) {}

namespace
{
// True for any pointer into the allocated block, including spare capacity past used.
inline bool points_into(const String &s, const char *p) { return p && s.dptr && p >= s.dptr && p < s.dptr + s.total; }
} // namespace

String::String(void **frames, int count) : String()
{
  constexpr int CALL_STACK_TEXT_SIZE = 8188;
  setUsed(CALL_STACK_TEXT_SIZE);
  dptr[0] = 0;
  call_stack_to_text(dptr, CALL_STACK_TEXT_SIZE, frames, count);
}

void String::setUsed(int64_t n)
{
  if (total < n)
  {
    // Example: total 100 and n 120 give max(120, 150) = 150; total 100 and n 1000 give 1000; a
    // string with no block gets at least 64. realloc may move the block, so older pointers into it
    // go stale.
    int64_t grown = total ? total + total / 2 : 64;
    int64_t cap = n > grown ? n : grown;
    dptr = (char *)mem->realloc(dptr, size_t(cap));
    total = cap;
  }
  used = n;
}

void String::assign(const char *s) { assign(s, s ? (int)strlen(s) : 0); }

void String::assign(const char *s, int len)
{
  if (!s || len <= 0)
  {
    used = 0;
    if (total > 0)
      dptr[0] = 0;
    return;
  }
  if (points_into(*this, s))
  {
    // The source lives in this string's own block, which may move while growing.
    int64_t off = s - dptr;
    // Example: s at offset 3 with len 4 sets used to 5, then bytes 3..6 move to 0..3 and byte 4
    // becomes the terminator. memmove is used because the two ranges may overlap.
    setUsed(len + 1);
    memmove(dptr, dptr + off, size_t(len));
  }
  else
  {
    setUsed(len + 1);
    memcpy(dptr, s, size_t(len));
  }
  dptr[len] = 0;
}

int String::insert(int pos, const char *src, int count)
{
  if (used == 0)
  {
    if (count < 1)
      return 0;
    setUsed(int64_t(count) + 1);
    if (src)
      memcpy(dptr, src, size_t(count));
    else
      memset(dptr, ' ', size_t(count));
    dptr[count] = 0;
    return 0;
  }

  if (pos < 0)
    pos = 0;
  // pos is clamped to the terminator's index. So "hello" (used 6) with pos 99 inserts at 5, before
  // the zero byte.
  if (pos > used - 1)
    pos = int(used - 1);
  if (count < 1)
    return pos;

  char *tmp = nullptr;
  if (points_into(*this, src))
  {
    // Bytes of this very string: copy them out before the block changes.
    tmp = (char *)mem->alloc(size_t(count));
    memcpy(tmp, src, size_t(count));
    src = tmp;
  }
  int64_t at = pos;
  dptr = (char *)array_insert_raw(dptr, &total, &used, mem, pos, count, 1, src, 0, &at);
  if (!src)
    memset(dptr + at, ' ', size_t(count));
  if (tmp)
    mem->free(tmp);
  return int(at);
}

int String::append(const char *src, int count)
{
  if (used == 0)
    return insert(0, src, count);
  // A count below 1 inserts nothing and returns the length. Otherwise the bytes are inserted at
  // used - 1, before the terminator.
  if (count < 1)
    return int(used - 1);
  return insert(int(used - 1), src, count);
}

int String::format(int, const char *fmt, const FmtArg *args, int count)
{
  // The length is counted first, so the block grows only once to len + 1. The text is then written
  // with room for its terminator. hint is unused.
  int len = format_length(fmt, args, count);
  setUsed(int64_t(len) + 1);
  return format_to_buffer(dptr, len + 1, fmt, args, count);
}

int String::initFormat(int hint, const char *fmt, const FmtArg *args, int count)
{
  if (mem != string_allocator)
  {
    if (dptr)
    {
      // Copies only the used bytes onto string_allocator, so the capacity shrinks to used.
      char *nd = (char *)string_allocator->alloc(size_t(used));
      memcpy(nd, dptr, size_t(used));
      mem->free(dptr);
      dptr = nd;
      total = used;
    }
    mem = string_allocator;
  }
  return format(hint, fmt, args, count);
}

int String::appendFormat(int, const char *fmt, const FmtArg *args, int count)
{
  // The end is found with strlen, so any text after an embedded zero byte is overwritten.
  int64_t at = used <= 1 ? 0 : int64_t(strlen(dptr));
  int len = format_length(fmt, args, count);
  setUsed(at + len + 1);
  return format_to_buffer(dptr + at, len + 1, fmt, args, count);
}

int String::insertFormat(int pos, int, const char *fmt, const FmtArg *args, int count)
{
  int len = format_length(fmt, args, count);
  size_t sz = size_t(len) + 1 > 64 ? size_t(len) + 1 : 64;
  char *tmp = (char *)string_allocator->alloc(sz);
  format_to_buffer(tmp, len + 1, fmt, args, count);
  insert(pos, tmp, len);
  string_allocator->free(tmp);
  return len;
}

int String::vprintf(int initial_used, const char *fmt, va_list ap)
{
  va_list again;
  // The first vsnprintf consumes ap, so the retry needs its own copy.
  va_copy(again, ap);
  setUsed(initial_used > 0 ? initial_used : 0);
  int r = vsnprintf(dptr, size_t(total), fmt, ap);
  // Example: on an empty string, initial_used 16 grows the block to 64 bytes. A 100-character
  // result gives r 100 >= 64, so setUsed(101) grows the block to max(101, 96) = 101 and the text
  // is written again.
  if (r >= 0 && r >= total)
  {
    setUsed(int64_t(r) + 1);
    r = vsnprintf(dptr, size_t(total), fmt, again);
  }
  va_end(again);
  if (r < 0)
  {
    assign(nullptr);
    return r;
  }
  used = int64_t(r) + 1;
  return r;
}

int String::vinsertf(int pos, int hint, const char *fmt, va_list ap)
{
  va_list again;
  va_copy(again, ap);
  // A hint below 1 gives no buffer, so the first vsnprintf only measures the length. Otherwise the
  // buffer is at least 64 bytes; hint 100 gives 100.
  size_t sz = hint < 1 ? 0 : (hint > 64 ? size_t(hint) : 64);
  char *tmp = sz ? (char *)mem->alloc(sz) : nullptr;
  int r = vsnprintf(tmp, sz, fmt, ap);
  if (r >= 0 && size_t(r) >= sz)
  {
    // The retry buffer is max(1.5 times the old size, r + 1), or 64 when there was no buffer.
    size_t grown = sz ? sz + sz / 2 : 64;
    if (grown < size_t(r) + 1)
      grown = size_t(r) + 1;
    tmp = (char *)mem->realloc(tmp, grown);
    sz = grown;
    r = vsnprintf(tmp, sz, fmt, again);
  }
  va_end(again);
  if (r >= 0)
    insert(pos, tmp, r);
  if (tmp)
    mem->free(tmp);
  return r;
}

int String::vappendf(int hint, const char *fmt, va_list ap) { return vinsertf(used ? int(used - 1) : 0, hint, fmt, ap); }

String &String::toLower()
{
  if (used > 0)
    str_to_lower(dptr);
  return *this;
}

String &String::toUpper()
{
  if (used > 0)
    str_to_upper(dptr);
  return *this;
}

bool String::prefix(const char *s) const { return strncmp(str(), s, strlen(s)) == 0; }

bool String::suffix(const char *s) const
{
  // Lengths come from strlen, so bytes after an embedded zero are ignored. An empty s is a suffix
  // of any string.
  size_t ls = strlen(s), lt = strlen(str());
  if (ls > lt)
    return false;
  return memcmp(str() + lt - ls, s, ls) == 0;
}

const char *String::find(const char *pattern, const char *start) const { return strstr(start ? start : str(), pattern); }

const char *String::findChar(char ch, const char *start, bool forward) const
{
  if (used <= 1)
    return nullptr;
  // term is the terminator. A forward search includes start; a backward one begins just before it.
  const char *first = dptr, *term = dptr + used - 1;
  if (forward)
  {
    for (const char *p = start ? start : first; p < term; p++)
      if (*p == ch)
        return p;
    return nullptr;
  }
  for (const char *p = (start ? start : term) - 1; p >= first; p--)
    if (*p == ch)
      return p;
  return nullptr;
}

String &String::replaceImpl(const char *pattern, const char *replacement, bool reserve)
{
  const char *text = str();
  size_t plen = strlen(pattern);
  int rlen = (int)strlen(replacement);
  // The result is built in a separate String and copied back, so this string keeps its own
  // allocator and block.
  String out(string_allocator);
  if (reserve)
  {
    if (plen == 0)
      return *this; // an empty pattern matches nowhere
    out.reserve(used);
  }

  if (plen == 0)
  {
    // Empty pattern: the replacement goes before every character and once at the end.
    for (const char *p = text; *p; p++)
    {
      // Example: "ab" with replacement "-" gives "-a-b-".
      out.append(replacement, rlen);
      out.append(p, 1);
    }
    out.append(replacement, rlen);
  }
  else
  {
    const char *seg = text;
    const char *p = text;
    // Matches are taken left to right without overlap: "aaa" with pattern "aa" and replacement "b"
    // gives "ba".
    while (*p)
    {
      if (strncmp(p, pattern, plen) == 0)
      {
        out.append(seg, int(p - seg));
        out.append(replacement, rlen);
        p += plen;
        seg = p;
      }
      else
        p++;
    }
    out.append(seg, int(p - seg));
  }
  assign(out.str());
  return *this;
}

String &String::replace(const char *pattern, const char *replacement) { return replaceImpl(pattern, replacement, false); }

String &String::replaceAll(const char *pattern, const char *replacement) { return replaceImpl(pattern, replacement, true); }
