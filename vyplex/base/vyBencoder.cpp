/*
 * Encodes a VyParserVal tree as bencode text appended to a string. writeAt recurses through the
 * value; nodes of a parse document are written straight from their own text, and every other value
 * goes through the general accessors. Integers become i<n>e, bools i1e or i0e, strings
 * <length>:<bytes>, arrays l…e, and dictionaries d…e with each key written as a string before its
 * member. writeValue starts at depth 0, write applies it to root, and writeFile encodes into a
 * local string before saving.
 */
#include "vyplex/base/vyBencoder.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyParserDoc.h"
#include "vyplex/base/vyPath.h"

#include <charconv>

namespace
{
// Decimal digits of an unsigned count; 24 bytes hold the 20 digits of the largest uint64_t, so
// to_chars cannot run out of room.
void append_number(std::string &out, uint64_t v)
{
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr);
}

// The signed form needs at most a minus sign and 19 digits, e.g. -9223372036854775808 is 20
// characters, within the 24-byte buffer.
void append_number(std::string &out, int64_t v)
{
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr);
}

// A bencode byte string is its length, a colon, then the raw bytes, e.g. "spam" becomes 4:spam.
void append_string(std::string &out, std::string_view s)
{
  append_number(out, uint64_t(s.size()));
  out += ':';
  out.append(s);
}
} // namespace

bool VyBencoder::writeAt(std::string &out, const VyParserVal &v, int depth)
{
  // Nodes of a parse document are written from the document's text, without making
  // the standard containers.
  using Doc = VyParserDoc;
  if (const Doc::Node *n = Doc::nodeOf(v))
  {
    switch (n->kind)
    {
    case Doc::Kind::Int:
      out += 'i';
      append_number(out, static_cast<const Doc::IntNode *>(n)->val);
      out += 'e';
      return true;
    case Doc::Kind::Bool: out += static_cast<const Doc::BoolNode *>(n)->val ? "i1e" : "i0e"; return true;
    case Doc::Kind::String: append_string(out, static_cast<const Doc::StringNode *>(n)->view()); return true;
    // Float nodes leave the switch for the general checks below.
    case Doc::Kind::Float: break;
    case Doc::Kind::Array:
    case Doc::Kind::Dict:
      // Depth counts containers from 0 at the top; a container at kMaxDepth or deeper is refused,
      // so the recursion stays bounded.
      if (depth >= kMaxDepth)
      {
        vy_log("Value nesting too deep for bencode");
        return false;
      }
      if (n->kind == Doc::Kind::Array)
      {
        auto *a = static_cast<const Doc::ArrayNode *>(n);
        out += 'l';
        for (uint32_t i = 0, count = a->size(); i < count; ++i)
          if (!writeAt(out, a->itemAt(i), depth + 1))
            return false;
        out += 'e';
        return true;
      }
      auto *d = static_cast<const Doc::DictNode *>(n);
      if (d->keptDict())
        break; // changed since the parse: its members live in the standard map
      out += 'd';
      // Keys are written in the node's stored order; nothing is sorted here.
      for (uint32_t i = 0, count = d->size(); i < count; ++i)
      {
        append_string(out, d->keyAt(i));
        if (!writeAt(out, d->memberAt(i), depth + 1))
          return false;
      }
      out += 'e';
      return true;
    }
  }
  // Values that are not document nodes, and dictionaries broken out of the switch above, are
  // written through the general accessors.
  if (v.isInt())
  {
    out += 'i';
    append_number(out, v.getInt());
    out += 'e';
    return true;
  }
  if (v.isBool())
  {
    out += v.getBool() ? "i1e" : "i0e";
    return true;
  }
  if (v.isString())
  {
    const VyParserVal::Bytes &b = v.getBytes();
    append_number(out, uint64_t(b.size()));
    out += ':';
    out.append(reinterpret_cast<const char *>(b.data()), b.size());
    return true;
  }
  if (v.isArray() || v.isDict())
  {
    // Bounded like the reader: a deeper tree (or one that contains itself through
    // shared storage) fails instead of exhausting the stack.
    if (depth >= kMaxDepth)
    {
      vy_log("Value nesting too deep for bencode");
      return false;
    }
    if (v.isArray())
    {
      out += 'l';
      for (const VyParserVal &item : v.getArray())
        if (!writeAt(out, item, depth + 1))
          return false;
      out += 'e';
      return true;
    }
    out += 'd';
    // Members are written in the iteration order of getDict.
    for (const auto &[key, member] : v.getDict())
    {
      append_number(out, uint64_t(key.size()));
      out += ':';
      out += key;
      if (!writeAt(out, member, depth + 1))
        return false;
    }
    out += 'e';
    return true;
  }
  // Anything else is refused; bytes already appended for enclosing containers stay in out.
  vy_log("Value type incompatible with bencode");
  return false;
}

bool VyBencoder::writeValue(std::string &out, const VyParserVal &v) { return writeAt(out, v, 0); }

bool VyBencoder::write(std::string &out) { return writeValue(out, root); }

bool VyBencoder::writeFile(const VyPath &path)
{
  std::string encoded;
  if (!write(encoded))
    return false;
  return vy_write_string_file(path, encoded);
}
