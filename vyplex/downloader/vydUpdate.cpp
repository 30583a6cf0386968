/*
 * Update and Seed are downloads that prepare libtorrent resume data before the plain download
 * runs. Update::run lists the selected paths, drops the resume file and removes files the new
 * manifest no longer lists. When no earlier update was pending, fastUpdate then marks the files
 * that need data, comparing disk sizes and times with both manifests, and copies what it can from
 * another install. makeUpdateResume turns the rest into resume data, which getResumeData hands
 * over once. Seed builds resume data with no piece present and starts the download at once.
 */
#include "vyplex/downloader/vydUpdate.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydFastResume.h"
#include "vyplex/downloader/vydFileMatch.h"
#include "vyplex/downloader/vydLoader.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vydStorage.h"
#include "vyplex/downloader/vydStrings.h"

#include <strings.h>
#include <sys/stat.h>

#include <map>

VydProject::Update::Update(VydProject *p, VydStorage *s) : Update(p, s, "Files update") {}

VydProject::Update::Update(VydProject *p, VydStorage *s, const std::string &n) : Download(p, s, n) {}

VydProject::Update::~Update() = default;

bool VydProject::Update::getResumeData(std::vector<char> &out)
{
  if (preparedResume.empty())
    return false;
  // Swapped out and the member cleared, so a second call returns false.
  out.swap(preparedResume);
  preparedResume.clear();
  return true;
}

bool VydProject::Update::copiedEntry(size_t entry) const
{
  // An entry counts as copied when the base class copied it or fastUpdate did.
  return Download::copiedEntry(entry) || (entry < copied.size() && copied[entry]);
}

void VydProject::Update::run()
{
  const auto &files = project->manifest.files;
  // Read before this run writes its own list, so it reflects only a list left by an earlier
  // update; then the fast update is skipped.
  const bool alreadyUpdating = vy_exists(vyd_update_list_path(project->vypPath));
  {
    VydStrings list;
    // A selection shorter than the manifest leaves the remaining entries out.
    for (size_t i = 0; i < files.size() && i < selected.size(); ++i)
      if (selected[i])
        list.items.push_back(files[i].path.str());
    if (!list.items.empty())
      vyd_write_update_list(project->vypPath, list);
  }
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  removeResumeFile(true);
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  VypManifest previous;
  std::vector<uint8_t> changed;
  if (!selectChangedFiles(changed, &previous))
  {
    // No usable previous manifest: the plain download checks every file by hand.
    Download::run();
    return;
  }
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  deleteRemovedFiles();
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  if (alreadyUpdating)
    vy_log("Already updating, fast update skipped, full files check must be performed");
  else if (!fastUpdate(changed, previous))
  {
    vy_log("Breaked in resume info calculation");
    // Cleared so Download::run gets no partial resume data.
    preparedResume.clear();
    if (stopEvent.isSet())
    {
      stopped();
      return;
    }
  }
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  Download::run();
}

void VydProject::Update::deleteRemovedFiles()
{
  if (stopEvent.isSet())
    return;
  VypManifest previous;
  if (!loadPreviousManifest(previous) || stopEvent.isSet())
    return;
  // Every path of the new manifest stays, selected or not: only what the new manifest
  // no longer lists at all is removed.
  VyPathSet current;
  for (const auto &e : project->manifest.files)
    current.insert(e.path);
  VyPathSet doomed;
  for (const auto &e : previous.files)
    if (!current.count(e.path) && strcasecmp(e.path.getName().c_str(), "dbghelp.dll") != 0)
      doomed.insert(e.path);
  if (stopEvent.isSet())
    return;
  for (const auto &path : doomed)
  {
    // The previous manifest is outside input like the new one: a path that would leave
    // the project folder (or pass through a link) deletes nothing.
    VyPath full;
    if (!vyd_path_inside(project->folder, path.str(), full))
    {
      vy_log("Couldn't delete file: %s", path.c_str());
    }
    else
    {
      vy_log("File to delete: %s", full.c_str());
      // A file already gone is not an error; only a failed deletion is logged.
      if (vy_exists(full) && !vy_delete_file(full))
        vy_log("Couldn't delete file: %s", path.c_str());
    }
    if (stopEvent.isSet())
      break;
  }
}

bool VydProject::Update::fastUpdate(const std::vector<uint8_t> &changed, const VypManifest &previous)
{
  vy_log("Creating resume info for updated files...");
  project->setState(VY2_STATE_CHECKING, false);
  project->onProgress(0);
  const auto &files = project->manifest.files;
  // update starts from the changed flags, padded with 0 to the manifest's size; copied starts all
  // 0.
  std::vector<uint8_t> update = changed;
  update.resize(files.size(), 0);
  copied.assign(files.size(), 0);
  // Old entries are looked up by path ignoring case.
  std::map<VyPath, const VypManifest::Entry *, VyPathLessNoCase> old;
  for (const auto &e : previous.files)
    old.emplace(e.path, &e);

  for (size_t i = 0; i < files.size(); ++i)
  {
    // A look at each file on disk: a game of many files takes seconds here.
    if (i % kVypStopEvery == 0 && stopEvent.isSet())
      return false;
    const auto &e = files[i];
    if (i >= selected.size() || !selected[i])
    {
      update[i] = 0;
      continue;
    }
    VyPath path;
    if (!vyd_path_inside(project->folder, e.path.str(), path))
    {
      // Never touched here; the download's own checks deal with it.
      update[i] = 1;
      continue;
    }
    if (update[i])
    {
      vy_log("File to update due to hash changed: %s", path.c_str());
      continue;
    }
    struct stat st;
    // lstat, so a link at the path counts as present and then fails the regular-file check below.
    if (lstat(path.c_str(), &st) != 0)
    {
      update[i] = 1;
      vy_log("File to update due to file inexistent: %s", path.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode))
    {
      // A FIFO, socket or device (or a folder) in the file's place: like a link there, the
      // download replaces it; no check may open it.
      update[i] = 1;
      vy_log("File to update, not a regular file: %s", path.c_str());
      continue;
    }
    const int64_t size = int64_t(st.st_size);
    const int64_t time = int64_t(st.st_mtime);
    // With changedFilesOnly a wrong size leaves the file unmarked. Otherwise the fast path gives
    // up with no resume data and returns true, so run goes on to Download::run.
    if (size != e.size)
    {
      if (project->changedFilesOnly)
      {
        vy_log("File %s size mismatch", e.path.c_str());
        continue;
      }
      vy_log("File %s size mismatch (%lld instead of %lld), full files check must be performed", e.path.c_str(),
        (long long)size, (long long)e.size);
      preparedResume.clear();
      return true;
    }
    if (vyd_times_match(e.mtime, time, false))
      continue;
    auto it = old.find(e.path);
    // A file the old manifest does not list cannot be judged by its time, so the whole fast update
    // fails and run clears the resume data.
    if (it == old.end())
      return false;
    // Disk time equal to the old manifest's, with an unchanged hash, means the file is current, so
    // only its time is moved to the new manifest's; if that fails, the file is fetched again.
    if (vyd_times_match(it->second->mtime, time, false))
    {
      if (vy_set_file_mtime(path, e.mtime))
        vy_log("Set file %s time %lld", path.c_str(), (long long)e.mtime);
      else
      {
        update[i] = 1;
        vy_log("Couldn't set time for file %s", path.c_str());
      }
    }
    else
    {
      update[i] = 1;
      vy_log("File to update due to time mismatch: %s", path.c_str());
    }
  }

  VydStrings list;
  bool anyCopied = false;
  foundSources.clear();
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!update[i])
      continue;
    VyPath path;
    const bool inside = vyd_path_inside(project->folder, files[i].path.str(), path);
    if (stopEvent.isSet())
      return false;
    // A file copied from another install is cleared from update and flagged in copied, so it stays
    // off the update list.
    if (inside && copyFromOtherInstall(files[i], path))
    {
      update[i] = 0;
      copied[i] = 1;
      anyCopied = true;
    }
    else
      list.items.push_back(files[i].path.str());
    if (stopEvent.isSet())
      return false;
    // Progress shows only once something was copied: at i = 50 of 200 files it reads 25, by
    // integer division.
    if (anyCopied)
      project->onProgress(float(i * 100 / files.size()));
  }
  // Written only when some file is still to be fetched.
  if (!list.items.empty())
  {
    vy_log("Total %u files to update", unsigned(list.items.size()));
    vyd_write_update_list(project->vypPath, list);
  }
  if (stopEvent.isSet())
    return false;
  // After copies, progress restarts at 0 for the piece check in makeUpdateResume.
  if (anyCopied)
  {
    project->onProgress(100);
    project->setState(VY2_STATE_CHECKING, false);
    project->onProgress(0);
  }
  if (stopEvent.isSet())
    return false;
  return makeUpdateResume(update);
}

bool VydProject::Update::makeUpdateResume(const std::vector<uint8_t> &update)
{
  VydResumeSource source{project->folder, originalInfo, fileStorage, &project->manifest, &stopEvent,
    [this](float percent) { project->onProgress(percent); }, 0};
  VydPieceSet pieces;
  // Pieces are checked for the files to update, given the selection and the copied flags, then
  // turned into resume data with the loader's rate limits.
  if (!vyd_check_update_pieces(source, selected, update, copied, pieces))
  {
    vy_log("Couldn't check updated files");
    return false;
  }
  VydResumeLimits limits;
  limits.uploadLimit = int32_t(project->loader->uploadLimit);
  limits.downloadLimit = int32_t(project->loader->downloadLimit);
  if (!vyd_make_resume_data(preparedResume, source, selected, pieces, limits))
  {
    // Cleared so getResumeData never hands over partial data.
    preparedResume.clear();
    return false;
  }
  vy_log("Calculated resume info for updated files");
  return true;
}

bool VydProject::Update::copyFromOtherInstall(const VypManifest::Entry &entry, const VyPath &target)
{
  if (!storage || entry.hash.empty())
    return false;
  // A found file is used only when its size on disk equals the entry's.
  const VyPath source = storage->findFile(entry.hash, project->folder, entry.size, &foundSources);
  if (source.str().empty() || vy_file_size(source) != entry.size)
    return false;
  if (!vy_copy_file(source, target, true))
    return false;
  // A time of 0 or less is left as the copy has it; a failure to set it does not fail the copy.
  if (entry.mtime > 0)
    vy_set_file_mtime(target, entry.mtime);
  vy_log("File %s copied from %s", entry.path.c_str(), source.c_str());
  return true;
}

VydProject::Seed::Seed(VydProject *p, VydStorage *s) : Update(p, s, "Forced seeding") { seedMode = true; }

bool VydProject::Seed::prepareResume()
{
  VydResumeSource source{project->folder, originalInfo, fileStorage, &project->manifest, &stopEvent, nullptr, 0};
  // A piece set of the torrent's size with no piece present: the data carry the file
  // priorities of the selection and nothing is read from disk.
  VydPieceSet pieces;
  pieces.resize(fileStorage.num_pieces(), false);
  VydResumeLimits limits;
  limits.uploadLimit = int32_t(project->loader->uploadLimit);
  limits.downloadLimit = int32_t(project->loader->downloadLimit);
  if (!vyd_make_resume_data(preparedResume, source, selected, pieces, limits))
  {
    preparedResume.clear();
    return false;
  }
  return true;
}

void VydProject::Seed::run()
{
  vy_log("Creating resume info for forced seeding...");
  project->setState(VY2_STATE_CHECKING, false);
  project->onProgress(0);
  // When the resume data cannot be made, onTerminated is called and no download starts.
  if (prepareResume())
    Download::run();
  else
    project->onTerminated();
}
