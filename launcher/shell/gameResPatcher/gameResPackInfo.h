// The game's resource packs ("GRP2") and texture packs ("DxP2") as the patcher sees them: the head
// copy (the first bytes exactly as they must stand on disk), the items' names, places and sizes,
// and the readers that build these records from a pack file or from a copy of its head and header.
//
// Every table, name and item range is checked against the header data and the file before use; a
// pack that fails is refused (null), never read out of bounds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prog/engine2/coreUtil/localization/sortedNameArray.h"

class IGenLoad;

// Where the reader's bytes come from: an installed pack (its data follows the header) or the copy
// of a new pack's head and header (the data is still to come).
enum class PackSource
{
  INSTALLED,
  HEADER_COPY,
};

struct GrpResRecord
{
  uint32_t ofs;  // file offset of the data (0 for a record found corrupted)
  int64_t size;  // data size (0 for a record found corrupted)
  int16_t nameIdx; // -1 for none
};

struct GrpPackInfo
{
  std::vector<uint8_t> headCopy; // 16-byte head, header data, zero fill up to a multiple of 16
  int64_t packSize = 0;          // 16 + data size
  std::string path;
  std::vector<const char *> names; // into headCopy
  std::vector<GrpResRecord> records;

  GrpPackInfo();
  ~GrpPackInfo();
  GrpPackInfo(const GrpPackInfo &) = delete;
  GrpPackInfo &operator=(const GrpPackInfo &) = delete;

  const char *recordName(size_t i) const { return records[i].nameIdx >= 0 ? names[size_t(records[i].nameIdx)] : nullptr; }
  // The record index of the first record with that name (case-sensitive), or -1. The name map is
  // built on the first lookup.
  int findRes(const char *name);

private:
  SortedNameArray nameMap;
  bool nameMapBuilt = false;
};

struct DxpTexture
{
  uint32_t format;   // texture header, u32 at byte 4
  uint16_t dim[2];   // texture header, u16 at bytes 12 and 14
  uint32_t ofs;      // file offset of the data (0 for an entry found corrupted)
  uint32_t size;
};

struct DxpPackInfo
{
  std::vector<uint8_t> headCopy; // 16-byte head and header data
  int64_t packSize = 0;
  std::string path;
  std::vector<const char *> names; // sorted in ascending byte order; into headCopy
  std::vector<DxpTexture> textures; // parallel to names

  // Zero bytes after texture i up to the next multiple of 8 of the file offset; none after the last.
  uint32_t alignFill(size_t i) const
  {
    return i + 1 < textures.size() ? uint32_t(-(int64_t(textures[i].ofs) + textures[i].size)) & 7u : 0u;
  }
  // The index of the texture whose name without its options suffix is exactly base_name, or -1.
  int findTex(const char *base_name) const;
};

// Error codes of "file is corrupted: %s (%d)".
enum : int
{
  PACK_ERR_DXP_NAME_TABLE = 373,
  PACK_ERR_DXP_NAME = 376,
  PACK_ERR_DXP_TEX_HEADER_TABLE = 380,
  PACK_ERR_DXP_TEX_ENTRY_TABLE = 383,
  PACK_ERR_DXP_TRUNCATED = 370, // the file ends before its declared header, or the pack is too large
  PACK_ERR_GRP_NAME_TABLE = 228,
  PACK_ERR_GRP_NAME = 231,
  PACK_ERR_GRP_RECORD_TABLE = 234,
  PACK_ERR_GRP_RECORD_NAME = 237,
  PACK_ERR_GRP_DESC_TABLE = 241,
  PACK_ERR_GRP_DESC_NAME1 = 245,
  PACK_ERR_GRP_DESC_NAME2 = 247,
  PACK_ERR_GRP_DESC_VALUES = 250,
  PACK_ERR_GRP_TRUNCATED = 225, // the file ends before its declared header, or the pack is too large
};

// Largest pack the patcher handles: its offsets go through the 32-bit file API.
inline constexpr int64_t GAME_RES_PACK_MAX_SIZE = 0x7FFFFFFF;

// Read a pack's head and header from the stream (at its start). file_len: the length of the file
// (for an installed pack the pack's length; for a header copy only the bound of what can be read).
// Null when the pack is refused: a wrong magic or version, or (installed GRP) a length that
// disagrees with the head drop it silently; everything else is logged with its code. path is the
// pack path the record keeps and the messages name.
std::unique_ptr<GrpPackInfo> read_grp_pack(IGenLoad &in, int64_t file_len, PackSource source, const char *path);
std::unique_ptr<DxpPackInfo> read_dxp_pack(IGenLoad &in, int64_t file_len, PackSource source, const char *path);
