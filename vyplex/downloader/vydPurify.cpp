/*
 * Runs the two clean-up forms of a project folder and the checks that guard them. A constructor
 * fills keepSet, plus the masks in the mask form. run then either refuses the folder or dispatches
 * to keepListCleanup or maskCleanup. Each of those first unpacks the selected archives, which
 * calls back into unpackEntry so that archive members are kept. Deletion failures gather in one
 * list: an empty list ends with onPurifyDone, and a non-empty one is handed over through
 * onCheckDone.
 */
#include "vyplex/downloader/vydPurify.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydFileMatch.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vydTreeWalk.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace
{
// Resolves links and relative parts with realpath. A path that does not exist or cannot be
// resolved gives an empty path, which vyd_purify_refuses treats as a refusal.
VyPath real_path(const VyPath &path)
{
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? VyPath(buffer) : VyPath();
}
} // namespace

VydProject::Purify::Purify(VydProject *p, const VyPathSet &keepPaths) : Action(p, "Purify")
{
  for (const VyPath &path : keepPaths)
    keep(VyPath::resolve(project->folder, path.str()));
  keepSet.insert(project->vypPath);
  keepSet.insert(vyd_old_manifest_path(project->vypPath));
}

VydProject::Purify::Purify(VydProject *p, const std::set<std::string> &masks, const std::set<std::string> &exclusions)
  : Action(p, "PurifyEx"), candidateMasks(masks), exclusionMasks(exclusions), maskForm(true)
{
  const VyPath manifest = project->vypPath;
  const VyPath old = vyd_old_manifest_path(manifest);
  keepSet.insert(manifest);
  keepSet.insert(old);
  // A mask that names the manifest or its previous copy does not make them candidates.
  // The masks are matched against the paths below the folder, so that a folder whose
  // own name looks like a glob cannot defeat the match.
  for (const std::string &m : candidateMasks)
  {
    // For example, with the mask "*.vyp" and a manifest at folder/game.vyp, the relative path
    // game.vyp matches, so the name game.vyp becomes an exclusion and collectCandidates skips it.
    if (manifest.relativeTo(project->folder).matches(m))
      exclusionMasks.insert(manifest.getName().str());
    if (old.relativeTo(project->folder).matches(m))
      exclusionMasks.insert(old.getName().str());
  }
}

void VydProject::Purify::keep(const VyPath &full)
{
  keepSet.insert(full);
  for (const VyPath &folder : full.getParent().ancestors())
    keptFolders.insert(folder);
}

bool VydProject::Purify::unpackEntry(zip_file_t *, const VyPath &target, const zip_stat_t &, int32_t)
{
  // Each archive member reported here is kept along with its parent folders; this is how members
  // of selected archives escape deletion.
  keep(target);
  return true;
}

bool vyd_purify_refuses(const VyPath &folder, const VyPath &manifest)
{
  const VyPath real = real_path(folder);
  const VyPath home = real_path(vy_home_folder());
  // A folder that resolves to nothing, to the file-system root or to the resolved home folder is
  // refused. A home folder that cannot be resolved only disables its own comparison.
  if (real.empty() || real == VyPath::root() || (!home.empty() && real == home))
  {
    vy_log("Purify refused for folder %s", folder.c_str());
    return true;
  }
  if (!vy_exists(manifest))
  {
    vy_log("Purify refused for folder %s: no %s", folder.c_str(), manifest.c_str());
    return true;
  }
  return false;
}

void VydProject::Purify::run()
{
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->onProgress(0.0f);
  std::unique_ptr<VydStrings> failures(new VydStrings());
  // A refusal is reported as a single failure naming the whole folder, so the caller gets
  // onCheckDone rather than onPurifyDone.
  if (vyd_purify_refuses(project->folder, project->vypPath))
    failures->items.push_back(project->folder.str());
  else if (!maskForm)
    keepListCleanup(*failures);
  else if (candidateMasks.empty())
    vy_log("Nothing to delete");
  else
    maskCleanup(*failures);
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->onProgress(100.0f);
  if (failures->items.empty())
    project->onPurifyDone();
  else
    project->onCheckDone(failures.release());
  project->resetStateAndError();
}

void VydProject::Purify::keepListCleanup(VydStrings &failures)
{
  const VyPath &folder = project->folder;
  VyPathSet files, folders;
  vyd_list_tree(folder, true, &files, &folders, &stopEvent);
  if (stopEvent.isSet())
    return;
  const auto &entries = project->manifest.files;
  // Unpacking the selected archives fills keepSet and keptFolders through unpackEntry, so the
  // copies of both sets below must be taken after this loop.
  for (size_t i = 0; i < entries.size(); ++i)
    if (selected[i] && entries[i].unpack)
      unpackArchive(folder.join(entries[i].path.str()), entries[i].unpackType);
  if (stopEvent.isSet())
    return;
  VyPathSet keepFiles = keepSet;
  VyPathSet keepFolders = keptFolders;
  if (!project->packRequestsFolder.empty())
  {
    for (const VyPath &f : vy_find_files(project->packRequestsFolder, "*.rq2", false))
      keepFiles.insert(f);
    for (const VyPath &f : vy_find_files(project->packRequestsFolder, "*.ver", false))
      keepFiles.insert(f);
  }
  if (stopEvent.isSet())
    return;
  for (size_t i = 0; i < entries.size(); ++i)
  {
    if (!selected[i])
      continue;
    const VyPath full = folder.join(entries[i].path.str());
    keepFiles.insert(full);
    for (const VyPath &f : full.getParent().ancestors())
      keepFolders.insert(f);
  }
  float k = 0;
  const float count = float(files.size());
  for (const VyPath &file : files)
  {
    if (stopEvent.isSet())
      return;
    // Progress runs over the listed files: with 4 files it reports 0, 25, 50 and 75, and the final
    // 100 comes from run.
    project->onProgress(k * 100.0f / count);
    if (!keepFiles.count(file))
    {
      vy_log("File to clean: %s", file.c_str());
      // A file that fails the byte prefix check or is reached through a link is not deleted, and
      // it counts as a failure just like a failed deletion.
      if (!vyd_full_path_inside(folder, file) || !vy_delete_file(file))
      {
        vy_log("Couldn't remove file %s", file.c_str());
        failures.items.push_back(file.str());
      }
    }
    k += 1;
  }
  // Folders are visited in reverse sorted order, so a child, which sorts after its parent, is
  // removed before the parent. A failed folder removal is only logged here.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    if (stopEvent.isSet())
      return;
    if (keepFolders.count(*it))
      continue;
    vy_log("Folder to clean: %s", it->c_str());
    if (!vyd_full_path_inside(folder, *it) || !vy_remove_folder(*it))
      vy_log("Couldn't remove folder %s", it->c_str());
  }
}

VyPathSet VydProject::Purify::collectCandidates(bool wantFolders) const
{
  VyPathSet found, candidates;
  vyd_list_tree(project->folder, true, wantFolders ? nullptr : &found, wantFolders ? &found : nullptr);
  for (const VyPath &full : found)
  {
    const VyPath relative = full.relativeTo(project->folder);
    if (vyd_path_matches_any(relative, candidateMasks) && !vyd_path_matches_any(relative, exclusionMasks))
      candidates.insert(relative);
  }
  return candidates;
}

void VydProject::Purify::maskCleanup(VydStrings &failures)
{
  const VyPath &folder = project->folder;
  VyPathSet candidates = collectCandidates(false);
  vy_log("Found %zu purify candidates", candidates.size());
  // The manifest and its previous copy are never candidates, whatever the masks say.
  for (const VyPath &own : keepSet)
    candidates.erase(own.relativeTo(folder));
  // From here keepSet collects archive members: it is emptied, filled by unpackEntry during the
  // loop, applied to the candidates, then emptied again.
  keepSet.clear();
  const auto &entries = project->manifest.files;
  for (size_t i = 0; i < entries.size(); ++i)
  {
    if (!selected[i])
      continue;
    candidates.erase(entries[i].path);
    if (entries[i].unpack)
      unpackArchive(folder.join(entries[i].path.str()), entries[i].unpackType);
  }
  for (const VyPath &kept : keepSet)
    candidates.erase(kept.relativeTo(folder));
  keepSet.clear();
  if (candidates.empty())
    vy_log("Nothing to delete");
  else
    vy_log("Will delete %zu files", candidates.size());
  for (const VyPath &relative : candidates)
  {
    const VyPath full = folder.join(relative.str());
    if (vyd_full_path_inside(folder, full) && vy_delete_file(full))
      vy_log("Removed file %s", relative.c_str());
    else
      failures.items.push_back(full.str());
  }
  // Folders are listed after the files are gone, and only a matching folder that is now empty is
  // removed, deepest first.
  const VyPathSet folderCandidates = collectCandidates(true);
  for (auto it = folderCandidates.rbegin(); it != folderCandidates.rend(); ++it)
  {
    const VyPath full = folder.join(it->str());
    if (!vy_is_folder_empty(full))
      continue;
    if (vyd_full_path_inside(folder, full) && vy_remove_folder(full))
      vy_log("Removed empty folder %s", it->c_str());
    else
    {
      vy_log("Couldn't remove folder %s", full.c_str());
      failures.items.push_back(full.str());
    }
  }
}
