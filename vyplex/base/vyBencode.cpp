#include "vyplex/base/vyBencode.h"
#include "vyplex/base/vyKeyLess.h"

#include "vyplex/base/vyParserDoc.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace
{
// SHA-1 fetched once: the one-shot call with EVP_sha1() would look the algorithm up
// again on every digest.
const EVP_MD *sha1_md()
{
  static EVP_MD *fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return fetched ? fetched : EVP_sha1();
}

void sha1(const uint8_t *data, size_t size, VyParserVal::Bytes &digest)
{
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data, size, md, &len, sha1_md(), nullptr) == 1 && len == 20)
    digest.assign(md, md + 20);
  else
    digest.assign(20, 0);
}

// One pass over the input; p is the cursor and end the end of the input. The tree
// goes into a parse document: each value read pushes its node onto items, and a list
// or dictionary, when it closes, moves its members from there into the document.
// Strings and integers, most of the values, are read in the loops of their list or
// dictionary; only nested lists and dictionaries recurse.
struct BencodeReader
{
  BencodeReader(const uint8_t *cursor, uint32_t remaining) : p(cursor), end(cursor + remaining), base(cursor) {}

  const uint8_t *p;
  const uint8_t *end;
  const uint8_t *base; // where the parse started: string offsets count from here
  VyParserDoc *doc = nullptr;
  std::vector<uintptr_t> items;
  std::vector<VyParserDoc::Key> keys;
  VyParserVal::Bytes *infoHash = nullptr;
  const std::function<bool()> *stopped = nullptr;
  uint32_t untilAsked = kAskEvery;
  VyParserVal::Bytes hash;

  // A large input takes a while: the caller's stop is asked every so many values.
  static constexpr uint32_t kAskEvery = 4096;
  bool stopAsked()
  {
    if (!stopped || --untilAsked != 0)
      return false;
    untilAsked = kAskEvery;
    return (*stopped)();
  }
  bool hashed = false;

  static bool isDigit(uint8_t c) { return uint8_t(c - '0') <= 9; }

  // Bytes left after the cursor.
  uint32_t remaining() const { return uint32_t(end - p); }

  std::string_view textOf(const VyParserDoc::Key &k) const
  {
    return std::string_view(reinterpret_cast<const char *>(base + k.offset), k.length);
  }

  bool stringView(const uint8_t *&data, uint32_t &length)
  {
    // Decimal length (leading zeros accepted), ":", then that many bytes.
    uint64_t len = 0;
    const uint8_t *first = p;
    for (;;)
    {
      if (p == end)
        return false;
      const uint8_t c = *p;
      if (c == ':')
        break;
      if (!isDigit(c))
        return false;
      // Any length beyond the 32-bit count is longer than the input; stop growing.
      if (len <= UINT32_MAX)
        len = len * 10 + (c - '0');
      ++p;
    }
    if (p == first)
      return false;
    ++p; // ':'
    if (len > uint64_t(end - p))
      return false;
    data = p;
    length = static_cast<uint32_t>(len);
    p += len;
    return true;
  }

  bool integer(int64_t &out)
  {
    ++p; // 'i'
    if (p == end)
      return false;
    bool neg = false;
    if (*p == '-')
    {
      neg = true;
      ++p;
      if (p == end)
        return false;
    }
    // Values beyond the signed 64-bit range are refused rather than wrapped. Up to 18
    // digits cannot leave it; only longer runs check each step.
    const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    const uint8_t *safe = p + 18;
    uint64_t mag = 0;
    for (;;)
    {
      if (p == end)
        return false;
      const uint8_t c = *p;
      if (c == 'e')
        break;
      if (!isDigit(c))
        return false;
      const unsigned d = c - '0';
      if (p >= safe && mag > (limit - d) / 10)
        return false;
      mag = mag * 10 + d;
      ++p;
    }
    ++p; // 'e'
    out = neg ? int64_t(0 - mag) : int64_t(mag);
    return true;
  }

  // A value inside a list or dictionary: strings and integers here, the rest in value.
  // Inlined into the loops, so that a leaf costs no call.
  [[gnu::always_inline]] bool member(int depth)
  {
    const uint8_t c = *p;
    if (isDigit(c))
    {
      const uint8_t *data;
      uint32_t length;
      if (!stringView(data, length))
        return false;
      items.push_back(VyParserDoc::borrowBits(doc->make<VyParserDoc::StringNode>(uint32_t(data - base), length)));
      return true;
    }
    if (c == 'i')
    {
      int64_t v;
      if (!integer(v))
        return false;
      items.push_back(VyParserDoc::borrowBits(doc->make<VyParserDoc::IntNode>(v)));
      return true;
    }
    return value(depth);
  }

  bool value(int depth)
  {
    if (p == end)
      return false;
    const uint8_t c = *p;
    if (c == 'l')
      return list(depth + 1);
    if (c == 'd')
      return dict(depth + 1, false);
    if (isDigit(c) || c == 'i')
      return member(depth);
    return false;
  }

  bool list(int depth)
  {
    if (depth > VyParser::kMaxDepth)
      return false;
    ++p; // 'l'
    if (p == end)
      return false;
    const size_t mark = items.size();
    for (;;)
    {
      if (p == end)
        return false;
      if (*p == 'e')
      {
        ++p;
        const uint32_t count = uint32_t(items.size() - mark);
        VyParserVal *slots = doc->makeSlots(items.data() + mark, count);
        items.resize(mark);
        items.push_back(VyParserDoc::borrowBits(doc->make<VyParserDoc::ArrayNode>(slots, count)));
        return true;
      }
      if (stopAsked() || !member(depth))
        return false;
    }
  }

  // Members out of order or repeated: order them by key, the last of equal keys wins.
  void sortMembers(size_t keyMark, size_t itemMark)
  {
    const size_t count = keys.size() - keyMark;
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i)
      order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return vy_key_less(textOf(keys[keyMark + a]), textOf(keys[keyMark + b]));
    });
    std::vector<VyParserDoc::Key> sortedKeys;
    std::vector<uintptr_t> sortedItems;
    sortedKeys.reserve(count);
    sortedItems.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
      const VyParserDoc::Key &k = keys[keyMark + order[i]];
      if (!sortedKeys.empty() && textOf(sortedKeys.back()) == textOf(k))
      {
        sortedItems.back() = items[itemMark + order[i]]; // the later one of equal keys
        continue;
      }
      sortedKeys.push_back(k);
      sortedItems.push_back(items[itemMark + order[i]]);
    }
    keys.resize(keyMark);
    keys.insert(keys.end(), sortedKeys.begin(), sortedKeys.end());
    items.resize(itemMark);
    items.insert(items.end(), sortedItems.begin(), sortedItems.end());
  }

  bool dict(int depth, bool top)
  {
    if (depth > VyParser::kMaxDepth)
      return false;
    ++p; // 'd'
    if (p == end)
      return false;
    const size_t itemMark = items.size();
    const size_t keyMark = keys.size();
    bool ordered = true;
    for (;;)
    {
      if (p == end)
        return false;
      if (*p == 'e')
      {
        ++p;
        if (!ordered)
          sortMembers(keyMark, itemMark);
        const uint32_t count = uint32_t(items.size() - itemMark);
        VyParserDoc::Key *k = doc->makeKeys(count);
        std::copy(keys.begin() + std::ptrdiff_t(keyMark), keys.end(), k);
        VyParserVal *slots = doc->makeSlots(items.data() + itemMark, count);
        keys.resize(keyMark);
        items.resize(itemMark);
        items.push_back(VyParserDoc::borrowBits(doc->make<VyParserDoc::DictNode>(k, slots, count)));
        return true;
      }
      if (!isDigit(*p) || stopAsked())
        return false;
      const uint8_t *keyData;
      uint32_t keyLength;
      if (!stringView(keyData, keyLength))
        return false;
      if (p == end)
        return false;
      const VyParserDoc::Key key{uint32_t(keyData - base), keyLength};
      // Canonical input has its keys in strictly rising order.
      if (ordered && keys.size() > keyMark && !vy_key_less(textOf(keys.back()), textOf(key)))
        ordered = false;
      keys.push_back(key);
      const uint8_t *valueStart = p;
      if (!member(depth))
        return false;
      if (top && infoHash && textOf(key) == "info")
      {
        sha1(valueStart, size_t(p - valueStart), hash);
        hashed = true;
      }
    }
  }

  // Reads one value (a top-level dictionary with its info-hash when top) into out.
  bool run(VyParserVal &out, bool top)
  {
    doc = new VyParserDoc;
    doc->reserveFor(remaining());
    items.reserve(32);
    keys.reserve(16);
    bool ok;
    try
    {
      ok = top ? dict(1, true) : value(0);
    }
    catch (...)
    {
      doc->release();
      throw;
    }
    if (ok)
    {
      auto *root = reinterpret_cast<VyParserDoc::Node *>(items.back() & ~uintptr_t(3));
      if (root->kind == VyParserDoc::Kind::Int)
        out.setInt(static_cast<VyParserDoc::IntNode *>(root)->val);
      else if (root->kind == VyParserDoc::Kind::String)
      {
        // A lone string needs no document: keep its bytes as the heap form does.
        auto *str = static_cast<VyParserDoc::StringNode *>(root);
        const uint8_t *data = base + str->textOffset();
        out.shareString(std::make_shared<VyParserVal::Bytes>(data, data + str->textLength()));
      }
      else
      {
        if (!doc->retainText(base, size_t(p - base)))
          ok = false;
        else
        {
          VyParserDoc::handOut(root, out);
          doc = nullptr;
        }
      }
      if (ok && hashed)
        *infoHash = std::move(hash);
    }
    if (doc)
      doc->release();
    return ok;
  }
};
} // namespace

bool VyBencode::parseValue(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  if (!cursor || !*cursor || !remaining)
    return false;
  BencodeReader r{*cursor, *remaining};
  if (!r.run(out, false))
    return false;
  *cursor = r.p;
  *remaining = r.remaining();
  return true;
}

bool VyBencode::parseTop(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out, VyParserVal::Bytes *infoHash,
  const std::function<bool()> &stopped)
{
  if (!cursor || !*cursor || !remaining || *remaining == 0)
    return false;
  if (**cursor != 'd')
    return parseValue(cursor, remaining, out);
  BencodeReader r{*cursor, *remaining};
  r.infoHash = infoHash;
  if (stopped)
    r.stopped = &stopped;
  if (!r.run(out, true))
    return false;
  *cursor = r.p;
  *remaining = r.remaining();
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
  int64_t v;
  if (!r.integer(v))
    return false;
  out.setInt(v);
  *cursor = r.p;
  *remaining = r.remaining();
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
  *remaining = r.remaining();
  return true;
}
