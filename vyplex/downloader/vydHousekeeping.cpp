#include "vyplex/downloader/vydHousekeeping.h"

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydDigest.h"
#include "vyplex/downloader/vydFileMatch.h"
#include "vyplex/downloader/vydObsolete.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydStorage.h"
#include "vyplex/downloader/vydStrayCopies.h"
#include "vyplex/downloader/vydTreeWalk.h"
#include "vyplex/downloader/vydUnpack.h"
#include "vyplex/downloader/vydZipWalk.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_set>

std::string vyd_file_sha1_hex(const VyPath &path)
{
  // Never waits on a FIFO or reads a device: only a regular file has a digest.
  const int fd = vy_open_regular(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0)
    return std::string();
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kVydUnpackChunk]);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1;
  while (ok)
  {
    ssize_t n = read(fd, chunk.get(), kVydUnpackChunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      ok = n == 0;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), chunk.get(), size_t(n)) == 1;
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
    return std::string();
  return vyd_hex(digest, length);
}

VydHousekeeping::VydHousekeeping(VydProject *p, const std::vector<uint8_t> &s, VyEvent *e, VydStorage *st)
  : project(p), selected(s), stop(e), storage(st)
{
}

namespace
{
// Goes down the components of `path` from `from` on, its folders and then the file itself,
// each looked at with lstat: `visit(prefix, isFile, st)` for each until one is missing (nothing
// below it exists) or `visit` returns false; false when `visit` stopped the walk. A folder
// `visit` passes is remembered in `realFolders` and not looked at again.
template <class Visit>
bool walk_down(const std::string &path, size_t from, std::unordered_set<std::string> &realFolders, Visit visit)
{
  for (size_t i = from; i <= path.size(); ++i)
  {
    if (i < path.size() && path[i] != '/')
      continue;
    const bool isFile = i == path.size();
    std::string prefix = path.substr(0, i);
    if (!isFile && realFolders.count(prefix))
      continue;
    struct stat st;
    if (lstat(prefix.c_str(), &st) != 0)
      return true;
    if (!visit(prefix, isFile, st))
      return false;
    if (!isFile)
      realFolders.insert(std::move(prefix));
  }
  return true;
}

// The project's folder with a closing '/'; empty when the project has none.
std::string folder_base(const VyPath &folder)
{
  std::string base = folder.str();
  if (!base.empty() && base.back() != '/')
    base += '/';
  return base;
}

bool inside(const std::string &path, const std::string &base)
{
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0;
}
} // namespace

bool VydHousekeeping::replaceLinks(const std::vector<VyPath> &torrentFiles)
{
  const std::string base = folder_base(project->folder);
  if (base.empty())
    return false;
  // Real folders already seen: a game of many files shares few folders.
  std::unordered_set<std::string> realFolders;
  bool ok = true;
  refused.clear();
  for (size_t n = 0; n < torrentFiles.size(); ++n)
  {
    // A stopped action leaves the rest as it is (false: the torrent does not start).
    if (n % kVypStopEvery == 0 && stop && stop->isSet())
      return false;
    const std::string &text = torrentFiles[n].str();
    if (!inside(text, base))
    {
      vy_log("File %s is outside of folder %s", text.c_str(), project->folder.c_str());
      refused.note(torrentFiles[n], 0);
      ok = false;
      continue;
    }
    walk_down(text, base.size(), realFolders, [&](const std::string &prefix, bool isFile, const struct stat &st) {
      if (isFile && S_ISREG(st.st_mode) && st.st_nlink > 1)
      {
        VydObstacle why = VydObstacle::hardLink;
        if (!ownCopy(prefix, why))
        {
          refused.note(VyPath(prefix), errno, why);
          ok = false;
        }
        return false;
      }
      // A FIFO, socket or device where a file belongs is no game data either: it goes as a
      // link does (nothing may open it, a FIFO would hold up every read and write of it).
      const bool odd = isFile && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
      if (!S_ISLNK(st.st_mode) && !odd)
        return true;
      const VydObstacle what = isFile ? vyd_obstacle_of_mode(st.st_mode) : VydObstacle::folderLink;
      if (unlink(prefix.c_str()) != 0)
      {
        const int error = errno;
        vy_log("Couldn't remove %s %s, error %d", odd ? "non-regular file" : "link", prefix.c_str(), error);
        refused.note(VyPath(prefix), error, what);
        ok = false;
        return false;
      }
      if (isFile)
      {
        vy_log("%s %s removed, the file is written in its place", odd ? "Non-regular file" : "Link", prefix.c_str());
        return false;
      }
      if (mkdir(prefix.c_str(), 0777) != 0)
      {
        const int error = errno;
        vy_log("Couldn't create folder %s in place of a link, error %d", prefix.c_str(), error);
        refused.note(VyPath(prefix), error, VydObstacle::folderLink);
        ok = false;
        return false;
      }
      vy_log("Link %s replaced by a folder", prefix.c_str());
      return true;
    });
  }
  return ok;
}

bool VydHousekeeping::ownCopy(const std::string &path, VydObstacle &why)
{
  // Made where copies from another install are: a kill in between leaves a stray the
  // next start removes.
  bool sideFolderBad = false;
  const VyPath temp = vyd_copy_path(project->folder, &sideFolderBad);
  if (!temp.empty() && vy_copy_file(VyPath(path), temp, false) && std::rename(temp.c_str(), path.c_str()) == 0)
  {
    vy_log("Hard link %s replaced by a copy of its own", path.c_str());
    return true;
  }
  // The reason is the failed copy's or rename's, not the clean-up's.
  const int error = errno;
  why = sideFolderBad ? VydObstacle::sideFolder : VydObstacle::hardLink;
  if (!temp.empty() && vy_exists(temp))
    vy_delete_file(temp);
  vy_log("Couldn't replace hard link %s by a copy, error %d", path.c_str(), error);
  errno = error;
  return false;
}

void VydHousekeeping::prepareFiles(const std::vector<VyPath> &torrentFiles)
{
  fixWritableAttributes(torrentFiles);
  bool anyCopied = false;
  auto &files = project->manifest.files;
  const size_t n = files.size();
  copiedEntries.assign(n, 0);
  foundSources.clear();
  for (size_t i = 0; i < n; ++i)
  {
    if (i < selected.size() && selected[i])
      copiedEntries[i] = copyFromOtherInstall(i, project->folder.join(files[i].path.str()), anyCopied) ? 1 : 0;
    else
      files[i].state = VypManifest::stateNotSelected;
    if (stop && stop->isSet())
      return;
    if (anyCopied)
      project->onProgress(float(double(i) * 100.0 / double(n)));
  }
  if (anyCopied)
    project->onProgress(100.0f);
}

void VydHousekeeping::fixWritableAttributes(const std::vector<VyPath> &torrentFiles)
{
  for (size_t n = 0; n < torrentFiles.size(); ++n)
  {
    if (n % kVypStopEvery == 0 && stop && stop->isSet())
      return;
    makeWritable(torrentFiles[n]);
  }
}

void VydHousekeeping::makeWritable(const VyPath &path)
{
  // chmod follows links: only a file inside the folder reached without a link is ours.
  if (!vyd_full_path_inside(project->folder, path))
    return;
  if (!vy_exists(path) || access(path.c_str(), W_OK) == 0)
    return;
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
  {
    vy_log("Couldn't get file attributes of %s", path.c_str());
    return;
  }
  mode_t mode = st.st_mode & 07777;
  for (mode_t bit : {mode_t(0200), mode_t(0020), mode_t(0002)})
  {
    mode |= bit;
    if (chmod(path.c_str(), mode) != 0)
      vy_log("Couldn't add Writable attribute to %s", path.c_str());
    if (access(path.c_str(), W_OK) == 0)
      return;
  }
  vy_log("File %s still isn't writable", path.c_str());
}

bool VydHousekeeping::copyFromOtherInstall(size_t i, const VyPath &target, bool &copied)
{
  const VypManifest::Entry &entry = project->manifest.files[i];
  if (!storage)
    return false;
  const VyPath source = storage->findFile(entry.hash, project->folder, entry.size, &foundSources);
  if (source.empty())
    return false;
  if (!vyd_full_path_inside(project->folder, target))
    return false;
  if (vy_exists(target))
  {
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && int64_t(st.st_size) == entry.size &&
        vyd_times_match(entry.mtime, int64_t(st.st_mtime), false))
      return false;
  }
  if (!copied)
  {
    copied = true;
    project->setState(VY2_STATE_COPYING, false);
  }
  // Size and time only chose the candidate: the copy is trusted once its digest is the
  // entry's, and only then replaces the target in one rename.
  const VyPath temp = vyd_copy_path(project->folder);
  bool ok = !temp.empty() && vy_copy_file(source, temp, false);
  if (ok && vyd_file_sha1_hex(temp) != entry.hash)
  {
    vy_log("Copy of %s doesn't match the digest of %s", source.c_str(), entry.path.c_str());
    ok = false;
  }
  if (ok && (!vy_create_folders(target.getParent()) || std::rename(temp.c_str(), target.c_str()) != 0))
  {
    vy_log("Couldn't remove file %s", target.c_str());
    ok = false;
  }
  if (!ok)
  {
    if (!temp.empty() && vy_exists(temp))
      vy_delete_file(temp);
    vy_log("Couldn't copy %s to %s", source.c_str(), target.c_str());
    return false;
  }
  vy_log("Copied %s to %s", source.c_str(), target.c_str());
  vy_set_file_mtime(target, entry.mtime);
  return true;
}

bool VydHousekeeping::checkWritePermissions(const std::vector<VyPath> &torrentFiles)
{
  refused.clear();
  // A game of many files shares few folders: each is looked at once.
  std::unordered_set<std::string> parents;
  VyPathSet folders{project->folder};
  for (size_t n = 0; n < torrentFiles.size(); ++n)
  {
    if (n % kVypStopEvery == 0 && stop && stop->isSet())
      return false;
    VyPath parent = torrentFiles[n].getParent();
    if (parents.insert(parent.str()).second && vy_is_folder(parent))
      folders.insert(std::move(parent));
  }
  bool all = true;
  for (const VyPath &folder : folders)
  {
    if (stop && stop->isSet())
      return false;
    if (!vy_is_writable(folder))
    {
      const int error = errno;
      vy_log("No write permissions on folder %s", folder.c_str());
      refused.note(folder, error);
      all = false;
    }
  }
  return all;
}

bool VydHousekeeping::restoreFileTime(size_t i, const VyPath &path)
{
  const VypManifest::Entry &entry = project->manifest.files[i];
  if (entry.mtime == 0)
  {
    vy_log("File %s time is 0, nothing to set", path.c_str());
    return false;
  }
  if (vy_file_mtime(path) == entry.mtime)
    return false;
  // utime follows links: a link's target is not ours to change.
  if (vyd_full_path_inside(project->folder, path) && vy_set_file_mtime(path, entry.mtime))
  {
    vy_log("Set file %s time %lld", path.c_str(), (long long)entry.mtime);
    return true;
  }
  vy_log("Couldn't set time for file %s", path.c_str());
  return false;
}

void VydHousekeeping::cleanObsolete()
{
  VyPathSet kept;
  const auto &files = project->manifest.files;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!selected[i])
      continue;
    kept.insert(files[i].path);
    if (!files[i].unpack)
      continue;
    const VyPath archive = project->folder.join(files[i].path.str());
    vyd_walk_zip_file(
      archive, stop,
      [&](zip_file_t *, const VyPath &destination, const zip_stat_t &) {
        kept.insert(destination.relativeTo(project->folder));
        return true;
      },
      nullptr);
  }
  VyPathSet visited;
  cleanFolder(project->folder, kept, visited);
}

void VydHousekeeping::cleanFolder(const VyPath &folder, const VyPathSet &kept, VyPathSet &visited)
{
  if (visited.count(folder))
  {
    vy_log("Directory was already cleaned up: %s", folder.c_str());
    return;
  }
  visited.insert(folder);
  // The listing leaves links out: a linked folder is never entered, a linked file never
  // moved, so the clean-up cannot reach outside the project folder.
  VyPathSet files, folders;
  vyd_list_tree(folder, false, &files, &folders);
  const VyPath &root = project->folder;
  auto moveAway = [&](const VyPath &file) {
    return vyd_full_path_inside(root, file) && vy_move_to_obsolete(file, root);
  };
  for (const VyPath &file : files)
  {
    const VyPath relative = file.relativeTo(root);
    if (!kept.count(relative) && vyd_path_matches_any(relative, project->cleanupMasks) &&
        !vyd_path_matches_any(relative, project->cleanupIgnoreMasks))
      moveAway(file);
  }
  for (const VyPath &sub : folders)
  {
    const VyPath relative = sub.relativeTo(root);
    if (relative.equalsNoCase(VyPath(".obsolete")) || vyd_path_matches_any(relative, project->cleanupIgnoreMasks))
      continue;
    if (!vyd_path_matches_any(relative, project->cleanupMasks))
    {
      cleanFolder(sub, kept, visited);
      continue;
    }
    VyPathSet inside;
    vyd_list_tree(sub, true, &inside, nullptr);
    bool all = true;
    for (const VyPath &file : inside)
      if (kept.count(file.relativeTo(root)) || !moveAway(file))
        all = false;
    if (!all)
      continue;
    // Emptied: remove the folder with its now empty subfolders (a link inside keeps it).
    VyPathSet subfolders;
    vyd_list_tree(sub, true, nullptr, &subfolders);
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
      vy_remove_folder(*it);
    if (vy_remove_folder(sub))
      vy_log("Obsolete folder %s removed", sub.c_str());
    else
      vy_log("Couldn't remove folder %s", sub.c_str());
  }
}
