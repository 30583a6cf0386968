// VydReadFile: sequential reader over one file that seeks only when the next read does
// not start where the last one ended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class VyPath;

class VydReadFile
{
public:
  VydReadFile() = default;
  ~VydReadFile() { close(); }
  VydReadFile(const VydReadFile &) = delete;
  VydReadFile &operator=(const VydReadFile &) = delete;

  // position: where the file is known to stand (-1 unknown, 0 for a fresh open).
  bool open(const VyPath &path, int64_t size, int64_t position);
  bool readAt(void *buffer, int64_t offset, size_t length);
  void close();

  bool isOpen() const { return file != nullptr; }
  bool hasFailed() const { return failed; }
  int64_t getPosition() const { return position; }
  // How many seeks readAt made (the reader's own bookkeeping, for callers' diagnostics).
  uint64_t seekCount() const { return seeks; }

private:
  FILE *file = nullptr;
  std::string path;
  int64_t size = 0;
  int64_t position = 0;
  bool failed = false;
  uint64_t seeks = 0;
};
