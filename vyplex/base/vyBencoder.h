// VyBencoder: the bencode writer. Encodes root (integers, bools as 0/1, strings,
// arrays, dictionaries in key order); floats and empty values cannot be encoded.
#pragma once

#include "vyplex/base/vyBencode.h"

#include <string>

class VyPath;

class VyBencoder : public VyBencode
{
public:
  // Appends the bencoding of v to out. On failure the bytes written so far stay.
  bool writeValue(std::string &out, const VyParserVal &v);
  // writeValue of root.
  bool write(std::string &out);
  // Encodes root and saves it; the file is not touched when encoding fails.
  bool writeFile(const VyPath &path);

private:
  bool writeAt(std::string &out, const VyParserVal &v, int depth);
};
