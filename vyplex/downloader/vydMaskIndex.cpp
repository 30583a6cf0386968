/*
 * Sorts each added mask by its wildcards into one of four stores: exact texts in one hash table,
 * "text*" and "*text" masks in hash tables grouped by the literal's length, and everything else in
 * a list with its lowered lead text. match lowers the path into a reused scratch string and hands
 * it to matchLowered. matchLowered looks the whole path and its last component up in the tables
 * and runs the mask's own matching only for general masks whose lead fits. It then sorts the hits
 * and drops repeats. A mask's number is its position in masks, which is the index that general
 * entries and table values store.
 */
#include "vyplex/downloader/vydMaskIndex.h"

#include "vyplex/base/vyNoCase.h"

#include <algorithm>

namespace
{
// '[' counts as a wildcard so that a bracket class is never stored as literal text.
bool is_wild(char c) { return c == '*' || c == '?' || c == '['; }

std::string lowered(std::string_view s)
{
  std::string out(s);
  for (char &c : out)
    c = char(vy_lower(uint8_t(c)));
  return out;
}
} // namespace

// The list holds one entry per distinct literal length and is searched linearly. The returned
// reference is used at once by add, because a later push_back may move the tables.
VydMaskIndex::Table &VydMaskIndex::tableFor(std::vector<ByLength> &list, size_t length)
{
  for (ByLength &b : list)
    if (b.length == length)
      return b.table;
  list.push_back(ByLength{length, {}});
  return list.back().table;
}

void VydMaskIndex::lookup(const Table &table, std::string_view key, std::vector<uint32_t> &hits)
{
  auto it = table.find(key);
  if (it != table.end())
    hits.insert(hits.end(), it->second.begin(), it->second.end());
}

void VydMaskIndex::add(const VyPath &mask)
{
  // The id equals the number of masks added before, which is what size() reported.
  const uint32_t id = uint32_t(masks.size());
  masks.push_back(mask);
  std::string_view m = mask.str();
  // Worked cases: "abc*" goes to prefixes under length 3 with key "abc", and "*.txt" goes to
  // suffixes under length 4 with key ".txt". "*" alone takes the prefix branch with length 0 and
  // key "", so it hits every path. "a*b" goes to general with lead "a".
  size_t wild = size_t(std::count_if(m.begin(), m.end(), is_wild));
  if (wild == 0)
    literal[lowered(m)].push_back(id);
  else if (wild == 1 && m.back() == '*')
    tableFor(prefixes, m.size() - 1)[lowered(m.substr(0, m.size() - 1))].push_back(id);
  else if (wild == 1 && m.front() == '*')
    tableFor(suffixes, m.size() - 1)[lowered(m.substr(1))].push_back(id);
  else
  {
    // fnmatch runs only where the text before the first wildcard fits.
    size_t lead = 0;
    // The loop stops because this branch has at least one wildcard.
    while (!is_wild(m[lead]))
      ++lead;
    general.push_back(General{id, lowered(m.substr(0, lead))});
  }
}

void VydMaskIndex::match(std::string_view path, std::vector<uint32_t> &hits)
{
  // lower is a member so that its buffer is reused across calls.
  lower.assign(path);
  for (char &c : lower)
    c = char(vy_lower(uint8_t(c)));
  matchLowered(path, lower, hits);
}

void VydMaskIndex::matchLowered(std::string_view path, std::string_view whole, std::vector<uint32_t> &hits)
{
  hits.clear();
  if (masks.empty())
    return;
  // For "data/a.pak", name is "a.pak" and hasFolder is true. For "a.pak", name is the whole path,
  // so the lookups by name are skipped.
  size_t slash = whole.rfind('/');
  std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  const bool hasFolder = name.size() != whole.size();

  if (!literal.empty())
  {
    lookup(literal, whole, hits);
    if (hasFolder)
      lookup(literal, name, hits);
  }
  for (const ByLength &b : prefixes)
  {
    if (whole.size() >= b.length)
      lookup(b.table, whole.substr(0, b.length), hits);
    if (hasFolder && name.size() >= b.length)
      lookup(b.table, name.substr(0, b.length), hits);
  }
  // A name that ends with the text means the whole path does too.
  for (const ByLength &b : suffixes)
    if (whole.size() >= b.length)
      lookup(b.table, whole.substr(whole.size() - b.length), hits);
  if (!general.empty())
  {
    VyPath p;
    for (const General &g : general)
    {
      // lead is lowered and compared against the lowered path. This is a cheap filter before the
      // full match.
      const bool wholeMay = whole.substr(0, g.lead.size()) == g.lead;
      const bool nameMay = hasFolder && name.substr(0, g.lead.size()) == g.lead;
      if (!wholeMay && !nameMay)
        continue;
      // The VyPath is built once per call, only when some general mask passes the filter, and from
      // the path as given rather than the lowered copy.
      if (p.empty())
        p = VyPath().join(std::string(path));
      // Without a folder the name is the whole path.
      if ((wholeMay && p.matchesMask(masks[g.id])) || (nameMay && p.nameMatchesMask(masks[g.id].str())))
        hits.push_back(g.id);
    }
  }
  // The same mask can hit twice: the prefix "a*" matches both "a/a.txt" and its name "a.txt".
  // Sorting also gives the ascending order that callers get.
  if (hits.size() > 1)
  {
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  }
}
