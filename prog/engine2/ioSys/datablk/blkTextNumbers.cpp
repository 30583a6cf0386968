#include "prog/engine2/ioSys/datablk/blkTextNumbers.h"
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

static locale_t c_locale()
{
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}

static int digit_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  return 99;
}

int64_t blk_parse_integer(const char *s, const char **end, int base, bool *overflow)
{
  const char *p = s;
  while (is_blank(*p))
    p++;
  bool neg = false;
  if (*p == '+' || *p == '-')
    neg = *p++ == '-';
  if (base == 0)
  {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16)
      base = 16, p += 2;
    else
      base = p[0] == '0' ? 8 : 10;
  }
  const char *digits = p;
  uint64_t acc = 0;
  bool ovf = false;
  for (int d; (d = digit_value(*p)) < base; p++)
  {
    if (acc > (UINT64_MAX - uint64_t(d)) / uint64_t(base))
      ovf = true;
    else
      acc = acc * uint64_t(base) + uint64_t(d);
  }
  *overflow = false;
  if (p == digits)
  {
    *end = s;
    return 0;
  }
  *end = p;
  const uint64_t limit = neg ? (uint64_t(1) << 63) : uint64_t(INT64_MAX);
  if (ovf || acc > limit)
  {
    *overflow = true;
    return neg ? INT64_MIN : INT64_MAX;
  }
  return neg ? int64_t(0 - acc) : int64_t(acc);
}

double blk_parse_double(const char *s, const char **end)
{
  char *e = nullptr;
  double v = strtod_l(s, &e, c_locale());
  *end = e;
  return v;
}

float blk_parse_float(const char *s, const char **end)
{
  char *e = nullptr;
  float v = strtof_l(s, &e, c_locale());
  *end = e;
  return v;
}

int blk_scan(const char *text, const char *pattern, void *const *out, const char **rest)
{
  const char *s = text;
  int n = 0;
  for (const char *f = pattern; *f;)
  {
    if (is_blank(*f))
    {
      while (is_blank(*s))
        s++;
      f++;
      continue;
    }
    if (*f != '%')
    {
      if (*s != *f)
        break;
      s++, f++;
      continue;
    }
    const char *e = nullptr;
    if (f[1] == 'f')
    {
      float v = blk_parse_float(s, &e);
      if (e == s)
        break;
      memcpy(out[n], &v, sizeof(v));
      f += 2;
    }
    else
    {
      bool wide = strncmp(f, "%lld", 4) == 0;
      bool ovf = false;
      int64_t v = blk_parse_integer(s, &e, f[1] == 'i' ? 0 : 10, &ovf);
      if (e == s)
        break;
      if (ovf || (!wide && (v < INT32_MIN || v > INT32_MAX)))
      {
        *rest = e;
        return -1;
      }
      if (wide)
        memcpy(out[n], &v, sizeof(v));
      else
      {
        int32_t v32 = int32_t(v);
        memcpy(out[n], &v32, sizeof(v32));
      }
      f += wide ? 4 : 2;
    }
    s = e;
    n++;
  }
  *rest = s;
  return n;
}

bool blk_only_blanks(const char *s)
{
  while (is_blank(*s))
    s++;
  return *s == 0;
}

int blk_format_g(char *buf, double v)
{
  auto r = std::to_chars(buf, buf + 32, v, std::chars_format::general, 6);
  return int(r.ptr - buf);
}

int blk_format_int(char *buf, int64_t v)
{
  auto r = std::to_chars(buf, buf + 32, v);
  return int(r.ptr - buf);
}
