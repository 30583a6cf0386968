/*
 * Opens a file by one of two routes and then reads it at given offsets, tracking where the
 * descriptor stands so that needless seeks are skipped. Both opens go through adopt, which resets
 * the state and logs a failed open.
 */
#include "vyplex/downloader/vydReadFile.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/downloader/vydOpenBeneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool VydReadFile::open(const VyPath &p, int64_t declaredSize, int64_t startPosition)
{
  close();
  return adopt(vy_open_regular(p, O_RDONLY | O_NOFOLLOW), p, declaredSize, startPosition);
}

bool VydReadFile::openBeneath(int folderFd, const VyPath &folder, const std::string &relative, int64_t declaredSize,
  int64_t startPosition)
{
  close();
  return adopt(vyd_open_regular_beneath(folderFd, relative), folder.join(relative), declaredSize, startPosition);
}

bool VydReadFile::adopt(int opened, const VyPath &p, int64_t declaredSize, int64_t startPosition)
{
  path.clear();
  size = 0;
  position = 0;
  failed = false;
  // A negative result is a failure: either the not-regular marker or another code, whose negation
  // is logged.
  if (opened < 0)
  {
    failed = true;
    if (opened == kVyNotRegularFile)
      vy_log("Couldn't open file %s: not a regular file", p.c_str());
    else
      vy_log("Couldn't open file %s, error %d", p.c_str(), -opened);
    return false;
  }
  fd = opened;
  path = p.str();
  size = declaredSize;
  position = startPosition;
  return true;
}

bool VydReadFile::readAt(void *buffer, int64_t offset, size_t length)
{
  if (fd < 0)
    return false;
  // Seeks only when the offset differs from the known position. After reading 100 bytes at 0, a
  // read at 100 goes straight on, while a read at 40 seeks.
  if (offset != position)
  {
    ++seeks;
    if (lseek(fd, offset, SEEK_SET) != offset)
    {
      vy_log("Couldn't move file pointer to offset %lld in %s", (long long)offset, path.c_str());
      position = -1;
      return false;
    }
    position = offset;
  }
  size_t got = 0;
  while (got < length)
  {
    const ssize_t n = ::read(fd, static_cast<char *>(buffer) + got, length - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      // End of file before length bytes, or a read error, leaves the position unknown (-1), so the
      // next read seeks.
      position = -1;
      return false;
    }
    got += size_t(n);
  }
  position += int64_t(length);
  return true;
}

void VydReadFile::close()
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}
