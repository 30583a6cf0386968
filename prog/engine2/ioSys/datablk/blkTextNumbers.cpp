/*
 * Reads and writes numbers for the BLK text form without depending on the process locale. Integers
 * go through a hand-written strtol-like loop that tracks overflow. Floats first try an exact
 * short-decimal path, then std::from_chars for other plain decimals, and fall back to strtod_l or
 * strtof_l in a cached C locale for anything else. blk_scan and blk_scan_list build sscanf-like
 * matching on these readers, and the formatters use std::to_chars.
 */
#include "prog/engine2/ioSys/datablk/blkTextNumbers.h"
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <locale.h>

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

static locale_t c_locale()
{
  // Built once, on first use, and then shared by every caller.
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
  // 99 is larger than any base, so a non-digit ends every digit loop.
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
    // "0x" counts as a prefix only when a hex digit follows it. For "0xg" the base becomes 8, only
    // the '0' is read, and *end points at the 'x'.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16)
      base = 16, p += 2;
    else
      base = p[0] == '0' ? 8 : 10;
  }
  const char *digits = p;
  uint64_t acc = 0;
  bool ovf = false;
  if (base == 10)
  {
    // Up to 19 decimal digits cannot overflow 64 bits: the usual number is read
    // without the overflow tests (a longer one goes on below).
    while (unsigned(*p - '0') < 10 && p - digits < 19)
      acc = acc * 10 + unsigned(*p++ - '0');
  }
  // Continues past the first 19 digits of the decimal fast loop, this time checking for overflow.
  // Once ovf is set it stays set, but the remaining digits are still consumed, so *end lands after
  // the whole number.
  for (int d; (d = digit_value(*p)) < base; p++)
  {
    uint64_t next;
    if (ovf || __builtin_mul_overflow(acc, uint64_t(base), &next) || __builtin_add_overflow(next, uint64_t(d), &next))
      ovf = true;
    else
      acc = next;
  }
  *overflow = false;
  if (p == digits)
  {
    *end = s;
    return 0;
  }
  *end = p;
  // The negative limit is one above INT64_MAX. "-9223372036854775808" is 2^63 and fits as
  // INT64_MIN, while the same digits without a sign overflow to INT64_MAX.
  const uint64_t limit = neg ? (uint64_t(1) << 63) : uint64_t(INT64_MAX);
  if (ovf || acc > limit)
  {
    *overflow = true;
    return neg ? INT64_MIN : INT64_MAX;
  }
  // The negation is done in unsigned arithmetic, so acc = 2^63 with a minus sign becomes
  // INT64_MIN.
  return neg ? int64_t(0 - acc) : int64_t(acc);
}

// Digits with an optional fraction and no exponent whose digits form an integer m
// that T holds exactly, with at most as many fraction digits k as T holds 10^k
// exactly: m / 10^k is then one correctly rounded division, the value from_chars
// gives too. false: not such a text.
template <typename T>
static bool exact_short_decimal(const char *p, const char **end, T &out)
{
  // m must be at most 2^24 (float) or 2^53 (double) so that T(m) is exact. k must be at most 10 or
  // 22, the largest powers of ten each type holds exactly. For example, "1.25" gives m = 125 and k
  // = 2, so out = 125 / 100.
  constexpr uint64_t max_m = std::is_same_v<T, float> ? (uint64_t(1) << 24) : (uint64_t(1) << 53);
  constexpr int max_k = std::is_same_v<T, float> ? 10 : 22;
  static constexpr T pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16,
    1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  uint64_t m = 0;
  int digits = 0, k = 0;
  for (; unsigned(*p - '0') < 10 && digits < 19; p++, digits++)
    m = m * 10 + unsigned(*p - '0');
  if (*p == '.')
  {
    // Here a dot must be followed by a digit; text such as "5." is left to from_chars.
    if (unsigned(p[1] - '0') >= 10)
      return false;
    for (p++; unsigned(*p - '0') < 10 && digits < 19; p++, digits++, k++)
      m = m * 10 + unsigned(*p - '0');
  }
  // Refused when digits remain after 19 have been read, when an exponent or a second dot follows,
  // or when m or k is too large. For example, "3.5e2" stops at 'e' and returns false, so the
  // caller tries from_chars.
  if (digits == 0 || unsigned(*p - '0') < 10 || *p == '.' || *p == 'e' || *p == 'E' || m > max_m || k > max_k)
    return false;
  out = T(m) / pow10[k];
  *end = p;
  return true;
}

// Plain decimal text ([blanks][sign]digits[.digits][exponent]) is read by from_chars,
// which rounds exactly as strtod does in the C locale; anything else (hexadecimal,
// infinities, NaNs, values out of range) goes to the C library. false: not taken.
template <typename T>
static bool parse_plain_decimal(const char *s, const char **end, T &out)
{
  const char *p = s;
  while (is_blank(*p))
    p++;
  bool neg = false;
  if (*p == '+' || *p == '-')
    neg = *p++ == '-';
  const bool digit0 = *p >= '0' && *p <= '9';
  // Only text that starts with a digit, or with a dot and then a digit, is taken here. A "0x"
  // prefix, "inf", "nan" or text with no number at all goes to the C library instead.
  if (!(digit0 || (*p == '.' && p[1] >= '0' && p[1] <= '9')) || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')))
    return false;
  if (exact_short_decimal(p, end, out))
  {
    if (neg)
      out = -out;
    return true;
  }
  const char *last = p;
  // The span given to from_chars is the run of bytes a decimal number can contain. from_chars
  // stops where the number really ends, and r.ptr reports where that is.
  while ((*last >= '0' && *last <= '9') || *last == '.' || *last == 'e' || *last == 'E' || *last == '+' || *last == '-')
    last++;
  T v;
  const std::from_chars_result r = std::from_chars(p, last, v, std::chars_format::general);
  // Any error, out of range included, returns false, so the C library decides what such text
  // gives.
  if (r.ec != std::errc())
    return false;
  *end = r.ptr;
  // The sign was stripped earlier because from_chars does not accept a leading '+'; it is applied
  // here.
  out = neg ? -v : v;
  return true;
}

double blk_parse_double(const char *s, const char **end)
{
  double fast;
  if (parse_plain_decimal(s, end, fast))
    return fast;
  char *e = nullptr;
  double v = strtod_l(s, &e, c_locale());
  *end = e;
  return v;
}

float blk_parse_float(const char *s, const char **end)
{
  float fast;
  if (parse_plain_decimal(s, end, fast))
    return fast;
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
    // A blank in the pattern skips any run of blanks in the text, including an empty run.
    if (is_blank(*f))
    {
      while (is_blank(*s))
        s++;
      f++;
      continue;
    }
    if (*f != '%')
    {
      // A literal mismatch ends the scan with the count so far, and *rest points at the byte that
      // failed.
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
      // Any conversion other than 'f' reads an integer. 'i' uses base 0 and every other letter
      // base 10. Only "%lld" stores 64 bits and consumes four pattern bytes.
      bool wide = strncmp(f, "%lld", 4) == 0;
      bool ovf = false;
      int64_t v = blk_parse_integer(s, &e, f[1] == 'i' ? 0 : 10, &ovf);
      if (e == s)
        break;
      // Overflow returns -1 with *rest just after the number. A 32-bit conversion also fails
      // outside the int32 range, so "3000000000" under %d gives -1.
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

int blk_scan_list(const char *text, char conv, int count, uint32_t *out, const char **rest)
{
  const char *s = text;
  int n = 0;
  while (is_blank(*s))
    s++;
  for (;;)
  {
    const char *e = nullptr;
    if (conv == 'f')
    {
      const float v = blk_parse_float(s, &e);
      if (e == s)
        break;
      memcpy(out + n, &v, sizeof(v));
    }
    else
    {
      bool ovf = false;
      const int64_t v = blk_parse_integer(s, &e, conv == 'i' ? 0 : 10, &ovf);
      if (e == s)
        break;
      if (ovf || v < INT32_MIN || v > INT32_MAX)
      {
        *rest = e;
        return -1;
      }
      out[n] = uint32_t(int32_t(v));
    }
    s = e;
    // Reaching count ends the list, so any text after the last wanted value, such as ", 5", is
    // left in *rest.
    if (++n == count)
      break;
    while (is_blank(*s))
      s++;
    // A missing comma ends the list early, with fewer than count values stored.
    if (*s != ',')
      break;
    s++;
    while (is_blank(*s))
      s++;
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
  // Six significant digits in general format, as "%g" gives. to_chars writes no terminator and
  // never goes past buf + 32.
  auto r = std::to_chars(buf, buf + 32, v, std::chars_format::general, 6);
  return int(r.ptr - buf);
}

int blk_format_int(char *buf, int64_t v)
{
  auto r = std::to_chars(buf, buf + 32, v);
  return int(r.ptr - buf);
}
