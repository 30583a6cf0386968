// VyTempHolder owns one temporary file for its own lifetime (the HTTP layer keeps a
// client certificate and its key in such files for one transfer) and deletes it when
// destroyed.
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <vector>

class VyTempHolder
{
public:
  VyTempHolder() = default;
  VyTempHolder(const VyTempHolder &) = delete;
  VyTempHolder &operator=(const VyTempHolder &) = delete;
  ~VyTempHolder();

  // Creates the file in the temporary folder and writes the bytes. The file is created
  // exclusively, readable by its owner only, under an unpredictable name, because it may
  // hold secrets. False when the holder already holds a file or the write fails (the
  // name is kept then, so the file is still removed at destruction).
  bool create(const std::vector<uint8_t> &bytes);

  const VyPath &path() const { return file; }

private:
  VyPath file;
};
