/*
 * Fills a stat snapshot of a path and compares two snapshots field by field; settled tells when
 * one alone is conclusive.
 */
#include "vyplex/downloader/vydFileStamp.h"

#include <sys/stat.h>

#include <ctime>

VydFileStamp VydFileStamp::of(const VyPath &path)
{
  VydFileStamp s;
  s.takenAt = int64_t(std::time(nullptr));
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return s;
  s.size = int64_t(st.st_size);
  s.mtime = int64_t(st.st_mtime);
  s.changeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + int64_t(st.st_ctim.tv_nsec);
  s.device = uint64_t(st.st_dev);
  s.inode = uint64_t(st.st_ino);
  return s;
}

bool VydFileStamp::sameFile(const VydFileStamp &other) const
{
  return size == other.size && mtime == other.mtime && changeNs == other.changeNs && device == other.device &&
         inode == other.inode;
}

// A change at 100.4 s is settled once taken at 102 (101 < 102), not at 101; a missing file never
// is.
bool VydFileStamp::settled() const { return size >= 0 && changeNs / 1000000000 + 1 < takenAt; }
