// String: the engine's owning, growable, zero-terminated byte string.
//
// A Tab of bytes whose count is the used length including the terminator (0 for
// an empty string). Growth: when the capacity is below the needed size N, the new
// capacity is max(N, capacity * 1.5, or 64 for the first block). Capacities never
// shrink. printf-style formatting goes through the type-safe formatter.
#pragma once

#include "prog/engine2/coreUtil/fmtArg.h"
#include "prog/engine2/coreUtil/tab.h"

#include <cstdarg>

class String : public Tab<char>
{
public:
  String() : Tab<char>(string_allocator) {}
  explicit String(IMemAlloc *m) : Tab<char>(m ? m : string_allocator) {}
  String(const char *s, IMemAlloc *m = nullptr) : String(m) { assign(s); }
  String(const char *s, int len, IMemAlloc *m = nullptr) : String(m) { assign(s, len); }
  // Constructed from a format: see initFormat.
  String(int hint, const char *fmt, const FmtArg *args, int count) : String() { initFormat(hint, fmt, args, count); }
  template <typename... A>
  String(int hint, const char *fmt, const A &...a) : String()
  {
    const FmtArg args[] = {FmtArg(a)..., FmtArg()};
    initFormat(hint, fmt, args, (int)sizeof...(A));
  }
  // The call-stack text of the given return addresses (a block of 8188 bytes on
  // string_allocator; the text ends at its first zero byte).
  String(void **frames, int count);
  String(const String &o) : String(o.mem) { assign(o); }
  String(String &&o) noexcept : Tab<char>(static_cast<Tab<char> &&>(o)) {}
  String &operator=(const String &o)
  {
    if (this != &o)
      assign(o);
    return *this;
  }
  String &operator=(String &&o) noexcept
  {
    Tab<char>::operator=(static_cast<Tab<char> &&>(o));
    return *this;
  }
  String &operator=(const char *s)
  {
    assign(s);
    return *this;
  }

  // Text, never null.
  const char *str() const { return used > 0 ? dptr : ""; }
  char *str() { return used > 0 ? dptr : const_cast<char *>(""); }
  operator const char *() const { return str(); }
  int length() const { return used > 0 ? int(used - 1) : 0; }
  bool empty() const { return length() == 0; }

  // Null or empty text empties the string (block and capacity kept).
  void assign(const char *s);
  void assign(const char *s, int len);
  void assign(const String &s) { assign(s.str(), s.length()); }
  void clear() { assign(nullptr); }

  // Inserts count bytes (spaces for a null source) before pos; returns where they went.
  int insert(int pos, const char *src, int count);
  // Appends count bytes (spaces for a null source); returns the first appended position.
  int append(const char *src, int count);
  int append(const char *s) { return append(s, s ? (int)strlen(s) : 0); }

  // Replaces the content with the formatted text; returns its length.
  int format(int hint, const char *fmt, const FmtArg *args, int count);
  // Moves the string onto string_allocator, then formats.
  int initFormat(int hint, const char *fmt, const FmtArg *args, int count);
  // Appends the formatted text at strlen(str()); returns its length.
  int appendFormat(int hint, const char *fmt, const FmtArg *args, int count);
  // Inserts the formatted text at pos; returns its length.
  int insertFormat(int pos, int hint, const char *fmt, const FmtArg *args, int count);

  template <typename... A>
  int printf(int hint, const char *fmt, const A &...a)
  {
    const FmtArg args[] = {FmtArg(a)..., FmtArg()};
    return format(hint, fmt, args, (int)sizeof...(A));
  }
  template <typename... A>
  int aprintf(int hint, const char *fmt, const A &...a)
  {
    const FmtArg args[] = {FmtArg(a)..., FmtArg()};
    return appendFormat(hint, fmt, args, (int)sizeof...(A));
  }

  // C variable-argument formatting.
  int vprintf(int initial_used, const char *fmt, va_list ap);
  int vinsertf(int pos, int hint, const char *fmt, va_list ap);
  int vappendf(int hint, const char *fmt, va_list ap);

  String &toLower();
  String &toUpper();

  bool prefix(const char *s) const;
  bool suffix(const char *s) const;

  // First occurrence of pattern from start (or the beginning); null when absent.
  const char *find(const char *pattern, const char *start = nullptr) const;
  char *find(const char *pattern, const char *start = nullptr)
  {
    return const_cast<char *>(static_cast<const String *>(this)->find(pattern, start));
  }
  const char *findChar(char ch, const char *start = nullptr, bool forward = true) const;

  // Every occurrence replaced; an empty pattern puts the replacement around every character.
  String &replace(const char *pattern, const char *replacement);
  // Every occurrence replaced; an empty pattern matches nowhere.
  String &replaceAll(const char *pattern, const char *replacement);

  bool operator==(const char *s) const { return strcmp(str(), s ? s : "") == 0; }
  bool operator!=(const char *s) const { return !(*this == s); }

  // Sets the used length to n bytes (terminator included) by the growth rule.
  void setUsed(int64_t n);

private:
  String &replaceImpl(const char *pattern, const char *replacement, bool reserve);
};
