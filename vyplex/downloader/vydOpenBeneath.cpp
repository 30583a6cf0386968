#include "vyplex/downloader/vydOpenBeneath.h"

#include "vyplex/base/vyFileSystem.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace
{
// Set once the kernel said it has no openat2.
std::atomic<bool> noOpenat2{false};

// openat2 confined to the folder, no link followed; -ENOSYS where the kernel lacks it.
int openat2_beneath(int folderFd, const char *path, int flags, mode_t mode)
{
#ifdef SYS_openat2
  open_how how{};
  how.flags = uint64_t(unsigned(flags));
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere in the tree raced the lookup; the kernel asks for a retry.
  for (int tries = 0;; ++tries)
  {
    const long fd = syscall(SYS_openat2, folderFd, path, &how, sizeof how);
    if (fd >= 0)
      return int(fd);
    if (errno == EINTR || (errno == EAGAIN && tries < 16))
      continue;
    return -errno;
  }
#else
  (void)folderFd, (void)path, (void)flags, (void)mode;
  return -ENOSYS;
#endif
}

bool plain(const std::string &component) { return !component.empty() && component != "." && component != ".."; }

// Opens (creating it when asked) the folder `name` in `at` without following a link.
int open_folder(int at, const std::string &name, bool makeFolders)
{
  for (int tries = 0; tries < 2; ++tries)
  {
    const int fd = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
      return fd;
    const int error = errno;
    // O_PATH | O_NOFOLLOW opens a link itself, which O_DIRECTORY then refuses: say link.
    struct stat st;
    if (error == ENOTDIR && fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return -ELOOP;
    if (error != ENOENT || !makeFolders || tries > 0)
      return -error;
    if (mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
      return -errno;
  }
  return -ENOENT;
}
} // namespace

int vyd_open_parent_beneath(int folderFd, const std::string &relative, std::string &name, bool makeFolders)
{
  if (relative.empty() || relative[0] == '/')
    return -EXDEV;
  int at = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (at < 0)
    return -errno;
  size_t begin = 0;
  for (;;)
  {
    const size_t slash = relative.find('/', begin);
    std::string component = relative.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    if (!plain(component))
    {
      close(at);
      return -EXDEV;
    }
    if (slash == std::string::npos)
    {
      name = std::move(component);
      return at;
    }
    const int next = open_folder(at, component, makeFolders);
    close(at);
    if (next < 0)
      return next;
    at = next;
    begin = slash + 1;
  }
}

int vyd_open_beneath_by_components(int folderFd, const std::string &relative, int flags, mode_t mode, bool makeFolders)
{
  std::string name;
  const int parent = vyd_open_parent_beneath(folderFd, relative, name, makeFolders);
  if (parent < 0)
    return parent;
  const int fd = openat(parent, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int error = errno;
  close(parent);
  return fd >= 0 ? fd : -error;
}

int vyd_open_regular_beneath(int folderFd, const std::string &relative)
{
  const int fd = vyd_open_beneath(folderFd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  // A socket cannot be opened at all: it is no more a regular file than a FIFO is.
  return fd == -ENXIO ? kVyNotRegularFile : vy_keep_if_regular(fd);
}

int vyd_open_beneath(int folderFd, const std::string &relative, int flags, mode_t mode, bool makeFolders)
{
  if (noOpenat2.load(std::memory_order_relaxed))
    return vyd_open_beneath_by_components(folderFd, relative, flags, mode, makeFolders);
  // openat2 takes "." and ".." components (RESOLVE_BENEATH keeps them inside); refused
  // here like the component walk refuses them, so both ways answer alike.
  size_t begin = 0;
  for (;;)
  {
    const size_t slash = relative.find('/', begin);
    if (!plain(relative.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin)))
      return -EXDEV;
    if (slash == std::string::npos)
      break;
    begin = slash + 1;
  }
  const int fd = openat2_beneath(folderFd, relative.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd == -ENOSYS)
  {
    noOpenat2 = true;
    return vyd_open_beneath_by_components(folderFd, relative, flags, mode, makeFolders);
  }
  // A missing folder on the way: made by the component walk, which then opens the file.
  if (fd == -ENOENT && makeFolders && relative.find('/') != std::string::npos)
    return vyd_open_beneath_by_components(folderFd, relative, flags, mode, true);
  return fd;
}
