#include "script_vm/pvFormat.h"

#include "script_vm/pvSharedState.h"
#include "script_vm/pvString.h"

#include <cstdio>
#include <cstring>

namespace
{

// Longest run of characters allowed between '%' and the conversion character.
constexpr int MAX_CONVERSION_INNER = 20;
// What a numeric conversion adds beyond its width and precision: enough for the digits of
// any 64-bit integer in octal with its prefix, or of any 32-bit float in fixed notation.
constexpr int64_t NUMBER_BOUND = 102;

bool fetch_integer(const PVObject &o, int64_t &out)
{
  switch (o._type)
  {
    case OT_INTEGER: out = o._unVal.nInteger; return true;
    case OT_FLOAT: out = pv_float_to_int(o._unVal.fFloat); return true;
    case OT_BOOL: out = o._unVal.nInteger ? 1 : 0; return true;
    default: return false;
  }
}

bool fetch_float(const PVObject &o, float &out)
{
  switch (o._type)
  {
    case OT_FLOAT: out = o._unVal.fFloat; return true;
    case OT_INTEGER: out = float(o._unVal.nInteger); return true;
    default: return false;
  }
}

// Formats one value with the C library into room bytes at dst; answers the characters
// written, or -1 when the C library fails or the text does not fit.
template <class T>
int64_t emit(char *dst, int64_t room, const char *cfmt, T value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = snprintf(dst, size_t(room), cfmt, value);
#pragma GCC diagnostic pop
  if (n < 0 || n >= room)
    return -1;
  return n;
}

// "%d" and "%i" without flags, width or precision, the most common conversions: the same
// text as the C library's, without its parsing.
int64_t emit_plain_decimal(char *dst, int64_t value)
{
  char digits[24];
  int n = 0;
  uint64_t u = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  do
  {
    digits[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  int64_t out = 0;
  if (value < 0)
    dst[out++] = '-';
  while (n)
    dst[out++] = digits[--n];
  return out;
}

} // namespace

bool pvstd_format_into(const PVFormatSink &sink, const char *fmt, int64_t fmtlen, const PVObject *args,
  int64_t nargs, char **text, int64_t *len, const char **error)
{
  int64_t allocated = fmtlen + 2;
  char *dest = sink.reserve(sink.user, allocated);
  if (!dest)
  {
    *error = PV_MSG_NOT_ENOUGH_MEMORY;
    return false;
  }
  int64_t i = 0, out = 0, nparam = 0;
  while (i < fmtlen)
  {
    if (fmt[i] != '%')
    {
      dest[out++] = fmt[i++];
      continue;
    }
    if (i + 1 < fmtlen && fmt[i + 1] == '%')
    {
      dest[out++] = '%';
      i += 2;
      continue;
    }
    // A conversion: it consumes the next value whatever it turns out to be.
    if (nparam >= nargs)
    {
      *error = PVFORMAT_MSG_NOT_ENOUGH;
      return false;
    }
    const PVObject &arg = args[nparam++];
    const int64_t start = i++;
    while (i < fmtlen && (fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ' || fmt[i] == '#' || fmt[i] == '0'))
      ++i;
    int64_t width = 0, precision = 0;
    for (int d = 0; i < fmtlen && fmt[i] >= '0' && fmt[i] <= '9'; ++d, ++i)
    {
      if (d == 2)
      {
        *error = PVFORMAT_MSG_WIDTH;
        return false;
      }
      width = width * 10 + (fmt[i] - '0');
    }
    if (i < fmtlen && fmt[i] == '.')
    {
      ++i;
      for (int d = 0; i < fmtlen && fmt[i] >= '0' && fmt[i] <= '9'; ++d, ++i)
      {
        if (d == 2)
        {
          *error = PVFORMAT_MSG_PRECISION;
          return false;
        }
        precision = precision * 10 + (fmt[i] - '0');
      }
    }
    if (i - start - 1 > MAX_CONVERSION_INNER)
    {
      *error = PVFORMAT_MSG_TOO_LONG;
      return false;
    }
    if (i >= fmtlen)
    {
      *error = PVFORMAT_MSG_INVALID;
      return false;
    }
    const char conv = fmt[i];
    // The conversion, copied with room for an inserted "ll" and the terminator.
    char cfmt[MAX_CONVERSION_INNER + 5];
    int64_t cfmtlen = i - start;
    memcpy(cfmt, fmt + start, size_t(cfmtlen));
    int64_t n;
    switch (conv)
    {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
      case 'c':
      {
        int64_t v;
        if (!fetch_integer(arg, v))
        {
          *error = PVFORMAT_MSG_INTEGER;
          return false;
        }
        allocated += width + precision + NUMBER_BOUND;
        if (!(dest = sink.reserve(sink.user, allocated)))
        {
          *error = PV_MSG_NOT_ENOUGH_MEMORY;
          return false;
        }
        if (cfmtlen == 1 && (conv == 'd' || conv == 'i'))
          n = emit_plain_decimal(dest + out, v);
        else if (conv == 'c')
        {
          cfmt[cfmtlen++] = 'c';
          cfmt[cfmtlen] = 0;
          n = emit(dest + out, allocated - out, cfmt, int(v));
        }
        else
        {
          cfmt[cfmtlen++] = 'l';
          cfmt[cfmtlen++] = 'l';
          cfmt[cfmtlen++] = conv;
          cfmt[cfmtlen] = 0;
          n = emit(dest + out, allocated - out, cfmt, (long long)v);
        }
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
      {
        float v;
        if (!fetch_float(arg, v))
        {
          *error = PVFORMAT_MSG_FLOAT;
          return false;
        }
        allocated += width + precision + NUMBER_BOUND;
        if (!(dest = sink.reserve(sink.user, allocated)))
        {
          *error = PV_MSG_NOT_ENOUGH_MEMORY;
          return false;
        }
        cfmt[cfmtlen++] = conv;
        cfmt[cfmtlen] = 0;
        n = emit(dest + out, allocated - out, cfmt, double(v));
        break;
      }
      case 's':
      {
        if (arg._type != OT_STRING)
        {
          *error = PVFORMAT_MSG_STRING;
          return false;
        }
        const PVString *s = arg._unVal.pString;
        allocated += s->_len + width + precision + 2;
        if (!(dest = sink.reserve(sink.user, allocated)))
        {
          *error = PV_MSG_NOT_ENOUGH_MEMORY;
          return false;
        }
        if (cfmtlen == 1)
        {
          // "%s" alone: the string's bytes up to its first zero byte.
          const void *zero = memchr(s->_val, 0, size_t(s->_len));
          n = zero ? static_cast<const char *>(zero) - s->_val : s->_len;
          memcpy(dest + out, s->_val, size_t(n));
        }
        else
        {
          cfmt[cfmtlen++] = 's';
          cfmt[cfmtlen] = 0;
          n = emit(dest + out, allocated - out, cfmt, s->_val);
        }
        break;
      }
      default: *error = PVFORMAT_MSG_INVALID; return false;
    }
    if (n < 0)
    {
      *error = PVFORMAT_MSG_INVALID;
      return false;
    }
    out += n;
    ++i;
  }
  dest[out] = 0;
  *text = dest;
  *len = out;
  return true;
}

bool pvstd_formatstring(PVSharedState *ss, const char *fmt, int64_t fmtlen, const PVObject *args, int64_t nargs,
  char **text, int64_t *len, const char **error)
{
  // The text becomes a string as long as the buffer: both must fit in the memory budget.
  PVFormatSink sink{[](void *user, int64_t size) {
                      return size < 0 ? nullptr : static_cast<PVSharedState *>(user)->TryScratchPad(size, uint64_t(size));
                    },
    ss};
  return pvstd_format_into(sink, fmt, fmtlen, args, nargs, text, len, error);
}

PVString *pvstd_format_tostring(PVSharedState *ss, const char *fmt, int64_t fmtlen, const PVObject *args,
  int64_t nargs, const char **error)
{
  char *text;
  int64_t len;
  if (!pvstd_formatstring(ss, fmt, fmtlen, args, nargs, &text, &len, error))
    return nullptr;
  return PVString::Create(ss, text, len);
}

bool pvstd_format_tobuffer(std::string &out, const char *fmt, int64_t fmtlen, const PVObject *args, int64_t nargs,
  const char **error)
{
  PVFormatSink sink{[](void *user, int64_t size) {
                      auto *s = static_cast<std::string *>(user);
                      if (int64_t(s->size()) < size)
                        s->resize(size_t(size));
                      return s->data();
                    },
    &out};
  char *text;
  int64_t len;
  if (!pvstd_format_into(sink, fmt, fmtlen, args, nargs, &text, &len, error))
  {
    out.clear();
    return false;
  }
  out.resize(size_t(len));
  return true;
}
