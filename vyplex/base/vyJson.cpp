#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/base/vyKeyLess.h"

#include "vyplex/base/vyNarrowFloat.h"
#include "vyplex/base/vyParserDoc.h"

#include <algorithm>
#include <string>
#include <vector>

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

template <typename Out>
void append_utf8(Out &out, uint32_t cp)
{
  using C = typename Out::value_type;
  if (cp < 0x80)
    out.push_back(C(cp));
  else if (cp < 0x800)
  {
    out.push_back(C(0xC0 | (cp >> 6)));
    out.push_back(C(0x80 | (cp & 0x3F)));
  }
  else if (cp < 0x10000)
  {
    out.push_back(C(0xE0 | (cp >> 12)));
    out.push_back(C(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(C(0x80 | (cp & 0x3F)));
  }
  else
  {
    out.push_back(C(0xF0 | (cp >> 18)));
    out.push_back(C(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(C(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(C(0x80 | (cp & 0x3F)));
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

using Doc = VyParserDoc;

bool key_equal(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

// A string read (a member key while its object is open): its bytes in the document.
struct OpenKey
{
  uint32_t offset;
  uint32_t length;
};

// Writes decoded bytes to a place known to be large enough.
struct Sink
{
  using value_type = uint8_t;
  uint8_t *at;
  void push_back(uint8_t c) { *at++ = c; }
};

enum class Read
{
  Failed,
  Value,  // one node (or 0 for null) pushed onto items
  Nothing // no value starts before the input ends
};

// One pass over the input; p and n are the cursor and the bytes left. The tree goes
// into a parse document: each value read pushes its node (0 for null) onto items, and
// an array or object, when it closes, moves its members from there into the document.
struct JsonReader
{
  JsonReader(const uint8_t *cursor, uint32_t remaining) : p(cursor), n(remaining), base(cursor)  {}

  const uint8_t *p;
  uint32_t n;
  const uint8_t *base;
  Doc *doc = nullptr;
  std::vector<uintptr_t> items;
  std::vector<OpenKey> keys;
  struct Member
  {
    OpenKey key;
    uintptr_t item;
  };
  std::vector<Member> scratch; // for sorting long objects
  OpenKey lastString{0, 0};
  // What objects of one array usually share: the key list of the object closed last
  // (its key texts and key array are reused by an object with the same keys), and the
  // two boolean nodes (a document's nodes never change).
  const Doc::Key *lastKeys = nullptr;
  size_t lastKeyCount = 0;
  const Doc::BoolNode *bools[2] = {nullptr, nullptr};
  // In a large answer, the integers 0 to kSmallInts - 1 (counts, prices, states) share
  // one node per value too; a short answer does without the table.
  static constexpr int64_t kSmallInts = 1024;
  static constexpr uint32_t kShareIntsFrom = 64 * 1024; // input bytes
  std::unique_ptr<const Doc::IntNode *[]> smallInts;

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

  void push(const Doc::Node *node) { items.push_back(Doc::borrowBits(node)); }

  std::string_view textOf(const OpenKey &k) const
  {
    return std::string_view(reinterpret_cast<const char *>(doc->textAt(k.offset)), k.length);
  }

  // asKey: a string is read as a member key into lastString, without a node.
  Read value(int depth, bool asKey = false)
  {
    if (!p || n == 0)
      return Read::Failed;
    for (;;)
    {
      switch (*p)
      {
      case '"':
        if (!string())
          return Read::Failed;
        if (!asKey)
          push(doc->make<Doc::StringNode>(lastString.offset, lastString.length));
        return Read::Value;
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
      case '9': return number() ? Read::Value : Read::Failed;
      case '[': return array(depth + 1) ? Read::Value : Read::Failed;
      case '{': return object(depth + 1) ? Read::Value : Read::Failed;
      case 't':
      case 'f': return boolean() ? Read::Value : Read::Failed;
      case 'n': return null() ? Read::Value : Read::Failed;
      default:
        // Anything that cannot start a value is skipped; running out of input
        // while skipping reads nothing.
        take(1);
        if (n == 0)
          return Read::Nothing;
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

  // A key of the last object closed with the same text as the key just read: that
  // stored copy serves, and the one just made is given back. Starts looking at the
  // key's own place (objects of one array list their keys alike), then the others.
  void reuseKey(size_t at)
  {
    if (lastKeyCount == 0 || lastKeyCount > 32)
      return;
    const std::string_view text = textOf(lastString);
    const size_t start = std::min(at, lastKeyCount - 1);
    for (size_t j = 0; j < lastKeyCount; ++j)
    {
      const Doc::Key &k = lastKeys[(start + j) % lastKeyCount];
      if (k.length == lastString.length && k.offset != lastString.offset && key_equal(doc->keyView(k), text))
      {
        doc->uncommitString(lastString.offset, lastString.length);
        lastString = OpenKey{k.offset, k.length};
        return;
      }
    }
  }

  void pushBool(bool v)
  {
    const Doc::BoolNode *&node = bools[v ? 1 : 0];
    if (!node)
      node = doc->make<Doc::BoolNode>(v);
    push(node);
  }

  void pushInt(int64_t v)
  {
    if (smallInts && v >= 0 && v < kSmallInts)
    {
      const Doc::IntNode *&node = smallInts[size_t(v)];
      if (!node)
        node = doc->make<Doc::IntNode>(v);
      push(node);
      return;
    }
    push(doc->make<Doc::IntNode>(v));
  }

  bool boolean()
  {
    if (n && *p == 't' && literal("true", 4))
    {
      pushBool(true);
      return true;
    }
    if (n && *p == 'f' && literal("false", 5))
    {
      pushBool(false);
      return true;
    }
    return false;
  }

  bool null()
  {
    if (!literal("null", 4))
      return false;
    items.push_back(0);
    return true;
  }

  bool number()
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
      push(doc->make<Doc::FloatNode>(vy_narrow_to_float(d)));
    }
    else
    {
      int64_t v = 0;
      auto res = std::from_chars(first, last, v);
      if (res.ec == std::errc::result_out_of_range)
        v = *first == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      else if (res.ec != std::errc())
        v = 0; // a lone "-"
      pushInt(v);
    }
    take(len);
    return true;
  }

  // Cursor on the "u" of an escape. Reads exactly four hexadecimal digits; a high
  // surrogate directly followed by an escaped low surrogate combines with it into
  // one supplementary-plane character, any other surrogate becomes U+FFFD.
  template <typename Out>
  bool unicodeEscape(Out &out)
  {
    auto hex4 = [](const uint8_t *q) -> int32_t {
      int32_t v = 0;
      for (int i = 0; i < 4; ++i)
      {
        int h = vy_hex_digit(q[i]);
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

  // Reads a string into lastString: its bytes, escapes decoded, go to the document.
  bool string()
  {
    if (n == 0 || *p != '"')
      return false;
    take(1);
    // Find the closing quote first: the decoded string is never longer than the text
    // up to it, so room for that much is enough.
    const uint8_t *end = p + n;
    const uint8_t *q = static_cast<const uint8_t *>(std::memchr(p, '"', n));
    if (!q)
      return false;
    const bool escaped = std::memchr(p, '\\', size_t(q - p)) != nullptr;
    if (escaped)
    {
      // The quote found may itself be escaped: walk the escapes.
      q = p;
      while (q < end && *q != '"')
      {
        if (*q == '\\' && ++q == end)
          break;
        ++q;
      }
      if (q >= end)
        return false;
    }
    const size_t span = size_t(q - p);
    uint32_t offset;
    uint8_t *room = doc->reserveString(span, offset);
    if (!room)
      return false;
    if (!escaped)
    {
      std::memcpy(room, p, span);
      doc->commitString(room, span);
      lastString = OpenKey{offset, uint32_t(span)};
      take(uint32_t(span) + 1);
      return true;
    }
    Sink out{room};
    for (;;)
    {
      // Copy the run of plain bytes up to the next quote or backslash in one go.
      const uint8_t *run = p;
      while (n && *p != '"' && *p != '\\')
        take(1);
      std::memcpy(out.at, run, size_t(p - run));
      out.at += p - run;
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
      case '\\': out.push_back(c); break;
      case 'b': out.push_back(0x08); break;
      case 'f': out.push_back(0x0C); break;
      case 'n': out.push_back(0x0A); break;
      case 'r': out.push_back(0x0D); break;
      case 't': out.push_back(0x09); break;
      case 'v': out.push_back(0x0B); break;
      case 'u':
        if (!unicodeEscape(out))
          return false;
        continue;
      default: break; // an unknown escape is dropped with its backslash
      }
      take(1);
    }
    const size_t length = size_t(out.at - room);
    doc->commitString(room, length);
    lastString = OpenKey{offset, uint32_t(length)};
    return true;
  }

  // Members in key order, the last of equal keys winning (as a map assignment would).
  void closeObject(size_t keyMark, size_t itemMark)
  {
    const size_t count = keys.size() - keyMark;
    OpenKey *k = keys.data() + keyMark;
    uintptr_t *v = items.data() + itemMark;
    bool ordered = true;
    for (size_t i = 1; i < count && ordered; ++i)
      ordered = vy_key_less(textOf(k[i - 1]), textOf(k[i]));
    size_t kept = count;
    if (!ordered)
    {
      // A stable sort of the members in place: insertion sort for the few keys of a
      // typical answer object, a merge sort through scratch space for long objects.
      if (count <= 24)
        for (size_t i = 1; i < count; ++i)
        {
          OpenKey key = k[i];
          uintptr_t item = v[i];
          std::string_view text = textOf(key);
          size_t j = i;
          for (; j > 0 && vy_key_less(text, textOf(k[j - 1])); --j)
          {
            k[j] = k[j - 1];
            v[j] = v[j - 1];
          }
          k[j] = key;
          v[j] = item;
        }
      else
      {
        scratch.clear();
        for (uint32_t i = 0; i < count; ++i)
          scratch.push_back({k[i], v[i]});
        std::stable_sort(scratch.begin(), scratch.end(),
                         [&](const Member &a, const Member &b) { return vy_key_less(textOf(a.key), textOf(b.key)); });
        for (size_t i = 0; i < count; ++i)
        {
          k[i] = scratch[i].key;
          v[i] = scratch[i].item;
        }
      }
      // Equal keys are now neighbours, in input order: keep the last of each run.
      kept = 0;
      for (size_t i = 0; i < count; ++i)
      {
        if (kept && key_equal(textOf(k[kept - 1]), textOf(k[i])))
          --kept;
        k[kept] = k[i];
        v[kept] = v[i];
        ++kept;
      }
    }
    bool same = kept && kept == lastKeyCount;
    for (size_t i = 0; same && i < kept; ++i)
      same = lastKeys[i].offset == k[i].offset && lastKeys[i].length == k[i].length;
    const Doc::Key *docKeys = lastKeys;
    if (!same)
    {
      Doc::Key *made = doc->makeKeys(kept);
      for (size_t i = 0; i < kept; ++i)
        made[i] = Doc::Key{k[i].offset, k[i].length};
      docKeys = made;
      lastKeys = made;
      lastKeyCount = kept;
    }
    VyParserVal *slots = doc->makeSlots(v, kept);
    keys.resize(keyMark);
    items.resize(itemMark);
    push(doc->make<Doc::DictNode>(docKeys, slots, uint32_t(kept)));
  }

  bool object(int depth)
  {
    if (depth > VyParser::kMaxDepth || n == 0 || *p != '{')
      return false;
    take(1);
    if (n == 0)
      return false;
    skipSpace();
    if (n == 0)
      return false;
    const size_t itemMark = items.size();
    const size_t keyMark = keys.size();
    if (*p == '}')
    {
      take(1);
      closeObject(keyMark, itemMark);
      return true;
    }
    for (;;)
    {
      const size_t before = items.size();
      Read key = value(depth, true);
      if (key != Read::Value || items.size() != before)
        return false; // not a string
      reuseKey(keys.size() - keyMark);
      keys.push_back(lastString);
      if (n == 0)
        return false;
      skipSpaceAnd(':');
      if (n == 0)
        return false;
      Read member = value(depth);
      if (member == Read::Failed)
        return false;
      if (member == Read::Nothing)
        items.push_back(0);
      if (n == 0)
        return false;
      skipSpaceAnd(',');
      if (n == 0)
        return false;
      if (*p == '}')
      {
        take(1);
        closeObject(keyMark, itemMark);
        return true;
      }
    }
  }

  bool array(int depth)
  {
    if (depth > VyParser::kMaxDepth || n == 0 || *p != '[')
      return false;
    take(1);
    if (n == 0)
      return false;
    skipSpace();
    if (n == 0)
      return false;
    const size_t mark = items.size();
    for (bool first = true;; first = false)
    {
      if (!(first && *p == ']'))
      {
        Read item = value(depth);
        if (item == Read::Failed)
          return false;
        if (item == Read::Nothing)
          items.push_back(0);
        if (n == 0)
          return false;
        skipSpaceAnd(',');
        if (n == 0)
          return false;
      }
      if (*p == ']')
      {
        take(1);
        const uint32_t count = uint32_t(items.size() - mark);
        VyParserVal *slots = doc->makeSlots(items.data() + mark, count);
        items.resize(mark);
        push(doc->make<Doc::ArrayNode>(slots, count));
        return true;
      }
    }
  }

  // Runs one rule and gives its result to out: scalars and lone strings as heap
  // nodes, arrays and objects as a parse document. A rule that read nothing leaves
  // out as it was; so does a failed one.
  template <typename Rule>
  bool run(VyParserVal &out, Rule rule)
  {
    doc = new Doc;
    lastKeys = nullptr;
    lastKeyCount = 0;
    bools[0] = bools[1] = nullptr;
    smallInts.reset(n >= kShareIntsFrom ? new const Doc::IntNode *[kSmallInts]() : nullptr);
    doc->reserveFor(n);
    items.reserve(32);
    keys.reserve(16);
    Read got;
    try
    {
      got = rule(*this);
    }
    catch (...)
    {
      doc->release();
      throw;
    }
    bool ok = got != Read::Failed;
    if (got == Read::Value)
    {
      uintptr_t top = items.back();
      auto *root = reinterpret_cast<Doc::Node *>(top & ~uintptr_t(3));
      if (!root)
        out.reset();
      else if (root->kind == Doc::Kind::Int)
        out.setInt(static_cast<Doc::IntNode *>(root)->val);
      else if (root->kind == Doc::Kind::Float)
        out.setFloat(static_cast<Doc::FloatNode *>(root)->val);
      else if (root->kind == Doc::Kind::Bool)
        out.setBool(static_cast<Doc::BoolNode *>(root)->val);
      else if (root->kind == Doc::Kind::String)
      {
        std::string_view text = textOf(lastString);
        out.shareString(std::make_shared<VyParserVal::Bytes>(text.begin(), text.end()));
      }
      else
      {
        Doc::handOut(root, out);
        doc = nullptr;
      }
    }
    if (doc)
      doc->release();
    return ok;
  }
};

template <typename Rule>
bool run_rule(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out, Rule rule)
{
  if (!cursor || !*cursor || !remaining || *remaining == 0)
    return false;
  JsonReader r(*cursor, *remaining);
  if (!r.run(out, rule))
    return false;
  *cursor = r.p;
  *remaining = r.n;
  return true;
}

Read value_or_fail(bool ok) { return ok ? Read::Value : Read::Failed; }
} // namespace

bool VyJson::parseValue(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, out, [](JsonReader &r) { return r.value(0); });
}

bool VyJson::parseNumber(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, out, [](JsonReader &r) { return value_or_fail(r.number()); });
}

bool VyJson::parseString(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, out, [](JsonReader &r) {
    if (!r.string())
      return Read::Failed;
    r.push(r.doc->make<Doc::StringNode>(r.lastString.offset, r.lastString.length));
    return Read::Value;
  });
}

bool VyJson::parseObject(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, out, [](JsonReader &r) { return value_or_fail(r.object(1)); });
}

bool VyJson::parseArray(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, out, [](JsonReader &r) { return value_or_fail(r.array(1)); });
}

bool VyJson::parseNull(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, out, [](JsonReader &r) { return value_or_fail(r.null()); });
}

bool VyJson::parseBool(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out)
{
  return run_rule(cursor, remaining, out, [](JsonReader &r) { return value_or_fail(r.boolean()); });
}

bool VyJson::parseUnicodeEscape(const uint8_t **cursor, uint32_t *remaining, VyParserVal::Bytes &bytes)
{
  if (!cursor || !*cursor || !remaining || *remaining == 0 || **cursor != 'u')
    return false;
  JsonReader r(*cursor, *remaining);
  if (!r.unicodeEscape(bytes))
    return false;
  *cursor = r.p;
  *remaining = r.n;
  return true;
}
