// A minimal bencode writer for fixtures, independent of the library's codecs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct FixtureValue
{
  enum Kind { Int, Str, List, Dict, Raw } kind = Str; // Raw: s is written as it is (already bencoded)
  int64_t i = 0;
  std::string s;
  std::vector<FixtureValue> list;
  std::map<std::string, FixtureValue> dict; // bencode orders keys by their bytes

  static FixtureValue integer(int64_t v) { FixtureValue x; x.kind = Int; x.i = v; return x; }
  static FixtureValue string(std::string v) { FixtureValue x; x.kind = Str; x.s = std::move(v); return x; }
  static FixtureValue raw(std::string bencoded) { FixtureValue x; x.kind = Raw; x.s = std::move(bencoded); return x; }
  static FixtureValue makeList() { FixtureValue x; x.kind = List; return x; }
  static FixtureValue makeDict() { FixtureValue x; x.kind = Dict; return x; }

  void encode(std::string &out) const;
  std::string encode() const
  {
    std::string out;
    encode(out);
    return out;
  }
};
