/*
 * Tests VydGameFileCheck, which looks at one relative path below a game folder against an expected
 * size and, on failure, fills a VydPathError with the obstacle found, an errno and the path where
 * the check stopped. The first test puts one kind of thing at or above game/data/a.bin in a fresh
 * TempFolder for each case, checks for 18 bytes, and compares every field. The second test covers
 * an unrestricted size, paths refused before any look at the disk, and a game folder that does not
 * exist.
 */
#include "vyplex/base/oddFiles.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/downloader/vydGameFileCheck.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

// Each game file is looked at where it lies, nothing followed: what stands in its way is
// named, with the path it stands at.
TEST(VydGameFileCheck, NamesWhatStandsWhereAGameFileBelongs)
{
  // A missing file is no obstacle: it shows up as ENOENT with the path, unlike the wrong-size and
  // odd-file cases.
  const struct
  {
    const char *name;
    // Puts something at game/data/a.bin (or on its way); false when this system cannot.
    std::function<bool(TempFolder &)> make;
    VydObstacle what;
    int error;
    const char *at; // below the game folder
  } cases[] = {
    {"a regular file of its size", [](TempFolder &t) { t.file("game/data/a.bin", "18 bytes of a.bin!"); return true; },
      VydObstacle::none, 0, nullptr},
    {"a longer file", [](TempFolder &t) { t.file("game/data/a.bin", std::string(138, 'x')); return true; },
      VydObstacle::wrongSize, 0, "data/a.bin"},
    {"a shorter file", [](TempFolder &t) { t.file("game/data/a.bin", "short"); return true; }, VydObstacle::wrongSize, 0,
      "data/a.bin"},
    {"nothing", [](TempFolder &t) { t.folder("game/data"); return true; }, VydObstacle::none, ENOENT, "data/a.bin"},
    {"no folder", [](TempFolder &t) { t.folder("game"); return true; }, VydObstacle::none, ENOENT, "data/a.bin"},
    {"a link to a file of its size",
      [](TempFolder &t) {
        // The target has the right 18 bytes, yet the link itself is still reported.
        t.file("outside.bin", "18 bytes of a.bin!");
        t.folder("game/data");
        return symlink(t.str("outside.bin").c_str(), t.str("game/data/a.bin").c_str()) == 0;
      },
      VydObstacle::link, 0, "data/a.bin"},
    {"a link for its folder",
      [](TempFolder &t) {
        t.file("outside/a.bin", "18 bytes of a.bin!");
        t.folder("game");
        // A linked folder is reported at "data", not at the file below it.
        return symlink(t.str("outside").c_str(), t.str("game/data").c_str()) == 0;
      },
      VydObstacle::folderLink, 0, "data"},
    {"a file for its folder", [](TempFolder &t) { t.file("game/data", "in the way"); return true; }, VydObstacle::notFolder,
      0, "data"},
    {"a hard link",
      [](TempFolder &t) {
        t.file("outside.bin", "18 bytes of a.bin!");
        t.folder("game/data");
        // The file has the right size but a second name, and that is reported as a hard link.
        return link(t.str("outside.bin").c_str(), t.str("game/data/a.bin").c_str()) == 0;
      },
      VydObstacle::hardLink, 0, "data/a.bin"},
    {"a FIFO",
      [](TempFolder &t) {
        t.folder("game/data");
        return mkfifo(t.str("game/data/a.bin").c_str(), 0600) == 0;
      },
      VydObstacle::fifo, 0, "data/a.bin"},
    {"a socket",
      [](TempFolder &t) {
        t.folder("game/data");
        return make_odd_file(VyPath(t.str("game/data/a.bin")), OddFile::socket);
      },
      VydObstacle::socket, 0, "data/a.bin"},
    // A device node can be made by root only.
    {"a device",
      [](TempFolder &t) {
        t.folder("game/data");
        // For users other than root this fails, and the loop skips the case.
        return mknod(t.str("game/data/a.bin").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
      },
      VydObstacle::device, 0, "data/a.bin"},
    {"a folder", [](TempFolder &t) { t.folder("game/data/a.bin"); return true; }, VydObstacle::folder, 0, "data/a.bin"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    if (!c.make(tmp))
    {
      // Only a device made by a non-root user may fail to be created; any other failure stops the
      // test with the errno text.
      ASSERT_TRUE(std::string(c.name) == "a device" && geteuid() != 0) << std::strerror(errno);
      continue;
    }
    VydGameFileCheck check(tmp.path("game"));
    VydPathError failure;
    // check returns true only for the one case that expects no failure path.
    const bool whole = check.check("data/a.bin", 18, failure);
    EXPECT_EQ(whole, c.at == nullptr);
    EXPECT_EQ(failure.obstacle, c.what);
    EXPECT_EQ(failure.error, c.error);
    // An empty path is expected when nothing stands in the way.
    EXPECT_EQ(failure.path.str(), c.at ? tmp.path("game").join(c.at).str() : std::string());
    if (c.what == VydObstacle::wrongSize)
    {
      EXPECT_EQ(failure.expected, 18);
      // `size` is the size found: 138 for the longer file and 5 for "short".
      EXPECT_EQ(failure.size, int64_t(c.name == std::string("a longer file") ? 138 : 5));
    }
  }
}

// Any size is taken when none is asked for; a path that would leave the folder is refused
// without a look; a game folder that is not there is named with the system's reason.
TEST(VydGameFileCheck, AnySizeRefusedPathsAndAMissingGameFolder)
{
  TempFolder tmp;
  tmp.file("game/data/a.bin", "abc");
  tmp.file("game/c.bin", "");
  VydGameFileCheck check(tmp.path("game"));
  VydPathError failure;
  // A size of -1 accepts any size, and 0 matches the empty file.
  EXPECT_TRUE(check.check("data/a.bin", -1, failure));
  EXPECT_TRUE(check.check("c.bin", 0, failure));
  EXPECT_TRUE(failure.empty());
  for (const char *bad : {"../game/c.bin", "data/../c.bin", "./c.bin", "data//a.bin", ""})
  {
    SCOPED_TRACE(bad);
    VydPathError refused;
    // Each of these paths would leave the folder or is malformed, and is refused with EXDEV.
    EXPECT_FALSE(check.check(bad, -1, refused));
    EXPECT_EQ(refused.error, EXDEV);
  }
  VydGameFileCheck missing(tmp.path("nowhere"));
  VydPathError gone;
  EXPECT_FALSE(missing.check("c.bin", 0, gone));
  // A missing game folder is reported at the folder itself with ENOENT.
  EXPECT_EQ(gone.path.str(), tmp.str("nowhere"));
  EXPECT_EQ(gone.error, ENOENT);
}
