#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydOpenBeneath.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace
{
// A folder with a file, links to the outside and a link that stays inside; the outside
// holds a file and a folder the links point to.
struct Tree
{
  TempFolder tmp;
  VyPath folder = tmp.path("game");
  VyPath outside = tmp.path("outside");
  int fd = -1;
  Tree()
  {
    vy_create_folders(folder.join("sub"));
    vy_create_folders(outside.join("dir"));
    vy_write_string_file(folder.join("sub/file.bin"), "inside");
    vy_write_string_file(outside.join("file.bin"), "outside");
    EXPECT_EQ(symlink(outside.join("file.bin").c_str(), folder.join("linkfile").c_str()), 0);
    EXPECT_EQ(symlink(outside.join("dir").c_str(), folder.join("linkdir").c_str()), 0);
    EXPECT_EQ(symlink("../sub", folder.join("sub/inner").c_str()), 0);
    fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~Tree() { close(fd); }
};

std::string read_fd(int fd)
{
  char buf[64] = {};
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}
} // namespace

// Both ways of opening (openat2, and the walk of the kernels without it) answer alike: a
// link anywhere on the way or at the end is refused, also one that points inside; a path
// that would leave the folder is refused; missing folders are made only when asked.
TEST(VydOpenBeneath, NoLinkIsFollowedAndNothingLeavesTheFolder)
{
  using Open = std::function<int(int, const std::string &, int, mode_t, bool)>;
  const std::pair<const char *, Open> ways[] = {
    {"openat2", [](int d, const std::string &p, int f, mode_t m, bool mk) { return vyd_open_beneath(d, p, f, m, mk); }},
    {"components", [](int d, const std::string &p, int f, mode_t m, bool mk) { return vyd_open_beneath_by_components(d, p, f, m, mk); }},
  };
  struct Case
  {
    const char *path;
    int flags;
    bool makeFolders;
    int error; // 0: opens
  } cases[] = {
    {"sub/file.bin", O_RDONLY, false, 0},
    {"linkfile", O_RDONLY, false, ELOOP},
    {"linkfile", O_RDWR | O_CREAT, true, ELOOP},
    {"linkdir/new.bin", O_RDWR | O_CREAT, true, ELOOP},
    {"sub/inner/file.bin", O_RDONLY, false, ELOOP},
    {"../outside/file.bin", O_RDONLY, false, EXDEV},
    {"sub/../../outside/file.bin", O_RDONLY, false, EXDEV},
    {"sub//file.bin", O_RDONLY, false, EXDEV},
    {"./sub/file.bin", O_RDONLY, false, EXDEV},
    {"/etc/hostname", O_RDONLY, false, EXDEV},
    {"sub/file.bin/x", O_RDONLY, false, ENOTDIR},
    {"new/deep/file.bin", O_RDWR | O_CREAT, false, ENOENT},
    {"new/deep/file.bin", O_RDWR | O_CREAT, true, 0},
  };
  for (const auto &[wayName, way] : ways)
  {
    Tree tree;
    ASSERT_GE(tree.fd, 0);
    for (const Case &c : cases)
    {
      SCOPED_TRACE(std::string(wayName) + " " + c.path);
      const int fd = way(tree.fd, c.path, c.flags, 0666, c.makeFolders);
      if (c.error)
      {
        EXPECT_EQ(fd, -c.error) << std::strerror(-fd);
        if (fd >= 0)
          close(fd);
        continue;
      }
      ASSERT_GE(fd, 0) << std::strerror(-fd);
      if (std::string(c.path) == "sub/file.bin")
      {
        EXPECT_EQ(read_fd(fd), "inside");
      }
      close(fd);
    }
    EXPECT_TRUE(vy_exists(tree.folder.join("new/deep/file.bin")));
    // Nothing appeared outside, nothing there changed.
    EXPECT_FALSE(vy_exists(tree.outside.join("dir/new.bin")));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(vy_read_file(tree.outside.join("file.bin"), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "outside");
  }
}

TEST(VydOpenBeneath, TheParentOfAPathIsOpenedTheSameWay)
{
  Tree tree;
  std::string name;
  const int parent = vyd_open_parent_beneath(tree.fd, "sub/file.bin", name);
  ASSERT_GE(parent, 0);
  EXPECT_EQ(name, "file.bin");
  struct stat st;
  EXPECT_EQ(fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  close(parent);
  EXPECT_EQ(vyd_open_parent_beneath(tree.fd, "linkdir/x.bin", name), -ELOOP);
  EXPECT_EQ(vyd_open_parent_beneath(tree.fd, "../x.bin", name), -EXDEV);
  const int made = vyd_open_parent_beneath(tree.fd, "a/b/c.bin", name, true);
  ASSERT_GE(made, 0);
  close(made);
  EXPECT_TRUE(vy_is_folder(tree.folder.join("a/b")));
}
