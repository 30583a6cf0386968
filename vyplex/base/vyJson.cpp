#include "vyplex/base/vyJson.h"

#include "vyplex/base/vyNarrowFloat.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

namespace
{
bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

int hex_value(uint8_t c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

void append_utf8(VyParserVal::Bytes &out, uint32_t cp)
{
  if (cp < 0x80)
    out.push_back(uint8_t(cp));
  else if (cp < 0x800)
  {
    out.push_back(uint8_t(0xC0 | (cp >> 6)));
    out.push_back(uint8_t(0x80 | (cp & 0x3F)));
  }
  else if (cp < 0x10000)
  {
    out.push_back(uint8_t(0xE0 | (cp >> 12)));
    out.push_back(uint8_t(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(uint8_t(0x80 | (cp & 0x3F)));
  }
  else
  {
    out.push_back(uint8_t(0xF0 | (cp >> 18)));
    out.push_back(uint8_t(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(uint8_t(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(uint8_t(0x80 | (cp & 0x3F)));
  }
}

// Decimal order of magnitude of a scanned number ("-"? digits "."? digits exponent?)
// whose conversion was out of range: at least 0 for an overflow, negative for an
// underflow. Saturates instead of overflowing on absurd exponents.
int64_t decimal_magnitude(const char *s, const char *end)
{
  if (s < end && *s == '-')
    ++s;
  int64_t intDigits = 0, leadingFractionZeros = 0;
  bool seenNonZero = false;
  for (; s < end && is_digit(*s); ++s)
    if (seenNonZero || *s != '0')
    {
      seenNonZero = true;
      ++intDigits;
    }
  if (s < end && *s == '.')
    for (++s; s < end && is_digit(*s); ++s)
    {
      if (*s != '0')
        seenNonZero = true;
      if (!seenNonZero)
        ++leadingFractionZeros;
    }
  int64_t exp = 0;
  if (s < end && (*s == 'e' || *s == 'E'))
  {
    ++s;
    bool neg = s < end && *s == '-';
    if (s < end && (*s == '-' || *s == '+'))
      ++s;
    for (; s < end && is_digit(*s); ++s)
      if (exp < 1000000000)
        exp = exp * 10 + (*s - '0');
    if (neg)
      exp = -exp;
  }
  return (intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1)) + exp;
}

// One pass over the input; p and n are the cursor and the bytes left. Every rule
// leaves its out value untouched when it fails.
struct JsonReader
{
  const uint8_t *p;
  uint32_t n;

  void take(uint32_t k)
  {
    p += k;
    n -= k;
  }

  void skipSpace()
  {
    while (n && is_space(*p))
      take(1);
  }

  void skipSpaceAnd(uint8_t sep)
  {
    while (n && (is_space(*p) || *p == sep))
      take(1);
  }

  bool value(VyParserVal &out, int depth)
  {
    if (!p || n == 0)
      return false;
    for (;;)
    {
      switch (*p)
      {
      case '"': return string(out);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return number(out);
      case '[': return array(out, depth + 1);
      case '{': return object(out, depth + 1);
      case 't':
      case 'f': return boolean(out);
      case 'n': return null(out);
      default:
        // Anything that cannot start a value is skipped; running out of input
        // while skipping is a success that leaves out as it was.
        take(1);
        if (n == 0)
          return true;
      }
    }
  }

  bool literal(const char *word, uint32_t len)
  {
    if (n < len || std::memcmp(p, word, len) != 0)
      return false;
    take(len);
    return true;
  }

  bool boolean(VyParserVal &out)
  {
    if (n && *p == 't' && literal("true", 4))
    {
      out.setBool(true);
      return true;
    }
    if (n && *p == 'f' && literal("false", 5))
    {
      out.setBool(false);
      return true;
    }
    return false;
  }

  bool null(VyParserVal &out)
  {
    if (!literal("null", 4))
      return false;
    out.reset();
    return true;
  }

  bool number(VyParserVal &out)
  {
    if (n == 0 || (*p != '-' && !is_digit(*p)))
      return false;
    // Mantissa: the first byte, then digits and at most one ".".
    uint32_t len = 1;
    bool dot = false, exponent = false;
    while (len < n && (is_digit(p[len]) || (p[len] == '.' && !dot)))
      dot |= p[len++] == '.';
    // Exponent: "e" or "E", an optional sign and at least one digit, after a mantissa
    // with a digit; otherwise the number ends before the "e".
    bool mantissaDigit = is_digit(p[0]) || (len > 1 && is_digit(p[1])) || (len > 2 && is_digit(p[2]));
    if (mantissaDigit && len < n && (p[len] == 'e' || p[len] == 'E'))
    {
      uint32_t k = len + 1;
      if (k < n && (p[k] == '+' || p[k] == '-'))
        ++k;
      if (k < n && is_digit(p[k]))
      {
        exponent = true;
        while (k < n && is_digit(p[k]))
          ++k;
        len = k;
      }
    }
    const char *first = reinterpret_cast<const char *>(p);
    const char *last = first + len;
    if (dot || exponent)
    {
      // from_chars has no leading "+" and is independent of the C locale.
      double d = 0.0;
      auto res = std::from_chars(first, last, d);
      if (res.ec == std::errc::result_out_of_range)
      {
        d = decimal_magnitude(first, last) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (*first == '-')
          d = -d;
      }
      else if (res.ec != std::errc())
        d = 0.0; // "-." and the like read as 0, as atof does
      out.setFloat(vy_narrow_to_float(d));
    }
    else
    {
      int64_t v = 0;
      auto res = std::from_chars(first, last, v);
      if (res.ec == std::errc::result_out_of_range)
        v = *first == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      else if (res.ec != std::errc())
        v = 0; // a lone "-"
      out.setInt(v);
    }
    take(len);
    return true;
  }

  // Cursor on the "u" of an escape. Reads exactly four hexadecimal digits; a high
  // surrogate directly followed by an escaped low surrogate combines with it into
  // one supplementary-plane character.
  bool unicodeEscape(VyParserVal::Bytes &out)
  {
    auto hex4 = [](const uint8_t *q) -> int32_t {
      int32_t v = 0;
      for (int i = 0; i < 4; ++i)
      {
        int h = hex_value(q[i]);
        if (h < 0)
          return -1;
        v = v * 16 + h;
      }
      return v;
    };
    if (n < 5)
      return false;
    int32_t cp = hex4(p + 1);
    if (cp < 0)
      return false;
    take(5);
    if (cp >= 0xD800 && cp <= 0xDBFF && n >= 6 && p[0] == '\\' && p[1] == 'u')
    {
      int32_t low = hex4(p + 2);
      if (low >= 0xDC00 && low <= 0xDFFF)
      {
        take(6);
        append_utf8(out, 0x10000 + ((uint32_t(cp) - 0xD800) << 10) + (uint32_t(low) - 0xDC00));
        return true;
      }
    }
    // A surrogate without its partner has no UTF-8 form: it reads as U+FFFD, the
    // replacement character, as in the library's other text conversions.
    if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;
    append_utf8(out, uint32_t(cp));
    return true;
  }

  bool string(VyParserVal &out)
  {
    if (n == 0 || *p != '"')
      return false;
    take(1);
    VyParserVal::Bytes bytes;
    for (;;)
    {
      // Copy the run of plain bytes up to the next quote or backslash in one go.
      const uint8_t *run = p;
      while (n && *p != '"' && *p != '\\')
        take(1);
      bytes.insert(bytes.end(), run, p);
      if (n == 0)
        return false;
      if (*p == '"')
      {
        take(1);
        break;
      }
      take(1); // backslash
      if (n == 0)
        return false;
      uint8_t c = *p;
      switch (c)
      {
      case '"':
      case '\'':
      case '/':
      case '\\': bytes.push_back(c); break;
      case 'b': bytes.push_back(0x08); break;
      case 'f': bytes.push_back(0x0C); break;
      case 'n': bytes.push_back(0x0A); break;
      case 'r': bytes.push_back(0x0D); break;
      case 't': bytes.push_back(0x09); break;
      case 'v': bytes.push_back(0x0B); break;
      case 'u':
        if (!unicodeEscape(bytes))
          return false;
        continue;
      default: break; // an unknown escape is dropped with its backslash
      }
      take(1);
    }
    out.shareString(std::make_shared<VyParserVal::Bytes>(std::move(bytes)));
    return true;
  }

  bool object(VyParserVal &out, int depth)
  {
    if (depth > VyParser::kMaxDepth || n == 0 || *p != '{')
      return false;
    take(1);
    if (n == 0)
      return false;
    skipSpace();
    if (n == 0)
      return false;
    auto members = std::make_shared<VyParserVal::Dict>();
    if (*p == '}')
    {
      take(1);
      out.shareDict(std::move(members));
      return true;
    }
    for (;;)
    {
      VyParserVal key;
      if (!value(key, depth) || !key.isString())
        return false;
      if (n == 0)
        return false;
      skipSpaceAnd(':');
      if (n == 0)
        return false;
      VyParserVal member;
      if (!value(member, depth))
        return false;
      const VyParserVal::Bytes &k = key.getBytes();
      members->insert_or_assign(std::string(k.begin(), k.end()), std::move(member));
      if (n == 0)
        return false;
      skipSpaceAnd(',');
      if (n == 0)
        return false;
      if (*p == '}')
      {
        take(1);
        out.shareDict(std::move(members));
        return true;
      }
    }
  }

  bool array(VyParserVal &out, int depth)
  {
    if (depth > VyParser::kMaxDepth || n == 0 || *p != '[')
      return false;
    take(1);
    if (n == 0)
      return false;
    skipSpace();
    if (n == 0)
      return false;
    auto items = std::make_shared<VyParserVal::Array>();
    if (*p == ']')
    {
      take(1);
      out.shareArray(std::move(items));
      return true;
    }
    for (;;)
    {
      VyParserVal item;
      if (!value(item, depth))
        return false;
      items->push_back(std::move(item));
      if (n == 0)
        return false;
      skipSpaceAnd(',');
      if (n == 0)
        return false;
      if (*p == ']')
      {
        take(1);
        out.shareArray(std::move(items));
        return true;
      }
    }
  }
};

template <typename Rule>
bool run_rule(const uint8_t **cursor, uint32_t *remaining, Rule rule)
{
  if (!cursor || !*cursor || !remaining || *remaining == 0)
    return false;
  JsonReader r{*cursor, *remaining};
  if (!rule(r))
    return false;
  *cursor = r.p;
  *remaining = r.n;
  return true;
}
} // namespace

bool VyJson::parseValue(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, [&](JsonReader &r) { return r.value(out, 0); });
}

bool VyJson::parseNumber(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, [&](JsonReader &r) { return r.number(out); });
}

bool VyJson::parseString(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, [&](JsonReader &r) { return r.string(out); });
}

bool VyJson::parseObject(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, [&](JsonReader &r) { return r.object(out, 1); });
}

bool VyJson::parseArray(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, [&](JsonReader &r) { return r.array(out, 1); });
}

bool VyJson::parseNull(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, [&](JsonReader &r) { return r.null(out); });
}

bool VyJson::parseBool(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, [&](JsonReader &r) { return r.boolean(out); });
}

bool VyJson::parseUnicodeEscape(const uint8_t **cursor, uint32_t *remaining, VyParserVal::Bytes &bytes)
{
  return run_rule(cursor, remaining, [&](JsonReader &r) { return *r.p == 'u' && r.unicodeEscape(bytes); });
}
