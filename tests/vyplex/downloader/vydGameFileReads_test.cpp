// The reads of a game file outside the piece check (its digest for a copy from another
// installation, an archive member's CRC for the fast check, the archive itself, the
// reader and writer of the download's files, the open below the game folder): each takes a
// regular file and refuses a FIFO, socket or device at once, never waiting for a FIFO's
// writer or reading a device's data.
#include "manifestTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/oddFiles.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydCheckFast.h"
#include "vyplex/downloader/vydHousekeeping.h"
#include "vyplex/downloader/vydOpenBeneath.h"
#include "vyplex/downloader/vydReadFile.h"
#include "vyplex/downloader/vydWriteFile.h"
#include "vyplex/downloader/vydZipWalk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
struct Reader
{
  const char *name;
  // Whether it read (or opened) the file "game/file" below `game`, open as `folderFd`.
  std::function<bool(const VyPath &game, int folderFd)> read;
};
} // namespace

TEST(VydGameFileReads, AFifoSocketOrDeviceIsRefusedAtOnceAndARegularFileRead)
{
  const Reader readers[] = {
    {"vyd_file_sha1_hex", [](const VyPath &game, int) { return !vyd_file_sha1_hex(game.join("file")).empty(); }},
    {"vyd_file_crc32",
      [](const VyPath &game, int) {
        uint32_t crc = 0;
        return vyd_file_crc32(game.join("file"), crc);
      }},
    {"vyd_walk_zip_file",
      [](const VyPath &game, int) {
        return vyd_walk_zip_file(game.join("file"), nullptr, [](zip_file_t *, const VyPath &, const zip_stat_t &) { return true; },
          nullptr);
      }},
    {"VydReadFile::open",
      [](const VyPath &game, int) {
        VydReadFile reader;
        char first[2];
        return reader.open(game.join("file"), 2, 0) && reader.readAt(first, 0, 2);
      }},
    {"VydReadFile::openBeneath",
      [](const VyPath &game, int folderFd) {
        VydReadFile reader;
        char first[2];
        return reader.openBeneath(folderFd, game, "file", 2, 0) && reader.readAt(first, 0, 2);
      }},
    {"vyd_open_regular_beneath",
      [](const VyPath &, int folderFd) {
        const int fd = vyd_open_regular_beneath(folderFd, "file");
        if (fd >= 0)
          close(fd);
        return fd >= 0;
      }},
    {"VydWriteFile::open",
      [](const VyPath &game, int) {
        VydWriteFile writer;
        return writer.open(game.join("file"), true, 0);
      }},
  };
  TempFolder tmp;
  const VyPath game = tmp.path("game");
  ASSERT_TRUE(vy_create_folders(game));
  const int folderFd = open(game.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folderFd, 0);
  const VyPath file = game.join("file");
  // The regular file is an archive, so that every reader has something it can use.
  ASSERT_TRUE(vy_write_string_file(file, vyd_fixture_zip({{"member.txt", "data"}})));
  for (const Reader &r : readers)
  {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.read(game, folderFd));
  }
  for (OddFile kind : kOddFiles)
  {
    ASSERT_TRUE(vy_delete_file(file));
    if (!make_odd_file(file, kind))
    {
      EXPECT_EQ(kind, OddFile::device) << std::strerror(errno);
      continue;
    }
    for (const Reader &r : readers)
    {
      SCOPED_TRACE(std::string(r.name) + ", " + odd_file_name(kind));
      bool read = true;
      EXPECT_TRUE(returns_promptly([&] { read = r.read(game, folderFd); }, file));
      EXPECT_FALSE(read);
    }
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "replaced";
  }
  close(folderFd);
}
