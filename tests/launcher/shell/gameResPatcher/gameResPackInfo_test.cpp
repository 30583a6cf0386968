/*
 * Tests the readers for GRP resource packs and DXP texture packs, fed either the whole installed
 * file or the shorter header copy kept in an image. Fixture packs are built by grp_fixture, and
 * read_pack chooses read_grp_pack or read_dxp_pack by info type, over an in-memory stream.
 * expect_refused checks first that the undamaged bytes read, then applies one damage per case and
 * expects null, plus a "file is corrupted" log line when the case names a code. Other tests check
 * that installed entries with ranges outside the data are kept but cleared and logged, and that
 * names are found only by exact match.
 */
#include "launcher/shell/gameResPatcher/gameResPackInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/osApiWrappers/logCapture.h"
#include "tests/support/grpFixture.h"

using grp_fixture::get32;
using grp_fixture::Pack;
using grp_fixture::put32;

namespace
{
// Three resources of 100, 40 and 60 bytes; the middle one has an empty name, so recordName(1)
// returns null.
Pack sample_grp()
{
  return grp_fixture::make_grp_pack({{"r1", std::string(100, 'a')}, {"", std::string(40, 'b')}, {"r3", std::string(60, 'c')}});
}
Pack sample_dxp()
{
  // Three textures; the middle name carries a "?Ac" part and 37 bytes of data, which exercise name
  // lookup and the range checks below.
  return grp_fixture::make_dxp_pack(
    {{"bark", 1, 16, 16, std::string(100, 'a')}, {"grass?Ac", 2, 8, 8, std::string(37, 'b')}, {"sky", 3, 4, 4, std::string(64, 'c')}});
}

// The pack as it lies on disk, or as its header copy in the image.
std::string source_bytes(const Pack &p, PackSource source) { return source == PackSource::INSTALLED ? p.bytes : p.headCopy(); }

// Declared only: the two specializations below are the only definitions, so any other Info type
// fails to link.
template <typename Info>
std::unique_ptr<Info> read_pack(const std::string &bytes, PackSource source);
template <>
std::unique_ptr<GrpPackInfo> read_pack(const std::string &bytes, PackSource source)
{
  // The stream size is an int, while the same length also goes to the reader as the 64-bit pack
  // size it checks the header against.
  InPlaceMemLoadCB in(bytes.data(), int(bytes.size()));
  // "p.grp" is the name the reader logs, which expect_refused and the range test search for.
  return read_grp_pack(in, int64_t(bytes.size()), source, "p.grp");
}
template <>
std::unique_ptr<DxpPackInfo> read_pack(const std::string &bytes, PackSource source)
{
  InPlaceMemLoadCB in(bytes.data(), int(bytes.size()));
  return read_dxp_pack(in, int64_t(bytes.size()), source, "p.dxp");
}

// Adds a descriptor record (and its table reference) at the end of a GRP's header data.
std::string with_descriptor(std::string b, int16_t n1, int16_t n2, uint32_t values_ofs, uint32_t values_count)
{
  // The word at offset 8 is the header data size; header data starts at 16, so 16 + h is the first
  // byte after it.
  const uint32_t h = get32(b, 8);
  // Descriptor layout used here: two int16 name indices at 4 and 6, then the values offset at 8
  // and the values count at 12.
  std::string d(24, '\0');
  memcpy(&d[4], &n1, 2);
  memcpy(&d[6], &n2, 2);
  put32(d, 8, values_ofs);
  put32(d, 12, values_count);
  // Keep the data where the head copy does not reach: insert 32 bytes (descriptor and fill).
  d.resize(32, '\0');
  // The record goes right after the old header data, where each resource's data used to begin.
  b.insert(16 + h, d);
  // The header grows by the 24-byte record only; the other 8 inserted bytes lie past it as fill.
  put32(b, 8, h + 24);
  // The word at 12 holds the pack size, which must keep matching the file length after 32 bytes
  // are inserted.
  put32(b, 12, get32(b, 12) + 32);
  // The descriptor table reference points at the single new record.
  put32(b, grp_fixture::GRP_REF_DESCS, 16 + h);
  put32(b, grp_fixture::GRP_REF_DESCS + 4, 1);
  const uint32_t recs = get32(b, grp_fixture::GRP_REF_RECORDS), count = get32(b, grp_fixture::GRP_REF_RECORDS + 4);
  // Records are 12 bytes with the data offset at +4; all data moved up by 32, so a record at 200
  // now points at 232.
  for (uint32_t i = 0; i < count; i++)
    put32(b, recs + 12 * i + 4, get32(b, recs + 12 * i + 4) + 32);
  return b;
}

// One damage applied to a readable pack, and the result expected from the reader.
struct HostileCase
{
  const char *what;
  PackSource source;
  // Edits the bytes in place; it may change the length, as the truncation cases do.
  std::function<void(std::string &)> damage;
  int code; // the "file is corrupted" code; 0: refused without a message
};

template <typename Info>
void expect_refused(const Pack &good, const std::vector<HostileCase> &cases)
{
  for (const HostileCase &c : cases)
  {
    SCOPED_TRACE(c.what);
    // A fresh capture per case, so a message logged by an earlier case cannot satisfy this one's
    // search.
    LogCapture log;
    std::string bytes = source_bytes(good, c.source);
    // Proves the damage alone causes the refusal; a failure here returns from the whole loop and
    // skips the remaining cases.
    ASSERT_NE(read_pack<Info>(bytes, c.source), nullptr) << "the undamaged pack is read";
    c.damage(bytes);
    EXPECT_EQ(read_pack<Info>(bytes, c.source), nullptr);
    if (c.code)
    {
      // Builds "file is corrupted: p.grp (N)" or the same with "p.dxp", matching the names passed
      // in read_pack.
      EXPECT_NE(log.text().find("file is corrupted: p." + std::string(std::is_same_v<Info, GrpPackInfo> ? "grp" : "dxp") + " (" +
                                std::to_string(c.code) + ")"),
        std::string::npos)
        << log.text();
    }
  }
}
} // namespace

// Both sources must give the same records, even though the header copy holds no resource data.
TEST(GameResPackInfo, ReadsResourcePacksFromDiskAndFromHeaderCopies)
{
  Pack pack = sample_grp();
  for (PackSource source : {PackSource::INSTALLED, PackSource::HEADER_COPY})
  {
    auto p = read_pack<GrpPackInfo>(source_bytes(pack, source), source);
    ASSERT_NE(p, nullptr);
    // From a header copy the bytes are shorter than the pack, so packSize here must come from the
    // size stored in the header.
    EXPECT_EQ(p->packSize, int64_t(pack.bytes.size()));
    EXPECT_EQ(std::string(p->headCopy.begin(), p->headCopy.end()), pack.headCopy());
    ASSERT_EQ(p->records.size(), 3u);
    for (size_t i = 0; i < 3; i++)
    {
      EXPECT_EQ(p->records[i].ofs, pack.items[i].ofs);
      EXPECT_EQ(p->records[i].size, pack.items[i].size);
    }
    // The unnamed middle resource has no name string.
    EXPECT_EQ(p->recordName(1), nullptr);
    EXPECT_EQ(p->findRes("r3"), 2);
    // "r" is only a prefix of "r1" and "r3", so it must not match.
    EXPECT_EQ(p->findRes("r"), -1);
    EXPECT_EQ(p->findRes("R3"), -1) << "names compare with case";
  }
}

// Each case breaks one field of the sample GRP; the INSTALLED source also compares the file
// length, while the HEADER_COPY source only has the head.
TEST(GameResPackInfo, HostileResourcePackHeadersAreRefused)
{
  using S = PackSource;
  const Pack good = sample_grp();
  // h bounds the header data (16 to 16 + h); recs is where the record table starts.
  const uint32_t h = get32(good.bytes, 8);
  const uint32_t recs = get32(good.bytes, grp_fixture::GRP_REF_RECORDS);
  // The magic and length cases are refused without a message (code 0). The word at 64 holds a name
  // offset in this fixture. Name indices 2 and -2 fall outside the two names, while -1 is accepted
  // as "no name" both for records and for a descriptor's second name.
  std::vector<HostileCase> cases = {
    {"wrong magic", S::INSTALLED, [](std::string &b) { b[3] = '3'; }, 0},
    {"length disagrees with the head", S::INSTALLED, [](std::string &b) { b.pop_back(); }, 0},
    {"file shorter than its head", S::HEADER_COPY, [](std::string &b) { b.resize(10); }, PACK_ERR_GRP_TRUNCATED},
    {"header copy shorter than its header", S::HEADER_COPY, [h](std::string &b) { b.resize(16 + h - 1); }, PACK_ERR_GRP_TRUNCATED},
    {"huge header size", S::INSTALLED, [](std::string &b) { put32(b, 8, 0xFFFFFFF0u); }, PACK_ERR_GRP_TRUNCATED},
    {"header larger than the pack", S::HEADER_COPY, [](std::string &b) { put32(b, 12, 8); }, PACK_ERR_GRP_TRUNCATED},
    {"pack beyond 2 GB", S::HEADER_COPY, [](std::string &b) { put32(b, 12, 0xFFFFFFF0u); }, PACK_ERR_GRP_TRUNCATED},
    {"name count with the top bit", S::INSTALLED, [](std::string &b) { put32(b, grp_fixture::GRP_REF_NAMES + 4, 0x80000002u); },
      PACK_ERR_GRP_NAME_TABLE},
    {"huge name count", S::INSTALLED, [](std::string &b) { put32(b, grp_fixture::GRP_REF_NAMES + 4, 0x10000000u); },
      PACK_ERR_GRP_NAME_TABLE},
    {"name table inside the head", S::INSTALLED, [](std::string &b) { put32(b, grp_fixture::GRP_REF_NAMES, 8); },
      PACK_ERR_GRP_NAME_TABLE},
    {"name past the header", S::INSTALLED, [h](std::string &b) { put32(b, 64, 16 + h); }, PACK_ERR_GRP_NAME},
    {"name before the header", S::INSTALLED, [](std::string &b) { put32(b, 64, 4); }, PACK_ERR_GRP_NAME},
    {"name without its end", S::HEADER_COPY, [h](std::string &b) { b[16 + h - 1] = 'x'; }, PACK_ERR_GRP_NAME},
    {"record table overlapping the end of the header", S::INSTALLED,
      [](std::string &b) { put32(b, grp_fixture::GRP_REF_RECORDS + 4, 9); }, PACK_ERR_GRP_RECORD_TABLE},
    {"record count with the top bit", S::HEADER_COPY,
      [](std::string &b) { put32(b, grp_fixture::GRP_REF_RECORDS + 4, 0x80000003u); }, PACK_ERR_GRP_RECORD_TABLE},
    {"record name index past the names", S::INSTALLED, [recs](std::string &b) { b[recs + 8] = 2; }, PACK_ERR_GRP_RECORD_NAME},
    {"record name index below -1", S::INSTALLED, [recs](std::string &b) { b[recs + 8] = char(0xFE); }, PACK_ERR_GRP_RECORD_NAME},
    {"descriptor table past the header", S::INSTALLED,
      [](std::string &b) {
        // 100 descriptors of 24 bytes from offset 16 need 2400 bytes, more than this header holds.
        put32(b, grp_fixture::GRP_REF_DESCS, 16);
        put32(b, grp_fixture::GRP_REF_DESCS + 4, 100);
      },
      PACK_ERR_GRP_DESC_TABLE},
    {"descriptor name out of range", S::INSTALLED, [](std::string &b) { b = with_descriptor(b, 2, -1, 0, 0); },
      PACK_ERR_GRP_DESC_NAME1},
    {"descriptor second name out of range", S::INSTALLED, [](std::string &b) { b = with_descriptor(b, 0, -2, 0, 0); },
      PACK_ERR_GRP_DESC_NAME2},
    {"descriptor values past the header", S::INSTALLED, [](std::string &b) { b = with_descriptor(b, 0, 1, 64, 0x1000); },
      PACK_ERR_GRP_DESC_VALUES},
  };
  // Values at 64 with count 0x1000 run past the header, but count 4 stays inside it and is
  // accepted.
  expect_refused<GrpPackInfo>(good, cases);
  // A descriptor that keeps inside the header is accepted.
  EXPECT_NE(read_pack<GrpPackInfo>(with_descriptor(good.bytes, 0, 1, 64, 4), PackSource::INSTALLED), nullptr);
}

// Out-of-range installed records do not make the pack refused: they are kept with cleared ranges,
// and a named warning is logged.
TEST(GameResPackInfo, ResourceRangesOutsideTheDataAreNotUsed)
{
  Pack pack = sample_grp();
  const uint32_t recs = get32(pack.bytes, grp_fixture::GRP_REF_RECORDS);
  // Record 1 points into the header, record 2 past the end of the pack.
  std::string b = pack.bytes;
  // Record 1's data offset (record stride 12, offset field at +4) is moved to 20, inside the
  // header.
  put32(b, recs + 12 + 4, 20);
  // Record 2 now starts 10 bytes past the end of the file.
  put32(b, recs + 24 + 4, uint32_t(b.size() + 10));
  LogCapture log;
  auto p = read_pack<GrpPackInfo>(b, PackSource::INSTALLED);
  ASSERT_NE(p, nullptr);
  // Record 0's size is measured up to where record 1 starts; at offset 20 that end would lie
  // before record 0's start, so the size is 0 instead.
  EXPECT_EQ(p->records[0].size, 0) << "record 0 would run backwards to record 1";
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(p->records[i].ofs, 0u) << i;
  // The warning names the record's index and its name in angle brackets.
  EXPECT_NE(log.text().find("p.grp: corrupted res 2 <r3>"), std::string::npos) << log.text();
}

// In DXP the header data size is the word at offset 12, and table offsets are relative to 16.
// Entries are 24 bytes, with the data offset at +12 and the size at +16.
TEST(GameResPackInfo, HostileTexturePackHeadersAreRefused)
{
  using S = PackSource;
  const Pack good = sample_dxp();
  const uint32_t h = get32(good.bytes, 12);
  const size_t entries = 16 + get32(good.bytes, grp_fixture::DXP_REF_ENTRIES);
  // A wrong version is refused without a message. Name offsets sit at 16 + 48 and 16 + 56 in this
  // fixture. Of the entry cases, +8 overlaps texture 0's 100 bytes, while +101 clears its data but
  // not the fill that follows it.
  std::vector<HostileCase> cases = {
    {"wrong version", S::INSTALLED, [](std::string &b) { put32(b, 4, 3); }, 0},
    {"file shorter than its head", S::INSTALLED, [](std::string &b) { b.resize(15); }, PACK_ERR_DXP_TRUNCATED},
    {"file shorter than its header", S::INSTALLED, [h](std::string &b) { b.resize(16 + h / 2); }, PACK_ERR_DXP_TRUNCATED},
    {"huge header size", S::HEADER_COPY, [](std::string &b) { put32(b, 12, 0xFFFFFFFFu); }, PACK_ERR_DXP_TRUNCATED},
    {"name count with the top bit", S::INSTALLED, [](std::string &b) { put32(b, grp_fixture::DXP_REF_NAMES + 4, 0x80000003u); },
      PACK_ERR_DXP_NAME_TABLE},
    {"huge name count", S::HEADER_COPY, [](std::string &b) { put32(b, grp_fixture::DXP_REF_NAMES + 4, 0x0FFFFFFFu); },
      PACK_ERR_DXP_NAME_TABLE},
    {"negative name offset", S::INSTALLED, [](std::string &b) { put32(b, 16 + 48, 0x80000000u); }, PACK_ERR_DXP_NAME},
    {"name past the header", S::INSTALLED, [h](std::string &b) { put32(b, 16 + 48 + 8, h); }, PACK_ERR_DXP_NAME},
    {"name without its end", S::HEADER_COPY, [h](std::string &b) { b[16 + h - 1] = 'x'; }, PACK_ERR_DXP_NAME},
    {"texture header table shorter than the names", S::INSTALLED,
      [](std::string &b) { put32(b, grp_fixture::DXP_REF_TEX_HEADERS + 4, 2); }, PACK_ERR_DXP_TEX_HEADER_TABLE},
    {"texture header table past the header", S::INSTALLED,
      [h](std::string &b) { put32(b, grp_fixture::DXP_REF_TEX_HEADERS, h - 40); }, PACK_ERR_DXP_TEX_HEADER_TABLE},
    {"texture entry table shorter than the names", S::HEADER_COPY,
      [](std::string &b) { put32(b, grp_fixture::DXP_REF_ENTRIES + 4, 0); }, PACK_ERR_DXP_TEX_ENTRY_TABLE},
    {"new texture inside the header", S::HEADER_COPY, [entries](std::string &b) { put32(b, entries + 12, 20); },
      PACK_ERR_DXP_TEX_ENTRY_TABLE},
    {"new texture of a huge size", S::HEADER_COPY, [entries](std::string &b) { put32(b, entries + 24 + 16, 0xFFFFFFF0u); },
      PACK_ERR_DXP_TEX_ENTRY_TABLE},
    {"new textures overlapping", S::HEADER_COPY,
      [entries](std::string &b) { put32(b, entries + 24 + 12, get32(b, entries + 12) + 8); }, PACK_ERR_DXP_TEX_ENTRY_TABLE},
    {"new texture's alignment fill reaching the next", S::HEADER_COPY,
      [entries](std::string &b) { put32(b, entries + 24 + 12, get32(b, entries + 12) + 101); }, PACK_ERR_DXP_TEX_ENTRY_TABLE},
  };
  expect_refused<DxpPackInfo>(good, cases);

  LogCapture log;
  // A texture pack with no textures is refused as a header copy, yet read when installed, where
  // lookups simply find nothing.
  Pack empty = grp_fixture::make_dxp_pack({});
  EXPECT_EQ(read_pack<DxpPackInfo>(empty.headCopy(), PackSource::HEADER_COPY), nullptr) << "nothing to rebuild";
  auto installed = read_pack<DxpPackInfo>(empty.bytes, PackSource::INSTALLED);
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(installed->findTex("a"), -1);
}

TEST(GameResPackInfo, InstalledTexturesOutsideTheFileAreNotUsed)
{
  Pack pack = sample_dxp();
  const size_t entries = 16 + get32(pack.bytes, grp_fixture::DXP_REF_ENTRIES);
  std::string b = pack.bytes;
  // Texture 1's size is made to run far past the end of the file.
  put32(b, entries + 24 + 16, 0x7FFFFFF0u); // texture 1 runs past the end of the file
  LogCapture log;
  auto p = read_pack<DxpPackInfo>(b, PackSource::INSTALLED);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->packSize, int64_t(b.size()));
  // As with GRP records, the damaged installed texture is kept with a zero range, and its
  // neighbours keep theirs.
  EXPECT_EQ(p->textures[1].ofs, 0u);
  EXPECT_EQ(p->textures[1].size, 0u);
  EXPECT_EQ(p->textures[2].ofs, pack.items[2].ofs);
  EXPECT_NE(log.text().find("p.dxp: corrupted tex 1 <grass?Ac>"), std::string::npos) << log.text();
}

TEST(GameResPackInfo, TexturesAreFoundByTheirExactName)
{
  // Names built so that one name is a prefix of another, and so that some carry one or two "?"
  // parts.
  Pack pack = grp_fixture::make_dxp_pack({{"a", 1, 1, 1, "x"}, {"ab", 1, 1, 1, "x"}, {"b?Ac", 1, 1, 1, "x"}, {"b?x?Ac", 1, 1, 1, "x"},
    {"c?x?Ac", 1, 1, 1, "x"}, {"d_long", 1, 1, 1, "x"}});
  auto p = read_pack<DxpPackInfo>(pack.bytes, PackSource::INSTALLED);
  ASSERT_NE(p, nullptr);
  struct
  {
    const char *base;
    const char *found; // null: not found
  } cases[] = {
    {"a", "a"}, {"ab", "ab"}, {"b", "b?Ac"}, {"b?x", "b?x?Ac"}, {"c", nullptr}, {"c?x", "c?x?Ac"}, {"d", nullptr}, {"d_lon", nullptr},
    {"", nullptr}, {"e", nullptr},
  };
  for (const auto &c : cases)
  {
    int i = p->findTex(c.base);
    if (c.found)
      EXPECT_TRUE(i >= 0 && std::string(p->names[size_t(i)]) == c.found) << c.base;
    else
      EXPECT_EQ(i, -1) << c.base;
  }
}
