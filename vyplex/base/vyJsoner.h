// VyJsoner: writes a VyParserVal tree as compact JSON (members in key order, no white
// space). Floats and empty values cannot be written.
#pragma once

#include "vyplex/base/vyJson.h"

#include <cstddef>
#include <cstdint>
#include <string>

class VyPath;

class VyJsoner : public VyJson
{
public:
  // Appends the JSON of v to out. On failure the bytes written so far stay.
  bool writeValue(std::string &out, const VyParserVal &v);
  // Appends data as a quoted, escaped JSON string.
  void writeString(std::string &out, const uint8_t *data, size_t length);
  // writeValue of root.
  bool write(std::string &out);
  // Encodes root and saves it; the file is not touched when encoding fails.
  bool writeFile(const VyPath &path);

private:
  bool writeAt(std::string &out, const VyParserVal &v, int depth);
};
