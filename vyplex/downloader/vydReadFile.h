// VydReadFile: sequential reader over one file that seeks only when the next read does
// not start where the last one ended. It reads regular files only and never blocks in its
// open on what stands at the path (vy_open_regular): a FIFO, socket or device there is a
// failed open.
#pragma once

#include <cstdint>
#include <string>

class VyPath;

class VydReadFile
{
public:
  VydReadFile() = default;
  ~VydReadFile() { close(); }
  VydReadFile(const VydReadFile &) = delete;
  VydReadFile &operator=(const VydReadFile &) = delete;

  // position: where the file is known to stand (-1 unknown, 0 for a fresh open). A link
  // at the end of the path is not followed.
  bool open(const VyPath &path, int64_t size, int64_t position);
  // The same for `relative` below the folder open as folderFd, no link followed on the
  // way either; `folder` (the folder's path) names the file in messages.
  bool openBeneath(int folderFd, const VyPath &folder, const std::string &relative, int64_t size, int64_t position);
  bool readAt(void *buffer, int64_t offset, size_t length);
  void close();

  bool isOpen() const { return fd >= 0; }
  bool hasFailed() const { return failed; }
  int64_t getPosition() const { return position; }
  // How many seeks readAt made (the reader's own bookkeeping, for callers' diagnostics).
  uint64_t seekCount() const { return seeks; }

private:
  // Takes the result of an open (a descriptor, or a failure that is logged).
  bool adopt(int opened, const VyPath &path, int64_t size, int64_t position);

  int fd = -1;
  std::string path;
  int64_t size = 0;
  int64_t position = 0;
  bool failed = false;
  uint64_t seeks = 0;
};
