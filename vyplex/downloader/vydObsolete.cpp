/*
 * Moves files aside into folder/.obsolete under a name with a random numeric suffix, and later
 * deletes them. The move creates the folder when missing, draws suffixes until no entry of that
 * name exists, then renames. The clean-up refuses a .obsolete that is itself a link, lists files
 * recursively, and deletes only those confirmed inside it. It checks the stop event after the
 * listing and after each deletion.
 */
#include "vyplex/downloader/vydObsolete.h"

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydSafePath.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
// Whether anything (a dangling link included) has the name; rename would replace it.
bool name_taken(const VyPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
} // namespace

bool vy_move_to_obsolete_ex(const VyPath &file, const VyPath &folder, VyPath *newPath)
{
  VyPath obsolete = folder.join(".obsolete");
  if (!vy_is_folder(obsolete) && !vy_create_folders(obsolete))
  {
    vy_log("Couldn't create folder %s", obsolete.c_str());
    return false;
  }
  const std::string name = file.getName().str();
  VyPath candidate;
  // For example, "a.pak" becomes "a.pak.12345". A new number is drawn while lstat finds the name
  // taken.
  do
  {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d", std::rand());
    candidate = obsolete.join(name + suffix);
  } while (name_taken(candidate));
  // newPath is set before the move, so it holds the candidate even when the move fails.
  if (newPath)
    *newPath = candidate;
  if (!vy_move_file(file, candidate, true))
  {
    vy_log("Couldn't rename %s to %s", file.c_str(), candidate.c_str());
    return false;
  }
  vy_log("%s renamed to %s", file.c_str(), candidate.c_str());
  return true;
}

bool vy_move_to_obsolete(const VyPath &file, const VyPath &folder) { return vy_move_to_obsolete_ex(file, folder, nullptr); }

bool vyd_clear_obsolete(const VyPath &folder, VyEvent *stop)
{
  const VyPath obsolete = folder.join(".obsolete");
  // The search follows linked folders; only files reached without a link are ours.
  struct stat st;
  // A missing .obsolete makes lstat fail and passes this check. The listing then simply finds
  // nothing.
  if (lstat(obsolete.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
  {
    vy_log("Couldn't remove obsolete %s", obsolete.c_str());
    return false;
  }
  VyPathSet files = vy_find_files(obsolete, "*", true);
  if (stop && stop->isSet())
    return false;
  bool all = true;
  for (const VyPath &f : files)
  {
    VyPath inside;
    // Entries that are not longer than "obsolete/" or that fail the inside check are skipped. They
    // do not make the result false.
    if (f.size() <= obsolete.size() + 1 || !vyd_path_inside(obsolete, f.str().substr(obsolete.size() + 1), inside))
      continue;
    if (vy_delete_file(f))
      vy_log("Obsolete %s removed", f.c_str());
    else
    {
      vy_log("Couldn't remove obsolete %s", f.c_str());
      all = false;
    }
    if (stop && stop->isSet())
      return false;
  }
  return all;
}
