// VydWriteFile: one file opened for writing (or reading) at an offset, and the
// truncation helper of the download.
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <cstdio>

class VydWriteFile
{
public:
  VydWriteFile() = default;
  ~VydWriteFile() { close(); }
  VydWriteFile(const VydWriteFile &) = delete;
  VydWriteFile &operator=(const VydWriteFile &) = delete;

  // Opens for reading and writing (created when missing) or for reading, then seeks to
  // offset when it is not 0. Creates a missing parent folder first. Only a regular file,
  // never through a link at the end: a FIFO, socket or device there is refused at once.
  bool open(const VyPath &path, bool writable, int64_t offset);
  bool seek(int64_t offset);
  bool truncate(int64_t size);
  bool write(const void *data, size_t size);
  void close();
  bool isOpen() const { return file != nullptr; }

private:
  FILE *file = nullptr;
};

// Brings the file to the size: nothing when it already has it.
bool vyd_truncate_file(const VyPath &path, int64_t size);
