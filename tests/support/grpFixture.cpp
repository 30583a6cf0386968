/*
 * Builds GRP2 resource packs and DxP2 texture packs byte by byte in memory, records where each
 * item's data lands, and derives what a patched copy of a pack should contain. make_grp_pack and
 * make_dxp_pack each start from a zero-filled head and header buffer, write the table references
 * and per-item tables into it, then append the item data. make_pack_image puts the head copies and
 * a generated pack list into one vromfs image. put16 and put32 copy a value's bytes in host order
 * into a string that must already be long enough.
 */
#include "grpFixture.h"

#include <algorithm>
#include <cstring>

#include "prog/engine2/osApiWrappers/vromfsWriter.h"

namespace grp_fixture
{
namespace
{
void put16(std::string &b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
// Rounds v up to a multiple of a: align(95, 16) is 96 and align(96, 16) stays 96.
size_t align(size_t v, size_t a) { return (v + a - 1) / a * a; }
} // namespace

void put32(std::string &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
uint32_t get32(const std::string &b, size_t at)
{
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}

Pack make_grp_pack(const std::vector<Resource> &resources)
{
  // Header data: three table references, the name table, the records, the names.
  const size_t n_names = size_t(std::count_if(resources.begin(), resources.end(), [](const Resource &r) { return !r.name.empty(); }));
  // Positions are relative to the header, which starts at file offset 16. It holds 48 bytes of
  // table references, 4 bytes per named resource for its string's offset, 12 bytes per record, and
  // then the NUL-ended names.
  const size_t names_at = 48, recs_at = names_at + 4 * n_names, strings_at = recs_at + 12 * resources.size();
  size_t hdr_size = strings_at;
  for (const Resource &r : resources)
    if (!r.name.empty())
      hdr_size += r.name.size() + 1;
  // Example: resources "ab" and one without a name give n_names 1, recs_at 52, strings_at 76 and
  // hdr_size 79, so data_at is align(95, 16), which is 96.
  const size_t data_at = align(16 + hdr_size, 16);

  Pack p;
  p.bytes.assign(data_at, '\0');
  p.headCopySize = data_at;
  memcpy(&p.bytes[0], "GRP2", 4);
  put32(p.bytes, 8, uint32_t(hdr_size));
  // GRP references hold file offsets, so 16 is added to the header-relative position. A reference
  // is zero when its table is empty, and the descriptor reference at GRP_REF_DESCS stays zero.
  put32(p.bytes, GRP_REF_NAMES, uint32_t(n_names ? 16 + names_at : 0));
  put32(p.bytes, GRP_REF_NAMES + 4, uint32_t(n_names));
  put32(p.bytes, GRP_REF_RECORDS, uint32_t(resources.empty() ? 0 : 16 + recs_at));
  put32(p.bytes, GRP_REF_RECORDS + 4, uint32_t(resources.size()));
  // In the example above, names are written from file offset 92 and data starts at 96.
  size_t str_pos = 16 + strings_at, name_idx = 0, ofs = data_at;
  for (size_t i = 0; i < resources.size(); i++)
  {
    const Resource &r = resources[i];
    const size_t rec = 16 + recs_at + 12 * i;
    // Record layout: the data's file offset at +4, and at +8 a 16-bit index into the name table,
    // or 0xFFFF when the resource has no name.
    put32(p.bytes, rec + 4, uint32_t(ofs));
    if (r.name.empty())
      put16(p.bytes, rec + 8, 0xFFFF);
    else
    {
      put16(p.bytes, rec + 8, uint16_t(name_idx));
      put32(p.bytes, 16 + names_at + 4 * name_idx, uint32_t(str_pos));
      memcpy(&p.bytes[str_pos], r.name.c_str(), r.name.size() + 1);
      str_pos += r.name.size() + 1;
      name_idx++;
    }
    p.items.push_back({r.name, uint32_t(ofs), uint32_t(r.data.size()), uint32_t(r.data.size())});
    ofs += r.data.size();
  }
  for (const Resource &r : resources)
    p.bytes += r.data;
  // Offset 12 gets the file length minus the 16-byte head. It is written last because the length
  // is known only once all the data has been appended.
  put32(p.bytes, 12, uint32_t(p.bytes.size() - 16));
  return p;
}

Pack make_dxp_pack(std::vector<Texture> textures)
{
  // The textures are sorted by byte-wise name order, so the name table, texture headers, entries
  // and items all follow that order.
  std::sort(textures.begin(), textures.end(), [](const Texture &a, const Texture &b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });
  const size_t t = textures.size();
  // Each texture takes an 8-byte name entry, a 32-byte header and a 24-byte entry. Unlike GRP, the
  // table references and name offsets stay relative to the header, while the data offsets in the
  // entries are file offsets.
  const size_t names_at = 48, hdrs_at = names_at + 8 * t, entries_at = hdrs_at + 32 * t, strings_at = entries_at + 24 * t;
  size_t hdr_size = strings_at;
  for (const Texture &x : textures)
    hdr_size += x.name.size() + 1;

  Pack p;
  // The head copy is not rounded up here: padding only appears before each texture's data.
  p.headCopySize = 16 + hdr_size;
  p.bytes.assign(p.headCopySize, '\0');
  memcpy(&p.bytes[0], "DxP2", 4);
  put32(p.bytes, 4, 2);
  put32(p.bytes, 12, uint32_t(hdr_size));
  put32(p.bytes, DXP_REF_NAMES, uint32_t(names_at));
  put32(p.bytes, DXP_REF_NAMES + 4, uint32_t(t));
  put32(p.bytes, DXP_REF_TEX_HEADERS, uint32_t(hdrs_at));
  put32(p.bytes, DXP_REF_TEX_HEADERS + 4, uint32_t(t));
  put32(p.bytes, DXP_REF_ENTRIES, uint32_t(entries_at));
  put32(p.bytes, DXP_REF_ENTRIES + 4, uint32_t(t));
  size_t str_pos = strings_at;
  for (size_t i = 0; i < t; i++)
  {
    const Texture &x = textures[i];
    put32(p.bytes, 16 + names_at + 8 * i, uint32_t(str_pos));
    memcpy(&p.bytes[16 + str_pos], x.name.c_str(), x.name.size() + 1);
    str_pos += x.name.size() + 1;
    const size_t th = 16 + hdrs_at + 32 * i;
    put32(p.bytes, th + 4, x.format);
    put16(p.bytes, th + 12, x.width);
    put16(p.bytes, th + 14, x.height);
  }
  for (size_t i = 0; i < t; i++)
  {
    // Each texture's data starts at a multiple of 8. With sizes 5 and 3 and a header ending at
    // 200, the first texture lies at 200..204 and the second at 208.
    p.bytes.resize(align(p.bytes.size(), 8), '\0');
    const size_t ofs = p.bytes.size();
    const size_t te = 16 + entries_at + 24 * i;
    put32(p.bytes, te + 12, uint32_t(ofs));
    put32(p.bytes, te + 16, uint32_t(textures[i].data.size()));
    p.bytes += textures[i].data;
    const size_t end = p.bytes.size();
    // span covers the data plus the fill that follows it up to the next texture. In the example
    // above the spans are 8 and 3, because the last texture has no fill after it.
    p.items.push_back({textures[i].name, uint32_t(ofs), uint32_t(textures[i].data.size()),
      uint32_t((i + 1 < t ? align(end, 8) : end) - ofs)});
  }
  return p;
}

std::string make_pack_list(const std::vector<std::string> &dxp_names, const std::vector<std::string> &grp_names)
{
  std::string s = "ddsxTexPacks{\n";
  for (const std::string &n : dxp_names)
    s += "  pack:t=\"" + n + "\"\n";
  s += "}\ngameResPacks{\n";
  for (const std::string &n : grp_names)
    s += "  pack:t=\"" + n + "\"\n";
  return s + "}\n";
}

std::vector<uint8_t> make_pack_image(const std::vector<ListedPack> &packs, const std::string &prefix, const std::string &list_fn)
{
  std::vector<std::string> dxp, grp;
  std::vector<VromfsWriteFile> files;
  for (const ListedPack &p : packs)
  {
    (p.texture ? dxp : grp).push_back(p.name);
    std::string name = prefix + p.name + "cache.bin";
    // Image paths are lower-cased, pack names and list name alike. The list file is added after
    // every pack's cache file.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(tolower(c)); });
    files.push_back({name, p.headCopy});
  }
  std::string list_name = prefix + list_fn;
  std::transform(list_name.begin(), list_name.end(), list_name.begin(), [](unsigned char c) { return char(tolower(c)); });
  files.push_back({list_name, make_pack_list(dxp, grp)});
  return vromfs_build_image(files);
}

std::string expected_patched(const Pack &pack, const std::vector<bool> &reused)
{
  std::string out(pack.bytes.size(), '\0');
  // The result has the full pack's length. The head copy comes first, each marked item's bytes are
  // copied to its own offset, and every other byte stays zero. Items beyond the end of reused
  // count as not reused.
  memcpy(&out[0], pack.bytes.data(), pack.headCopySize);
  for (size_t i = 0; i < pack.items.size(); i++)
    if (i < reused.size() && reused[i])
      memcpy(&out[pack.items[i].ofs], pack.bytes.data() + pack.items[i].ofs, pack.items[i].size);
  return out;
}
} // namespace grp_fixture
