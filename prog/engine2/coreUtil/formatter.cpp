// Type-safe formatter: walks a printf-style format over FmtArg records and hands
// each conversion to the C library's formatter with a value of the right type.
//
// One walker serves three outputs: a bounded buffer, a length count and a C stream.
#include "prog/engine2/coreUtil/formatter.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include <climits>

namespace
{
constexpr int MAX_SPEC_LEN = 31; // '%' plus at most 30 characters

inline bool is_conv_char(char c) { return c && strchr("diuoxXfFeEgGaAcsp% ", c) != nullptr; }
inline bool is_float_conv(char c) { return c && strchr("aAeEfFgG", c) != nullptr; }
inline bool is_int_conv(char c) { return c && strchr("diouxXc", c) != nullptr; }

// --- outputs -------------------------------------------------------------------

// Bounded buffer: keeps at most size - 1 characters; `false` from a call means stop.
struct BufSink
{
  char *dst;
  int size;
  int pos = 0;

  BufSink(char *d, int s) : dst(d), size(s) {}
  int room() const { return size - pos; }

  bool ch(const char *p)
  {
    if (room() <= 1)
      return false;
    dst[pos++] = *p;
    return true;
  }
  // A run of ordinary characters.
  bool chars(const char *p, int n)
  {
    int r = room() - 1;
    if (n <= r)
    {
      memcpy(dst + pos, p, size_t(n));
      pos += n;
      return true;
    }
    memcpy(dst + pos, p, size_t(r));
    pos += r;
    return false;
  }
  // A converted piece given as text: cut at the room and stop when it does not fit.
  bool text(const char *t, int n)
  {
    int r = room();
    if (n < r)
    {
      memcpy(dst + pos, t, size_t(n));
      pos += n;
      return true;
    }
    memcpy(dst + pos, t, size_t(r - 1));
    pos += r - 1;
    return false;
  }
  bool piece(const char *fmt, ...)
  {
    int r = room();
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(dst + pos, size_t(r), fmt, ap);
    va_end(ap);
    if (n < 0)
      return true;
    if (n < r)
    {
      pos += n;
      return true;
    }
    pos += r - 1;
    return false;
  }
  bool marker(const char *spec, int len)
  {
    if (len + 4 >= room())
      return false;
    dst[pos++] = '~';
    dst[pos++] = '(';
    memcpy(dst + pos, spec, size_t(len));
    pos += len;
    dst[pos++] = ')';
    dst[pos++] = '~';
    return true;
  }
  int finish()
  {
    dst[pos] = 0;
    return pos;
  }
};

// Length count with unlimited room.
struct CountSink
{
  long long total = 0;

  bool ch(const char *)
  {
    total++;
    return true;
  }
  bool chars(const char *, int n)
  {
    total += n;
    return true;
  }
  bool text(const char *, int n)
  {
    total += n;
    return true;
  }
  bool piece(const char *fmt, ...)
  {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0)
      total += n;
    return true;
  }
  bool marker(const char *, int len)
  {
    total += len + 4;
    return true;
  }
  int finish() { return total > INT_MAX ? INT_MAX : int(total); }
};

// C stream: runs of ordinary characters go out in one fwrite each.
struct FileSink
{
  FILE *fp;
  long long total = 0;
  const char *run = nullptr;
  size_t runLen = 0;

  explicit FileSink(FILE *f) : fp(f) {}

  void flush()
  {
    if (runLen)
      total += (long long)fwrite(run, 1, runLen, fp);
    run = nullptr;
    runLen = 0;
  }
  bool ch(const char *p)
  {
    if (run && run + runLen == p)
      runLen++;
    else
    {
      flush();
      run = p;
      runLen = 1;
    }
    return true;
  }
  bool chars(const char *p, int n)
  {
    if (run && run + runLen == p)
      runLen += size_t(n);
    else
    {
      flush();
      run = p;
      runLen = size_t(n);
    }
    return true;
  }
  bool text(const char *t, int n)
  {
    flush();
    total += (long long)fwrite(t, 1, size_t(n), fp);
    return true;
  }
  bool piece(const char *fmt, ...)
  {
    flush();
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(fp, fmt, ap);
    va_end(ap);
    if (n > 0)
      total += n;
    return true;
  }
  bool marker(const char *spec, int len)
  {
    flush();
    int n = fprintf(fp, "~(%.*s)~", len, spec);
    if (n > 0)
      total += n;
    return true;
  }
  int finish()
  {
    flush();
    return total > INT_MAX ? INT_MAX : int(total);
  }
};

// --- conversions ---------------------------------------------------------------

// Low 32 bits of a 64-bit value as a signed int.
inline int low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Double truncated toward zero to a 32-bit int (saturated; NaN gives 0).
inline int trunc32(double d)
{
  if (!(d == d))
    return 0;
  if (d >= 2147483647.0)
    return INT_MAX;
  if (d <= -2147483648.0)
    return INT_MIN;
  return int(d);
}

inline const char *text_of(const FmtArg &a) { return a.s ? a.s : "(null)"; }

template <class S>
inline bool put_text(S &s, const char *t)
{
  return s.text(t, int(strlen(t)));
}

// Decimal text of a signed value, without the C formatter.
template <class S>
inline bool put_decimal(S &s, long long v)
{
  char buf[24];
  char *e = buf + sizeof(buf), *p = e;
  unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  do
  {
    *--p = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0)
    *--p = '-';
  return s.text(p, int(e - p));
}

// A C format for one conversion, rebuilt from the caller's specification: flags,
// width, precision and length modifiers are kept in their places; anything the C
// formatter could misread ('n', '$', stray stars) is left out.
struct CSpec
{
  char buf[48];
  int stars = 0;    // '*' kept in buf (width and/or precision)
  bool longLong = false; // a 64-bit length modifier was given
  char halfLen[3] = {0, 0, 0}; // "h" or "hh" when given

  void build(const char *spec, int len, char conv, bool allowStars, bool intLength)
  {
    int o = 0;
    buf[o++] = '%';
    int state = 0; // 0 flags, 1 width, 2 precision, 3 length
    bool widthStar = false, precStar = false;
    int hCount = 0;
    for (int i = 1; i < len - 1; i++)
    {
      char c = spec[i];
      if (state == 0 && strchr("-+ #0'", c))
        buf[o++] = c;
      else if (state <= 1 && c >= '0' && c <= '9')
      {
        if (!widthStar)
          buf[o++] = c;
        state = 1;
      }
      else if (state <= 1 && c == '*')
      {
        if (allowStars && !widthStar && state == 0)
        {
          buf[o++] = '*';
          widthStar = true;
          stars++;
        }
        state = 1;
      }
      else if (state <= 1 && c == '.')
      {
        buf[o++] = '.';
        state = 2;
      }
      else if (state == 2 && c >= '0' && c <= '9')
      {
        if (!precStar)
          buf[o++] = c;
      }
      else if (state == 2 && c == '*')
      {
        if (allowStars && !precStar && o > 0 && buf[o - 1] == '.')
        {
          buf[o++] = '*';
          precStar = true;
          stars++;
        }
      }
      else if (strchr("hlLqjzt", c))
      {
        state = 3;
        if (c == 'h')
          hCount++;
        else
          longLong = true;
      }
      // any other character is dropped
    }
    if (intLength)
    {
      if (longLong)
      {
        buf[o++] = 'l';
        buf[o++] = 'l';
      }
      else if (hCount)
      {
        buf[o++] = 'h';
        halfLen[0] = 'h';
        if (hCount > 1)
        {
          buf[o++] = 'h';
          halfLen[1] = 'h';
        }
      }
    }
    buf[o++] = conv;
    buf[o] = 0;
  }
};

template <class S, class T>
bool emit(S &s, const CSpec &cs, const int *starVals, int starCount, T v)
{
  // Star values go before the value, in the order the stars were consumed.
  int a = cs.stars > 0 ? (starCount > 0 ? starVals[0] : 0) : 0;
  int b = cs.stars > 1 ? (starCount > 1 ? starVals[1] : 0) : 0;
  switch (cs.stars)
  {
    case 0: return s.piece(cs.buf, v);
    case 1: return s.piece(cs.buf, a, v);
    default: return s.piece(cs.buf, a, b, v);
  }
}

// The record in its kind's generic form (also the "%@" and "%~name" output).
template <class S>
bool generic_form(S &s, const FmtArg &a)
{
  const float *f = (const float *)a.p;
  const int32_t *n = (const int32_t *)a.p;
  switch (a.kind)
  {
    case FMT_STR: return put_text(s, text_of(a));
    case FMT_INT: return put_decimal(s, (long long)a.i);
    case FMT_DOUBLE: return s.piece("%g", a.d);
    case FMT_COLOR:
    {
      uint32_t c = uint32_t(a.raw);
      return s.piece("(%hhu,%hhu,%hhu,%hhu)", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, (c >> 24) & 0xFF);
    }
    case FMT_PTR: return s.piece("%p", a.p);
    case FMT_COLOR4: return s.piece("(%.2f,%.2f,%.2f,%.2f)", double(f[0]), double(f[1]), double(f[2]), double(f[3]));
    case FMT_COLOR3: return s.piece("(%.2f,%.2f,%.2f)", double(f[0]), double(f[1]), double(f[2]));
    case FMT_POINT2: return s.piece("(%.3f,%.3f)", double(f[0]), double(f[1]));
    case FMT_POINT3: return s.piece("(%.3f,%.3f,%.3f)", double(f[0]), double(f[1]), double(f[2]));
    case FMT_POINT4: return s.piece("(%.3f,%.3f,%.3f,%.3f)", double(f[0]), double(f[1]), double(f[2]), double(f[3]));
    case FMT_IPOINT2: return s.piece("(%d,%d)", n[0], n[1]);
    case FMT_IPOINT3: return s.piece("(%d,%d,%d)", n[0], n[1], n[2]);
    case FMT_IPOINT4: return s.piece("(%d,%d,%d,%d)", n[0], n[1], n[2], n[3]);
    case FMT_TMATRIX:
      return s.piece("{(%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f)}", double(f[0]), double(f[1]),
        double(f[2]), double(f[3]), double(f[4]), double(f[5]), double(f[6]), double(f[7]), double(f[8]), double(f[9]),
        double(f[10]), double(f[11]));
    case FMT_BBOX2: return s.piece("(%.3f,%.3f)-(%.3f,%.3f)", double(f[0]), double(f[1]), double(f[2]), double(f[3]));
    case FMT_BBOX3:
      return s.piece("(%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)", double(f[0]), double(f[1]), double(f[2]), double(f[3]), double(f[4]),
        double(f[5]));
    case FMT_IBBOX2: return s.piece("(%d,%d)-(%d,%d)", n[0], n[1], n[2], n[3]);
    case FMT_IBBOX3: return s.piece("(%d,%d,%d)-(%d,%d,%d)", n[0], n[1], n[2], n[3], n[4], n[5]);
    default: return true;
  }
}

// The record in its kind's basic form, ignoring the caller's specification.
template <class S>
bool basic_form(S &s, const FmtArg &a)
{
  switch (a.kind)
  {
    case FMT_STR: return put_text(s, text_of(a));
    case FMT_INT: return put_decimal(s, (long long)a.i);
    case FMT_DOUBLE: return s.piece("%g", a.d);
    default:
      if (a.kind >= FMT_PTR && a.kind <= FMT_IBBOX3)
        return s.piece("%p", a.p);
      return true; // colours and unknown kinds print nothing
  }
}

// One record under the caller's specification.
template <class S>
bool convert(S &s, const char *spec, int len, const int *starVals, int starCount, const FmtArg &a)
{
  char conv = spec[len - 1];
  // Plain "%s" and "%d" / "%i" need no C formatter.
  if (len == 2 && conv == 's' && a.kind == FMT_STR)
    return put_text(s, text_of(a));
  if (len == 2 && (conv == 'd' || conv == 'i') && a.kind == FMT_INT)
    return put_decimal(s, low32(a.i));
  CSpec cs;
  if (is_float_conv(conv))
  {
    cs.build(spec, len, conv, true, false);
    if (a.kind == FMT_DOUBLE)
      return emit(s, cs, starVals, starCount, a.d);
    if (a.kind == FMT_INT)
      return emit(s, cs, starVals, starCount, double(a.i));
    return basic_form(s, a);
  }
  if (is_int_conv(conv))
  {
    cs.build(spec, len, conv, true, conv != 'c');
    if (a.kind != FMT_INT && a.kind != FMT_DOUBLE)
      return basic_form(s, a);
    int64_t v = a.kind == FMT_INT ? a.i : int64_t(trunc32(a.d));
    if (cs.longLong)
      return emit(s, cs, starVals, starCount, (long long)v);
    return emit(s, cs, starVals, starCount, low32(v));
  }
  if (conv == 's')
  {
    // Only text records are read as text; a plain pointer prints as a pointer.
    cs.build(spec, len, conv, true, false);
    if (a.kind == FMT_STR)
      return emit(s, cs, starVals, starCount, text_of(a));
    return basic_form(s, a);
  }
  // 'p'
  cs.build(spec, len, conv, false, false);
  if (a.kind == FMT_STR || a.kind == FMT_INT || (a.kind >= FMT_PTR && a.kind <= FMT_IBBOX3))
    return s.piece(cs.buf, a.p);
  return basic_form(s, a);
}

struct TypedName
{
  const char *name;
  int len;
  int kindA, kindB;
};
constexpr TypedName typed_names[] = {
  {"p2", 2, FMT_POINT2, FMT_IPOINT2},
  {"p3", 2, FMT_POINT3, FMT_IPOINT3},
  {"p4", 2, FMT_POINT4, FMT_IPOINT4},
  {"bb2", 3, FMT_BBOX2, FMT_IBBOX2},
  {"bb3", 3, FMT_BBOX3, FMT_IBBOX3},
  {"tm", 2, FMT_TMATRIX, FMT_TMATRIX},
  {"c4", 2, FMT_COLOR, FMT_COLOR4},
  {"c3", 2, FMT_COLOR3, FMT_COLOR3},
};

template <class S>
int walk(S &s, const char *fmt, const FmtArg *args, int count)
{
  if (!fmt)
    return s.finish();
  const char *p = fmt;
  if (count <= 0 || !args)
  {
    // Without records the format is copied as it stands.
    s.chars(p, int(strlen(p)));
    return s.finish();
  }

  int idx = 0;
  while (*p)
  {
    if (*p != '%')
    {
      const char *q = strchr(p, '%');
      int n = q ? int(q - p) : int(strlen(p));
      if (!s.chars(p, n))
        return s.finish();
      p += n;
      continue;
    }
    char c1 = p[1];
    if (c1 == 0)
      break; // a trailing '%' is dropped
    if (c1 == '%')
    {
      if (!s.ch(p + 1))
        return s.finish();
      p += 2;
      continue;
    }
    if (c1 == '@')
    {
      if (idx >= count)
      {
        if (!s.ch(p))
          return s.finish();
        p++;
        continue;
      }
      if (!generic_form(s, args[idx++]))
        return s.finish();
      p += 2;
      continue;
    }
    if (c1 == '~')
    {
      const TypedName *tn = nullptr;
      for (const TypedName &t : typed_names)
        if (strncmp(p + 2, t.name, size_t(t.len)) == 0)
        {
          tn = &t;
          break;
        }
      if (idx >= count || !tn)
      {
        if (!s.ch(p))
          return s.finish();
        p++;
        continue;
      }
      const FmtArg &a = args[idx++];
      const char *after = p + 2 + tn->len;
      if (a.kind == tn->kindA || a.kind == tn->kindB)
      {
        if (!generic_form(s, a))
          return s.finish();
      }
      else
      {
        for (const char *q = p; q < after; q++)
          if (!s.ch(q))
            return s.finish();
      }
      p = after;
      continue;
    }

    // A conversion: the first conversion character among the next 30.
    const char *conv = nullptr;
    for (int k = 1; k < MAX_SPEC_LEN && p[k]; k++)
      if (is_conv_char(p[k]))
      {
        conv = p + k;
        break;
      }
    if (!conv)
    {
      p++; // the '%' is dropped; what follows is ordinary text
      continue;
    }
    int len = int(conv - p + 1);
    char spec[MAX_SPEC_LEN + 1];
    memcpy(spec, p, size_t(len));
    spec[len] = 0;
    p = conv + 1;

    int starVals[2] = {0, 0};
    int starCount = 0;
    for (int i = 1; i < len && starCount < 2; i++)
      if (spec[i] == '*')
      {
        starVals[starCount++] = (idx < count && args[idx].kind == FMT_INT) ? low32(args[idx].i) : 0;
        idx++;
      }

    if (idx >= count || *conv == ' ' || *conv == '%')
    {
      idx++;
      if (!s.marker(spec, len))
        return s.finish();
      continue;
    }
    if (!convert(s, spec, len, starVals, starCount, args[idx++]))
      return s.finish();
  }
  return s.finish();
}
} // namespace

int format_length(const char *fmt, const FmtArg *args, int count)
{
  CountSink s;
  return walk(s, fmt, args, count);
}

int format_to_buffer(char *dst, int size, const char *fmt, const FmtArg *args, int count)
{
  if (!dst || size <= 0)
    return 0;
  BufSink s(dst, size);
  return walk(s, fmt, args, count);
}

int format_to_file(FILE *fp, const char *fmt, const FmtArg *args, int count)
{
  if (!fp)
    return 0;
  FileSink s(fp);
  return walk(s, fmt, args, count);
}

int format_any_to_buffer(char *dst, int size, const char *fmt, const void *arg, int count)
{
  if (count >= 0)
    return format_to_buffer(dst, size, fmt, (const FmtArg *)arg, count);
  if (!dst || size <= 0)
    return 0;
  va_list ap;
  va_copy(ap, *(va_list *)const_cast<void *>(arg));
  int n = vsnprintf(dst, size_t(size), fmt, ap);
  va_end(ap);
  if (n < 0)
  {
    dst[0] = 0;
    return 0;
  }
  if (n >= size)
  {
    dst[size - 1] = 0;
    return size - 1;
  }
  return n;
}

int format_any_to_file(FILE *fp, const char *fmt, const void *arg, int count)
{
  if (count >= 0)
    return format_to_file(fp, fmt, (const FmtArg *)arg, count);
  va_list ap;
  va_copy(ap, *(va_list *)const_cast<void *>(arg));
  int n = vfprintf(fp, fmt, ap);
  va_end(ap);
  return n;
}
