// VydMaskIndex: answers "which of these masks match this path" for many paths at once.
//
// A mask matches a path when fnmatch of the whole path or of its last component
// succeeds (no escapes, case folding, '*' also matching '/'). Masks without wildcards,
// masks that are a literal followed by one '*' and masks that are one '*' followed by a
// literal are looked up in hash tables by length; only other masks run fnmatch. The
// answers equal fnmatch's for ASCII case folding.
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class VydMaskIndex
{
public:
  // Adds a mask (already normalised); its number is the count of masks added before.
  void add(const VyPath &mask);
  size_t size() const { return masks.size(); }
  // Fills hits with the numbers of every matching mask, ascending, each once.
  void match(std::string_view path, std::vector<uint32_t> &hits);
  // The same for a caller that already holds the path in lower case.
  void matchLowered(std::string_view path, std::string_view lowered, std::vector<uint32_t> &hits);

private:
  struct Hash
  {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  using Table = std::unordered_map<std::string, std::vector<uint32_t>, Hash, std::equal_to<>>;
  struct ByLength
  {
    size_t length;
    Table table;
  };
  static Table &tableFor(std::vector<ByLength> &list, size_t length);
  static void lookup(const Table &table, std::string_view key, std::vector<uint32_t> &hits);

  std::vector<VyPath> masks;
  Table literal;
  std::vector<ByLength> prefixes; // "text*"
  std::vector<ByLength> suffixes; // "*text"
  struct General
  {
    uint32_t id;
    std::string lead; // lowered text before the first wildcard
  };
  std::vector<General> general;
  std::string lower; // scratch
};
