/*
 * Appends a FixtureValue to out as bencode, recursing through lists and dicts. An integer -3
 * becomes "i-3e", the string "ab" becomes "2:ab", and a Raw value is copied as it stands. Dict
 * keys come out in the std::map's byte order.
 */
#include "fixtureBencode.h"

void FixtureValue::encode(std::string &out) const
{
  switch (kind)
  {
    case Int:
      out += 'i';
      out += std::to_string(i);
      out += 'e';
      break;
    case Str:
      out += std::to_string(s.size());
      out += ':';
      out += s;
      break;
    case Raw:
      out += s;
      break;
    case List:
      out += 'l';
      for (const FixtureValue &v : list)
        v.encode(out);
      out += 'e';
      break;
    case Dict:
      out += 'd';
      for (const auto &[k, v] : dict)
      {
        out += std::to_string(k.size());
        out += ':';
        out += k;
        v.encode(out);
      }
      out += 'e';
      break;
  }
}
