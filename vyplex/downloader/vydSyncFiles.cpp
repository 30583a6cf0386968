#include "vyplex/downloader/vydSyncFiles.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydPathError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::mutex hookMutex;
std::function<void(const VyPath &)> syncHook;

void report(const VyPath &path)
{
  std::function<void(const VyPath &)> hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = syncHook;
  }
  if (hook)
    hook(path);
}

// Descriptors held open at once while writeback runs: a game of hundreds of thousands of
// files is synced in batches of this many.
constexpr size_t kBatch = 256;

// From this many files on, each file's data is waited for on its own but what names and
// sizes them (inodes, folders, the journal) is committed once for the whole file system
// (syncfs): a sync of each file commits the journal for each, which for a game of
// hundreds of thousands of small files takes far longer than fetching them.
constexpr size_t kSyncWholeFileSystemFrom = 1024;

// A written file opened for its sync: never following a link at its end, never waiting for
// what stands there (a FIFO put in its place), and only when it is a regular file. The
// descriptor, or -1 with the errno in `error` (0: something else than a regular file is
// there) and what stands in the way in `what`.
int open_regular(const VyPath &file, int &error, VydObstacle &what)
{
  error = 0;
  what = VydObstacle::none;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
  {
    error = errno;
    if (error == ELOOP)
      what = VydObstacle::link;
  }
  else if (!S_ISREG(st.st_mode))
    what = vyd_obstacle_of_mode(st.st_mode);
  else
    return fd;
  if (fd >= 0)
    ::close(fd);
  return -1;
}

// Opens each file of the batch and starts its writeback before waiting for any: the disk gets
// the whole batch at once instead of one file after another. A file that is gone is left out;
// one that can't be opened is logged and clears `ok`. The indices with their descriptors.
std::vector<std::pair<size_t, int>> start_writeback(const std::vector<VyPath> &files, size_t begin, size_t end, bool &ok,
  VydPathError &failure)
{
  std::vector<std::pair<size_t, int>> open;
  open.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
  {
    int error = 0;
    VydObstacle what = VydObstacle::none;
    const int fd = open_regular(files[i], error, what);
    if (fd < 0)
    {
      if (error != ENOENT)
      {
        vy_log("Couldn't sync file %s, errno %d", files[i].c_str(), error);
        failure.note(files[i], error, what);
        ok = false;
      }
      continue;
    }
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    open.emplace_back(i, fd);
  }
  return open;
}

// Each file's data on the disk: writeback of the batch is started, then waited for file by
// file (a write error is the file's). Successful indices go to `written`; its metadata is
// left to the one file system sync that follows.
bool write_batch(const std::vector<VyPath> &files, size_t begin, size_t end, std::vector<size_t> &written,
  VydPathError &failure)
{
  bool ok = true;
  for (const auto &[index, fd] : start_writeback(files, begin, end, ok, failure))
  {
    if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
    {
      const int error = errno;
      vy_log("Couldn't sync file %s, errno %d", files[index].c_str(), error);
      failure.note(files[index], error);
      ok = false;
    }
    else
      written.push_back(index);
    ::close(fd);
  }
  return ok;
}

// Commits everything of the file system that holds `root`; false, logged, on failure.
bool sync_file_system(const VyPath &root, VydPathError &failure)
{
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
  {
    const int error = errno;
    vy_log("Couldn't sync folder %s, errno %d", root.c_str(), error);
    failure.note(root, error);
    return false;
  }
  const bool ok = syncfs(fd) == 0;
  if (!ok)
  {
    const int error = errno;
    vy_log("Couldn't sync folder %s, errno %d", root.c_str(), error);
    failure.note(root, error);
  }
  ::close(fd);
  return ok;
}

bool sync_batch(const std::vector<VyPath> &files, size_t begin, size_t end, VydPathError &failure)
{
  bool ok = true;
  for (const auto &[index, fd] : start_writeback(files, begin, end, ok, failure))
  {
    if (fdatasync(fd) != 0)
    {
      const int error = errno;
      vy_log("Couldn't sync file %s, errno %d", files[index].c_str(), error);
      failure.note(files[index], error);
      ok = false;
    }
    else
      report(files[index]);
    ::close(fd);
  }
  return ok;
}

bool sync_folder(const VyPath &folder, VydPathError &failure)
{
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
  {
    if (errno == ENOENT)
      return true;
    const int error = errno;
    vy_log("Couldn't sync folder %s, errno %d", folder.c_str(), error);
    failure.note(folder, error);
    return false;
  }
  const bool ok = fsync(fd) == 0;
  if (!ok)
  {
    const int error = errno;
    vy_log("Couldn't sync folder %s, errno %d", folder.c_str(), error);
    failure.note(folder, error);
  }
  ::close(fd);
  if (ok)
    report(folder);
  return ok;
}
} // namespace

bool vyd_sync_files(const std::vector<VyPath> &files, const VyPath &root, VydPathError *failed)
{
  VydPathError own;
  VydPathError &failure = failed ? *failed : own;
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  if (files.size() < kSyncWholeFileSystemFrom)
    for (size_t begin = 0; begin < files.size(); begin += kBatch)
      ok &= sync_batch(files, begin, std::min(files.size(), begin + kBatch), failure);
  else
  {
    std::vector<size_t> written;
    written.reserve(files.size());
    for (size_t begin = 0; begin < files.size(); begin += kBatch)
      ok &= write_batch(files, begin, std::min(files.size(), begin + kBatch), written, failure);
    // A file counts as synced once what names it is on the disk too.
    if (sync_file_system(root, failure))
      for (size_t i : written)
        report(files[i]);
    else
      ok = false;
  }
  // The folders that name the files, deepest first, up to the root.
  std::set<std::string> folders;
  const std::string &top = root.str();
  for (const VyPath &file : files)
  {
    for (VyPath folder = file.getParent(); !folder.empty(); folder = folder.getParent())
    {
      const std::string &text = folder.str();
      const bool inside = text.size() >= top.size() && text.compare(0, top.size(), top) == 0 &&
                          (text.size() == top.size() || text[top.size()] == '/');
      if (!inside || !folders.insert(text).second || text.size() == top.size())
        break;
    }
  }
  // A folder's name lies in its parent: the deepest are synced first.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    ok &= sync_folder(VyPath(*it), failure);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  vy_log("Synced %zu files and %zu folders in %u.%03u seconds", files.size(), folders.size(), unsigned(ms / 1000),
    unsigned(ms % 1000));
  return ok;
}

void vyd_start_writeback(const VyPath &file)
{
  int error = 0;
  VydObstacle what = VydObstacle::none;
  const int fd = open_regular(file, error, what);
  if (fd < 0)
    return;
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ::close(fd);
}

void vyd_set_sync_hook(std::function<void(const VyPath &path)> hook)
{
  std::lock_guard<std::mutex> lock(hookMutex);
  syncHook = std::move(hook);
}
