// VyBencode: the bencode reader. Turns bencoded bytes (update manifests, side files)
// into a VyParserVal tree and, for a top-level dictionary, yields the info-hash: the
// SHA-1 digest of the raw bytes of its "info" value.
#pragma once

#include "vyplex/base/vyParser.h"

#include <cstdint>
#include <functional>

class VyBencode : public VyParser
{
public:
  using VyParser::parse;

  // Reads one value of any form into out (no info-hash).
  bool parseValue(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out) override;

  // Parses a whole buffer into root. When it starts with a dictionary and infoHash is
  // given, infoHash receives the 20-byte SHA-1 of the raw bytes of its "info" value.
  bool parse(const VyParserVal::Bytes &bytes, VyParserVal::Bytes *infoHash);
  // As parse, over a caller's cursor that has at least one byte left. stopped, when
  // given, is asked every few thousand values; true ends the parse (false).
  bool parseTop(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out, VyParserVal::Bytes *infoHash,
    const std::function<bool()> &stopped = {});
  // The integer form alone ("i", optional "-", digits, "e").
  bool parseInt(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out);
  // The byte-string form without copying: *data points into the input.
  bool parseStringView(const uint8_t **cursor, uint32_t *remaining, const uint8_t **data, uint32_t *length);
};
