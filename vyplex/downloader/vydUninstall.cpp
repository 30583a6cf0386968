#include "vyplex/downloader/vydUninstall.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydSafePath.h"

#include <sys/stat.h>

namespace
{
// Whether anything, a dangling link included, has the name.
bool name_taken(const VyPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
} // namespace

VydProject::Uninstall::Uninstall(VydProject *p) : Action(p, "Uninstall"), failures(new VydStrings()) {}

bool VydProject::Uninstall::unpackEntry(zip_file_t *, const VyPath &target, const zip_stat_t &, int32_t)
{
  if (!name_taken(target))
  {
    vy_log("File %s already gone", target.c_str());
    return true;
  }
  // A destination the launcher moved out of the game folder, or one reached through a
  // link, is not ours to delete.
  if (vyd_full_path_inside(project->folder, target) && vy_delete_file(target))
  {
    vy_log("Removed file %s", target.c_str());
    collectFolders(target);
  }
  else
  {
    vy_log("Couldn't remove file %s", target.c_str());
    failures->items.push_back(target.relativeTo(project->folder).str());
  }
  return true;
}

void VydProject::Uninstall::collectFolders(const VyPath &full)
{
  // Every folder from the file's parent up to, not including, the project folder.
  for (VyPath f = full.getParent(); vyd_full_path_inside(project->folder, f); f = f.getParent())
    folders.insert(f);
}

void VydProject::Uninstall::run()
{
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->onProgress(0.0f);
  project->addExcludedPath("unins000.exe");
  const VyPath &folder = project->folder;
  const auto &entries = project->manifest.files;
  for (size_t i = 0; i < entries.size(); ++i)
  {
    if (stopEvent.isSet())
    {
      stopped();
      return;
    }
    const VypManifest::Entry &entry = entries[i];
    VyPath full;
    // Only a path inside the folder with no link on the way is touched.
    if (vyd_path_inside(folder, entry.path.str(), full))
    {
      collectFolders(full);
      if (name_taken(full))
      {
        if (entry.unpack)
          unpackArchive(full, entry.unpackType);
        if (vy_delete_file(full))
          vy_log("Removed file %s", full.c_str());
        else
        {
          vy_log("Couldn't remove file %s", full.c_str());
          failures->items.push_back(entry.path.str());
        }
      }
    }
    project->onProgress(float(double(i) * 100.0 / double(entries.size())));
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (!vyd_full_path_inside(folder, *it) || !vy_remove_folder(*it))
      vy_log("Couldn't remove folder %s", it->c_str());
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->onProgress(100.0f);
  if (failures->items.empty())
    project->onUninstallDone();
  else
    project->onCheckDone(failures.release());
  project->resetStateAndError();
}
