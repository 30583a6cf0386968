// VyJson: the library's lenient JSON reader (service answers, CDN configuration).
// It skips every byte that cannot start a value, accepts missing or repeated
// separators, and stops after the first complete value. A text in which no value
// starts (a plain status word, white space) parses successfully and leaves the
// output untouched.
#pragma once

#include "vyplex/base/vyParser.h"

#include <cstdint>

class VyJson : public VyParser
{
public:
  // Reads one value into out; see the class comment for the leniencies.
  bool parseValue(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out) override;

  // The single rules, each starting on the value's first byte.
  bool parseNumber(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out);
  bool parseString(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out);
  bool parseObject(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out);
  bool parseArray(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out);
  bool parseNull(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out);
  bool parseBool(const uint8_t **cursor, uint32_t *remaining, VyParserVal &out);
  // Cursor on the "u" of a \u escape: appends the code point as UTF-8 (a surrogate
  // pair written as two escapes becomes one four-byte character).
  bool parseUnicodeEscape(const uint8_t **cursor, uint32_t *remaining, VyParserVal::Bytes &bytes);

  using VyParser::parseString;
};
