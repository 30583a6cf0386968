// VyParser: the common base of the bencode and JSON codecs. It holds the root value
// and parses a byte vector or a string into it.
#pragma once

#include "vyplex/base/vyParserVal.h"

#include <cstdint>
#include <string>

class VyPath;

class VyParser
{
public:
  // Deepest nesting of lists/arrays and dictionaries/objects that the readers accept
  // and the writers emit; deeper (or cyclic) data fails instead of exhausting the stack.
  static constexpr int kMaxDepth = 256;

  VyParser() = default;
  virtual ~VyParser() = default;
  VyParser(const VyParser &) = delete;
  VyParser &operator=(const VyParser &) = delete;

  // Parses one value at *cursor (with *remaining bytes left) into out, advancing the
  // cursor and the count past the bytes consumed. After a failure both are unspecified.
  virtual bool parseValue(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out);

  // Parses a whole buffer into root. False for an empty input, for an input of 4 GiB
  // or more (beyond the 32-bit count), or when the value does not parse; root keeps
  // its old value on failure.
  bool parse(const VyParserVal::Bytes &bytes);
  bool parseString(const std::string &text);
  // Reads the whole file and parses it; false when it cannot be read or is empty.
  bool parseFile(const VyPath &path);

  // Debug listing of the tree under root, one library log line per node.
  void dump();

  VyParserVal root;

protected:
  bool parseBuffer(const uint8_t *data, size_t size);
};
