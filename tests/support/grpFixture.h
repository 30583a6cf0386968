// Test fixtures of the game's resource packs ("GRP2"), texture packs ("DxP2"), their pack list
// ("resPacks.blk") and the read-only image that carries the list and a copy of every pack's head
// and header, written from the pack formats the launcher's resource patcher reads. Tests and
// benchmarks build installed and updated games with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grp_fixture
{
struct Resource
{
  std::string name; // empty: a record without a name
  std::string data;
};

struct Texture
{
  std::string name; // may carry texture options after "?"
  uint32_t format = 0;
  uint16_t width = 0, height = 0;
  std::string data;
};

// A built pack file and where its items lie.
struct Pack
{
  std::string bytes;           // the whole file
  size_t headCopySize = 0;     // head and header (GRP: zero-filled up to a multiple of 16)
  struct Item
  {
    std::string name;
    uint32_t ofs;
    uint32_t size;
    uint32_t span; // size plus the alignment fill that follows it in a texture pack
  };
  std::vector<Item> items;     // GRP: record order; DxP: name order

  std::string headCopy() const { return bytes.substr(0, headCopySize); }
};

// Resources in record order; data laid out one after another after the header.
Pack make_grp_pack(const std::vector<Resource> &resources);
// Textures are sorted by name; each texture's data begins at a multiple of 8.
Pack make_dxp_pack(std::vector<Texture> textures);

// File offsets of the GRP header's table references (name, record, descriptor table) and of the
// DxP's (name, texture header, texture entry table).
inline constexpr size_t GRP_REF_NAMES = 16, GRP_REF_RECORDS = 32, GRP_REF_DESCS = 48;
inline constexpr size_t DXP_REF_NAMES = 16, DXP_REF_TEX_HEADERS = 32, DXP_REF_ENTRIES = 48;

// The pack list in BLK text: texture packs and resource packs by name.
std::string make_pack_list(const std::vector<std::string> &dxp_names, const std::vector<std::string> &grp_names);

struct ListedPack
{
  std::string name; // relative to the pack folder
  bool texture;
  std::string headCopy;
};
// The image of a game's packs: the list file (named list_fn) and "<pack name>cache.bin" with each
// pack's head copy, all under prefix ("res/" when the pack folder is the game's "res", else "").
std::vector<uint8_t> make_pack_image(const std::vector<ListedPack> &packs, const std::string &prefix,
  const std::string &list_fn = "resPacks.blk");

// What the patcher should write for the new pack when the items marked in reused come from
// local data: the head copy, those items' bytes, zeros everywhere else.
std::string expected_patched(const Pack &pack, const std::vector<bool> &reused);

// Little-endian field access for tests that damage headers.
void put32(std::string &bytes, size_t at, uint32_t v);
uint32_t get32(const std::string &bytes, size_t at);
} // namespace grp_fixture
