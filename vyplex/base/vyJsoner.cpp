/*
 * Encodes a VyParserVal tree as compact JSON text. writeValue and write both enter the recursive
 * writeAt at depth 0. writeAt first tries the parse-document view of a value, writing its nodes
 * straight from their stored text, and otherwise uses the value's own type checks and containers.
 * Every string and member key is quoted and escaped by writeString. writeFile encodes all of root
 * into a local string before it touches the file.
 */
#include "vyplex/base/vyJsoner.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyParserDoc.h"
#include "vyplex/base/vyPath.h"

#include <charconv>

bool VyJsoner::writeAt(std::string &out, const VyParserVal &v, int depth)
{
  // Nodes of a parse document are written from the document's text, without making
  // the standard containers.
  using Doc = VyParserDoc;
  // A value that is no document node, a Float node, or a dict changed since the parse leaves this
  // block and is handled by the generic checks below.
  if (const Doc::Node *n = Doc::nodeOf(v))
  {
    switch (n->kind)
    {
    case Doc::Kind::Int:
    {
      char buf[24];
      // to_chars writes no terminator; res.ptr marks the end of the digits, so exactly those bytes
      // are appended.
      auto res = std::to_chars(buf, buf + sizeof(buf), static_cast<const Doc::IntNode *>(n)->val);
      out.append(buf, res.ptr);
      return true;
    }
    case Doc::Kind::Bool: out += static_cast<const Doc::BoolNode *>(n)->val ? "true" : "false"; return true;
    case Doc::Kind::String:
    {
      std::string_view s = static_cast<const Doc::StringNode *>(n)->view();
      writeString(out, reinterpret_cast<const uint8_t *>(s.data()), s.size());
      return true;
    }
    case Doc::Kind::Float: break;
    case Doc::Kind::Array:
    case Doc::Kind::Dict:
      // Containers at depths 0 up to kMaxDepth - 1 are written. One at kMaxDepth fails the whole
      // write, and the text appended so far stays in out.
      if (depth >= kMaxDepth)
      {
        vy_log("Value nesting too deep for JSON");
        return false;
      }
      if (n->kind == Doc::Kind::Array)
      {
        auto *a = static_cast<const Doc::ArrayNode *>(n);
        out += '[';
        for (uint32_t i = 0, count = a->size(); i < count; ++i)
        {
          // A comma goes before every item but the first, giving [1,2,3].
          if (i)
            out += ',';
          if (!writeAt(out, a->itemAt(i), depth + 1))
            return false;
        }
        out += ']';
        return true;
      }
      auto *d = static_cast<const Doc::DictNode *>(n);
      if (d->keptDict())
        break; // changed since the parse: its members live in the standard map
      out += '{';
      for (uint32_t i = 0, count = d->size(); i < count; ++i)
      {
        if (i)
          out += ',';
        std::string_view key = d->keyAt(i);
        writeString(out, reinterpret_cast<const uint8_t *>(key.data()), key.size());
        out += ':';
        if (!writeAt(out, d->memberAt(i), depth + 1))
          return false;
      }
      out += '}';
      return true;
    }
  }
  if (v.isInt())
  {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof(buf), v.getInt());
    out.append(buf, res.ptr);
    return true;
  }
  if (v.isBool())
  {
    out += v.getBool() ? "true" : "false";
    return true;
  }
  if (v.isString())
  {
    const VyParserVal::Bytes &b = v.getBytes();
    writeString(out, b.data(), b.size());
    return true;
  }
  if (v.isArray() || v.isDict())
  {
    // Bounded like the reader: a deeper tree (or one that contains itself through
    // shared storage) fails instead of exhausting the stack.
    if (depth >= kMaxDepth)
    {
      vy_log("Value nesting too deep for JSON");
      return false;
    }
    if (v.isArray())
    {
      out += '[';
      bool first = true;
      for (const VyParserVal &item : v.getArray())
      {
        if (!first)
          out += ',';
        first = false;
        if (!writeAt(out, item, depth + 1))
          return false;
      }
      out += ']';
      return true;
    }
    out += '{';
    bool first = true;
    for (const auto &[key, member] : v.getDict())
    {
      if (!first)
        out += ',';
      first = false;
      writeString(out, reinterpret_cast<const uint8_t *>(key.data()), key.size());
      out += ':';
      if (!writeAt(out, member, depth + 1))
        return false;
    }
    out += '}';
    return true;
  }
  // Reached by a value that none of the checks above accepts; the write fails, keeping whatever
  // its enclosing containers already appended.
  vy_log("Value type incompatible with JSON");
  return false;
}

void VyJsoner::writeString(std::string &out, const uint8_t *data, size_t length)
{
  static const char hex[] = "0123456789abcdef";
  // Reserves room for the raw text and its two quotes; escapes can still grow the string beyond
  // this.
  out.reserve(out.size() + length + 2);
  out += '"';
  // run marks the first byte not yet copied. Plain bytes are appended in one piece when an escape
  // or the end of the text is reached.
  const uint8_t *run = data;
  const uint8_t *end = data + length;
  for (const uint8_t *q = data; q < end; ++q)
  {
    uint8_t c = *q;
    const char *esc = nullptr;
    switch (c)
    {
    case 0x08: esc = "\\b"; break;
    case 0x09: esc = "\\t"; break;
    case 0x0A: esc = "\\n"; break;
    case 0x0C: esc = "\\f"; break;
    case 0x0D: esc = "\\r"; break;
    case '"': esc = "\\\""; break;
    // The solidus is escaped too, so a/b is written as a\/b; JSON readers accept both forms.
    case '/': esc = "\\/"; break;
    case '\\': esc = "\\\\"; break;
    default:
      if (c >= 0x20)
        continue; // plain byte (UTF-8 sequences included), copied with its run
    }
    out.append(reinterpret_cast<const char *>(run), size_t(q - run));
    run = q + 1;
    if (esc)
      out += esc;
    else
    {
      // Other control bytes are not allowed raw inside a JSON string.
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(u, 6);
    }
  }
  // Copies the bytes after the last escape, or the whole text when nothing needed escaping.
  out.append(reinterpret_cast<const char *>(run), size_t(end - run));
  out += '"';
}

// Every write starts at depth 0, so the nesting limit counts from the given value.
bool VyJsoner::writeValue(std::string &out, const VyParserVal &v) { return writeAt(out, v, 0); }

bool VyJsoner::write(std::string &out) { return writeValue(out, root); }

bool VyJsoner::writeFile(const VyPath &path)
{
  std::string encoded;
  if (!write(encoded))
    return false;
  return vy_write_string_file(path, encoded);
}
