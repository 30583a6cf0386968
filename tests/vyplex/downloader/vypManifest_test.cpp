/*
 * Tests how VypManifest reads a .vyp manifest from bencoded bytes (parse) or from a file (load).
 * The flags keepPieces and keepExtraKeys decide what is kept, and the fixture helpers build format
 * 1 and format 2 inputs. The tests check how tags, platform-keyed masks, packs, ignorable files
 * and unpack types are derived, and that unsafe, clashing or malformed entries are refused with
 * rec.error equal to the logged reason. Further tests cover the copy into a VydVypStatus that
 * outlives the record, the agreement of VydMaskIndex with VyPath mask matching, and the set of
 * platform tag names.
 */
#include "manifestTestUtil.h"
#include "tests/support/fixtureBencode.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/downloader/vydMaskIndex.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydVypStatus.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <tuple>

namespace
{
// Returns the file indices listed under a tag in tagFiles, or an empty vector when the tag is
// absent. The tests pass lower-case names, and those find mixed-case tags such as "Pack_HD".
std::vector<uint64_t> indices(const VypManifest &rec, const std::string &tag)
{
  auto it = rec.tagFiles.find(tag);
  return it == rec.tagFiles.end() ? std::vector<uint64_t>{} : it->second;
}

// Six files with piece length 1024 and pad files between them. The tags combine per-file tags with
// masks keyed by platform, some under "mac" and some under the empty key.
VydFixture tagged_game()
{
  VydFixture fx;
  fx.project = "velkrin";
  fx.version = "2.14.0.3";
  fx.name = "Velkrin";
  fx.folder = "Velkrin/game";
  fx.pieceLength = 1024;
  fx.padFiles = true;
  fx.files = {
    fixture_file("launcher.dat", 700, {"bin"}),
    fixture_file("game/Game.zip", 1500, {"exe", "pack_Core"}),
    fixture_file("res/hd/tex.dat", 300, {"Pack_HD"}),
    fixture_file("res/hd/sub/deep.dat", 10),
    fixture_file("logs/old.log", 5),
    fixture_file("sign.zip", 20, {"SIGN", "bin"}),
  };
  // A time unlike the fixture default, so the check below proves the mtime is read from the
  // manifest.
  fx.files[0].mtime = 1700000001;
  VydFixtureTag ignorable{"ignorable", {{"mac", {"*.log"}}, {"", {"*.dat"}}}};
  VydFixtureTag hdFolder{"pack_HD", {{"mac", {"res/hd/*"}}}};
  VydFixtureTag other{"pack", {{"", {"launcher.dat"}}}};
  fx.tags = {ignorable, hdFolder, other};
  return fx;
}
} // namespace

TEST(VypManifest, ReadsFormat2WithTagsPacksAndPadFiles)
{
  LogCapture log;
  VydFixtureOutput out;
  VypManifest rec;
  // keepPieces is asked for so the piece digests stay in the record.
  ASSERT_TRUE(parse_fixture(tagged_game(), rec, VypManifest::keepPieces, &out));

  EXPECT_EQ(rec.project, "velkrin");
  EXPECT_EQ(rec.version, "2.14.0.3");
  EXPECT_EQ(rec.name, "Velkrin");
  EXPECT_EQ(rec.folder.str(), "Velkrin/game");
  EXPECT_EQ(rec.pieceLength, 1024);
  EXPECT_TRUE(rec.hasPaddingFiles);
  EXPECT_EQ(rec.infoHash, out.infoHash);
  // The pieces are 20-byte SHA-1 digests laid end to end, so the size is a multiple of 20.
  EXPECT_EQ(rec.pieces.size() % 20, 0u);
  EXPECT_FALSE(rec.pieces.empty());

  ASSERT_EQ(rec.files.size(), 6u); // pad files get no entry
  const auto &launcher = rec.files[0];
  EXPECT_EQ(launcher.path.str(), "launcher.dat");
  EXPECT_EQ(launcher.size, 700);
  EXPECT_EQ(launcher.mtime, 1700000001);
  // The file hash is the SHA-1 of the file's bytes written as 40 lower-case hex digits, built here
  // with snprintf two digits per byte.
  unsigned char digest[20];
  SHA1(reinterpret_cast<const unsigned char *>(out.contents[0].data()), out.contents[0].size(), digest);
  std::string hex;
  for (unsigned char c : digest)
  {
    char b[3];
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  EXPECT_EQ(launcher.hash, hex);
  // The "bin" tag makes the file unpackable with type 1; "exe" gives 2 and "SIGN" gives 3, as the
  // checks below show.
  EXPECT_TRUE(launcher.unpack);
  EXPECT_EQ(launcher.unpackType, 1);
  // "pack" (four letters) is an ordinary tag; "ignorable" comes from the platform list
  // under "mac" only, so *.dat under the empty key is not used.
  EXPECT_TRUE(VypManifest::hasTag(launcher.tags, "PACK"));
  EXPECT_FALSE(launcher.ignorable);
  // The "pack" tag has no underscore and name after it, so it puts the file in no pack.
  EXPECT_FALSE(launcher.inPack);

  const auto &game = rec.files[1];
  EXPECT_EQ(game.unpackType, 2);
  // The "pack_Core" tag puts the file in pack "Core".
  EXPECT_TRUE(game.inPack);

  // Pack_HD by its own path and by the folder mask res/hd/*, which also matches two
  // folders deeper: the index is listed once per matching mask.
  EXPECT_TRUE(rec.files[2].inPack);
  EXPECT_TRUE(rec.files[3].inPack);
  EXPECT_EQ(indices(rec, "pack_hd"), (std::vector<uint64_t>{2, 2, 3}));
  // Pack names are what follows "pack_" in either case; "Pack_HD" and "pack_HD" both give "HD",
  // kept once.
  EXPECT_EQ(rec.packs, (VypManifest::TagSet{"Core", "HD"}));

  EXPECT_TRUE(rec.files[4].ignorable); // *.log matches the name in any folder
  // Only file 4 is ignorable, because the "*.dat" mask under the empty key is passed over when
  // "mac" has its own list.
  EXPECT_EQ(indices(rec, "ignorable"), (std::vector<uint64_t>{4}));

  // "bin" and "sign": the one met last in the set's (case-insensitive) order wins.
  EXPECT_EQ(rec.files[5].unpackType, 3);
  // Both files tagged "bin" are listed, although sign.zip's unpack type came from "SIGN".
  EXPECT_EQ(indices(rec, "bin"), (std::vector<uint64_t>{0, 5}));

  // Every entry starts undecided, before any comparison with the disk.
  EXPECT_EQ(rec.files[0].state, VypManifest::stateUndecided);
  bool timed = false;
  for (const auto &l : log.lines())
    timed = timed || l.rfind(".vyp parsed for ", 0) == 0;
  EXPECT_TRUE(timed);
}

TEST(VypManifest, PaddingFilesStillCountInMessages)
{
  VydFixture fx;
  // With pieces of 16 bytes, the 5-byte file a is followed by a pad file, which takes the next
  // number.
  fx.pieceLength = 16;
  fx.padFiles = true;
  fx.files = {fixture_file("a", 5), fixture_file("b", 5)};
  // A zero length makes b fail, and the message must give b's number counting the pad file.
  fx.files[1].length = 0;
  LogCapture log;
  VypManifest rec;
  EXPECT_FALSE(parse_fixture(fx, rec));
  // a is #0, its pad file #1, b #2
  EXPECT_TRUE(log.contains("No file size found for file #2 b"));
}

TEST(VypManifest, KeepsExtraKeysAndPiecesOnlyWhenAsked)
{
  VydFixture fx;
  fx.files = {fixture_file("a", 5)};
  // "skin" should be kept, while "creation date" is one of the keys the parser drops.
  fx.extraKeys = {{"skin", "PK-bytes"}, {"creation date", "x"}};
  VypManifest rec;
  ASSERT_TRUE(parse_fixture(fx, rec));
  // Without the keep flags neither extra keys nor piece digests are stored.
  EXPECT_TRUE(rec.extraKeys.empty());
  EXPECT_TRUE(rec.pieces.empty());
  ASSERT_TRUE(parse_fixture(fx, rec, VypManifest::keepExtraKeys | VypManifest::keepPieces));
  ASSERT_EQ(rec.extraKeys.size(), 1u); // "created by" and "creation date" are not kept
  EXPECT_EQ(rec.extraKeys["skin"], bytes_of("PK-bytes"));
  // One 5-byte file fills a single piece, hence one 20-byte digest.
  EXPECT_EQ(rec.pieces.size(), 20u);
}

// In format 1 the file list of "vyp" is checked against the torrent's info list and carries no
// tags.
TEST(VypManifest, ReadsFormat1AndChecksItAgainstTheTorrent)
{
  VydFixture fx;
  fx.format = 1;
  fx.files = {fixture_file("a/b.bin", 10), fixture_file("c", 3)};
  VypManifest rec;
  VydFixtureOutput out;
  ASSERT_TRUE(parse_fixture(fx, rec, 0, &out));
  ASSERT_EQ(rec.files.size(), 2u);
  EXPECT_EQ(rec.files[0].path.str(), "a/b.bin");
  EXPECT_EQ(rec.files[0].size, 10);
  // The hash is 20 bytes written as 40 hex digits.
  EXPECT_EQ(rec.files[0].hash.size(), 40u);
  EXPECT_TRUE(rec.files[0].tags.empty());
  EXPECT_EQ(rec.infoHash, out.infoHash);
}

TEST(VypManifest, FormatNumberOneReadsTheVypFileList)
{
  // vyp_version 1 with a file list in "info" still reads the list of "vyp".
  FixtureValue file = FixtureValue::makeDict();
  file.dict["path"] = FixtureValue::makeList();
  file.dict["path"].list.push_back(FixtureValue::string("x"));
  file.dict["length"] = FixtureValue::integer(4);
  FixtureValue info = FixtureValue::makeDict();
  info.dict["files"] = FixtureValue::makeList();
  info.dict["files"].list.push_back(file);
  FixtureValue vf = FixtureValue::makeDict();
  vf.dict["path"] = FixtureValue::string("x");
  vf.dict["hash"] = FixtureValue::string("h");
  vf.dict["size"] = FixtureValue::integer(4);
  FixtureValue vyp = FixtureValue::makeDict();
  vyp.dict["vyp_version"] = FixtureValue::integer(1);
  vyp.dict["files"] = FixtureValue::makeList();
  vyp.dict["files"].list.push_back(vf);
  vyp.dict["version"] = FixtureValue::integer(42); // read as text
  FixtureValue top = FixtureValue::makeDict();
  top.dict["info"] = info;
  top.dict["vyp"] = vyp;
  VypManifest rec;
  ASSERT_TRUE(VypManifest::parse(bytes_of(top.encode()), rec, 0));
  ASSERT_EQ(rec.files.size(), 1u);
  // The hash text of the "vyp" entry is taken as it stands, one letter here.
  EXPECT_EQ(rec.files[0].hash, "h");
  EXPECT_EQ(rec.version, "42");
}

TEST(VypManifest, Format1FilesMustBeTheTorrentsFiles)
{
  VydFixture fx;
  fx.format = 1;
  fx.files = {fixture_file("a", 4), fixture_file("b", 5)};
  VydFixtureOutput out;
  ASSERT_TRUE(vyd_fixture_build(fx, out));
  // Each edit changes one entry of the "vyp" list so that it no longer matches the torrent's file;
  // the message names the entry as edited.
  for (auto [from, to, message] : {std::tuple{"4:sizei5e", "4:sizei6e", "File #1 b isn't in the torrent"},
         std::tuple{"4:path1:b", "4:path1:c", "File #1 c isn't in the torrent"}})
  {
    std::string m = out.manifest;
    size_t at = m.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    // Only the first occurrence is replaced, which the found position guarantees.
    m.replace(at, strlen(from), to);
    LogCapture log;
    VypManifest rec;
    EXPECT_FALSE(VypManifest::parse(bytes_of(m), rec, 0));
    EXPECT_TRUE(log.contains(message)) << message;
  }
}

TEST(VypManifest, EmptyFileListIsFineInFormat2Only)
{
  // A default fixture has no files at all.
  VydFixture fx;
  VypManifest rec;
  EXPECT_TRUE(parse_fixture(fx, rec));
  EXPECT_TRUE(rec.files.empty());
  fx.format = 1;
  LogCapture log;
  // Format 1 needs the files node that format 2 can do without.
  EXPECT_FALSE(parse_fixture(fx, rec));
  EXPECT_TRUE(log.contains("No files node found"));
}

TEST(VypManifest, TagEdgeCases)
{
  VydFixture fx;
  fx.files = {fixture_file("a.dat", 5)};
  fx.tags = {
    {"pack_", {{"mac", {"a.dat"}}}},        // the empty pack name
    {"pack_Empty", {{"mac", {}}}},          // no masks: no pack
    {"BIN", {{"", {"zzz"}}, {"mac", {"A.DAT"}}}}, // "mac" wins over the empty key
  };
  VypManifest rec;
  ASSERT_TRUE(parse_fixture(fx, rec));
  EXPECT_EQ(rec.packs, (VypManifest::TagSet{""}));
  ASSERT_EQ(rec.files.size(), 1u);
  EXPECT_EQ(rec.files[0].unpackType, 1);
  EXPECT_TRUE(rec.files[0].inPack);
  EXPECT_TRUE(VypManifest::hasAnyTag(rec.files[0], {"nope", "bin"}));
  EXPECT_FALSE(VypManifest::hasAnyTag(rec.files[0], {}));
}

// Manifests that are malformed or try to reach outside the game folder are refused,
// each with its log line.
struct BadManifest
{
  // Used as the test name through the name generator at the end of the instantiation.
  const char *name;
  // Edits the one-file base fixture into the refused form.
  std::function<void(VydFixture &)> change;
  const char *message; // nullptr: no line required
};

class VypManifestRefuses : public ::testing::TestWithParam<BadManifest>
{};

TEST_P(VypManifestRefuses, WithItsMessage)
{
  VydFixture fx;
  fx.files = {fixture_file("ok/first.bin", 10)};
  GetParam().change(fx);
  LogCapture log;
  VypManifest rec;
  EXPECT_FALSE(parse_fixture(fx, rec));
  if (GetParam().message)
  {
    EXPECT_TRUE(log.contains(GetParam().message)) << ::testing::PrintToString(log.lines());
    // The caller gets the same reason to show.
    EXPECT_EQ(rec.error, GetParam().message);
  }
  // Whatever entries the failed parse left in the record must still be safe relative paths.
  for (const auto &e : rec.files)
    EXPECT_TRUE(vyd_is_safe_relative(e.path.str())) << e.path.str();
}

namespace
{
// One component of 241 bytes, one over the 240 allowed.
const std::string kLongNameRefused =
  "Refused file d/" + std::string(241, 'n') + ": a component of its name is longer than 240 bytes";

// Puts the given components in rawPath instead of splitting a path at slashes, so a component can
// hold a slash, a backslash, a NUL byte or nothing.
VydFixtureFile raw_file(std::vector<std::string> parts)
{
  VydFixtureFile f = fixture_file("x", 4);
  f.rawPath = std::move(parts);
  return f;
}
} // namespace

// Each case adds or edits one entry and expects its own message. In most cases the new entry is
// file #1, after the base file #0. In the "NulByte" case the name logged ends at the NUL byte, and
// 1 << 60 is printed as 1152921504606846976. "FileIsAlsoAFolder" clashes with the base file only
// when case is ignored.
INSTANTIATE_TEST_SUITE_P(Hostile, VypManifestRefuses,
  ::testing::Values(
    BadManifest{"ParentComponent", [](VydFixture &fx) { fx.files.push_back(raw_file({"..", "x"})); },
      "Unsafe file name ../x found for file #1"},
    BadManifest{"ParentInsideComponent", [](VydFixture &fx) { fx.files.push_back(raw_file({"a/../../x"})); },
      "Unsafe file name a/../../x found for file #1"},
    BadManifest{"Absolute", [](VydFixture &fx) { fx.files.push_back(raw_file({"/etc", "passwd"})); },
      "Unsafe file name /etc/passwd found for file #1"},
    BadManifest{"DotComponent", [](VydFixture &fx) { fx.files.push_back(raw_file({".", "x"})); },
      "Unsafe file name ./x found for file #1"},
    BadManifest{"Backslash", [](VydFixture &fx) { fx.files.push_back(raw_file({"..\\..\\x"})); },
      "Unsafe file name ..\\..\\x found for file #1"},
    BadManifest{"NulByte", [](VydFixture &fx) { fx.files.push_back(raw_file({std::string("a\0b", 3)})); },
      "Unsafe file name a found for file #1"},
    BadManifest{"EmptyPath", [](VydFixture &fx) { fx.files.push_back(raw_file({""})); },
      "No file name found for file #1"},
    BadManifest{"DuplicateIgnoringCase", [](VydFixture &fx) { fx.files.push_back(fixture_file("OK/First.bin", 3)); },
      "Duplicate file OK/First.bin found for file #1"},
    BadManifest{"PackEscapes", [](VydFixture &fx) { fx.tags = {{"pack_../x", {{"mac", {"*"}}}}}; },
      "Wrong pack name ../x"},
    BadManifest{"PackWithFolder", [](VydFixture &fx) { fx.tags = {{"pack_a/b", {{"mac", {"*"}}}}}; },
      "Wrong pack name a/b"},
    BadManifest{"ZeroLength", [](VydFixture &fx) { fx.files[0].length = 0; },
      "No file size found for file #0 ok/first.bin"},
    BadManifest{"HugeLength", [](VydFixture &fx) { fx.files[0].length = int64_t(1) << 60; },
      "Wrong file size 1152921504606846976 for file #0 ok/first.bin"},
    BadManifest{"NegativePieceLength", [](VydFixture &fx) { fx.pieceLength = -5; }, "Wrong piece length -5"},
    BadManifest{"Format1Escapes", [](VydFixture &fx) { fx.format = 1; fx.files[0].path = "../ok"; },
      "Unsafe file name ../ok found for file #0"},
    BadManifest{"Format1Home", [](VydFixture &fx) { fx.format = 1; fx.files[0].path = "~/x"; },
      "Unsafe file name ~/x found for file #0"},
    // The project's own side files, in any case, and another project's in the same folder.
    BadManifest{"TheManifest", [](VydFixture &fx) { fx.files.push_back(fixture_file("game.vyp", 3)); },
      "Refused file game.vyp: it names a side file of the project"},
    BadManifest{"ResumeData", [](VydFixture &fx) { fx.files.push_back(fixture_file("Game.VYP.Resume", 3)); },
      "Refused file Game.VYP.Resume: it names a side file of the project"},
    BadManifest{"UpdateList", [](VydFixture &fx) { fx.files.push_back(fixture_file("game.vyp.update", 3)); },
      "Refused file game.vyp.update: it names a side file of the project"},
    BadManifest{"PreviousManifest", [](VydFixture &fx) { fx.files.push_back(fixture_file("game_old.vyp", 3)); },
      "Refused file game_old.vyp: it names a side file of the project"},
    BadManifest{"Format1Manifest", [](VydFixture &fx) { fx.format = 1; fx.files[0].path = "other.VYP"; },
      "Refused file other.VYP: it names a side file of the project"},
    BadManifest{"ObsoleteFolder", [](VydFixture &fx) { fx.files.push_back(fixture_file(".Obsolete/x.bin.123", 3)); },
      "Refused file .Obsolete/x.bin.123: it lies in the project's \".obsolete\" folder"},
    // Where copies are made before they replace their targets: a kill leaves them there,
    // and the next opening deletes what it finds.
    BadManifest{"CopyFolder", [](VydFixture &fx) { fx.files.push_back(fixture_file(".VydCopy/copy.2024", 3)); },
      "Refused file .VydCopy/copy.2024: it lies in the project's \".vydcopy\" folder"},
    // Names the torrent library would store under another name.
    BadManifest{"LongComponent", [](VydFixture &fx) { fx.files.push_back(fixture_file("d/" + std::string(241, 'n'), 3)); },
      kLongNameRefused.c_str()},
    BadManifest{"ControlCharacter", [](VydFixture &fx) { fx.files.push_back(fixture_file("d/a\tb", 3)); },
      // Named escaped: the refusal stays one line.
      "Refused file d/a\\tb: its name holds a control character"},
    // The library's own reading of the torrent names these files otherwise.
    BadManifest{"RightToLeftOverride",
      [](VydFixture &fx) { fx.files.push_back(fixture_file("evil\xe2\x80\xaetxt.exe", 3)); },
      "Refused file evil\xe2\x80\xaetxt.exe: the torrent library stores \"evil\xe2\x80\xaetxt.exe\" in its path as "
      "\"eviltxt.exe\""},
    BadManifest{"SlashInsideAComponent", [](VydFixture &fx) { fx.files.push_back(raw_file({"a/b"})); },
      "Refused file a/b: the torrent library stores \"a/b\" in its path as \"ab\""},
    BadManifest{"DirectionMarkInAFolder",
      [](VydFixture &fx) { fx.files.push_back(fixture_file("x\xe2\x80\xaby/f.txt", 3)); },
      "Refused file x\xe2\x80\xaby/f.txt: the torrent library stores \"x\xe2\x80\xaby\" in its path as \"xy\""},
    BadManifest{"EmptyComponent", [](VydFixture &fx) { fx.files.push_back(raw_file({"a", "", "b"})); },
      "Refused file a/b: the torrent library stores \"\" in its path as \"_\""},
    BadManifest{"NotUtf8", [](VydFixture &fx) { fx.files.push_back(fixture_file("d/\xff.dat", 3)); },
      "Refused file d/\xff.dat: the torrent library stores \"\xff.dat\" in its path as \"_.dat\""},
    BadManifest{"Format1RightToLeftMark",
      [](VydFixture &fx) {
        // Format 1 must refuse the same names that format 2 refuses.
        fx.format = 1;
        fx.files.push_back(fixture_file("\xe2\x80\x8fmark.txt", 3));
      },
      "Refused file \xe2\x80\x8fmark.txt: the torrent library stores \"\xe2\x80\x8fmark.txt\" in its path as "
      "\"mark.txt\""},
    BadManifest{"FileIsAlsoAFolder", [](VydFixture &fx) { fx.files.push_back(fixture_file("OK/first.bin/inner", 3)); },
      "Refused file ok/first.bin: it is also the folder of file OK/first.bin/inner"},
    BadManifest{"EqualOnceNormalised",
      [](VydFixture &fx) {
        fx.files.push_back(fixture_file("caf\xc3\xa9.txt", 3));   // e with acute, composed
        fx.files.push_back(fixture_file("CAFe\xcc\x81.txt", 3)); // e and a combining acute
      },
      "Refused file CAFe\xcc\x81.txt: it is the same file as caf\xc3\xa9.txt once names are normalised"}),
  [](const auto &info) { return std::string(info.param.name); });

TEST(VypManifest, RefusesMalformedBencodeAndBadDigests)
{
  VypManifest rec;
  // Refused: empty input, plain text, a string longer than the data, an unterminated integer, and
  // dictionaries where a key lacks its value. The deep nesting below is refused as well.
  EXPECT_FALSE(VypManifest::parse(std::vector<uint8_t>{}, rec, 0));
  EXPECT_FALSE(VypManifest::parse(bytes_of("hello"), rec, 0));
  EXPECT_FALSE(VypManifest::parse(bytes_of("d4:info99999999999999:xe"), rec, 0));
  EXPECT_FALSE(VypManifest::parse(bytes_of("d4:infoi12"), rec, 0));
  EXPECT_FALSE(VypManifest::parse(bytes_of("d4:infoe"), rec, 0)); // a key without its value
  EXPECT_FALSE(VypManifest::parse(bytes_of("d3:vypd7:versione4:infod4:name1:xee"), rec, 0));
  // Nesting far beyond any manifest is refused before it is walked.
  std::string deep = "d5:extra" + std::string(5000, 'l') + std::string(5000, 'e') + "e";
  EXPECT_FALSE(VypManifest::parse(bytes_of(deep), rec, 0));

  // Only the last failure's reason is left in the record.
  EXPECT_EQ(rec.error, "The manifest is not bencoded data");

  // A plain torrent (no "vyp") is read as format 1.
  {
    LogCapture log;
    // With no "vyp" the input is read as format 1, which then lacks its file list.
    EXPECT_FALSE(VypManifest::parse(bytes_of("d4:infod4:name1:xee"), rec, 0));
    EXPECT_TRUE(log.contains("No files node found"));
    EXPECT_EQ(rec.error, "No files node found");
  }

  VydFixture fx;
  fx.files = {fixture_file("a", 4)};
  VydFixtureOutput out;
  ASSERT_TRUE(vyd_fixture_build(fx, out));
  // The first edit declares the digest 19 bytes long; the second renames the key, so no digest is
  // found and its size is reported as 0.
  for (auto [from, to, message] : {std::tuple{"4:sha120:", "4:sha119:", "Wrong hash entry size 19 for file #0 a"},
         std::tuple{"4:sha120:", "4:shaX20:", "Wrong hash entry size 0 for file #0 a"}})
  {
    std::string m = out.manifest;
    size_t at = m.find(from);
    ASSERT_NE(at, std::string::npos);
    m.replace(at, strlen(from), to);
    if (std::string(to) == "4:sha119:")
      m.erase(at + strlen(to), 1); // keep the bencode well formed
    LogCapture log;
    EXPECT_FALSE(VypManifest::parse(bytes_of(m), rec, 0));
    EXPECT_TRUE(log.contains(message)) << message;
  }
}

TEST(VypManifest, ReadsKeysInAnyOrderAndHashesInfoAsWritten)
{
  // Keys out of order and a repeated key (the later one counts), numbers written as
  // text: the info-hash still covers the "info" bytes exactly as they stand.
  const std::string digest(20, '\x5a');
  // Inside "info", name comes before files, "length" appears twice (3, then 7), and mtime is the
  // text "12abc".
  const std::string info = "d4:name1:n5:filesld4:pathl3:dir1:ae6:lengthi3e4:sha120:" + digest +
                           "6:lengthi7e5:mtime5:12abcee12:piece lengthi16ee";
  // "vyp" comes before "info" at the top level.
  const std::string top = "d3:vypd11:vyp_versioni2e7:project1:p7:version3:1.0e4:info" + info + "e";
  VypManifest rec;
  ASSERT_TRUE(VypManifest::parse(bytes_of(top), rec, 0));
  ASSERT_EQ(rec.files.size(), 1u);
  EXPECT_EQ(rec.files[0].path.str(), "dir/a");
  EXPECT_EQ(rec.files[0].size, 7);
  // The text "12abc" is read as 12.
  EXPECT_EQ(rec.files[0].mtime, 12);
  std::string hex;
  for (int i = 0; i < 20; ++i)
    hex += "5a";
  EXPECT_EQ(rec.files[0].hash, hex);
  EXPECT_EQ(rec.project, "p");
  EXPECT_EQ(rec.pieceLength, 16);
  std::vector<uint8_t> expected(SHA_DIGEST_LENGTH);
  // The info-hash is the SHA-1 of the info bytes exactly as written, repeated key and disorder
  // included.
  SHA1(reinterpret_cast<const uint8_t *>(info.data()), info.size(), expected.data());
  EXPECT_EQ(rec.infoHash, expected);

  // Of two "info" values the later one is read and hashed (the record keeps what was
  // read before the missing file list failed the parse).
  const std::string first = "d4:name5:firste";
  VypManifest twice;
  // The first "info" has no file list; the name and hash come from the second, yet the parse still
  // fails.
  EXPECT_FALSE(VypManifest::parse(bytes_of("d4:info" + first + "4:info" + info + "e"), twice, 0));
  EXPECT_EQ(twice.name, "n");
  EXPECT_EQ(twice.infoHash, expected);
}

// The paths are taken as the torrent library takes them: of two "path" keys the first,
// and "path.utf-8" before "path". A manifest read otherwise would name one file while
// the download fetches another.
TEST(VypManifest, PathsAreReadAsTheTorrentLibraryReadsThem)
{
  const std::string digest(20, '\x5a');
  // Builds a one-file format 2 manifest whose file entry holds the given path keys.
  auto manifest = [&](const std::string &pathKeys) {
    const std::string file = "d6:lengthi3e" + pathKeys + "4:sha120:" + digest + "e";
    return "d4:infod5:filesl" + file + "e4:name1:n12:piece lengthi16ee3:vypd7:project1:p11:vyp_versioni2e7:version3:1.0ee";
  };
  struct Case
  {
    const char *keys;
    const char *error; // "" accepted
  } cases[] = {
    {"4:pathl3:dir5:firste", ""},
    {"4:pathl5:firste4:pathl6:seconde", "Refused file second: the torrent library reads its path as first"},
    {"4:pathl5:plaine10:path.utf-8l4:utf8e", "Refused file plain: the torrent library reads its path as utf8"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.keys);
    LogCapture log;
    VypManifest rec;
    // The parse succeeds exactly when the case expects no error.
    EXPECT_EQ(VypManifest::parse(bytes_of(manifest(c.keys)), rec, 0), !*c.error);
    EXPECT_EQ(rec.error, c.error);
    if (*c.error)
    {
      EXPECT_TRUE(log.contains(c.error));
    }
  }
}

TEST(VypManifest, LoadLogsAndReportsMissingFiles)
{
  TempFolder tmp;
  VydFixture fx;
  fx.files = {fixture_file("a", 4)};
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path("game"), tmp.path("game.vyp")));
  LogCapture log;
  VypManifest rec;
  // load() logs the path before parsing it.
  EXPECT_TRUE(VypManifest::load(tmp.path("game.vyp"), rec, 0));
  EXPECT_TRUE(log.contains("Parsing " + tmp.str("game.vyp") + "..."));
  // A missing file fails with a log line naming it.
  EXPECT_FALSE(VypManifest::load(tmp.path("missing.vyp"), rec, 0));
  EXPECT_TRUE(log.contains("Couldn't load file " + tmp.str("missing.vyp")));
}

// Names at the edge of the rules are still game files: among them names the torrent
// library stores as they are, however odd, and names that only look like a copy in the
// making.
TEST(VypManifest, NamesBesideTheRulesAreKept)
{
  VydFixture fx;
  // Seventeen names that look like side files, long or case-near names, or odd characters, yet all
  // pass.
  fx.files = {fixture_file("data/game.vyp", 3), fixture_file("game.vyp.bak", 3), fixture_file("obsolete/x", 3),
    fixture_file("d/" + std::string(240, 'n'), 3), fixture_file("caf\xc3\xa9/a.txt", 3), fixture_file("cafe/a.txt", 3),
    fixture_file("ab/c", 3), fixture_file("abc", 3), fixture_file("odd/a:b*?<>|\".txt", 3), fixture_file("odd/trail ", 3),
    fixture_file("odd/\xf0\x9f\x98\x80.png", 3), fixture_file("odd/x\xe2\x81\xa6y", 3), fixture_file("odd/...", 3),
    fixture_file("save/profile.vydcopy.2024", 3), fixture_file("vydcopy/copy.1", 3), fixture_file("Odd/X", 3),
    fixture_file("x", 3)};
  for (int format : {2, 1})
  {
    SCOPED_TRACE(format);
    fx.format = format;
    VypManifest rec;
    ASSERT_TRUE(parse_fixture(fx, rec)) << rec.error;
    // Every file is kept, none dropped in silence.
    EXPECT_EQ(rec.files.size(), fx.files.size());
    EXPECT_EQ(rec.error, "");
  }
}

// A path that is not a regular file is refused before a byte is read: a FIFO nobody
// writes would block the reader, an endless device would fill memory.
TEST(VypManifest, LoadRefusesWhatIsNotARegularFile)
{
  TempFolder tmp;
  // The FIFO has no writer, and the link points to an endless device.
  ASSERT_EQ(mkfifo(tmp.str("fifo.vyp").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", tmp.str("zero.vyp").c_str()), 0);
  for (const char *name : {"fifo.vyp", "zero.vyp"})
  {
    SCOPED_TRACE(name);
    LogCapture log;
    VypManifest rec;
    EXPECT_FALSE(VypManifest::load(tmp.path(name), rec, 0));
    // The refusal comes from a check of the file's type, logged before the general load failure.
    EXPECT_TRUE(log.contains("File " + tmp.str(name) + " is not a regular file"));
    EXPECT_TRUE(log.contains("Couldn't load file " + tmp.str(name)));
  }
}

TEST(VypManifest, ReparsingClearsTheRecord)
{
  VypManifest rec;
  // Fills tags, packs, pieces and extra keys first.
  ASSERT_TRUE(parse_fixture(tagged_game(), rec, VypManifest::keepPieces | VypManifest::keepExtraKeys));
  VydFixture small;
  small.files = {fixture_file("only", 1)};
  // A plain parse into the same record must not keep any of them.
  ASSERT_TRUE(parse_fixture(small, rec));
  EXPECT_EQ(rec.files.size(), 1u);
  EXPECT_TRUE(rec.tagFiles.empty());
  EXPECT_TRUE(rec.packs.empty());
  EXPECT_TRUE(rec.pieces.empty());
  EXPECT_FALSE(rec.hasPaddingFiles);
}

TEST(VydVypStatus, SnapshotIsIndependentOfTheRecord)
{
  VypManifest rec;
  ASSERT_TRUE(parse_fixture(tagged_game(), rec));
  // A state set on the record must reach the snapshot.
  rec.files[1].state = VypManifest::stateNeedsUpdate;
  // Heap-allocated and freed through release() at the end of the test.
  auto *status = new VydVypStatus();
  VypManifest::copyToStatus(*status, rec);
  // The record is cleared before the snapshot is read, so every string must be held by the status
  // itself.
  VypManifest::clear(rec);

  IVyplex2Vyp *vyp = status;
  EXPECT_STREQ(vyp->getProject(), "velkrin");
  EXPECT_STREQ(vyp->getVersion(), "2.14.0.3");
  EXPECT_EQ(vyp->getPieceLength(), 1024);
  ASSERT_EQ(vyp->size(), 6u);
  // Indices past the end give nullptr for files and for tags.
  EXPECT_EQ(vyp->getFile(6), nullptr);
  const IVyplex2VypFile *game = vyp->getFile(1);
  EXPECT_STREQ(game->getPath(), "game/Game.zip");
  EXPECT_EQ(game->getSize(), 1500);
  EXPECT_EQ(game->getState(), VypManifest::stateNeedsUpdate);
  EXPECT_TRUE(game->hasUnpackType());
  EXPECT_EQ(game->getUnpackType(), 2);
  ASSERT_EQ(game->getTagCount(), 2u);
  EXPECT_STREQ(game->getTag(0), "exe");
  EXPECT_STREQ(game->getTag(1), "pack_Core");
  EXPECT_EQ(game->getTag(2), nullptr);
  // Pack names match regardless of case; an empty name or nullptr matches no pack.
  EXPECT_TRUE(game->isInPack("core"));
  EXPECT_FALSE(game->isInPack("HD"));
  EXPECT_FALSE(game->isInPack(""));
  EXPECT_FALSE(game->isInPack(nullptr));
  // Copies keep their own tag pointers.
  VydVypStatus::File copy = status->files[1];
  status->files[1].tags.clear();
  status->files[1].tagNames.clear();
  EXPECT_STREQ(copy.getTag(1), "pack_Core");
  vyp->release();
}

TEST(VydMaskIndex, AgreesWithFnmatch)
{
  // Masks and paths chosen to mix case, wildcards, folder depth and names with dots.
  const std::vector<std::string> masks = {"*", "*.dat", "*.DAT", "res/*", "Res/HD/*", "tex.dat", "res/hd/tex.dat",
    "r?s/*", "*/hd/*", "[a-c]*.log", "*.dat.bak", "sub", "res", "*d*", "logs/old.log", "a*b", "*.", ".*"};
  const std::vector<std::string> paths = {"res/hd/tex.dat", "RES/HD/TEX.DAT", "tex.dat", "a/tex.dat", "res",
    "logs/old.log", "b.log", "x/b.log", "res/sub", "file.dat.bak", "ab", "a/b", "x.", ".hidden", "d"};
  VydMaskIndex index;
  for (const std::string &m : masks)
    index.add(VyPath(m));
  std::vector<uint32_t> hits;
  for (const std::string &p : paths)
  {
    VyPath path(p);
    // The hits are indices of masks in the order they were added.
    index.match(p, hits);
    for (uint32_t i = 0; i < masks.size(); ++i)
    {
      // A mask counts as matched if it matches the whole path or the file name alone.
      const bool expected = path.matchesMask(VyPath(masks[i])) || path.nameMatchesMask(VyPath(masks[i]).str());
      const bool got = std::find(hits.begin(), hits.end(), i) != hits.end();
      EXPECT_EQ(got, expected) << "mask " << masks[i] << " path " << p;
    }
  }
}

TEST(VydPlatformTag, KnowsExactlyThePlatformNames)
{
  // Each of these names is a platform tag; the check below shows case matters and nullptr is
  // refused.
  for (const char *t : {"pc", "mac", "ps4", "ps5", "win64", "linux", "xbone", "android", "nswitch", "scarlett"})
    EXPECT_TRUE(vyd_is_platform_tag(t)) << t;
  for (const char *t : {"Mac", "win32", "", "ps"})
    EXPECT_FALSE(vyd_is_platform_tag(t)) << t;
  EXPECT_FALSE(vyd_is_platform_tag(nullptr));
}
