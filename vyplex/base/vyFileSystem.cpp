/*
 * File-system helpers over POSIX calls, reporting failure as false, -1, 0 or an empty path, most
 * of them logging through vy_log. Whole-file writes go through write_whole_file: a new temporary
 * beside the target is filled, synced and renamed over it, so the target holds either the old or
 * the new content. Opens that must reach only regular files go through vy_open_regular, which
 * opens without blocking and hands the descriptor to vy_keep_if_regular, which refuses anything
 * else and clears O_NONBLOCK again; vy_read_regular_file and vy_copy_file rely on both.
 */
#include "vyplex/base/vyFileSystem.h"

#include "vyplex/base/vyLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

namespace
{
// Size of the buffer each read in vy_copy_file fills.
const size_t copy_chunk = 65536;

// Writes all bytes, continuing short writes; false (errno set) on any failure.
bool write_all(int fd, const uint8_t *data, size_t len)
{
  while (len > 0)
  {
    ssize_t n = write(fd, data, len);
    if (n < 0)
    {
      if (errno == EINTR)
        continue;
      return false;
    }
    // A write of zero bytes would loop without progress, so it is reported as EIO.
    if (n == 0)
    {
      errno = EIO;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Creates a new file beside `path` under an unpredictable name, with the mode that a
// plain creation would give (0666 less the umask). Returns the descriptor or -1.
int create_sibling_temp(const std::string &path, std::string &temp_name)
{
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Up to 100 names are tried; only EEXIST leads to another try, any other open error is returned
  // at once.
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    unsigned char rnd[8];
    // When getrandom cannot fill all 8 bytes they are taken from rand instead.
    if (getrandom(rnd, sizeof(rnd), 0) != static_cast<ssize_t>(sizeof(rnd)))
      for (unsigned char &b : rnd)
        b = static_cast<unsigned char>(rand());
    temp_name = path + ".tmp";
    // Each byte modulo 36 picks a letter or digit, e.g. 200 % 36 = 20 gives 'u', so the name is
    // the path, ".tmp" and 8 such characters.
    for (unsigned char b : rnd)
      temp_name += letters[b % 36];
    // O_EXCL makes the open fail on an existing name instead of reusing that file.
    int fd = open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  errno = EEXIST;
  return -1;
}

bool write_whole_file(const VyPath &path, const uint8_t *data, size_t len, bool follow_link)
{
  // Writing through a symbolic link replaces the file it points to, as writing in place
  // would, and keeps the link; without follow_link the link itself is replaced.
  std::string target = path.str();
  struct stat lst;
  // realpath resolves the whole chain of links, so the temporary goes beside the final file and
  // the rename replaces it; if realpath fails, the link path stays the target and the link itself
  // is replaced.
  if (follow_link && lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    if (char *real = realpath(target.c_str(), nullptr))
    {
      target = real;
      free(real);
    }
  std::string temp;
  int fd = create_sibling_temp(target, temp);
  if (fd < 0)
  {
    vy_log("Couldn't save file %s, errno %d", path.c_str(), errno);
    return false;
  }
  // An existing file keeps its permission bits.
  struct stat st;
  bool ok = true;
  // Only a regular file passes on its mode; otherwise the temporary keeps its creation mode.
  if ((follow_link ? stat(target.c_str(), &st) : lstat(target.c_str(), &st)) == 0 && S_ISREG(st.st_mode))
    ok = fchmod(fd, st.st_mode & 07777) == 0;
  // fdatasync runs before the rename so that the content is on disk before the name points to it.
  ok = ok && write_all(fd, data, len) && fdatasync(fd) == 0;
  // errno is kept here because close could overwrite it.
  int err = errno;
  if (close(fd) != 0 && ok)
  {
    ok = false;
    err = errno;
  }
  // The rename happens only after every earlier step succeeded; any failure removes the temporary
  // below and the target is left untouched.
  if (ok && rename(temp.c_str(), target.c_str()) != 0)
  {
    ok = false;
    err = errno;
  }
  if (!ok)
  {
    unlink(temp.c_str());
    vy_log("Couldn't save file %s, errno %d", path.c_str(), err);
  }
  return ok;
}

// The user's home folder as the system gives it to programs: HOME when it names an absolute
// folder, else the user's entry in the password database.
std::string home_text()
{
  const char *env = getenv("HOME");
  if (env && env[0] == '/')
    return env;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 (no fixed limit), and then 16384 bytes are used.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw, *found = nullptr;
  // Any lookup failure yields an empty text.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
    return std::string();
  return found->pw_dir;
}
} // namespace

bool vy_read_file(const VyPath &path, std::vector<uint8_t> &bytes)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
  {
    vy_log("Couldn't get file %s stats, error %d", path.c_str(), errno);
    return false;
  }
  // stat gives the size that sizes the buffer; fewer bytes read than that size count as a failure.
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
  {
    vy_log("Couldn't open file %s for reading, error %d", path.c_str(), errno);
    return false;
  }
  size_t expected = static_cast<size_t>(st.st_size);
  bytes.resize(expected);
  // A zero-size file skips fread.
  size_t got = expected ? fread(bytes.data(), 1, expected, f) : 0;
  int err = errno;
  fclose(f);
  if (got != expected)
  {
    vy_log("%u bytes read from file %s, %u expected, error %d", static_cast<unsigned>(got), path.c_str(),
      static_cast<unsigned>(expected), err);
    return false;
  }
  return true;
}

VyReadResult vy_read_regular_file(const VyPath &path, uint64_t max_bytes, std::vector<uint8_t> &bytes)
{
  // Cleared first so that every result but ok leaves the vector empty (see the clear at the end).
  bytes.clear();
  // Not blocking: opening a FIFO without a writer would wait for one.
  const int fd = vy_open_regular(path, O_RDONLY);
  if (fd == kVyNotRegularFile)
    return VyReadResult::notRegular;
  if (fd < 0)
  {
    // vy_open_regular returns a negative errno; it is turned back into errno for the caller.
    errno = -fd;
    return VyReadResult::failed;
  }
  struct stat st;
  VyReadResult result = VyReadResult::ok;
  if (fstat(fd, &st) != 0)
    result = VyReadResult::failed;
  else if (static_cast<uint64_t>(st.st_size) > max_bytes)
    result = VyReadResult::tooLarge;
  else
  {
    // The size taken from the open file; a file that grows meanwhile is still cut at the
    // limit.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;)
    {
      // A full buffer is grown by up to 64 KiB, never past max_bytes: with st_size 100 and
      // max_bytes 1000 it becomes 1000, so a file that grew after fstat is read on up to the
      // limit.
      if (got == bytes.size())
      {
        if (bytes.size() >= max_bytes)
          break;
        bytes.resize(std::min<uint64_t>(max_bytes, bytes.size() + 65536));
      }
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
      {
        result = VyReadResult::failed;
        break;
      }
      if (n == 0)
        break;
      got += static_cast<size_t>(n);
    }
    // Exactly max_bytes read: one more byte is probed, and any byte found makes the file tooLarge.
    if (result == VyReadResult::ok && got == bytes.size() && got >= max_bytes)
    {
      char extra;
      if (read(fd, &extra, 1) > 0)
        result = VyReadResult::tooLarge;
    }
    bytes.resize(got);
  }
  // errno is kept across close so that the caller sees the error of the read.
  const int err = errno;
  close(fd);
  errno = err;
  if (result != VyReadResult::ok)
    bytes.clear();
  return result;
}

bool vy_write_file(const VyPath &path, const std::vector<uint8_t> &bytes)
{
  // Writes through a symbolic link into the file it points to.
  return write_whole_file(path, bytes.data(), bytes.size(), true);
}

bool vy_write_string_file(const VyPath &path, const std::string &text)
{
  return write_whole_file(path, reinterpret_cast<const uint8_t *>(text.data()), text.size(), true);
}

// Replaces a symbolic link itself instead of its target.
bool vy_replace_file(const VyPath &path, const void *data, size_t len)
{
  return write_whole_file(path, static_cast<const uint8_t *>(data), len, false);
}

VyPath vy_temp_folder()
{
  const char *dir = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /var/tmp/.
  return VyPath(dir && *dir ? dir : "/var/tmp/");
}

VyPath vy_temp_path(const std::string &name) { return vy_temp_folder().join(name); }

VyPath vy_unique_temp_path()
{
  VyPath folder = vy_temp_folder();
  while (true)
  {
    // Eight random lowercase letters, tried until a name does not exist; the path is only checked,
    // nothing is created.
    std::string name(8, 'a');
    for (char &c : name)
      c = static_cast<char>('a' + rand() % 26);
    VyPath path = folder.join(name);
    if (!vy_exists(path))
      return path;
  }
}

VyPath vy_unique_name(const VyPath &path)
{
  for (int i = 0; i < INT_MAX; ++i)
  {
    char suffix[24];
    // The suffix is a dot and a rand value, e.g. "name.12345".
    snprintf(suffix, sizeof(suffix), ".%d", rand());
    VyPath candidate(path.str() + suffix);
    if (!vy_exists(candidate))
      return candidate;
  }
  vy_log("Couldn't find unique number for %s after %d tries", path.c_str(), INT_MAX);
  return VyPath();
}

VyPath vy_current_folder()
{
  char buf[4096];
  if (!getcwd(buf, sizeof(buf)))
    return VyPath(".");
  return VyPath(buf);
}

VyPath vy_executable_path()
{
  Dl_info info;
  // dladdr on this function names the file that holds it; an absolute name is taken as is.
  if (dladdr(reinterpret_cast<void *>(&vy_executable_path), &info) && info.dli_fname && info.dli_fname[0] == '/')
    return VyPath(info.dli_fname);
  // Inside the main program dladdr gives argv[0], which may be relative: ask the kernel.
  char buf[4096];
  // readlink does not add a NUL, so the text is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return VyPath();
  return VyPath(std::string(buf, static_cast<size_t>(n)));
}

VyPath vy_home_folder()
{
  std::string home = home_text();
  // A home folder is absolute; one given as '~...' would expand into itself.
  if (!home.empty() && home[0] == '~')
    return VyPath();
  return VyPath(home);
}

bool vy_exists(const VyPath &path) { return access(path.c_str(), F_OK) == 0; }

bool vy_is_writable(const VyPath &path) { return access(path.c_str(), W_OK) == 0; }

bool vy_is_folder(const VyPath &path)
{
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool vy_folder_exists(const VyPath &path) { return vy_is_folder(path); }

int64_t vy_file_size(const VyPath &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
  {
    vy_log("Couldn't get stat for file %s", path.c_str());
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

int64_t vy_file_mtime(const VyPath &path)
{
  struct stat st;
  // A file that cannot be stat'ed gives 0, without a log line.
  if (stat(path.c_str(), &st) != 0)
    return 0;
  return static_cast<int64_t>(st.st_mtime);
}

bool vy_set_file_mtime(const VyPath &path, int64_t mtime)
{
  struct utimbuf times;
  times.actime = 0;
  times.modtime = static_cast<time_t>(mtime);
  return utime(path.c_str(), &times) == 0;
}

uint64_t vy_free_space(const VyPath &path)
{
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0)
    return 0;
  // Blocks available to an unprivileged user, in fragment-size units.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

bool vy_change_folder(const VyPath &path) { return chdir(path.c_str()) == 0; }

// Mode 0777 is reduced by the umask.
bool vy_create_folder(const VyPath &path) { return mkdir(path.c_str(), 0777) == 0; }

bool vy_create_folders(const VyPath &path)
{
  // Each path from ancestors() that is not already a folder is created; the first mkdir failure
  // stops the loop.
  for (const VyPath &part : path.ancestors())
  {
    struct stat st;
    if (stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      continue;
    if (mkdir(part.c_str(), 0777) != 0)
    {
      vy_log("Couldn't create folder %s", part.c_str());
      return false;
    }
  }
  return true;
}

bool vy_remove_folder(const VyPath &path) { return rmdir(path.c_str()) == 0; }

bool vy_delete_file(const VyPath &path)
{
  if (unlink(path.c_str()) != 0)
  {
    vy_log("Couldn't delete file %s, error %d", path.c_str(), errno);
    return false;
  }
  return true;
}

int vy_keep_if_regular(int fd)
{
  if (fd < 0)
    return fd;
  struct stat st;
  // 0 marks a regular file; a failed fstat gives -errno, any other type kVyNotRegularFile, and in
  // both cases the descriptor is closed.
  const int result = fstat(fd, &st) != 0 ? -errno : S_ISREG(st.st_mode) ? 0 : kVyNotRegularFile;
  if (result != 0)
  {
    close(fd);
    return result;
  }
  // O_NONBLOCK was needed only for the open; cleared so later reads and writes block as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int vy_open_regular(const VyPath &path, int flags)
{
  // O_NONBLOCK keeps a FIFO from waiting for its other end, O_NOCTTY keeps a terminal from
  // becoming the controlling one; 0666 applies only with O_CREAT.
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // A socket cannot be opened at all (ENXIO), nor a FIFO for writing without a reader.
  if (fd < 0)
    return errno == ENXIO ? kVyNotRegularFile : -errno;
  return vy_keep_if_regular(fd);
}

bool vy_copy_file(const VyPath &source, const VyPath &target, bool create_folders)
{
  if (!vy_exists(source))
    return false;
  VyPath parent = target.getParent();
  // A parent that is not a folder is created only when create_folders is set and the parent is not
  // empty.
  if (!vy_is_folder(parent) && !(create_folders && !parent.empty() && vy_create_folders(parent)))
    return false;
  // Neither end waits on a FIFO (for a writer or a reader) or copies a device's endless
  // data: both must be regular files.
  auto refused = [&](int failure) {
    if (failure == kVyNotRegularFile)
      vy_log("Couldn't copy file %s to %s: not a regular file", source.c_str(), target.c_str());
    else
      vy_log("Couldn't copy file %s to %s, error %d", source.c_str(), target.c_str(), -failure);
    return false;
  };
  int in = vy_open_regular(source, O_RDONLY);
  if (in < 0)
    return refused(in);
  // The target is opened only after the source passed, and O_TRUNC empties an existing regular
  // target.
  int out = vy_open_regular(target, O_WRONLY | O_CREAT | O_TRUNC);
  if (out < 0)
  {
    close(in);
    return refused(out);
  }
  std::vector<uint8_t> chunk(copy_chunk);
  bool ok = true;
  while (true)
  {
    ssize_t n = read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR)
      continue;
    // A read of 0 is the end of the file and success; a negative one is an error.
    if (n <= 0)
    {
      ok = n == 0;
      break;
    }
    if (!write_all(out, chunk.data(), static_cast<size_t>(n)))
    {
      ok = false;
      break;
    }
  }
  // errno is kept before the closes can overwrite it.
  int err = errno;
  close(in);
  // The close of the output is checked, since a write error can surface only there.
  if (close(out) != 0 && ok)
  {
    ok = false;
    err = errno;
  }
  if (!ok)
    vy_log("Couldn't copy file %s to %s, error %d", source.c_str(), target.c_str(), err);
  return ok;
}

bool vy_move_file(const VyPath &source, const VyPath &target, bool create_folders)
{
  VyPath parent = target.getParent();
  // An empty parent is not checked.
  if (!parent.empty() && !vy_is_folder(parent))
  {
    if (!create_folders || !vy_create_folders(parent))
      return false;
  }
  // An existing target is unlinked first; a failure is only logged and the rename is still tried,
  // whose result is returned.
  if (vy_exists(target) && unlink(target.c_str()) != 0)
    vy_log("Couldn't delete file %s, error %d", target.c_str(), errno);
  return rename(source.c_str(), target.c_str()) == 0;
}
