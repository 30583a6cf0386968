/*
 * Tests the downloader's file helpers: comparing times and patterns for manifest files, hex and
 * SHA-1 digests with zero padding, checking that a relative path stays inside a folder, moving
 * files aside into an owner's .obsolete folder and clearing it, and the write and read file
 * wrappers. Each test builds its own tree in a TempFolder, and LogCapture checks the log lines the
 * helpers are expected to write.
 */
#include "vyplex/base/logCapture.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydDigest.h"
#include "vyplex/downloader/vydFileMatch.h"
#include "vyplex/downloader/vydObsolete.h"
#include "vyplex/downloader/vydReadFile.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydWriteFile.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

TEST(VydFileMatch, TimesMatch)
{
  struct Case
  {
    int64_t manifest, file;
    bool tolerant, expected;
  };
  // Without tolerance only equal times match. With tolerance, an odd manifest time 101 accepts 100
  // and 102 but not 101 itself, while an even one, 100, accepts only 100.
  for (Case c : {Case{100, 100, false, true}, Case{101, 100, false, false}, Case{101, 100, true, true},
         Case{101, 102, true, true}, Case{101, 101, true, false}, Case{100, 100, true, true}, Case{100, 101, true, false},
         Case{100, 99, true, false}})
    EXPECT_EQ(vyd_times_match(c.manifest, c.file, c.tolerant), c.expected) << c.manifest << " " << c.file << " " << c.tolerant;
  // The root volume is expected not to need the tolerance.
  EXPECT_FALSE(vyd_volume_time_tolerant(VyPath("/")));

  // The match ignores case, since "c.LOG" matches "*.log", and any one pattern in the list is
  // enough.
  EXPECT_TRUE(vyd_path_matches_any(VyPath("a/b/c.LOG"), {"*.log"}));
  EXPECT_TRUE(vyd_path_matches_any(VyPath("a/b/c"), {"x", "a/*"}));
  // An empty pattern list matches nothing.
  EXPECT_FALSE(vyd_path_matches_any(VyPath("a/b/c"), {}));
}

TEST(VydDigest, HexAndSha1)
{
  const uint8_t two[] = {0x00, 0xff};
  // Each byte becomes two lowercase digits, and a length of zero gives an empty string.
  EXPECT_EQ(vyd_hex(two, 2), "00ff");
  EXPECT_EQ(vyd_hex(two, 0), "");
  // "abc" is the standard SHA-1 test vector.
  EXPECT_EQ(vyd_sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Padding with zeros equals hashing the zeros themselves, from several threads at once
  // (the zero buffer is shared and grows).
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &wrong] {
      // Each thread steps by 97 plus its index, so the threads ask for different zero lengths up
      // to 3000 while others hash.
      for (size_t pad = 0; pad < 3000; pad += 97 + size_t(t))
      {
        std::string data = "piece" + std::to_string(pad);
        std::string full = data + std::string(pad, '\0');
        // The padded form hashes `data` as if it ran on with zeros to a total of full.size()
        // bytes.
        if (vyd_sha1_padded(data.data(), data.size(), full.size()) != vyd_sha1(full.data(), full.size()))
          ++wrong;
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(wrong, 0);
  vyd_release_zero_buffer();
  // After the zero buffer is released, padding must still give the same digest as hashing real
  // zeros.
  EXPECT_EQ(vyd_sha1_padded("a", 1, 5), vyd_sha1(std::string("a\0\0\0\0", 5).data(), 5));
}

TEST(VydSafePath, RelativePathsThatStayInside)
{
  for (const char *ok : {"a", "a/b", "a.b/..c", "...", "a/.hidden", "b/~a"})
    EXPECT_TRUE(vyd_is_safe_relative(ok)) << ok;
  // Refused: empty, absolute, a leading "~", any "." or ".." component, an empty component from
  // "//" or a trailing slash, a backslash, and an embedded NUL, which needs the three-byte
  // std::string to survive.
  for (std::string bad : std::vector<std::string>{"", "/a", "~", "~/a", "a/../b", "..", ".", "./a", "a/.", "a//b", "a/", "a\\b",
         std::string("a\0b", 3)})
    EXPECT_FALSE(vyd_is_safe_relative(bad)) << bad;
  // A single component may be empty, unlike a whole relative path.
  for (const char *ok : {"", "hd", "a.b", "..x"})
    EXPECT_TRUE(vyd_is_plain_component(ok)) << ok;
  for (const char *bad : {".", "..", "a/b", "a\\b", "../x"})
    EXPECT_FALSE(vyd_is_plain_component(bad)) << bad;
}

TEST(VydSafePath, NeverWalksThroughALink)
{
  TempFolder tmp;
  tmp.folder("game/real");
  tmp.folder("outside");
  ASSERT_EQ(symlink(tmp.str("outside").c_str(), tmp.str("game/link").c_str()), 0);
  VyPath out;
  // Folders that do not exist yet are allowed, and `out` gets the joined path.
  EXPECT_TRUE(vyd_path_inside(tmp.path("game"), "real/new/file", out));
  EXPECT_EQ(out, tmp.path("game/real/new/file"));
  // The link is refused whether it is crossed on the way or is the last component.
  EXPECT_FALSE(vyd_path_inside(tmp.path("game"), "link/file", out));
  EXPECT_FALSE(vyd_path_inside(tmp.path("game"), "link", out));
  EXPECT_FALSE(vyd_path_inside(tmp.path("game"), "../outside/file", out));
}

TEST(VydObsolete, MovesFilesAsideUnderFreeNames)
{
  TempFolder tmp;
  LogCapture log;
  VyPath moved1, moved2;
  tmp.file("game/data.bin", "one");
  // The file goes into the owner's .obsolete folder, under its name plus a numeric suffix.
  ASSERT_TRUE(vy_move_to_obsolete_ex(tmp.path("game/data.bin"), tmp.path("deep/owner"), &moved1));
  tmp.file("game/data.bin", "two");
  // A second file with the same name must get a different free name, so the first one is kept.
  ASSERT_TRUE(vy_move_to_obsolete_ex(tmp.path("game/data.bin"), tmp.path("deep/owner"), &moved2));
  EXPECT_NE(moved1, moved2);
  const std::regex name(R"(data\.bin\.[0-9]+)");
  EXPECT_TRUE(std::regex_match(moved1.getName().str(), name)) << moved1.str();
  EXPECT_EQ(moved1.getParent(), tmp.path("deep/owner/.obsolete"));
  // tmp.read takes a path relative to the temp folder, so the root and its slash are cut off.
  EXPECT_EQ(tmp.read(moved2.str().substr(tmp.str().size() + 1)), "two");
  EXPECT_FALSE(tmp.exists("game/data.bin"));
  EXPECT_TRUE(log.contains(tmp.str("game/data.bin") + " renamed to " + moved1.str()));

  // A missing source fails the move.
  EXPECT_FALSE(vy_move_to_obsolete(tmp.path("game/missing"), tmp.path("deep/owner")));
}

TEST(VydObsolete, ClearObsoleteRemovesFilesAndHonoursStop)
{
  TempFolder tmp;
  // A missing folder counts as success, and a null stop event is accepted.
  EXPECT_TRUE(vyd_clear_obsolete(tmp.path("none"), nullptr)); // missing folder
  tmp.file("g/.obsolete/a.1");
  tmp.file("g/.obsolete/sub/b.2");
  VyEvent stop;
  stop.set();
  // With the stop event already set, clearing returns false and deletes nothing.
  EXPECT_FALSE(vyd_clear_obsolete(tmp.path("g"), &stop));
  EXPECT_TRUE(tmp.exists("g/.obsolete/a.1"));
  stop.reset();
  LogCapture log;
  EXPECT_TRUE(vyd_clear_obsolete(tmp.path("g"), &stop));
  EXPECT_FALSE(tmp.exists("g/.obsolete/a.1"));
  EXPECT_FALSE(tmp.exists("g/.obsolete/sub/b.2"));
  EXPECT_TRUE(tmp.exists("g/.obsolete/sub")); // folders stay
  EXPECT_TRUE(log.contains("Obsolete " + tmp.str("g/.obsolete/a.1") + " removed"));
}

TEST(VydObsolete, ClearObsoleteNeverDeletesThroughALink)
{
  TempFolder tmp;
  tmp.file("outside/keep", "mine");
  tmp.file("g/.obsolete/old.1");
  ASSERT_EQ(symlink(tmp.str("outside").c_str(), tmp.str("g/.obsolete/linked").c_str()), 0);
  // Only old.1 goes; the link inside .obsolete is not followed, so outside/keep survives.
  EXPECT_TRUE(vyd_clear_obsolete(tmp.path("g"), nullptr));
  EXPECT_FALSE(tmp.exists("g/.obsolete/old.1"));
  EXPECT_EQ(tmp.read("outside/keep"), "mine");

  tmp.folder("h");
  ASSERT_EQ(symlink(tmp.str("outside").c_str(), tmp.str("h/.obsolete").c_str()), 0);
  // When .obsolete itself is a link, clearing fails without touching its target.
  EXPECT_FALSE(vyd_clear_obsolete(tmp.path("h"), nullptr));
  EXPECT_EQ(tmp.read("outside/keep"), "mine");
}

TEST(VydFiles, WriteFileAndTruncate)
{
  TempFolder tmp;
  VydWriteFile w;
  ASSERT_TRUE(w.open(tmp.path("new/dir/f"), true, 0)); // folder and file created
  ASSERT_TRUE(w.write("hello world", 11));
  ASSERT_TRUE(w.seek(6));
  ASSERT_TRUE(w.write("WORLD", 5));
  // "hello world" overwritten at 6 becomes "hello WORLD", and truncating to 8 gives "hello WO".
  ASSERT_TRUE(w.truncate(8));
  w.close();
  EXPECT_EQ(tmp.read("new/dir/f"), "hello WO");
  // Writing after close fails.
  EXPECT_FALSE(w.write("x", 1));
  // With false the missing folder is not created, so the open fails.
  EXPECT_FALSE(w.open(tmp.path("missing/f"), false, 0));

  LogCapture log;
  EXPECT_TRUE(vyd_truncate_file(tmp.path("new/dir/f"), 3));
  EXPECT_EQ(tmp.read("new/dir/f"), "hel");
  EXPECT_TRUE(log.contains("Truncated file " + tmp.str("new/dir/f") + " to size 3"));
  // A file that already has the size is not opened: even a read-only one succeeds.
  ASSERT_EQ(chmod(tmp.str("new/dir/f").c_str(), 0444), 0);
  // Root ignores the permission bits, so the refusal on a read-only file is checked only for other
  // users.
  if (geteuid() != 0)
  {
    EXPECT_FALSE(vyd_truncate_file(tmp.path("new/dir/f"), 2));
  }
  EXPECT_TRUE(vyd_truncate_file(tmp.path("new/dir/f"), 3));
}

TEST(VydFiles, ReadFileSeeksOnlyWhenNeeded)
{
  TempFolder tmp;
  tmp.file("f", "0123456789");
  VydReadFile r;
  ASSERT_TRUE(r.open(tmp.path("f"), 10, 0));
  char buf[8] = {};
  ASSERT_TRUE(r.readAt(buf, 0, 4));
  ASSERT_TRUE(r.readAt(buf, 4, 4)); // where the last read ended: no seek
  EXPECT_EQ(std::string(buf, 4), "4567");
  EXPECT_EQ(r.seekCount(), 0u);
  // 8 plus 4 runs past the 10-byte file, so the read fails and leaves the position unknown (-1).
  EXPECT_FALSE(r.readAt(buf, 8, 4)); // past the end
  EXPECT_EQ(r.getPosition(), -1);
  ASSERT_TRUE(r.readAt(buf, 1, 2)); // position unknown: seeks
  EXPECT_EQ(std::string(buf, 2), "12");
  EXPECT_EQ(r.seekCount(), 1u);
  r.close();

  LogCapture log;
  VydReadFile missing;
  // A failed open marks the reader failed, and later reads are refused.
  EXPECT_FALSE(missing.open(tmp.path("nope"), 1, 0));
  EXPECT_TRUE(missing.hasFailed());
  EXPECT_FALSE(missing.readAt(buf, 0, 1));
}
