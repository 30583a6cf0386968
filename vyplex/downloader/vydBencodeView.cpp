/*
 * Checks and reads bencoded bytes where they lie. validate walks one value iteratively, keeping a
 * stack of open containers; it rejects truncated strings, malformed or overflowing integers and
 * nesting deeper than maxDepth, and returns the span the value covers. skipChecked and keyAt then
 * step over those bytes with no bounds checks, so they must only see output of validate. The
 * conversions, find and count all read through the header's member walks over such spans.
 */
#include "vyplex/downloader/vydBencodeView.h"

#include <cctype>
#include <limits>
#include <vector>

namespace
{
inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads "<digits>:" at p; returns the string length or -1. Never reads past end.
int64_t string_header(const uint8_t *&p, const uint8_t *end)
{
  uint64_t len = 0;
  const uint8_t *start = p;
  while (p < end && is_digit(*p))
  {
    // This is checked before each step, so len never exceeds about 11 times 2^40 and stays well
    // inside int64_t.
    if (len > (uint64_t(1) << 40))
      return -1; // longer than any input we accept
    len = len * 10 + (*p - '0');
    ++p;
  }
  // No digits, input ending right after the digits, or a missing colon all fail; for example
  // "4spam" has no ':' and gives -1.
  if (p == start || p == end || *p != ':')
    return -1;
  ++p;
  return int64_t(len);
}

bool check_int(const uint8_t *&p, const uint8_t *end)
{
  ++p; // 'i'
  bool neg = false;
  if (p < end && *p == '-')
  {
    neg = true;
    ++p;
  }
  // A negative number may reach one more than INT64_MAX in magnitude, so "i-9223372036854775808e"
  // passes and "i9223372036854775808e" fails.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t mag = 0;
  const uint8_t *digits = p;
  while (p < end && is_digit(*p))
  {
    unsigned d = *p - '0';
    // This tests for overflow without overflowing: mag*10+d fits within limit exactly when mag <=
    // (limit-d)/10.
    if (mag > (limit - d) / 10)
      return false;
    mag = mag * 10 + d;
    ++p;
  }
  // Rejects "ie", "i-e" and digits that run to the end of the input; leading zeros and "-0" are
  // not rejected here.
  if (p == digits || p == end || *p != 'e')
    return false;
  ++p;
  return true;
}
} // namespace

VydBenSpan vydben::validate(const uint8_t *data, size_t size, int maxDepth)
{
  // Null or empty input gives the absent span.
  if (!data || size == 0)
    return {};
  const uint8_t *p = data, *end = data + size;
  // Iterative walk: a stack of open containers (true for a dictionary, whose next
  // item must be a key), bounded by maxDepth.
  std::vector<bool> open;
  bool expectKey = false;
  for (;;)
  {
    if (p >= end)
      return {};
    uint8_t c = *p;
    // A container ends where its next item would start, never between a key and its value.
    if (!open.empty() && c == 'e' && (expectKey || !open.back()))
    {
      // In a dictionary, 'e' closes only where a key would start. In "d3:keye" the 'e' comes where
      // a value is due, so it is not a digit, 'i', 'l' or 'd' and the value fails.
      ++p;
      open.pop_back();
      // Closing the outermost container ends the value; bytes after it are never read.
      if (open.empty())
        break;
      // Back in the parent, a key comes next only if the parent is a dictionary.
      expectKey = open.back();
      continue;
    }
    if (expectKey)
    {
      // Keys must be strings, but their order and uniqueness are not checked.
      if (!is_digit(c))
        return {};
      int64_t len = string_header(p, end);
      // A header promising more bytes than remain fails here instead of running past end.
      if (len < 0 || uint64_t(end - p) < uint64_t(len))
        return {};
      p += len;
      expectKey = false;
      continue;
    }
    if (is_digit(c))
    {
      int64_t len = string_header(p, end);
      if (len < 0 || uint64_t(end - p) < uint64_t(len))
        return {};
      p += len;
    }
    else if (c == 'i')
    {
      if (!check_int(p, end))
        return {};
    }
    else if (c == 'l' || c == 'd')
    {
      // open holds the containers already open, so with maxDepth 64 the 65th nested 'l' or 'd'
      // fails.
      if (int(open.size()) >= maxDepth)
        return {};
      ++p;
      open.push_back(c == 'd');
      expectKey = c == 'd';
      continue;
    }
    else
      return {};
    // A scalar at the top level is the whole value.
    if (open.empty())
      break;
    expectKey = open.back();
  }
  return {data, size_t(p - data)};
}

size_t vydben::skipChecked(const uint8_t *p)
{
  const uint8_t *start = p;
  size_t depth = 0;
  // depth starts at 0, so a scalar stops after one step; a container loops until its matching 'e'
  // brings depth back to 0.
  do
  {
    uint8_t c = *p;
    if (c == 'e')
    {
      ++p;
      --depth;
    }
    else if (c == 'i')
    {
      // Unbounded on purpose: validate guaranteed that an 'e' ends every integer.
      while (*p != 'e')
        ++p;
      ++p;
    }
    else if (c == 'l' || c == 'd')
    {
      ++p;
      ++depth;
    }
    else
    {
      // Anything else is a string header, read as "<digits>:" and then skipped along with its
      // bytes.
      size_t len = 0;
      while (*p != ':')
        len = len * 10 + (*p++ - '0');
      p += 1 + len;
    }
  } while (depth);
  return size_t(p - start);
}

std::string_view vydben::keyAt(const uint8_t *&p)
{
  size_t len = 0;
  // p must point at a validated string header; it is left just past the string's bytes.
  while (*p != ':')
    len = len * 10 + (*p++ - '0');
  ++p;
  std::string_view key(reinterpret_cast<const char *>(p), len);
  p += len;
  return key;
}

std::string_view vydben::stringView(VydBenSpan v)
{
  if (!v.isString())
    return {};
  const uint8_t *p = v.data;
  return keyAt(p);
}

std::string vydben::asString(VydBenSpan v)
{
  if (v.isString())
    return std::string(stringView(v));
  if (v.isInt())
    return std::to_string(asInt(v));
  return std::string();
}

int64_t vydben::asInt(VydBenSpan v)
{
  const char *p, *end;
  if (v.isInt())
  {
    // Skips the 'i' and the closing 'e'; validate left only an optional '-' and digits between
    // them.
    p = reinterpret_cast<const char *>(v.data) + 1;
    end = reinterpret_cast<const char *>(v.data) + v.size - 1;
  }
  else if (v.isString())
  {
    std::string_view s = stringView(v);
    p = s.data();
    end = s.data() + s.size();
    // Leading whitespace is skipped and parsing stops at the first non-digit, so " 42abc" reads as
    // 42 and "abc" as 0.
    while (p < end && std::isspace(uint8_t(*p)))
      ++p;
  }
  else
    return 0;
  bool neg = false;
  if (p < end && (*p == '-' || *p == '+'))
    neg = *p++ == '-';
  // Out-of-range numbers saturate (only strings can hold them: integers were checked).
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t mag = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
  {
    unsigned d = unsigned(*p - '0');
    if (mag > (limit - d) / 10)
      return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    mag = mag * 10 + d;
  }
  // 0 - mag wraps in unsigned arithmetic, so a magnitude of 2^63 converts to INT64_MIN.
  return neg ? int64_t(0 - mag) : int64_t(mag);
}

VydBenSpan vydben::find(VydBenSpan dict, std::string_view key)
{
  VydBenSpan found;
  // Every member is visited, so a repeated key yields its last value.
  forEachMember(dict, [&](std::string_view k, VydBenSpan v) {
    if (k == key)
      found = v;
  });
  return found;
}

size_t vydben::count(VydBenSpan list)
{
  size_t n = 0;
  forEachElement(list, [&](VydBenSpan) { ++n; });
  return n;
}
