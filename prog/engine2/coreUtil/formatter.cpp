// Type-safe formatter: walks a printf-style format over FmtArg records. The common
// integer and floating conversions are converted here, to the very text the C
// library gives (floating values through std::to_chars, which rounds as printf does);
// the rare rest is handed to the C library's formatter with a value of the right type.
//
// One walker serves three outputs: a bounded buffer, a length count and a C stream.
#include "prog/engine2/coreUtil/formatter.h"

#include <langinfo.h>
#include <math.h>
#include <stdarg.h>
#include <string.h>

#include <charconv>
#include <climits>
#include <type_traits>

namespace
{
constexpr int MAX_SPEC_LEN = 31; // '%' plus at most 30 characters

// Character classes of the conversion walker, looked up by table.
enum : uint8_t
{
  CC_CONV = 1,  // ends a specification
  CC_FLOAT = 2, // floating conversion
  CC_INT = 4,   // integer conversion
  CC_FLAG = 8,  // flag character
  CC_LEN = 16,  // length modifier
};
struct CharClasses
{
  uint8_t c[256] = {};
  constexpr CharClasses()
  {
    for (const char *p = "diuoxXfFeEgGaAcsp% "; *p; p++)
      c[uint8_t(*p)] |= CC_CONV;
    for (const char *p = "aAeEfFgG"; *p; p++)
      c[uint8_t(*p)] |= CC_FLOAT;
    for (const char *p = "diouxXc"; *p; p++)
      c[uint8_t(*p)] |= CC_INT;
    for (const char *p = "-+ #0'"; *p; p++)
      c[uint8_t(*p)] |= CC_FLAG;
    for (const char *p = "hlLqjzt"; *p; p++)
      c[uint8_t(*p)] |= CC_LEN;
  }
};
constexpr CharClasses char_classes;
inline bool has_class(char c, uint8_t cls) { return (char_classes.c[uint8_t(c)] & cls) != 0; }

inline bool is_conv_char(char c) { return has_class(c, CC_CONV); }
inline bool is_float_conv(char c) { return has_class(c, CC_FLOAT); }
inline bool is_int_conv(char c) { return has_class(c, CC_INT); }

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

// Digits of an unsigned value in base 10, 8 or 16, written backwards ending at e;
// returns the first digit. Constant divisors let the compiler avoid division.
inline char *unsigned_digits(char *e, unsigned long long u, unsigned base, bool upper)
{
  char *p = e;
  if (base == 10)
  {
    while (u > 0xFFFFFFFFull)
    {
      *--p = char('0' + u % 10);
      u /= 10;
    }
    // x / 10 by its reciprocal (exact for every 32-bit x), even where the compiler
    // judges the loop cold and would divide.
    for (uint32_t x = uint32_t(u); x;)
    {
      const uint32_t q = uint32_t((uint64_t(x) * 0xCCCCCCCDull) >> 35);
      *--p = char('0' + (x - q * 10));
      x = q;
    }
  }
  else
  {
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned shift = base == 16 ? 4 : 3;
    for (; u; u >>= shift)
      *--p = set[u & (base - 1)];
  }
  return p;
}

// Decimal text of a signed value, without the C formatter.
template <class S>
inline bool put_decimal(S &s, long long v)
{
  char buf[24];
  char *e = buf + sizeof(buf);
  unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  char *p = u ? unsigned_digits(e, u, 10, false) : e;
  if (!u)
    *--p = '0';
  if (v < 0)
    *--p = '-';
  return s.text(p, int(e - p));
}

// Decimal text of a double as "%.<prec>f" gives it, without the C formatter (finite
// values, C locale radix); false when it cannot be done here.
inline bool fixed_text(char *buf, int size, double v, int prec, int &len)
{
  if (!isfinite(v))
    return false;
  std::to_chars_result r = std::to_chars(buf, buf + size, v, std::chars_format::fixed, prec);
  if (r.ec != std::errc())
    return false;
  len = int(r.ptr - buf);
  return true;
}

// "%.<prec>f" of a double (vector, box and matrix components).
template <class S>
inline bool put_fixed(S &s, double v, int prec)
{
  char buf[400];
  int n;
  if (fixed_text(buf, sizeof(buf), v, prec, n))
    return s.text(buf, n);
  return s.piece("%.*f", prec, v);
}

// The process may have a locale whose decimal point is not '.': the C formatter
// follows it, and so must the conversions done here (they only take the '.' case).
inline bool c_radix()
{
  const char *r = nl_langinfo(RADIXCHAR);
  return r[0] == '.' && r[1] == 0;
}

// A C conversion specification as the C formatter reads it: flags, width and
// precision (stars resolved from their values), length, conversion.
struct CConv
{
  bool minus = false, plus = false, space = false, hash = false, zero = false, quote = false;
  int width = 0;
  int prec = -1; // -1: none
  int half = 0;  // 1: h, 2: hh
  bool longLong = false;
  char conv = 0;

  // buf: a specification built by CSpec; star values in the order of the stars.
  void parse(const char *buf, int a, int b)
  {
    const char *p = buf + 1;
    for (;; p++)
    {
      if (*p == '-')
        minus = true;
      else if (*p == '+')
        plus = true;
      else if (*p == ' ')
        space = true;
      else if (*p == '#')
        hash = true;
      else if (*p == '0')
        zero = true;
      else if (*p == '\'')
        quote = true;
      else
        break;
    }
    int star = 0;
    if (*p == '*')
    {
      int w = a;
      star++;
      p++;
      if (w < 0)
      {
        minus = true;
        w = w == INT_MIN ? INT_MAX : -w;
      }
      width = w;
    }
    else
      for (; *p >= '0' && *p <= '9'; p++)
        width = width > 100000 ? width : width * 10 + (*p - '0');
    if (*p == '.')
    {
      p++;
      if (*p == '*')
      {
        prec = star ? b : a;
        if (prec < 0)
          prec = -1;
        p++;
      }
      else
      {
        prec = 0;
        for (; *p >= '0' && *p <= '9'; p++)
          prec = prec > 100000 ? prec : prec * 10 + (*p - '0');
      }
    }
    for (; *p == 'h' || *p == 'l'; p++)
      if (*p == 'h')
        half++;
      else
        longLong = true;
    conv = *p;
  }
};

// Sign or prefix, zero padding and width around converted digits (c.zero: pad with
// zeros after the sign or prefix); -1 when the text is too long to build here.
template <class S>
int put_padded(S &s, const CConv &c, const char *prefix, int prefix_len, int zeros, const char *digits, int len)
{
  char buf[600];
  const int body = prefix_len + zeros + len;
  const int pad = c.width > body ? c.width - body : 0;
  if (body + pad > int(sizeof(buf)))
    return -1;
  int o = 0;
  if (pad && !c.minus && !c.zero)
  {
    memset(buf, ' ', size_t(pad));
    o = pad;
  }
  memcpy(buf + o, prefix, size_t(prefix_len));
  o += prefix_len;
  if (pad && !c.minus && c.zero)
  {
    memset(buf + o, '0', size_t(pad));
    o += pad;
  }
  memset(buf + o, '0', size_t(zeros));
  o += zeros;
  memcpy(buf + o, digits, size_t(len));
  o += len;
  if (pad && c.minus)
  {
    memset(buf + o, ' ', size_t(pad));
    o += pad;
  }
  return s.text(buf, o) ? 1 : 0;
}

// An integer conversion (d i u o x X) of the value as the C formatter reads it with
// the conversion's length; returns -1 when it is left to the C formatter.
template <class S>
int fast_int(S &s, const CConv &c, long long v)
{
  if (c.width > 256 || c.prec > 256 || c.quote)
    return -1;
  const bool is_signed = c.conv == 'd' || c.conv == 'i';
  unsigned long long u;
  bool neg = false;
  if (is_signed)
  {
    long long x = c.longLong ? v : c.half == 1 ? (long long)(short)v : c.half >= 2 ? (long long)(signed char)v : (long long)(int)v;
    neg = x < 0;
    u = neg ? 0ull - (unsigned long long)x : (unsigned long long)x;
  }
  else
    u = c.longLong ? (unsigned long long)v
        : c.half == 1 ? (unsigned long long)(unsigned short)v
        : c.half >= 2 ? (unsigned long long)(unsigned char)v
                      : (unsigned long long)(unsigned int)v;
  char digits[32];
  char *e = digits + sizeof(digits);
  const unsigned base = c.conv == 'o' ? 8 : (c.conv == 'x' || c.conv == 'X') ? 16 : 10;
  char *p = unsigned_digits(e, u, base, c.conv == 'X');
  int len = int(e - p);
  int prec = c.prec < 0 ? 1 : c.prec;
  int zeros = prec > len ? prec - len : 0;
  char prefix[2];
  int prefix_len = 0;
  if (is_signed)
  {
    if (neg)
      prefix[prefix_len++] = '-';
    else if (c.plus)
      prefix[prefix_len++] = '+';
    else if (c.space)
      prefix[prefix_len++] = ' ';
  }
  else if (c.hash)
  {
    if (base == 8 && zeros == 0 && (len == 0 || *p != '0'))
      zeros = 1;
    else if (base == 16 && u != 0)
    {
      prefix[prefix_len++] = '0';
      prefix[prefix_len++] = c.conv;
    }
  }
  CConv pc = c;
  pc.zero = c.zero && c.prec < 0 && !c.minus;
  return put_padded(s, pc, prefix, prefix_len, zeros, p, len);
}

// A floating conversion (f F e E g G) of a finite value in the C locale; -1 when it is
// left to the C formatter ('#', grouping, hexadecimal, infinities and NaNs, long texts).
template <class S>
int fast_float(S &s, const CConv &c, double v)
{
  if (c.hash || c.quote || !isfinite(v) || c.width > 256 || c.prec > 100 || !c_radix())
    return -1;
  std::chars_format f;
  switch (c.conv)
  {
    case 'f':
    case 'F': f = std::chars_format::fixed; break;
    case 'e':
    case 'E': f = std::chars_format::scientific; break;
    case 'g':
    case 'G': f = std::chars_format::general; break;
    default: return -1;
  }
  char buf[480];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v, f, c.prec < 0 ? 6 : c.prec);
  if (r.ec != std::errc())
    return -1;
  int len = int(r.ptr - buf);
  if (c.conv == 'E' || c.conv == 'G')
    for (int i = 0; i < len; i++)
      if (buf[i] == 'e')
        buf[i] = 'E';
  char prefix[1];
  int prefix_len = 0;
  const char *digits = buf;
  if (buf[0] == '-')
  {
    prefix[prefix_len++] = '-';
    digits++;
    len--;
  }
  else if (c.plus)
    prefix[prefix_len++] = '+';
  else if (c.space)
    prefix[prefix_len++] = ' ';
  CConv pc = c;
  pc.zero = c.zero && !c.minus;
  return put_padded(s, pc, prefix, prefix_len, 0, digits, len);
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
      if (state == 0 && has_class(c, CC_FLAG))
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
      else if (has_class(c, CC_LEN))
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
  if constexpr (std::is_arithmetic_v<T>)
  {
    CConv c;
    c.parse(cs.buf, a, b);
    int done = -1;
    if constexpr (std::is_floating_point_v<T>)
      done = fast_float(s, c, v);
    else if (c.conv != 'c')
      done = fast_int(s, c, (long long)v);
    if (done >= 0)
      return done != 0;
  }
  switch (cs.stars)
  {
    case 0: return s.piece(cs.buf, v);
    case 1: return s.piece(cs.buf, a, v);
    default: return s.piece(cs.buf, a, b, v);
  }
}

// The record in its kind's generic form (also the "%@" and "%~name" output).
template <class S>
bool put_fixed_list(S &s, const float *f, int n, int prec, const char *open = "(", const char *close = ")")
{
  if (!put_text(s, open))
    return false;
  for (int i = 0; i < n; i++)
    if ((i && !s.text(",", 1)) || !put_fixed(s, double(f[i]), prec))
      return false;
  return put_text(s, close);
}

template <class S>
bool put_int_list(S &s, const int32_t *v, int n)
{
  if (!s.text("(", 1))
    return false;
  for (int i = 0; i < n; i++)
    if ((i && !s.text(",", 1)) || !put_decimal(s, (long long)v[i]))
      return false;
  return s.text(")", 1);
}

template <class S>
bool put_general(S &s, double d)
{
  CConv c;
  c.conv = 'g';
  int done = fast_float(s, c, d);
  return done >= 0 ? done != 0 : s.piece("%g", d);
}

// The record in its kind's generic form (also the "%@" and "%~name" output).
template <class S>
bool generic_form(S &s, const FmtArg &a)
{
  const float *f = (const float *)a.p;
  const int32_t *n = (const int32_t *)a.p;
  const bool radix = c_radix();
  switch (a.kind)
  {
    case FMT_STR: return put_text(s, text_of(a));
    case FMT_INT: return put_decimal(s, (long long)a.i);
    case FMT_DOUBLE: return put_general(s, a.d);
    case FMT_COLOR:
    {
      uint32_t c = uint32_t(a.raw);
      const int32_t v[4] = {int32_t((c >> 16) & 0xFF), int32_t((c >> 8) & 0xFF), int32_t(c & 0xFF), int32_t((c >> 24) & 0xFF)};
      return put_int_list(s, v, 4);
    }
    case FMT_PTR: return s.piece("%p", a.p);
    case FMT_COLOR4:
      return radix ? put_fixed_list(s, f, 4, 2)
                   : s.piece("(%.2f,%.2f,%.2f,%.2f)", double(f[0]), double(f[1]), double(f[2]), double(f[3]));
    case FMT_COLOR3:
      return radix ? put_fixed_list(s, f, 3, 2) : s.piece("(%.2f,%.2f,%.2f)", double(f[0]), double(f[1]), double(f[2]));
    case FMT_POINT2: return radix ? put_fixed_list(s, f, 2, 3) : s.piece("(%.3f,%.3f)", double(f[0]), double(f[1]));
    case FMT_POINT3:
      return radix ? put_fixed_list(s, f, 3, 3) : s.piece("(%.3f,%.3f,%.3f)", double(f[0]), double(f[1]), double(f[2]));
    case FMT_POINT4:
      return radix ? put_fixed_list(s, f, 4, 3)
                   : s.piece("(%.3f,%.3f,%.3f,%.3f)", double(f[0]), double(f[1]), double(f[2]), double(f[3]));
    case FMT_IPOINT2: return put_int_list(s, n, 2);
    case FMT_IPOINT3: return put_int_list(s, n, 3);
    case FMT_IPOINT4: return put_int_list(s, n, 4);
    case FMT_TMATRIX:
      if (radix)
        return put_fixed_list(s, f, 3, 3, "{(", ")") && put_fixed_list(s, f + 3, 3, 3, " (", ")") &&
               put_fixed_list(s, f + 6, 3, 3, " (", ")") && put_fixed_list(s, f + 9, 3, 3, " (", ")}");
      return s.piece("{(%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f)}", double(f[0]), double(f[1]),
        double(f[2]), double(f[3]), double(f[4]), double(f[5]), double(f[6]), double(f[7]), double(f[8]), double(f[9]),
        double(f[10]), double(f[11]));
    case FMT_BBOX2:
      if (radix)
        return put_fixed_list(s, f, 2, 3) && put_fixed_list(s, f + 2, 2, 3, "-(", ")");
      return s.piece("(%.3f,%.3f)-(%.3f,%.3f)", double(f[0]), double(f[1]), double(f[2]), double(f[3]));
    case FMT_BBOX3:
      if (radix)
        return put_fixed_list(s, f, 3, 3) && put_fixed_list(s, f + 3, 3, 3, "-(", ")");
      return s.piece("(%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)", double(f[0]), double(f[1]), double(f[2]), double(f[3]), double(f[4]),
        double(f[5]));
    case FMT_IBBOX2: return put_int_list(s, n, 2) && s.text("-", 1) && put_int_list(s, n + 2, 2);
    case FMT_IBBOX3: return put_int_list(s, n, 3) && s.text("-", 1) && put_int_list(s, n + 3, 3);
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
    case FMT_DOUBLE: return put_general(s, a.d);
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
