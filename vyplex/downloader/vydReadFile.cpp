#include "vyplex/downloader/vydReadFile.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyPath.h"

#include <cerrno>

bool VydReadFile::open(const VyPath &p, int64_t declaredSize, int64_t startPosition)
{
  close();
  path.clear();
  size = 0;
  position = 0;
  failed = false;
  file = std::fopen(p.c_str(), "rb");
  if (!file)
  {
    failed = true;
    vy_log("Couldn't open file %s, error %d", p.c_str(), errno);
    return false;
  }
  path = p.str();
  size = declaredSize;
  position = startPosition;
  return true;
}

bool VydReadFile::readAt(void *buffer, int64_t offset, size_t length)
{
  if (!file)
    return false;
  if (offset != position)
  {
    ++seeks;
    if (fseeko(file, offset, SEEK_SET) != 0)
    {
      vy_log("Couldn't move file pointer to offset %lld in %s", (long long)offset, path.c_str());
      position = -1;
      return false;
    }
    position = offset;
  }
  if (std::fread(buffer, 1, length, file) != length)
  {
    position = -1;
    return false;
  }
  position += int64_t(length);
  return true;
}

void VydReadFile::close()
{
  if (file)
    std::fclose(file);
  file = nullptr;
}
