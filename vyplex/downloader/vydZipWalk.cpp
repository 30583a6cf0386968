/*
 * Walks the members of a libzip archive in index order. It turns each accepted member name into a
 * destination inside a folder and hands the open member to a callback. vyd_walk_zip_file opens the
 * archive from a path and walks it into the folder that holds it. A walk ends early on a stat or
 * open failure, on a callback returning false, or on the stop event.
 */
#include "vyplex/downloader/vydZipWalk.h"

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydSafePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::string vyd_zip_member_name(zip_t *archive, zip_uint64_t index, const zip_stat_t &st)
{
  // Both the name and the size must be valid in the stat record.
  if ((st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0 || !st.name)
    return std::string();
  std::string name = st.name;
  // Separators are normalised before the safety check, so a backslash is checked as a separator.
  for (char &c : name)
    if (c == '\\')
      c = '/';
  // A folder entry has nothing to install.
  if (name.empty() || name.back() == '/')
    return std::string();
  if (!vyd_is_safe_relative(name))
    return std::string();
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
  {
    // For UNIX archives, the upper 16 bits of the external attributes hold the file mode. Links
    // and folders are skipped by mode; other archives rely on the name alone.
    const mode_t mode = mode_t(attributes >> 16);
    if ((mode & S_IFMT) == S_IFLNK || (mode & S_IFMT) == S_IFDIR)
      return std::string();
  }
  return name;
}

bool vyd_walk_zip(zip_t *archive, const std::string &label, const VyPath &destFolder, VyEvent *stop,
  const VydZipEntryFn &onEntry, VyPath *failedDestination)
{
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  vy_log("%lld files in %s", (long long)n, VyPath(label).getName().c_str());
  for (zip_int64_t i = 0; i < n; ++i)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0)
    {
      vy_log("Couldn't read %s due to: %s", label.c_str(), zip_strerror(archive));
      return false;
    }
    std::string name = vyd_zip_member_name(archive, zip_uint64_t(i), st);
    VyPath destination;
    // Members that are skipped, or whose destination cannot be placed inside the folder, are
    // passed over without a log line.
    if (name.empty() || !vyd_path_inside(destFolder, name, destination))
      continue;
    // The stop event is checked only before a member that would be handed on.
    if (stop && stop->isSet())
      return false;
    zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
    if (!entry)
    {
      zip_error_t *err = zip_get_error(archive);
      vy_log("Couldn't open file %s in %s. Error %d (%s)", name.c_str(), label.c_str(), zip_error_code_zip(err),
        zip_error_strerror(err));
      return false;
    }
    bool ok = onEntry(entry, destination, st);
    // The member is closed whatever the callback returned.
    zip_fclose(entry);
    if (!ok)
    {
      vy_log("Stop processing %s", label.c_str());
      if (failedDestination)
        *failedDestination = destination;
      return false;
    }
  }
  vy_log("%s done", label.c_str());
  return true;
}

bool vyd_walk_zip_file(const VyPath &archivePath, VyEvent *stop, const VydZipEntryFn &onEntry,
  VyPath *failedDestination)
{
  if (stop && stop->isSet())
    return false;
  vy_log("Processing %s...", archivePath.c_str());
  // An archive of the game is a game path: opened without waiting on what stands there.
  const int fd = vy_open_regular(archivePath, O_RDONLY | O_NOFOLLOW);
  if (fd == kVyNotRegularFile)
  {
    vy_log("Couldn't open %s: not a regular file", archivePath.c_str());
    return false;
  }
  // Maps the open failure to a libzip code: a missing file gives ZIP_ER_NOENT and any other
  // failure ZIP_ER_OPEN, so the log line carries a libzip code either way.
  int error = fd == -ENOENT ? ZIP_ER_NOENT : fd < 0 ? ZIP_ER_OPEN : 0;
  // The archive takes the descriptor over when it opens.
  zip_t *archive = fd < 0 ? nullptr : zip_fdopen(fd, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive)
  {
    // When zip_fdopen fails, the descriptor is still ours to close.
    if (fd >= 0)
      close(fd);
    vy_log("Couldn't open %s, error %d", archivePath.c_str(), error);
    return false;
  }
  bool ok = false;
  if (!stop || !stop->isSet())
    ok = vyd_walk_zip(archive, archivePath.str(), archivePath.getParent(), stop, onEntry, failedDestination);
  // The archive was opened read-only; discarding it frees it and its descriptor without writing
  // anything.
  zip_discard(archive);
  return ok;
}
