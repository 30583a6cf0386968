// The native byte stream behind the script classes "stream", "blob" and "file".
#pragma once

#include <cstdint>

// Seek origins of PVStream::Seek.
constexpr int64_t PV_SEEK_CUR = 0;
constexpr int64_t PV_SEEK_END = 1;
constexpr int64_t PV_SEEK_SET = 2;

class PVStream
{
public:
  virtual ~PVStream() = default;
  // Reads up to n bytes; answers the count read.
  virtual int64_t Read(void *buffer, int64_t n) = 0;
  // Writes n bytes; answers the count written.
  virtual int64_t Write(const void *buffer, int64_t n) = 0;
  // 0 on success.
  virtual int64_t Flush() = 0;
  virtual int64_t Tell() = 0;
  // Total length in bytes.
  virtual int64_t Len() = 0;
  // 0, or -1 when the target lies outside the stream (the position is then unchanged).
  virtual int64_t Seek(int64_t offset, int64_t origin) = 0;
  virtual bool IsValid() = 0;
  // True at the end.
  virtual bool EOS() = 0;
};
