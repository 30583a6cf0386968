// The fixture generator is what every downloader test stands on: its manifests must be
// torrents that the torrent library itself reads the same way.
#include "manifestTestUtil.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"

#include <gtest/gtest.h>

#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>

#include <zip.h>

namespace
{
// Parses the manifest bytes with libtorrent and returns its v1 info hash, or an empty vector on a
// parse error. With keep, ownership of the parsed torrent_info passes to the caller, who must
// delete it.
std::vector<uint8_t> lt_info_hash(const std::string &manifest, lt::torrent_info **keep = nullptr)
{
  lt::error_code ec;
  auto ti = std::make_unique<lt::torrent_info>(lt::span<const char>(manifest.data(), long(manifest.size())), ec, lt::from_span);
  EXPECT_FALSE(ec) << ec.message();
  if (ec)
    return {};
  auto h = ti->info_hashes().v1;
  std::vector<uint8_t> out(h.data(), h.data() + h.size());
  // release hands the object over; without keep, the unique_ptr frees it.
  if (keep)
    *keep = ti.release();
  return out;
}
} // namespace

TEST(ManifestFixture, InfoHashEqualsTheTorrentLibrarys)
{
  struct Case
  {
    int format;
    bool pad;
    int64_t pieceLength;
  };
  // Covers both formats, with and without pad files, down to a piece length of 16 bytes.
  for (Case c : {Case{2, false, 16384}, Case{2, true, 1024}, Case{1, false, 32768}, Case{2, true, 16}})
  {
    VydFixture fx;
    fx.format = c.format;
    fx.padFiles = c.pad;
    fx.pieceLength = c.pieceLength;
    fx.files = {fixture_file("bin/a.zip", 3000, {"bin", "pack_x"}), fixture_file("b.dat", 17), fixture_file("c/d/e", 40000)};
    // One file with a time, so that the mtime key also enters the hash.
    fx.files[1].mtime = 1600000000;
    fx.extraKeys = {{"skin", "zipbytes"}};
    VydFixtureOutput out;
    ASSERT_TRUE(vyd_fixture_build(fx, out));
    lt::torrent_info *raw = nullptr;
    EXPECT_EQ(lt_info_hash(out.manifest, &raw), out.infoHash) << "format " << c.format << " pad " << c.pad;
    std::unique_ptr<lt::torrent_info> ti(raw);
    ASSERT_TRUE(ti);

    // The reader agrees on the hash and on the files; the library sees the pad files.
    VypManifest rec;
    ASSERT_TRUE(VypManifest::parse(bytes_of(out.manifest), rec, VypManifest::keepPieces));
    EXPECT_EQ(rec.infoHash, out.infoHash);
    // The reader keeps 20 bytes of SHA-1 per piece.
    EXPECT_EQ(rec.pieces.size(), size_t(ti->num_pieces()) * 20);
    const lt::file_storage &fs = ti->files();
    size_t real = 0;
    // The library's file list includes pad files and the reader's does not, so real counts only
    // the real files to line the two lists up.
    for (lt::file_index_t i : fs.file_range())
    {
      if (fs.pad_file_at(i))
        continue;
      ASSERT_LT(real, rec.files.size());
      // The library's paths carry the torrent name "game/" in front.
      EXPECT_EQ(fs.file_path(i), "game/" + rec.files[real].path.str());
      EXPECT_EQ(fs.file_size(i), rec.files[real].size);
      ++real;
    }
    EXPECT_EQ(real, rec.files.size());
    EXPECT_EQ(rec.hasPaddingFiles, c.pad);
  }
}

TEST(ManifestFixture, PiecesHashTheFilesWithTheirPadding)
{
  VydFixture fx;
  fx.padFiles = true;
  fx.pieceLength = 64;
  fx.files = {fixture_file("a", 100), fixture_file("b", 10)};
  VydFixtureOutput out;
  ASSERT_TRUE(vyd_fixture_build(fx, out));
  lt::torrent_info *raw = nullptr;
  lt_info_hash(out.manifest, &raw);
  std::unique_ptr<lt::torrent_info> ti(raw);
  ASSERT_TRUE(ti);
  // File a's 100 bytes are padded to the next multiple of 64, 128, and then b's 10 bytes follow:
  // 138 bytes make pieces of 64, 64 and 10.
  ASSERT_EQ(ti->num_pieces(), 3); // 100 + 28 padding + 10
  // Rebuilds that stream with zero bytes as the padding.
  std::string stream = out.contents[0] + std::string(28, '\0') + out.contents[1];
  for (int p = 0; p < 3; ++p)
  {
    // For p = 2 substr yields only the 10-byte tail.
    std::string piece = stream.substr(size_t(p) * 64, 64);
    lt::sha1_hash h = lt::hasher(piece.data(), int(piece.size())).final();
    EXPECT_EQ(h, ti->hash_for_piece(lt::piece_index_t(p))) << p;
  }
}

TEST(ManifestFixture, WritesTheGameFolderWithTimesAndZips)
{
  TempFolder tmp;
  VydFixture fx;
  VydFixtureFile zipped = fixture_file("bin/pack.zip", 0, {"bin"});
  zipped.zip = {{"x.dylib", "library", 1500000000, false, false}, {"../evil", "no", 0, false, false}};
  fx.files = {fixture_file("a/b.dat", 33), zipped};
  fx.files[0].mtime = 1234567890;
  fx.files.push_back(fixture_file("not/here", 5));
  // Listed in the manifest but not written to disk.
  fx.files.back().onDisk = false;
  VydFixtureOutput out;
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path("g"), tmp.path("g/game.vyp"), &out));
  EXPECT_EQ(tmp.read("g/a/b.dat"), out.contents[0]);
  EXPECT_EQ(vy_file_mtime(tmp.path("g/a/b.dat")), 1234567890);
  EXPECT_FALSE(tmp.exists("g/not/here"));
  EXPECT_EQ(tmp.read("g/game.vyp"), out.manifest);

  int err = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency on open.
  zip_t *z = zip_open(tmp.str("g/bin/pack.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zip_get_num_entries(z, 0), 2);
  EXPECT_STREQ(zip_get_name(z, 1, ZIP_FL_ENC_RAW), "../evil");
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
  // The member's time must survive in the archive.
  EXPECT_EQ(st.mtime, 1500000000);
  // Closes the archive without writing anything back.
  zip_discard(z);
}

TEST(ManifestFixture, ReadsItsJsonDescription)
{
  // One description that sets every kind of key: tags, zip members, onDisk, platform patterns and
  // extra keys.
  const std::string json = R"({"format": 2, "project": "p", "version": "7", "pieceLength": 32, "padFiles": true,
    "files": [{"path": "a/x.zip", "size": 40, "mtime": 99, "tags": ["exe", "pack_hd"],
               "zip": [{"name": "m", "data": "hi", "symlink": true}]},
              {"path": "b", "data": "bytes", "onDisk": false}],
    "tags": [{"name": "ignorable", "platforms": {"mac": ["*.log"], "": ["*"]}}],
    "extraKeys": {"k": "v"}})";
  VydFixture fx;
  std::string error;
  ASSERT_TRUE(vyd_fixture_from_json(json, fx, &error)) << error;
  EXPECT_EQ(fx.project, "p");
  EXPECT_EQ(fx.pieceLength, 32);
  EXPECT_TRUE(fx.padFiles);
  ASSERT_EQ(fx.files.size(), 2u);
  EXPECT_EQ(fx.files[0].mtime, 99);
  EXPECT_EQ(fx.files[0].tags, (std::vector<std::string>{"exe", "pack_hd"}));
  ASSERT_EQ(fx.files[0].zip.size(), 1u);
  EXPECT_TRUE(fx.files[0].zip[0].symlink);
  EXPECT_FALSE(fx.files[1].onDisk);
  // The "" platform key is kept as an entry of its own.
  EXPECT_EQ(fx.tags[0].platforms[""], (std::vector<std::string>{"*"}));
  EXPECT_EQ(fx.extraKeys["k"], "v");

  VypManifest rec;
  ASSERT_TRUE(parse_fixture(fx, rec));
  EXPECT_EQ(rec.version, "7");
  EXPECT_EQ(rec.files[0].unpackType, 2);
  // The tag "pack_hd" yields the pack "hd".
  EXPECT_EQ(rec.packs, (VypManifest::TagSet{"hd"}));

  // A top-level array and a file without a path are both rejected.
  EXPECT_FALSE(vyd_fixture_from_json("[1]", fx, &error));
  EXPECT_FALSE(vyd_fixture_from_json(R"({"files": [{"size": 1}]})", fx, &error));
}
