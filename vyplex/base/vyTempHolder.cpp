/*
 * Writes a byte buffer to a new file in the temporary folder and deletes that file when the holder
 * is destroyed. create stores the path as soon as the file exists, so the destructor also removes
 * a partly written file; a holder can be filled only once.
 */
#include "vyplex/base/vyTempHolder.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

bool VyTempHolder::create(const std::vector<uint8_t> &bytes)
{
  if (!file.empty())
  {
    vy_log("Temp holder already created");
    return false;
  }
  std::string name = vy_temp_folder().join("vytmpXXXXXX").str();
  // mkostemp replaces the XXXXXX in name in place, so name then holds the real path; O_CLOEXEC
  // keeps the descriptor out of child processes.
  int fd = mkostemp(name.data(), O_CLOEXEC); // mode 0600, O_EXCL
  if (fd < 0)
  {
    vy_log("Couldn't save file %s, errno %d", name.c_str(), errno);
    return false;
  }
  file = VyPath(name);
  const uint8_t *p = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (left > 0)
  {
    // write may take fewer bytes than asked, so the loop advances by n; EINTR retries, while zero
    // or any other error ends the loop.
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // errno is saved before close can overwrite it; a close failure replaces it only when writing
  // succeeded, so the first error is the one logged.
  int err = errno;
  if (close(fd) != 0 && ok)
  {
    ok = false;
    err = errno;
  }
  if (!ok)
    vy_log("Couldn't save file %s, errno %d", file.c_str(), err);
  return ok;
}

VyTempHolder::~VyTempHolder()
{
  if (file.empty())
    return;
  if (!vy_delete_file(file))
    vy_log("Couldn't remove temp holder %s", file.c_str());
}
