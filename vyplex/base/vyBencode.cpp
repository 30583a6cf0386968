#include "vyplex/base/vyBencode.h"

#include "vyplex/base/vyStrings.h"

#include <limits>
#include <memory>
#include <string_view>

namespace
{
// One pass over the input; p and n are the cursor and the bytes left. Every function
// leaves its out value untouched when it fails.
struct BencodeReader
{
  const uint8_t *p;
  uint32_t n;

  static bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

  bool stringView(const uint8_t *&data, uint32_t &length)
  {
    // Decimal length (leading zeros accepted), ":", then that many bytes.
    uint64_t len = 0;
    uint32_t digits = 0;
    for (;;)
    {
      if (n == 0)
        return false;
      uint8_t c = *p;
      if (c == ':')
        break;
      if (!isDigit(c))
        return false;
      // Any length beyond the 32-bit count is longer than the input; stop growing.
      if (len <= UINT32_MAX)
        len = len * 10 + (c - '0');
      ++digits;
      ++p;
      --n;
    }
    if (digits == 0)
      return false;
    ++p;
    --n; // ':'
    if (len > n)
      return false;
    data = p;
    length = static_cast<uint32_t>(len);
    p += len;
    n -= static_cast<uint32_t>(len);
    return true;
  }

  bool string(VyParserVal &out)
  {
    const uint8_t *data;
    uint32_t length;
    if (!stringView(data, length))
      return false;
    out.shareString(std::make_shared<VyParserVal::Bytes>(data, data + length));
    return true;
  }

  bool integer(VyParserVal &out)
  {
    ++p;
    --n; // 'i'
    if (n == 0)
      return false;
    bool neg = false;
    if (*p == '-')
    {
      neg = true;
      ++p;
      --n;
      if (n == 0)
        return false;
    }
    // Values beyond the signed 64-bit range are refused rather than wrapped.
    const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t mag = 0;
    for (;;)
    {
      if (n == 0)
        return false;
      uint8_t c = *p;
      if (c == 'e')
        break;
      if (!isDigit(c))
        return false;
      unsigned d = c - '0';
      if (mag > (limit - d) / 10)
        return false;
      mag = mag * 10 + d;
      ++p;
      --n;
    }
    ++p;
    --n; // 'e'
    out.setInt(neg ? int64_t(0 - mag) : int64_t(mag));
    return true;
  }

  bool value(VyParserVal &out, int depth)
  {
    if (n == 0)
      return false;
    uint8_t c = *p;
    if (isDigit(c))
      return string(out);
    if (c == 'i')
      return integer(out);
    if (c == 'l')
      return list(out, depth + 1);
    if (c == 'd')
      return dict(out, depth + 1, nullptr);
    return false;
  }

  bool list(VyParserVal &out, int depth)
  {
    if (depth > VyParser::kMaxDepth)
      return false;
    ++p;
    --n; // 'l'
    if (n == 0)
      return false;
    auto items = std::make_shared<VyParserVal::Array>();
    for (;;)
    {
      if (n == 0)
        return false;
      if (*p == 'e')
      {
        ++p;
        --n;
        out.shareArray(std::move(items));
        return true;
      }
      VyParserVal item;
      if (!value(item, depth))
        return false;
      if (items->empty())
        items->reserve(4); // short lists (file paths) then need a single allocation
      items->push_back(std::move(item));
    }
  }

  bool dict(VyParserVal &out, int depth, VyParserVal::Bytes *infoHash)
  {
    if (depth > VyParser::kMaxDepth)
      return false;
    ++p;
    --n; // 'd'
    if (n == 0)
      return false;
    auto members = std::make_shared<VyParserVal::Dict>();
    for (;;)
    {
      if (n == 0)
        return false;
      if (*p == 'e')
      {
        ++p;
        --n;
        out.shareDict(std::move(members));
        return true;
      }
      if (!isDigit(*p))
        return false;
      const uint8_t *keyData;
      uint32_t keyLength;
      if (!stringView(keyData, keyLength))
        return false;
      if (n == 0)
        return false;
      const uint8_t *valueStart = p;
      VyParserVal member;
      if (!value(member, depth))
        return false;
      std::string_view key(reinterpret_cast<const char *>(keyData), keyLength);
      // Canonical input has its keys in order: append at the end without a search.
      if (members->empty() || members->rbegin()->first < key)
        members->emplace_hint(members->end(), std::string(key), std::move(member));
      else
      {
        auto it = members->lower_bound(key);
        if (it != members->end() && it->first == key)
          it->second = std::move(member); // the last occurrence wins
        else
          members->emplace_hint(it, std::string(key), std::move(member));
      }
      if (infoHash && key == "info")
        vy_sha1(valueStart, size_t(p - valueStart), *infoHash);
    }
  }
};
} // namespace

bool VyBencode::parseValue(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  if (!cursor || !*cursor || !remaining)
    return false;
  BencodeReader r{*cursor, *remaining};
  if (!r.value(out, 0))
    return false;
  *cursor = r.p;
  *remaining = r.n;
  return true;
}

bool VyBencode::parseTop(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out, VyParserVal::Bytes *infoHash)
{
  if (!cursor || !*cursor || !remaining || *remaining == 0)
    return false;
  if (**cursor != 'd')
    return parseValue(cursor, remaining, out);
  BencodeReader r{*cursor, *remaining};
  if (!r.dict(out, 1, infoHash))
    return false;
  *cursor = r.p;
  *remaining = r.n;
  return true;
}

bool VyBencode::parse(const VyParserVal::Bytes &bytes, VyParserVal::Bytes *infoHash)
{
  if (bytes.empty() || bytes.size() > UINT32_MAX)
    return false;
  const uint8_t *cursor = bytes.data();
  uint32_t remaining = static_cast<uint32_t>(bytes.size());
  return parseTop(&cursor, &remaining, root, infoHash);
}

bool VyBencode::parseInt(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  if (!cursor || !*cursor || !remaining || *remaining == 0 || **cursor != 'i')
    return false;
  BencodeReader r{*cursor, *remaining};
  if (!r.integer(out))
    return false;
  *cursor = r.p;
  *remaining = r.n;
  return true;
}

bool VyBencode::parseStringView(const uint8_t **cursor, uint32_t *remaining, const uint8_t **data, uint32_t *length)
{
  if (!cursor || !*cursor || !remaining || !data || !length)
    return false;
  BencodeReader r{*cursor, *remaining};
  const uint8_t *d;
  uint32_t len;
  if (!r.stringView(d, len))
    return false;
  *data = d;
  *length = len;
  *cursor = r.p;
  *remaining = r.n;
  return true;
}
