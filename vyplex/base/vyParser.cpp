/*
 * Holds the format-independent part of VyParser. parse, parseString and parseFile all go through
 * parseBuffer, which passes a cursor and a 32-bit remaining count to parseValue. Format readers
 * override parseValue to fill root. dump logs root as an indented tree.
 */
#include "vyplex/base/vyParser.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyPath.h"

namespace
{
void dump_value(const VyParserVal &v, int depth)
{
  // Levels deeper than kMaxDepth are left out of the dump without any log line.
  if (depth > VyParser::kMaxDepth)
    return;
  // Two blanks per level; dictionary keys get one level more than their dict's braces.
  std::string indent(size_t(2 * depth), ' ');
  if (v.isInt())
    vy_log("%s [i] %lld", indent.c_str(), static_cast<long long>(v.getInt()));
  else if (v.isFloat())
    vy_log("%s [f] %g", indent.c_str(), static_cast<double>(v.getFloat()));
  else if (v.isBool())
    vy_log("%s [b] %i", indent.c_str(), v.getBool() ? 1 : 0);
  else if (v.isString())
    vy_log("%s [s] %s", indent.c_str(), v.toString().c_str());
  else if (v.isDict())
  {
    vy_log("%s{", indent.c_str());
    std::string memberIndent(size_t(2 * depth + 2), ' ');
    for (const auto &[key, member] : v.getDict())
    {
      vy_log("%s%s:", memberIndent.c_str(), key.c_str());
      dump_value(member, depth + 1);
    }
    vy_log("%s}", indent.c_str());
  }
  else if (v.isArray())
  {
    vy_log("%s[", indent.c_str());
    for (const VyParserVal &item : v.getArray())
      dump_value(item, depth + 1);
    vy_log("%s]", indent.c_str());
  }
}
} // namespace

// Without an override, every parse fails.
bool VyParser::parseValue(const uint8_t **, uint32_t *, VyParserVal &) { return false; }

bool VyParser::parseBuffer(const uint8_t *data, size_t size)
{
  // The size must fit the 32-bit remaining count; null or empty input fails without calling
  // parseValue.
  if (!data || size == 0 || size > UINT32_MAX)
    return false;
  const uint8_t *cursor = data;
  uint32_t remaining = static_cast<uint32_t>(size);
  return parseValue(&cursor, &remaining, root);
}

bool VyParser::parse(const VyParserVal::Bytes &bytes) { return parseBuffer(bytes.data(), bytes.size()); }

bool VyParser::parseString(const std::string &text)
{
  return parseBuffer(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

void VyParser::dump() { dump_value(root, 0); }

bool VyParser::parseFile(const VyPath &path)
{
  VyParserVal::Bytes bytes;
  // An unreadable or empty file fails here, before parse is called.
  if (!vy_read_file(path, bytes) || bytes.empty())
    return false;
  return parse(bytes);
}
