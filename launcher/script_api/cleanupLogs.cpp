/*
 * cleanupLogs turns a script array of rules, each [folder, max age in days, max file count, max
 * size in MB], into folder rules and hands them to a LogCleaner thread registered with
 * script_threads. A rule is kept only when at least one limit is positive and its folder resolves
 * inside the launcher's folders. The thread walks each folder recursively and sorts the files it
 * can date oldest first. It deletes every file over the size or age limit, then the oldest of the
 * rest until the count limit holds. Between steps it checks its own stop event and the script
 * shutdown event, and it returns at once when either is set.
 */
#include "launcher/script_api/workerRoutines.h"

#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyFileSystem.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
// One folder rule; a limit of 0 or less switches that rule off, since every check below requires a
// limit above 0.
struct CleanupEntry
{
  VyPath folder;
  int32_t maxAgeDays = 0;
  int32_t maxFiles = 0;
  int32_t maxSizeMb = 0;
};

// An element of the settings as a 32-bit number: integers, floats and bools converted; 0 when
// absent or of another type.
int32_t number_at(const PivonObject &element, PVInteger index)
{
  // A missing trailing element reads as 0: ["logs", 7] gives maxFiles and maxSizeMb 0, so only the
  // age rule applies.
  if (index >= element.length())
    return 0;
  PivonObject v = element.slotValue(index);
  switch (v.valueType())
  {
  case OT_INTEGER: return int32_t(v.asInteger());
  // The conversion truncates toward zero, so 2.9 days becomes 2.
  case OT_FLOAT: return int32_t(v.asFloat());
  case OT_BOOL: return v.asBool() ? 1 : 0;
  default: return 0;
  }
}

class LogCleaner : public VyBetterThread
{
public:
  explicit LogCleaner(std::vector<CleanupEntry> entries) : VyBetterThread("Obsolete log cleaner"), entries_(std::move(entries)) {}
  // The stop event is set before the wait, so run returns at its next stopping() check; the wait
  // itself has no time limit.
  ~LogCleaner() override
  {
    stopEvent.set();
    waitStopped(uint32_t(-1));
  }

protected:
  bool stopping() { return stopEvent.isSet() || script_shutdown_event.isSet(); }

  void run() override
  {
    // Taken once, so every folder of this run is judged against the same moment.
    const int64_t now = int64_t(time(nullptr));
    for (const CleanupEntry &e : entries_)
    {
      if (stopping())
        return;
      debug("Looking for obsolete logs in %s...", e.folder.c_str());
      struct FileInfo
      {
        VyPath path;
        int64_t mtime;
        int64_t size;
      };
      std::vector<FileInfo> files;
      // The folder as text, the bound that each file's resolved parent folder must stay within.
      const std::string root = e.folder.str();
      for (const VyPath &path : vy_find_files(e.folder, "*", true))
      {
        // A file reached through a link that leaves the folder is not ours to delete.
        if (!ScriptFolders::within(root, ScriptFolders::resolve(path.getParent().str())))
          continue;
        int64_t mtime = vy_file_mtime(path);
        // A file whose time cannot be read is kept.
        if (mtime != 0)
          files.push_back({path, mtime, vy_file_size(path)});
        if (stopping())
          return;
      }
      // Oldest first; the search order (case-insensitive paths) breaks ties.
      std::stable_sort(files.begin(), files.end(), [](const FileInfo &a, const FileInfo &b) { return a.mtime < b.mtime; });

      std::vector<FileInfo> remaining;
      for (const FileInfo &f : files)
      {
        if (stopping())
          return;
        // The size limit is per file, not per folder: with maxSizeMb 5, any file larger than 5 *
        // 1048576 = 5242880 bytes is deleted.
        bool tooBig = e.maxSizeMb > 0 && f.size > int64_t(e.maxSizeMb) * (int64_t(1) << 20);
        // With maxAgeDays 7, a file whose time is earlier than now - 604800 seconds is deleted.
        bool tooOld = e.maxAgeDays > 0 && f.mtime < now - int64_t(e.maxAgeDays) * 86400;
        if (tooBig || tooOld)
        {
          // A file that fails to delete is not put into remaining either, so it does not count
          // toward maxFiles.
          if (vy_delete_file(f.path))
            debug("Obsolete file %s removed", f.path.c_str());
        }
        else
          remaining.push_back(f);
      }
      if (stopping())
        return;
      // remaining is oldest first, so the first extra entries are the oldest: 12 files with
      // maxFiles 10 deletes remaining[0] and remaining[1]. Deletions that fail are not replaced by
      // newer files.
      if (e.maxFiles > 0 && remaining.size() > size_t(e.maxFiles))
      {
        size_t extra = remaining.size() - size_t(e.maxFiles);
        for (size_t i = 0; i < extra; i++)
          if (vy_delete_file(remaining[i].path))
            debug("Obsolete file %s removed", remaining[i].path.c_str());
      }
    }
  }

private:
  std::vector<CleanupEntry> entries_;
};
} // namespace

// Anything but an array is ignored. Elements that are not arrays, or whose first slot is not a
// non-empty string, are skipped.
void cleanupLogs(PivonObject settings)
{
  if (settings.valueType() != OT_ARRAY)
    return;
  std::vector<CleanupEntry> entries;
  for (PVInteger i = 0; i < settings.length(); i++)
  {
    PivonObject element = settings.slotValue(i);
    // A null element ends the scan, so the elements after it are never read.
    if (element.isNullValue())
      break;
    if (element.valueType() != OT_ARRAY || element.length() < 1)
      continue;
    PivonObject folder = element.slotValue(PVInteger(0));
    if (folder.valueType() != OT_STRING || !folder.asString() || !*folder.asString())
      continue;
    CleanupEntry e;
    e.folder = VyPath(folder.asString());
    e.maxAgeDays = number_at(element, 1);
    e.maxFiles = number_at(element, 2);
    e.maxSizeMb = number_at(element, 3);
    // A limit of 0 or less switches its rule off: an entry without any limit has nothing to do.
    if (e.maxAgeDays <= 0 && e.maxFiles <= 0 && e.maxSizeMb <= 0)
      continue;
    // An empty result means the folder lies outside the launcher's folders. Otherwise the resolved
    // path replaces the script's text.
    std::string inside = script_folders().resolveInside(e.folder.str());
    if (inside.empty())
    {
      debug("Path %s is outside the launcher's folders, refused", e.folder.c_str());
      continue;
    }
    e.folder = VyPath(inside);
    entries.push_back(e);
  }
  // The thread is added even with no entries; its run then has nothing to do and returns.
  script_threads.add(new LogCleaner(std::move(entries)));
}
