/*
 * Tests vyd_unpack_member, which writes one zip member to a target path, and vyd_walk_zip_file,
 * which maps each archive member to a destination beside the archive and hands it to a callback.
 * Unpacking compares the member with any existing target. Identical bytes only receive the
 * member's time; changed bytes move the old file into game/.obsolete before the new file replaces
 * it. A stop, a short member and a link at the target are each checked. The walk tests feed
 * crafted member names, showing that only two of nine reach the callback, and that a failed
 * member, a set stop event or a broken archive make the walk return false.
 */
#include "tests/support/manifestFixture.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydUnpack.h"
#include "vyplex/downloader/vydZipWalk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Writes a zip of one member "m" and unpacks it to target.
bool unpack_one(const TempFolder &tmp, const std::string &data, const std::string &target, int64_t mtime = 0,
  bool exe = false, VyEvent *stop = nullptr, int64_t declaredSize = -1)
{
  // Each call rewrites src.zip with a single member, so index 0 is always that member.
  tmp.file("src.zip", vyd_fixture_zip({{"m", data, mtime, false, false}}));
  int err = 0;
  zip_t *z = zip_open(tmp.str("src.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(z, nullptr);
  if (!z)
    return false;
  zip_stat_t st;
  zip_stat_index(z, 0, 0, &st);
  zip_file_t *f = zip_fopen_index(z, 0, 0);
  // game is the root folder. declaredSize, when given, replaces the archive's size to simulate a
  // member shorter than it claims. A nonzero mtime only selects that the archive's stored time is
  // passed; its value is not.
  bool ok = vyd_unpack_member(f, tmp.path("game"), tmp.path(target), declaredSize >= 0 ? declaredSize : int64_t(st.size),
    mtime ? int64_t(st.mtime) : 0, exe, stop);
  zip_fclose(f);
  zip_discard(z);
  return ok;
}

ino_t inode_of(const std::string &path)
{
  struct stat st;
  // Returns 0 when stat fails; comparing inodes before and after shows whether the path was
  // replaced by a new file.
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

size_t obsolete_count(const TempFolder &tmp)
{
  // Counts files moved aside, searching game/.obsolete recursively.
  return vy_find_files(tmp.path("game/.obsolete"), "*", true).size();
}
} // namespace

TEST(VydUnpack, IdenticalFileKeepsItsBytesAndGetsTheMembersTime)
{
  TempFolder tmp;
  tmp.file("game/lib/a.dylib", "same bytes");
  vy_set_file_mtime(tmp.path("game/lib/a.dylib"), 1000);
  // The inode is recorded so the test can tell a file left in place from one rewritten with the
  // same content.
  const ino_t before = inode_of(tmp.str("game/lib/a.dylib"));
  LogCapture log;
  ASSERT_TRUE(unpack_one(tmp, "same bytes", "game/lib/a.dylib", 1600000000));
  EXPECT_EQ(inode_of(tmp.str("game/lib/a.dylib")), before); // not rewritten
  EXPECT_EQ(vy_file_mtime(tmp.path("game/lib/a.dylib")), 1600000000);
  EXPECT_EQ(obsolete_count(tmp), 0u);
  EXPECT_TRUE(log.contains("Set file " + tmp.str("game/lib/a.dylib") + " time 1600000000"));
}

TEST(VydUnpack, ChangedFileMovesAsideAndIsReplaced)
{
  TempFolder tmp;
  tmp.file("game/a.bin", "abcdef");
  LogCapture log;
  ASSERT_TRUE(unpack_one(tmp, "abcXef", "game/a.bin"));
  EXPECT_EQ(tmp.read("game/a.bin"), "abcXef");
  auto moved = vy_find_files(tmp.path("game/.obsolete"), "a.bin.*", false);
  ASSERT_EQ(moved.size(), 1u);
  // The moved file is named a.bin plus a suffix; its path is cut to one relative to tmp so its old
  // bytes can be read back.
  EXPECT_EQ(tmp.read(moved.begin()->str().substr(tmp.str().size() + 1)), "abcdef");
  EXPECT_TRUE(log.contains("Unpacking 6 bytes to " + tmp.str("game/a.bin") + ", exe = 0"));
  EXPECT_TRUE(log.contains("File " + tmp.str("game/a.bin") + " time is 0, nothing to set"));
  EXPECT_TRUE(log.contains("Unpacked " + tmp.str("game/a.bin")));
}

TEST(VydUnpack, MissingTargetEmptyMemberAndExecutable)
{
  TempFolder tmp;
  // The missing parent folders a/b/c are created, and with no earlier file nothing is moved to
  // .obsolete.
  ASSERT_TRUE(unpack_one(tmp, "x", "game/a/b/c/new.bin"));
  EXPECT_EQ(tmp.read("game/a/b/c/new.bin"), "x");
  EXPECT_FALSE(tmp.exists("game/.obsolete"));

  ASSERT_TRUE(unpack_one(tmp, "", "game/empty"));
  EXPECT_TRUE(tmp.exists("game/empty"));
  EXPECT_EQ(vy_file_size(tmp.path("game/empty")), 0);

  ASSERT_TRUE(unpack_one(tmp, "#!/bin/sh\n", "game/MacOS/run", 0, true));
  struct stat st;
  ASSERT_EQ(stat(tmp.str("game/MacOS/run").c_str(), &st), 0);
  // With exe set, all three execute bits are on.
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  // No temporary file is left beside the targets.
  for (const auto &e : std::filesystem::recursive_directory_iterator(tmp.str("game")))
    EXPECT_EQ(e.path().string().find(".unpack"), std::string::npos) << e.path();
}

TEST(VydUnpack, LargeMemberDifferingLateIsWrittenWhole)
{
  TempFolder tmp;
  // Two full chunks plus 12345 bytes, with one byte flipped inside the second chunk, so the first
  // chunk compares equal and the difference shows up late; the whole member must still be written
  // and the old file moved aside once.
  std::string installed = vyd_fixture_content("big", 2 * int64_t(kVydUnpackChunk) + 12345);
  std::string member = installed;
  member[kVydUnpackChunk + 7] ^= 0x55; // the second chunk differs
  tmp.file("game/big.dat", installed);
  ASSERT_TRUE(unpack_one(tmp, member, "game/big.dat"));
  EXPECT_TRUE(tmp.read("game/big.dat") == member);
  EXPECT_EQ(obsolete_count(tmp), 1u);
}

TEST(VydUnpack, StopOrShortMemberLeavesTheTargetAlone)
{
  TempFolder tmp;
  tmp.file("game/a.bin", "old");
  VyEvent stop;
  stop.set();
  // With stop already set the unpack fails and the target keeps its old bytes.
  EXPECT_FALSE(unpack_one(tmp, "new!", "game/a.bin", 0, false, &stop));
  EXPECT_EQ(tmp.read("game/a.bin"), "old");

  // A member that yields less than its declared size: nothing replaced, no buffer of
  // the declared size is ever made (the size here is far beyond memory).
  LogCapture log;
  EXPECT_FALSE(unpack_one(tmp, "new!", "game/a.bin", 0, false, nullptr, int64_t(1) << 40));
  EXPECT_EQ(tmp.read("game/a.bin"), "old");
  EXPECT_TRUE(log.contains("Couldn't unpack file " + tmp.str("game/a.bin")));
  EXPECT_EQ(obsolete_count(tmp), 0u);
  for (const auto &e : std::filesystem::directory_iterator(tmp.str("game")))
    EXPECT_EQ(e.path().string().find(".unpack"), std::string::npos) << e.path();
}

TEST(VydUnpack, LinkAtTheTargetIsReplacedNotFollowed)
{
  TempFolder tmp;
  tmp.file("outside.txt", "keep");
  tmp.folder("game");
  ASSERT_EQ(symlink(tmp.str("outside.txt").c_str(), tmp.str("game/a.txt").c_str()), 0);
  // The bytes equal the link target's content, yet the link itself is moved to .obsolete and a
  // regular file takes its place, leaving outside.txt untouched.
  ASSERT_TRUE(unpack_one(tmp, "keep", "game/a.txt")); // same bytes as the link's target
  EXPECT_EQ(tmp.read("outside.txt"), "keep");
  struct stat st;
  ASSERT_EQ(lstat(tmp.str("game/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(obsolete_count(tmp), 1u);
}

TEST(VydZipWalk, HostileMembersNeverLeaveTheFolder)
{
  TempFolder tmp;
  tmp.folder("outside");
  tmp.folder("game/sub");
  // A link inside the folder that points outside, so the member linked/x would escape if followed.
  ASSERT_EQ(symlink(tmp.str("outside").c_str(), tmp.str("game/sub/linked").c_str()), 0);
  tmp.file("game/sub/pack.zip", vyd_fixture_zip({
                                  {"good/a.txt", "A", 0, false, false},
                                  {"../evil", "E", 0, false, false},
                                  {"/abs_evil", "E", 0, false, false},
                                  {"..\\..\\evil2", "E", 0, false, false},
                                  {"win\\path.txt", "W", 0, false, false},
                                  {"a/./b", "E", 0, false, false},
                                  {"link", "/etc/passwd", 0, true, false},
                                  {"folder/", "", 0, false, true},
                                  {"linked/x", "E", 0, false, false},
                                }));
  std::vector<std::string> destinations;
  LogCapture log;
  VyEvent stop;
  // Destinations are relative to the archive's folder, game/sub, while the callback unpacks with
  // game as the root.
  bool ok = vyd_walk_zip_file(tmp.path("game/sub/pack.zip"), &stop,
    [&](zip_file_t *entry, const VyPath &dest, const zip_stat_t &st) {
      destinations.push_back(dest.str().substr(tmp.str().size() + 1));
      return vyd_unpack_member(entry, tmp.path("game"), dest, int64_t(st.size), 0, false, &stop);
    },
    nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(destinations, (std::vector<std::string>{"game/sub/good/a.txt", "game/sub/win/path.txt"}));
  EXPECT_EQ(tmp.read("game/sub/good/a.txt"), "A");
  EXPECT_EQ(tmp.read("game/sub/win/path.txt"), "W");
  EXPECT_FALSE(tmp.exists("game/evil"));
  EXPECT_FALSE(tmp.exists("evil2"));
  EXPECT_FALSE(tmp.exists("/abs_evil"));
  EXPECT_FALSE(tmp.exists("game/sub/link"));
  EXPECT_FALSE(tmp.exists("game/sub/folder"));
  EXPECT_FALSE(tmp.exists("outside/x"));
  // The count covers all nine members, although only two were unpacked.
  EXPECT_TRUE(log.contains("9 files in pack.zip"));
  EXPECT_TRUE(log.contains(tmp.str("game/sub/pack.zip") + " done"));
}

TEST(VydZipWalk, StopsOnAFailedMemberAndOnBrokenArchives)
{
  TempFolder tmp;
  tmp.file("g/p.zip", vyd_fixture_zip({{"a", "1", 0, false, false}, {"b", "2", 0, false, false}}));
  LogCapture log;
  VyPath failed;
  int calls = 0;
  EXPECT_FALSE(vyd_walk_zip_file(tmp.path("g/p.zip"), nullptr,
    [&](zip_file_t *, const VyPath &, const zip_stat_t &) { return ++calls == 2 ? false : true; }, &failed));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(failed, tmp.path("g/b"));
  EXPECT_TRUE(log.contains("Stop processing " + tmp.str("g/p.zip")));

  VyEvent stop;
  stop.set();
  calls = 0;
  // A stop set beforehand ends the walk before the first member.
  EXPECT_FALSE(vyd_walk_zip_file(tmp.path("g/p.zip"), &stop, [&](zip_file_t *, const VyPath &, const zip_stat_t &) {
    ++calls;
    return true;
  }, nullptr));
  EXPECT_EQ(calls, 0);

  // Not a valid archive, so opening fails and the log line carries libzip's error code.
  tmp.file("g/bad.zip", "PK\x03\x04 not really a zip");
  EXPECT_FALSE(vyd_walk_zip_file(tmp.path("g/bad.zip"), nullptr, [](zip_file_t *, const VyPath &, const zip_stat_t &) { return true; }, nullptr));
  bool opened = false;
  for (const auto &l : log.lines())
    opened = opened || l.rfind("Couldn't open " + tmp.str("g/bad.zip") + ", error ", 0) == 0;
  EXPECT_TRUE(opened);
}
