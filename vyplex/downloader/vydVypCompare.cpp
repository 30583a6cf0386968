/*
 * Moves files whose content a new manifest keeps under another path, then reports which selected
 * files still have to be fetched. selectChangedFiles marks the entries that need work and loads
 * the previous manifest. The marked entries whose hash the previous manifest listed under another
 * path become a plan of Move records; each planned move shares one Source record per previous
 * entry. The plan is carried out in three passes: sources aside, destinations filled, leftovers
 * restored. Each move that succeeds clears its entry's mark. The final loop compares the remaining
 * selected entries with the disk and hands the list to project->onFileList.
 */
#include "vyplex/downloader/vydVypCompare.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/downloader/vydFileMatch.h"
#include "vyplex/downloader/vydObsolete.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydStrayCopies.h"
#include "vyplex/downloader/vydStrings.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// lstat does not follow a link, so a link at the path, even a dangling one, counts as taken.
bool name_taken(const VyPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A symbolic link is not regular here even when it points at a file, so a link is never chosen as
// a move source.
bool is_regular_file(const VyPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A free name beside the path for a file in transit.
VyPath transit_name(const VyPath &path, const char *what)
{
  return vy_unique_name(VyPath(path.str() + what));
}

// One destination filled from a previous manifest's file.
struct Move
{
  size_t entry;  // index in the new manifest
  size_t source; // index in the previous manifest
  VyPath dst;
  // Set when the source's time on disk matched the previous manifest's time; only then does the
  // destination get the new manifest's time.
  bool timeOk;
};

// A source file of one or more moves.
struct Source
{
  VyPath path;
  VyPath staged; // its temporary name once moved out of the way; empty while in place
  // Moves still to be made from this source; the move that brings it to zero may rename instead of
  // copy.
  size_t uses = 0;
  bool keepInPlace = false; // the new manifest still wants it where it is
};
} // namespace

VydProject::VypCompare::VypCompare(VydProject *p) : Action(p, ".vyp diff") {}

void VydProject::VypCompare::run()
{
  const VyPath &folder = project->folder;
  const auto &files = project->manifest.files;
  std::vector<uint8_t> changed;
  VypManifest prev;
  // When the changed set cannot be made, the launcher gets a null list, except after a stop, which
  // reports nothing.
  if (!selectChangedFiles(changed, &prev))
  {
    if (!stopEvent.isSet())
      project->onFileList(nullptr);
    return;
  }
  // If two previous entries share a hash, the later index wins.
  std::unordered_map<std::string, size_t> byHash;
  for (size_t k = 0; k < prev.files.size(); ++k)
    byHash[prev.files[k].hash] = k;
  if (stopEvent.isSet())
    return;

  // Paths are compared ignoring case, both for the keep-in-place test and for the time fallback at
  // the end.
  std::map<VyPath, size_t, VyPathLessNoCase> newByPath, prevByPath;
  for (size_t i = 0; i < files.size(); ++i)
    newByPath[files[i].path] = i;
  for (size_t k = 0; k < prev.files.size(); ++k)
    prevByPath[prev.files[k].path] = k;

  // Plan every move first; nothing on disk changes until the plan is complete.
  std::vector<Move> moves;
  std::map<size_t, Source> sources;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!changed[i])
      continue;
    auto hit = byHash.find(files[i].hash);
    if (hit == byHash.end())
      continue;
    const size_t k = hit->second;
    const VypManifest::Entry &old = prev.files[k];
    // The same path ignoring case means there is nothing to move; the entry stays marked.
    if (old.path.equalsNoCase(files[i].path))
      continue;
    VyPath src, dst;
    // The old file must lie inside the folder and be a regular file; otherwise no move is planned
    // and the entry stays marked.
    if (vyd_path_inside(folder, old.path.str(), src) && is_regular_file(src))
    {
      if (!vyd_path_inside(folder, files[i].path.str(), dst))
        vy_log("Couldn't rename file %s to %s", src.c_str(), folder.join(files[i].path.str()).c_str());
      else
      {
        // For example, two new entries with the hash of one old file both add to sources[k], so
        // its uses become 2.
        moves.push_back({i, k, dst, vyd_times_match(old.mtime, vy_file_mtime(src), false)});
        Source &s = sources[k];
        s.path = src;
        ++s.uses;
        auto there = newByPath.find(old.path);
        // The new manifest still wants this content at the old path, so the source is copied and
        // never renamed away.
        s.keepInPlace = there != newByPath.end() && files[there->second].hash == old.hash;
      }
    }
    if (stopEvent.isSet())
      return;
  }

  // Sources leave their names first, so no destination can overwrite one of them.
  for (auto &[k, s] : sources)
  {
    if (s.keepInPlace)
      continue;
    VyPath staged = transit_name(s.path, ".vydmove");
    // If the rename fails, staged stays empty and, unless the source is kept in place, every move
    // from it fails below.
    if (std::rename(s.path.c_str(), staged.c_str()) == 0)
      s.staged = staged;
  }

  uint32_t movedCount = 0;
  int64_t movedBytes = 0;
  for (const Move &m : moves)
  {
    Source &s = sources[m.source];
    const bool last = --s.uses == 0;
    const VyPath &from = s.staged.empty() ? s.path : s.staged;
    const bool usable = s.keepInPlace || !s.staged.empty();
    // A file already at the destination goes to ".obsolete" first; if that fails, so does the
    // move.
    bool ok = usable && vy_create_folders(m.dst.getParent()) &&
              (!name_taken(m.dst) || vy_move_to_obsolete(m.dst, folder));
    bool copied = false;
    // Only the last use of a staged source renames it. With uses 2, the first move copies and the
    // second renames, which ends its transit.
    if (ok && last && !s.staged.empty())
    {
      ok = std::rename(from.c_str(), m.dst.c_str()) == 0;
      if (ok)
        s.staged = VyPath();
    }
    else if (ok)
    {
      // The copy goes to a temporary name and is renamed into place; a failed copy deletes the
      // temporary file.
      const VyPath temp = vyd_copy_path(folder);
      ok = !temp.empty() && vy_copy_file(from, temp, false) && std::rename(temp.c_str(), m.dst.c_str()) == 0;
      if (!ok && !temp.empty() && name_taken(temp))
        vy_delete_file(temp);
      copied = ok;
    }
    if (!ok)
    {
      vy_log("Couldn't rename file %s to %s", s.path.c_str(), m.dst.c_str());
      continue;
    }
    if (copied)
      vy_log("Copied %s to %s", s.path.c_str(), m.dst.c_str());
    else
      vy_log("%s renamed to %s", s.path.c_str(), m.dst.c_str());
    if (m.timeOk)
      vy_set_file_mtime(m.dst, files[m.entry].mtime);
    // Cleared, so the final list does not report the entry.
    changed[m.entry] = 0;
    ++movedCount;
    const int64_t size = vy_file_size(m.dst);
    // A size that cannot be read counts as 0 bytes.
    movedBytes += size < 0 ? 0 : size;
  }
  // A source still in transit returns to its name (or, when that name has been filled
  // meanwhile, goes to ".obsolete"): content is never left under a temporary name.
  for (auto &[k, s] : sources)
  {
    if (s.staged.empty())
      continue;
    // The source returns to its name only when that name is still free.
    if (!name_taken(s.path) && std::rename(s.staged.c_str(), s.path.c_str()) == 0)
      continue;
    if (!vy_move_to_obsolete(s.staged, folder))
      vy_log("Couldn't rename file %s to %s", s.staged.c_str(), s.path.c_str());
  }

  if (stopEvent.isSet())
    return;
  if (movedCount != 0)
    vy_log("Moved %s of %u files", vy_format_size(movedBytes, "GB", "MB", "KB", "B").c_str(), movedCount);

  // The list is freed on an early return after a stop; release passes ownership to the launcher.
  std::unique_ptr<VydStrings> list(new VydStrings());
  // An empty manifest reports an empty list.
  if (files.empty())
  {
    project->onFileList(list.release());
    return;
  }
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!selected[i])
      continue;
    if (stopEvent.isSet())
      return;
    const VypManifest::Entry &entry = files[i];
    // Still marked: listed without looking at the disk.
    if (changed[i])
    {
      list->items.push_back(entry.path.str());
      continue;
    }
    const VyPath path = folder.join(entry.path.str());
    struct stat st;
    // A missing file or a size unlike the entry's is listed.
    if (stat(path.c_str(), &st) != 0 || int64_t(st.st_size) != entry.size)
    {
      list->items.push_back(entry.path.str());
      continue;
    }
    if (stopEvent.isSet())
      return;
    const int64_t mtime = int64_t(st.st_mtime);
    if (vyd_times_match(entry.mtime, mtime, false))
      continue;
    auto old = prevByPath.find(entry.path);
    // A time matching the previous manifest's entry at the same path also keeps the file off the
    // list; any other time lists it.
    if (old != prevByPath.end() && vyd_times_match(prev.files[old->second].mtime, mtime, false))
      continue;
    list->items.push_back(entry.path.str());
  }
  project->onFileList(list.release());
}
