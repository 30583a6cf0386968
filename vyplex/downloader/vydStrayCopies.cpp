/*
 * Names temporary copies inside the game folder's side folder and later deletes the leftovers
 * found there. vyd_copy_path makes the side folder when it is missing, refuses it when lstat finds
 * no real folder (so a link is never followed), and returns a unique name below it.
 * vyd_remove_stray_copies lists that same folder and deletes each regular file whose status
 * changed before `before`, checking the stop event between files.
 */
#include "vyplex/downloader/vydStrayCopies.h"

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydTreeWalk.h"

#include <sys/stat.h>

#include <cerrno>

namespace
{
VyPath side_folder(const VyPath &folder) { return folder.join(std::string(kVydCopyFolder)); }

// Whether the path is a folder itself, not a link to one.
bool real_folder(const VyPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

VyPath vyd_copy_path(const VyPath &folder, bool *notAFolder)
{
  if (notAFolder)
    *notAFolder = false;
  const VyPath side = side_folder(folder);
  // EEXIST is accepted here because the folder may already exist; anything else holding the name
  // is caught by the check that follows.
  if (mkdir(side.c_str(), 0777) != 0 && errno != EEXIST)
  {
    const int error = errno;
    vy_log("Couldn't create folder %s, error %d", side.c_str(), error);
    // errno is saved before logging and set back, so the caller reads the mkdir failure.
    errno = error;
    return VyPath();
  }
  if (!real_folder(side))
  {
    vy_log("%s is not a folder: no copy is made there", side.c_str());
    if (notAFolder)
      *notAFolder = true;
    // The system's answer to making it: something else has its name.
    errno = EEXIST;
    return VyPath();
  }
  return vy_unique_name(side.join("copy"));
}

bool vyd_remove_stray_copies(const VyPath &folder, const timespec &before, VyEvent *stop)
{
  const VyPath side = side_folder(folder);
  // A missing side folder means there is nothing to remove, which counts as success unless stop
  // was set.
  if (!real_folder(side))
    return !(stop && stop->isSet());
  VyPathSet files;
  if (!vyd_list_tree(side, false, &files, nullptr, stop))
    return !(stop && stop->isSet());
  for (const VyPath &file : files)
  {
    if (stop && stop->isSet())
      return false;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    // The change times are compared seconds first, then nanoseconds: with `before` at 100 s 700
    // ns, a file at 100 s 500 ns is older, and one at 101 s 0 ns is kept.
    const bool older = st.st_ctim.tv_sec < before.tv_sec ||
                       (st.st_ctim.tv_sec == before.tv_sec && st.st_ctim.tv_nsec < before.tv_nsec);
    if (!older)
      continue;
    if (vy_delete_file(file))
      vy_log("Stray copy %s removed", file.c_str());
  }
  return true;
}
