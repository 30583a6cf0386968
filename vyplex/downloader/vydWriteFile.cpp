/*
 * Wraps a stdio stream opened on a descriptor from vy_open_regular, so writes, seeks and
 * truncation go through one buffered stream. vyd_truncate_file opens such a file only when the
 * size differs.
 */
#include "vyplex/downloader/vydWriteFile.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"

#include <fcntl.h>

#include <cerrno>
#include <unistd.h>

bool VydWriteFile::open(const VyPath &path, bool writable, int64_t offset)
{
  // Opening again closes any file already held.
  close();
  VyPath parent = path.getParent();
  if (!parent.empty() && !vy_is_folder(parent) && !vy_create_folders(parent))
  {
    vy_log("Couldn't create folder %s", parent.c_str());
    return false;
  }
  // Never waits on a FIFO or writes into a device standing at the path.
  int fd = vy_open_regular(path, (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW);
  // vy_open_regular reports failure as a negative errno. Only a missing file opened for writing is
  // created; a read-only open of a missing file fails.
  if (fd == -ENOENT && writable)
    fd = vy_open_regular(path, O_RDWR | O_CREAT | O_NOFOLLOW);
  // When fdopen fails, the descriptor is still open and is closed below.
  file = fd >= 0 ? fdopen(fd, writable ? "r+b" : "rb") : nullptr;
  if (!file)
  {
    if (fd == kVyNotRegularFile)
      vy_log("Couldn't save file %s: not a regular file", path.c_str());
    else
      vy_log("Couldn't save file %s, errno %d", path.c_str(), fd < 0 ? -fd : errno);
    if (fd >= 0)
      ::close(fd);
    return false;
  }
  if (offset != 0 && fseeko(file, offset, SEEK_SET) != 0)
  {
    vy_log("Couldn't set file %s position %lld, error %d", path.c_str(), (long long)offset, errno);
    close();
    return false;
  }
  return true;
}

bool VydWriteFile::seek(int64_t offset) { return file && fseeko(file, offset, SEEK_SET) == 0; }

bool VydWriteFile::truncate(int64_t size)
{
  if (!file)
    return false;
  // Buffered data is flushed first; written after ftruncate, it could extend the file past the new
  // size again.
  std::fflush(file);
  return ftruncate(fileno(file), size) == 0;
}

bool VydWriteFile::write(const void *data, size_t size) { return file && std::fwrite(data, 1, size, file) == size; }

void VydWriteFile::close()
{
  if (file)
    std::fclose(file);
  file = nullptr;
}

bool vyd_truncate_file(const VyPath &path, int64_t size)
{
  // A file already at the size is neither opened nor logged.
  if (vy_file_size(path) == size)
    return true;
  VydWriteFile f;
  if (!f.open(path, true, 0))
  {
    vy_log("Couldn't open file %s for truncate", path.c_str());
    return false;
  }
  if (!f.truncate(size))
  {
    vy_log("Couldn't truncate file %s to size %lld", path.c_str(), (long long)size);
    return false;
  }
  vy_log("Truncated file %s to size %lld", path.c_str(), (long long)size);
  return true;
}
