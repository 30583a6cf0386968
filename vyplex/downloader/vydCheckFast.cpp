/*
 * Decides whether the installed files match the manifest without hashing plain files. run reads
 * the project's update list; only when that list is empty does checkPackRequests reconcile .rq2
 * requests with .ver files and the selected entries get checked. Those entries are stat'ed in
 * blocks of kStatBlock by up to four threads and judged in order by existence, size and time. An
 * archive entry is walked with unpackArchive; unpackEntry compares each member by size, CRC and
 * time, or extracts it when repairMode is set for a second walk. The resulting broken list sets
 * each entry's state and goes to onCheckDone.
 */
#include "vyplex/downloader/vydCheckFast.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydFileMatch.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vydUnpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Entries whose files are looked up together before they are judged in order.
constexpr size_t kStatBlock = 4096;

// Size and time of a file with one stat; false when it does not exist.
bool file_facts(const char *path, int64_t &size, int64_t &mtime)
{
  // stat follows symbolic links, so a link reports its target's size and time.
  struct stat st;
  if (stat(path, &st) != 0)
    return false;
  size = int64_t(st.st_size);
  mtime = int64_t(st.st_mtime);
  return true;
}

// Size and time of a block of manifest entries, looked up by a few threads at once: on a
// large install the check is bound by the stat calls, which run well in parallel.
struct Fact
{
  // A Fact left as constructed, with found false, marks an entry that was not selected.
  int64_t size = -1;
  int64_t mtime = 0;
  bool found = false;
};

void stat_range(const std::string &root, const std::vector<VypManifest::Entry> &files,
  const std::vector<uint8_t> &selected, size_t begin, size_t end, Fact *out)
{
  // Each call builds one path string and rewrites only the part after "root/" for each entry.
  std::string path = root;
  path += '/';
  const size_t base = path.size();
  for (size_t i = begin; i < end; ++i)
  {
    if (!selected[i])
      continue;
    path.resize(base);
    path += files[i].path.str();
    // Each thread writes only its own slice of out, indexed from begin, so the threads share no
    // written state.
    out[i - begin].found = file_facts(path.c_str(), out[i - begin].size, out[i - begin].mtime);
  }
}

void stat_block(const std::string &root, const std::vector<VypManifest::Entry> &files,
  const std::vector<uint8_t> &selected, size_t begin, size_t end, std::vector<Fact> &facts)
{
  facts.assign(end - begin, Fact());
  // Worked out once per process: one to four threads, and a hardware_concurrency of 0 counts as 1.
  static const size_t threads = std::max<size_t>(1, std::min<size_t>(4, std::thread::hardware_concurrency()));
  const size_t n = end - begin;
  // Blocks of fewer than 256 entries are stat'ed on the calling thread alone.
  if (threads == 1 || n < 256)
  {
    stat_range(root, files, selected, begin, end, facts.data());
    return;
  }
  std::vector<std::thread> workers;
  // This is ceiling division. For 301 entries on 4 threads, share is 76: workers take 76..152,
  // 152..228 and 228..301 (73 entries), and the caller takes 0..76.
  const size_t share = (n + threads - 1) / threads;
  for (size_t t = 1; t < threads && t * share < n; ++t)
  {
    const size_t from = begin + t * share, to = std::min(end, from + share);
    workers.emplace_back(stat_range, std::cref(root), std::cref(files), std::cref(selected), from, to,
      facts.data() + (from - begin));
  }
  stat_range(root, files, selected, begin, std::min(end, begin + share), facts.data());
  // The joins make every Fact of the block written before run reads it.
  for (std::thread &w : workers)
    w.join();
}

struct StringsDeleter
{
  // The update list is disposed of through its own release method, never deleted.
  void operator()(VydStrings *s) const
  {
    if (s)
      s->release();
  }
};
} // namespace

bool vyd_file_crc32(const VyPath &path, uint32_t &crc)
{
  // A FIFO or device where an archive's member belongs is never waited on or read.
  const int fd = vy_open_regular(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0)
    return false;
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kVydUnpackChunk]);
  uLong value = crc32(0L, Z_NULL, 0);
  bool ok = true;
  for (;;)
  {
    ssize_t n = read(fd, chunk.get(), kVydUnpackChunk);
    // An interrupted read is retried; any other read error makes the result false.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
    {
      ok = false;
      break;
    }
    if (n == 0)
      break;
    value = crc32(value, chunk.get(), uInt(n));
  }
  close(fd);
  // crc receives the value over the bytes read so far even when ok is false.
  crc = uint32_t(value);
  return ok;
}

VydProject::CheckFast::CheckFast(VydProject *p) : Action(p, "Fast files check") {}

void VydProject::CheckFast::run()
{
  vy_log("Doing fast check...");
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->onProgress(0.0f);
  // A missing update list is treated as an empty one.
  std::unique_ptr<VydStrings, StringsDeleter> broken(vyd_read_update_list(project->vypPath));
  if (!broken)
    broken.reset(new VydStrings());

  auto &files = project->manifest.files;
  bool completed = false;
  // A non-empty update list means an update is outstanding: its files are the broken
  // ones and nothing else is looked at.
  if (broken->items.empty())
  {
    // False covers a stop, a wanted pack whose files were added to broken, and a version file that
    // could not be written; in every such case no file is stat'ed.
    const bool packsOk = checkPackRequests(*broken);
    if (stopEvent.isSet())
    {
      stopped();
      return;
    }
    if (packsOk)
    {
      const size_t count = files.size();
      std::vector<Fact> facts;
      size_t blockStart = 0, blockEnd = 0;
      // Unselected entries are never stat'ed. A new block starts at the first selected entry past
      // the previous block, which keeps facts indexed by i - blockStart.
      for (size_t i = 0; i < count; ++i)
      {
        if (!selected[i])
          continue;
        if (i >= blockEnd)
        {
          if (stopEvent.isSet())
          {
            stopped();
            return;
          }
          blockStart = i;
          blockEnd = std::min(count, i + kStatBlock);
          stat_block(project->folder.str(), files, selected, blockStart, blockEnd, facts);
        }
        if (stopEvent.isSet())
        {
          stopped();
          return;
        }
        const VypManifest::Entry &entry = files[i];
        int64_t size = -1, mtime = 0;
        bool good = true;
        const Fact &fact = facts[i - blockStart];
        const bool found = fact.found;
        size = fact.size;
        mtime = fact.mtime;
        // The full path is only made for a message or an archive walk.
        auto path = [&] { return project->folder.join(entry.path.str()); };
        // The checks run in order: existence, then size, then time. The time is compared only when
        // the manifest gives one, since an entry mtime of 0 skips it.
        if (!found)
        {
          vy_log("File %s doesn't exist", path().c_str());
          good = false;
        }
        else if (size != entry.size)
        {
          vy_log("File %s size mismatch: %lld instead of %lld", path().c_str(), (long long)size, (long long)entry.size);
          good = false;
        }
        else if (entry.mtime != 0 && !vyd_times_match(entry.mtime, mtime, false))
        {
          vy_log("File %s time mismatch: %lld instead of %lld", path().c_str(), (long long)mtime, (long long)entry.mtime);
          good = false;
        }
        // An archive that fails the member check is walked again in repair mode; if the repair
        // fails too, an ignorable entry still counts as good.
        if (good && entry.unpack && !unpackArchive(path(), entry.unpackType))
        {
          if (stopEvent.isSet())
          {
            stopped();
            return;
          }
          // repairMode switches unpackEntry from comparing to extracting, and only for this second
          // walk.
          repairMode = true;
          const bool repaired = unpackArchive(path(), entry.unpackType);
          repairMode = false;
          if (stopEvent.isSet())
          {
            stopped();
            return;
          }
          good = repaired || entry.ignorable;
        }
        if (!good)
          broken->items.push_back(entry.path.str());
        // Progress is by index, so skipped entries still advance it; 100 is only reported after
        // the states are set.
        if (!stopEvent.isSet())
          project->onProgress(float(double(i) * 100.0 / double(count)));
      }
      completed = true;
    }
  }

  // Selected files are marked done only when the check completed with nothing broken.
  if (broken->items.empty() && completed)
  {
    for (size_t i = 0; i < files.size(); ++i)
      files[i].state = selected[i] ? VypManifest::stateDone : VypManifest::stateNotSelected;
  }
  else
  {
    // Otherwise only the broken files change state; other selected entries keep the state they
    // had.
    VyPathSet brokenSet(broken->items.begin(), broken->items.end());
    for (size_t i = 0; i < files.size(); ++i)
    {
      if (!selected[i])
      {
        files[i].state = VypManifest::stateNotSelected;
        continue;
      }
      if (stopEvent.isSet())
      {
        stopped();
        return;
      }
      if (brokenSet.count(files[i].path))
        files[i].state = VypManifest::stateNeedsUpdate;
    }
  }

  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->onProgress(100.0f);
  // Only a check that ran to the end with nothing broken says "installed"; a check cut
  // short (a pack's version file that could not be written) hands over its list, even
  // an empty one.
  if (broken->items.empty() && completed)
    project->onCheckDone(nullptr);
  else
    project->onCheckDone(broken.release());
  project->resetStateAndError();
  vy_log("Fast check done");
}

bool VydProject::CheckFast::checkPackRequests(VydStrings &broken)
{
  vy_log("Checking .rq2 and .ver files match...");
  VyPathSet requests;
  if (!project->packRequestsFolder.empty())
    requests = vy_find_files(project->packRequestsFolder, "*.rq2", false);
  if (stopEvent.isSet())
    return false;
  std::set<std::string> wanted;
  bool versionsWritten = true;
  for (const VyPath &request : requests)
  {
    vy_log("Found pack request %s", request.c_str());
    // A request "name.rq2" pairs with "name.ver" next to it, and an existing .ver skips the
    // request.
    const VyPath ver = request.withoutExtension().str() + ".ver";
    if (stopEvent.isSet())
      return false;
    if (vy_exists(ver))
      continue;
    const std::string name = request.getName().withoutExtension().str();
    // Only packs that are both in the manifest and enabled in the project are considered.
    if (!VypManifest::hasTag(project->manifest.packs, name) || !VypManifest::hasTag(project->enabledPacks, name))
      continue;
    const std::string tag = "pack_" + name;
    auto it = project->manifest.tagFiles.find(tag);
    if (it == project->manifest.tagFiles.end() || it->second.empty())
    {
      // A pack with no files counts as installed once its version file is written.
      if (vy_write_string_file(ver, project->manifest.version))
        vy_log("Version file %s for empty pack %s updated", ver.c_str(), name.c_str());
      else
      {
        // The pack is not recorded as installed, so the check must not say it is.
        vy_log("Couldn't save file %s", ver.c_str());
        versionsWritten = false;
      }
      continue;
    }
    wanted.insert(tag);
    vy_log("%s matches pack %s and have no corresponding %s", request.c_str(), name.c_str(), ver.c_str());
  }
  if (wanted.empty())
    return versionsWritten;
  // Every pack file carrying a wanted pack's tag is added, and the false return makes run skip the
  // file walk.
  for (const VypManifest::Entry &entry : project->manifest.files)
    if (entry.inPack && VypManifest::hasAnyTag(entry, wanted))
      broken.items.push_back(entry.path.str());
  return false;
}

bool VydProject::CheckFast::unpackEntry(zip_file_t *member, const VyPath &target, const zip_stat_t &st,
  int32_t unpackType)
{
  const int64_t memberSize = int64_t(st.size);
  if (repairMode)
  {
    // A repair rewrites the file: only inside the game folder, never through a link.
    if (!vyd_full_path_inside(project->folder, target))
    {
      vy_log("Couldn't unpack to %s: outside the game folder", target.c_str());
      return false;
    }
    // A member is extracted only if its size is strictly below the free space of the game folder.
    if (uint64_t(memberSize) >= vy_free_space(project->folder))
      return false;
    // Without a time in the archive, 0 is passed as the mtime.
    const int64_t mtime = (st.valid & ZIP_STAT_MTIME) ? int64_t(st.mtime) : 0;
    return vyd_unpack_member(member, project->folder, target, memberSize, mtime, unpackType == 2, &stopEvent);
  }
  int64_t size = -1, mtime = 0;
  // In compare mode a member passes only if the file exists and has the same size, CRC-32 and
  // time. The size is checked first, before the whole file is read for its CRC.
  if (!file_facts(target.c_str(), size, mtime))
  {
    vy_log("File %s doesn't exist", target.c_str());
    return false;
  }
  if (size != memberSize)
  {
    vy_log("File %s size mismatch: %lld instead of %lld", target.c_str(), (long long)size, (long long)memberSize);
    return false;
  }
  vy_log("In-zip file %s size match: %lld", target.c_str(), (long long)size);
  // A member whose archive entry has no CRC fails rather than being taken on size alone.
  if (!(st.valid & ZIP_STAT_CRC))
  {
    vy_log("Couldn't get in-zip CRC for file %s", target.c_str());
    return false;
  }
  uint32_t crc = 0;
  if (!vyd_file_crc32(target, crc))
  {
    vy_log("Couldn't read file %s", target.c_str());
    return false;
  }
  if (crc != st.crc)
  {
    vy_log("In-zip file %s CRC mismatch: %08x instead of %08x", target.c_str(), crc, st.crc);
    return false;
  }
  if (!(st.valid & ZIP_STAT_MTIME))
  {
    vy_log("Couldn't get in-zip file time for %s", target.c_str());
    return false;
  }
  // The file's time is read again here with vy_file_mtime, not with file_facts.
  if (!vyd_times_match(int64_t(st.mtime), vy_file_mtime(target), false))
  {
    vy_log("In-zip file %s time mismatch: %lld instead of %lld", target.c_str(), (long long)vy_file_mtime(target),
      (long long)st.mtime);
    return false;
  }
  return true;
}
