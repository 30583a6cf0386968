#include "vyplex/downloader/vydStorage.h"

#include "vyplex/base/vyBencoder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyNoCase.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vypManifest.h"

#include <algorithm>
#include <thread>

bool VydStorage::PlaceLess::operator()(const Place &a, const Place &b) const
{
  // By folder, then by path, both without regard to letter case (the places hold
  // normalised paths, so no VyPath needs building here).
  if (int c = vy_compare_no_case(a.folder, b.folder))
    return c < 0;
  return vy_compare_no_case(a.path, b.path) < 0;
}

namespace
{
// A record is named by the SHA-1 of its folder's path in lowercase hexadecimal, the
// name registerFolder gives it. Any other name is not a record: in particular the
// temporary file a record is written through (its name followed by ".tmp" and a random
// suffix) until it is renamed into place, which another thread may be writing while
// the loader lists the folder.
bool is_record_name(const std::string &name)
{
  if (name.size() != 40)
    return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

// The one form of an install folder the database keeps and compares: absolute (a relative
// one is taken from the current folder) with "." and ".." resolved, so that the same
// folder typed two ways is one record, and a record names the same folder to every
// process whatever its current folder.
VyPath absolute_folder(const VyPath &folder)
{
  if (folder.empty())
    return folder;
  VyPath full = VyPath::resolve(vy_current_folder(), folder.str());
  full.canonicalize();
  return full;
}

// A record is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kRecordMaxBytes = 1 << 20;
} // namespace

VydStorage::ProjectLoader::ProjectLoader(VydStorage *s) : VyBetterThread("Shared projects loader"), storage(s) {}

VydStorage::ProjectLoader::~ProjectLoader()
{
  stopEvent.set();
  waitStopped(uint32_t(-1));
}

void VydStorage::ProjectLoader::push(const std::string &name)
{
  VyMutexLock lock(mutex);
  names.push_back(name);
  wake.set();
}

void VydStorage::ProjectLoader::run()
{
  // Waits on its own wake-up event instead of polling, stopping promptly either way.
  VyEvent *events[] = {&stopEvent, &wake};
  while (!stopEvent.isSet())
  {
    std::string name;
    {
      VyMutexLock lock(mutex);
      if (names.empty())
        wake.reset();
      else
      {
        name = names.front();
        names.pop_front();
      }
    }
    if (name.empty())
    {
      vy_wait_any(events, 2, uint32_t(-1));
      continue;
    }
    storage->loadProject(name, &stopEvent);
  }
}

VydStorage::VydStorage(const VyPath &home)
{
  root = home;
  root.append(VyPath("My Games"));
  if (root.empty())
  {
    vy_log(".vyp DB folder not used");
  }
  else
  {
    root.append(VyPath("Harvane"));
    root.append(VyPath("downloads"));
    if (!vy_is_folder(root))
      vy_create_folders(root);
    vy_log(".vyp DB folder %s", root.c_str());
  }
  loader = std::make_unique<ProjectLoader>(this);
}

VydStorage::~VydStorage() { loader.reset(); }

void VydStorage::queueProject(const std::string &name)
{
  // A project name names a folder of the database: it must be one plain component.
  if (root.empty() || name.empty() || !vyd_is_plain_component(name))
    return;
  loader->push(name);
  if (loader->isStopped())
    loader->start();
}

void VydStorage::registerFolder(const VyPath &typed, const std::string &name)
{
  if (typed.empty() || name.empty() || root.empty() || !vyd_is_plain_component(name))
    return;
  const VyPath folder = absolute_folder(typed);
  const VyPath projectFolder = root.join(name);
  const VyPath file = projectFolder.join(vy_sha1_hex(folder.c_str(), folder.size()));
  if (vy_exists(file))
    return;
  VyBencoder coder;
  coder.root.at("folder").setString(folder.str());
  if (!vy_is_folder(projectFolder) && !vy_create_folder(projectFolder))
  {
    vy_log("Couldn't create folder %s", projectFolder.c_str());
    return;
  }
  coder.writeFile(file);
}

void VydStorage::loadProject(const std::string &name, VyEvent *stop)
{
  const VyPath projectFolder = root.join(name);
  if (root.empty() || !vy_is_folder(projectFolder))
    return;
  for (const VyPath &file : vy_find_files(projectFolder, "*", false))
  {
    if (!is_record_name(file.getName().str()))
      continue;
    // A FIFO, device or socket in the database is not a record: skipped at once, never
    // opened for a read that would wait or never end.
    std::vector<uint8_t> bytes;
    const VyReadResult read = vy_read_regular_file(file, kRecordMaxBytes, bytes);
    if (read == VyReadResult::notRegular)
    {
      vy_log("Skipped %s: not a regular file", file.c_str());
      continue;
    }
    VyBencode parser;
    const bool parsed = read == VyReadResult::ok && !bytes.empty() && parser.parse(bytes);
    const VyPath folder(parser.root["folder"].toString());
    VypManifest manifest;
    bool loaded = false;
    // A folder recorded relative (by an older version) names nothing certain.
    if (parsed && folder.isAbsolute() && vy_is_folder(folder))
    {
      const VyPath manifestPath = vyd_manifest_path(folder, name);
      if (stop && stop->isSet())
        return;
      loaded = VypManifest::load(manifestPath, manifest, 0, nullptr, [stop] { return stop && stop->isSet(); });
      if (stop && stop->isSet())
        return;
      if (loaded)
      {
        // In batches, the lock taken for each: a download asking for a copy meanwhile
        // (for every file of its game) waits for one batch, not for a million places,
        // and a stop is seen between batches.
        size_t added = 0;
        const size_t n = manifest.files.size();
        for (size_t begin = 0; begin < n; begin += kVypStopEvery)
        {
          while (waitingReaders.load() > 0 && !(stop && stop->isSet()))
            std::this_thread::yield();
          if (stop && stop->isSet())
            return;
          VyMutexLock lock(mutex);
          size_t batch = 0;
          for (size_t i = begin; i < std::min(n, begin + kVypStopEvery); ++i)
          {
            const auto &e = manifest.files[i];
            if (index[e.hash].insert(Place{folder.str(), e.path.str(), e.mtime}).second)
              ++batch;
          }
          places += batch;
          added += batch;
        }
        if (added > 0)
          vy_log("Registered %zu files from %s", added, manifestPath.c_str());
      }
    }
    if (!loaded)
    {
      vy_log("Folder %s from %s doesn't exist or have no proper .vyp file", folder.c_str(), file.c_str());
      vy_delete_file(file);
    }
  }
}

VyPath VydStorage::findFile(const std::string &digest, const VyPath &ownFolder, int64_t size, FoundFiles *found)
{
  std::string key;
  if (found)
  {
    key = digest + ":" + std::to_string(size);
    if (auto known = found->find(key); known != found->end())
      return known->second;
  }
  VyPath result = findPlace(digest, ownFolder, size);
  if (found)
    found->emplace(std::move(key), result);
  return result;
}

VyPath VydStorage::findPlace(const std::string &digest, const VyPath &ownFolder, int64_t size)
{
  const VyPath own = absolute_folder(ownFolder);
  ReaderLock lock(*this);
  auto it = index.find(digest);
  if (it == index.end())
    return VyPath();
  const std::set<Place, PlaceLess> &places = it->second;
  // The places are ordered by folder: the own folder's (all the identical files of this
  // installation) are passed over in one step. No folder name holds a NUL, so the own
  // folder followed by one is the first name after it.
  const Place pastOwn{own.str() + std::string(1, '\0'), std::string(), 0};
  for (auto at = places.begin(); at != places.end();)
  {
    const Place &place = *at;
    const VyPath folder(place.folder);
    if (folder.equalsNoCase(own))
    {
      // A folder recorded in another spelling sorts elsewhere: passed over alone.
      at = vy_equals_no_case(place.folder, own.str()) ? places.lower_bound(pastOwn) : std::next(at);
      continue;
    }
    ++at;
    // The manifest's paths were checked when it was read; links are never followed.
    VyPath candidate;
    if (!vyd_path_inside(folder, place.path, candidate))
      continue;
    if (vy_exists(candidate) && vy_file_size(candidate) == size && vy_file_mtime(candidate) == place.mtime)
      return candidate;
  }
  return VyPath();
}

void VydStorage::stop() { loader->stopEvent.set(); }

VydStorage::ReaderLock::ReaderLock(VydStorage &storage) : mutex(storage.mutex)
{
  storage.waitingReaders += 1;
  mutex.lock();
  storage.waitingReaders -= 1;
}

VydStorage::ReaderLock::~ReaderLock() { mutex.unlock(); }

size_t VydStorage::placeCount()
{
  ReaderLock lock(*this);
  return places;
}
