/*
 * Installs a zip member at a target path, comparing it chunk by chunk with a regular file of the
 * same size already there. While the bytes match, nothing is written. At the first difference a
 * TempOut file beside the target is created, the matching prefix is copied into it from the
 * installed file, and the rest comes from the member. The finished file is synced, the old target
 * moves to ".obsolete", and the temporary file is renamed over it before mode and time are set.
 * TempOut's destructor removes the temporary file on every early return.
 */
#include "vyplex/downloader/vydUnpack.h"

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydFileMatch.h"
#include "vyplex/downloader/vydObsolete.h"
#include "vyplex/downloader/vydReadFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Shared by all threads, so two unpacks in one process do not pick the same temporary name.
std::atomic<uint32_t> temp_counter{0};

// The file the member is written to before it replaces the target.
class TempOut
{
public:
  ~TempOut()
  {
    if (fd >= 0)
      ::close(fd);
    if (!path.empty())
      ::unlink(path.c_str());
  }

  bool isOpen() const { return fd >= 0; }

  bool open(const VyPath &target)
  {
    VyPath parent = target.getParent();
    if (!parent.empty() && !vy_is_folder(parent) && !vy_create_folders(parent))
    {
      vy_log("Couldn't create folder %s", parent.c_str());
      return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt)
    {
      char suffix[64];
      std::snprintf(suffix, sizeof suffix, ".%d.%u.unpack", int(getpid()), unsigned(temp_counter++));
      // The name ".<target>.<pid>.<n>.unpack" lies in the target's own folder, so the rename in
      // commit stays within that folder; the leading '.' keeps it out of vyd_list_tree's listings.
      std::string name = "." + target.getName().str() + suffix;
      std::string candidate = parent.empty() ? name : parent.str() + "/" + name;
      // 0666 under the process umask: the file gets the mode a plain create gives.
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      // O_EXCL with O_NOFOLLOW never opens an existing file or link; on EEXIST the next number is
      // tried, and any other error ends the attempts.
      if (fd >= 0)
      {
        path = candidate;
        return true;
      }
      if (errno != EEXIST)
        break;
    }
    vy_log("Couldn't save file %s", target.c_str());
    return false;
  }

  bool write(const uint8_t *data, size_t size)
  {
    while (size)
    {
      ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR)
        continue;
      // A write of zero bytes counts as failure, so the loop cannot spin.
      if (n <= 0)
        return false;
      data += n;
      size -= size_t(n);
    }
    return true;
  }

  // The data is on the disk before the file takes the member's name and time: a power
  // cut cannot leave a member that looks installed but holds nothing.
  bool finish()
  {
    const bool synced = fdatasync(fd) == 0;
    int rc = ::close(fd);
    // fd is cleared so the destructor does not close it again; a close error fails finish as well.
    fd = -1;
    return synced && rc == 0;
  }

  // Renames the finished file over the target; the temporary name is then gone.
  bool commit(const VyPath &target)
  {
    if (::rename(path.c_str(), target.c_str()) != 0)
      return false;
    path.clear();
    return true;
  }

private:
  int fd = -1;
  std::string path;
};

void set_time(const VyPath &target, int64_t mtime)
{
  if (vy_set_file_mtime(target, mtime))
    vy_log("Set file %s time %lld", target.c_str(), (long long)mtime);
  else
    vy_log("Couldn't set time for file %s", target.c_str());
}
} // namespace

bool vyd_unpack_member(zip_file_t *member, const VyPath &obsoleteOwner, const VyPath &target, int64_t size,
  int64_t mtime, bool executable, VyEvent *stop)
{
  if (size < 0)
    return false;
  // What stands at the target; a link is never followed (it is replaced, not read).
  struct stat st;
  const bool exists = lstat(target.c_str(), &st) == 0;
  const bool regular = exists && S_ISREG(st.st_mode);

  VydReadFile installed;
  // Only a regular file of exactly the member's size is compared; a link, another type or a size
  // difference goes straight to writing.
  bool compare = regular && st.st_size == size && installed.open(target, size, 0);
  // The buffer is one chunk at most and never larger than the member, so a zero-size member gets
  // an empty buffer and the loop below does not run.
  std::vector<uint8_t> chunk(size_t(std::min<int64_t>(size, int64_t(kVydUnpackChunk))));
  std::vector<uint8_t> other(compare ? chunk.size() : 0);
  TempOut out;

  // Starts writing once the member is known to differ: the first `equalBytes` bytes
  // matched the installed file, so they are copied from there.
  auto beginWrite = [&](int64_t equalBytes) -> bool {
    vy_log("Unpacking %lld bytes to %s, exe = %d", (long long)size, target.c_str(), executable ? 1 : 0);
    if (!out.open(target))
      return false;
    for (int64_t done = 0; done < equalBytes;)
    {
      size_t n = size_t(std::min<int64_t>(equalBytes - done, int64_t(other.size())));
      if (!installed.readAt(other.data(), done, n) || !out.write(other.data(), n))
      {
        vy_log("Couldn't save file %s", target.c_str());
        return false;
      }
      done += int64_t(n);
    }
    return true;
  };

  if (!compare && !beginWrite(0))
    return false;
  for (int64_t offset = 0; offset < size;)
  {
    if (stop && stop->isSet())
      return false;
    const size_t n = size_t(std::min<int64_t>(size - offset, int64_t(kVydUnpackChunk)));
    if (zip_fread(member, chunk.data(), n) != zip_int64_t(n))
    {
      vy_log("Couldn't unpack file %s", target.c_str());
      return false;
    }
    if (compare)
    {
      if (!installed.readAt(other.data(), offset, n) || std::memcmp(other.data(), chunk.data(), n) != 0)
      {
        compare = false;
        // With a 3 MB member that differs in its second chunk, offset is 1048576: that first MB is
        // copied from the installed file, then the chunk just read is written below, since compare
        // is now false.
        if (!beginWrite(offset))
          return false;
      }
      if (stop && stop->isSet())
        return false;
    }
    if (!compare && !out.write(chunk.data(), n))
    {
      vy_log("Couldn't save file %s", target.c_str());
      return false;
    }
    offset += int64_t(n);
  }
  // Closed before the target is moved aside or replaced.
  installed.close();

  if (compare)
  {
    if (mtime != 0 && !vyd_times_match(mtime, vy_file_mtime(target), vyd_volume_time_tolerant(target)))
      set_time(target, mtime);
    return true;
  }

  if (!out.finish())
  {
    vy_log("Couldn't save file %s", target.c_str());
    return false;
  }
  // exists comes from lstat, so a link or any other entry at the target is moved aside too.
  if (exists && !vy_move_to_obsolete(target, obsoleteOwner))
    return false;
  if (!out.commit(target))
  {
    vy_log("Couldn't save file %s", target.c_str());
    return false;
  }
  if (executable)
  {
    struct stat written;
    if (stat(target.c_str(), &written) != 0)
    {
      vy_log("Couldn't get file attributes of %s", target.c_str());
      return false;
    }
    // Adds execute permission for owner, group and others to the mode the written file has.
    if (chmod(target.c_str(), written.st_mode | 0111) != 0)
    {
      vy_log("Couldn't set Executable attribute to %s", target.c_str());
      return false;
    }
  }
  if (mtime != 0)
    set_time(target, mtime);
  else
    vy_log("File %s time is 0, nothing to set", target.c_str());
  vy_log("Unpacked %s", target.c_str());
  return true;
}
