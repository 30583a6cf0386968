/*
 * VydProject is one project of the downloader. Launcher calls store settings (pack and tag
 * selection, cleanup masks, purify paths) and queue actions on an ActionManager. A ClearObsolete
 * thread sweeps the folder once at start. The actions report through the on* methods, which
 * forward to the launcher's callback. setState and setError report only real changes of the atomic
 * state and error. loadManifest caches the parsed .vyp and reloads it only when its stamp or
 * content changed. shutdown, which the destructor also calls, cancels and joins both threads once.
 */
#include "vyplex/downloader/vydProject.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydCheckFast.h"
#include "vyplex/downloader/vydDigest.h"
#include "vyplex/downloader/vydDownload.h"
#include "vyplex/downloader/vydLoader.h"
#include "vyplex/downloader/vydObsolete.h"
#include "vyplex/downloader/vydProjectAction.h"
#include "vyplex/downloader/vydPurify.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vydStrayCopies.h"
#include "vyplex/downloader/vydStrings.h"
#include "vyplex/downloader/vydUninstall.h"
#include "vyplex/downloader/vydUpdate.h"
#include "vyplex/downloader/vydVypCompare.h"
#include "vyplex/downloader/vydVypStatus.h"

// Process-wide. setGlobalOption of any project sets it, and nothing here clears it.
std::atomic<bool> vyd_global_option{false};

namespace
{
// Gives the name for the "isn't available" log line, or "?" for a value outside the enumeration.
const char *action_kind_name(VydProject::ActionKind kind)
{
  switch (kind)
  {
    case VydProject::ActionKind::CheckFast: return "check";
    case VydProject::ActionKind::Download: return "download";
    case VydProject::ActionKind::Update: return "update";
    case VydProject::ActionKind::Seed: return "seed";
    case VydProject::ActionKind::Uninstall: return "uninstall";
    case VydProject::ActionKind::Purify: return "purify";
    case VydProject::ActionKind::Compare: return "compare";
  }
  return "?";
}

// A null array, null entries and a count of zero or less are skipped, so any of them gives an
// empty or partial set rather than a failure.
VyPathSet path_set(const char *const *texts, int32_t count)
{
  VyPathSet set;
  for (int32_t i = 0; texts && i < count; ++i)
    if (texts[i])
      set.insert(VyPath(texts[i]));
  return set;
}
} // namespace

VydProject::ClearObsolete::ClearObsolete(const VyPath &f) : VyBetterThread("Clear .obsolete"), folder(f)
{
  // The clock file times come from: a copy a download of this project starts later is
  // never older than this.
  clock_gettime(CLOCK_REALTIME_COARSE, &openedAt);
}

// The stop event lets both sweeps end early. waitStopped is then given uint32_t(-1), the largest
// value, so run has returned before folder and the event are destroyed.
VydProject::ClearObsolete::~ClearObsolete()
{
  stopEvent.set();
  waitStopped(uint32_t(-1));
}

// .obsolete is cleared first. Then copies older than openedAt are removed; each sweep checks the
// stop event.
void VydProject::ClearObsolete::run()
{
  vyd_clear_obsolete(folder, &stopEvent);
  vyd_remove_stray_copies(folder, openedAt, &stopEvent);
}

VydProject::VydProject(VydLoader *l, const std::string &n, const VyPath &f, IVyplex2DownloaderProjectCB *cb)
  : callback(cb), loader(l), name(n), folder(f)
{
  clearObsolete = std::make_unique<ClearObsolete>(folder);
  actionManager = std::make_unique<ActionManager>(this, name);
  actionManager->start();
  vypPath = vyd_manifest_path(folder, name);
  clearObsolete->start();
  // The state is set before the first report, so the callback sees UNKNOWN both as the state and
  // as its previous value.
  state = VY2_STATE_UNKNOWN;
  // Made while the object is still a plain project: it reaches the callback directly.
  VydProject::onStatus(VY2_STATE_UNKNOWN, VY2_STATE_UNKNOWN);
}

VydProject::~VydProject() { shutdown(); }

// The shutDown flag makes a second call, such as the destructor's after an explicit one, do
// nothing.
void VydProject::shutdown()
{
  if (shutDown)
    return;
  shutDown = true;
  actionManager->cancel();
  error = VY2_ERROR_NONE;
  errorText.clear();
  actionManager.reset(); // waits until a running action's run returns
  // The sweep thread goes last. Its destructor stops it and waits.
  clearObsolete.reset();
}

// The lookup and the fill both happen under the action manager's mutex. The answer is false when
// status is null, after shutdown, or when no download action is present.
bool VydProject::getNetStatus(VydNetStatus *status)
{
  if (!status || !actionManager)
    return false;
  VyMutexLock lock(actionManager->mutex);
  auto *download = static_cast<VydDownloadInfo *>(actionManager->queryType(kVydTypeDownload));
  if (!download)
    return false;
  download->fillNetStatus(*status);
  return true;
}

IVyplex2DownloaderPeers *VydProject::getPeers()
{
  if (!actionManager)
    return nullptr;
  VyMutexLock lock(actionManager->mutex);
  auto *download = static_cast<VydDownloadInfo *>(actionManager->queryType(kVydTypeDownload));
  return download ? download->makePeers() : nullptr;
}

// loadManifest(false) keeps the entries' states. The status is a new object built from the cached
// manifest, or nullptr when the .vyp cannot be loaded.
IVyplex2Vyp *VydProject::getVypStatus()
{
  if (!loadManifest(false))
    return nullptr;
  auto *status = new VydVypStatus();
  VypManifest::copyToStatus(*status, manifest);
  return status;
}

// The error is cleared directly, not through setError, so no onError report follows.
void VydProject::reset()
{
  actionManager->cancel();
  error = VY2_ERROR_NONE;
  errorText.clear();
}

// Pausing is refused (false) unless a download is running. resume always forwards and answers
// true.
bool VydProject::pause()
{
  if (state != VY2_STATE_DOWNLOADING)
    return false;
  actionManager->pause();
  return true;
}

bool VydProject::resume()
{
  actionManager->resume();
  return true;
}

bool VydProject::isPaused() { return actionManager->isPaused(); }

// A check first clears the error and cancels whatever runs.
void VydProject::check()
{
  reset();
  startAction(ActionKind::CheckFast);
}

void VydProject::purify(const char *const *paths, int32_t count)
{
  // createAction reads these members later, and purifyMaskForm chooses which Purify constructor it
  // uses.
  purifyPaths = path_set(paths, count);
  purifyMaskForm = false;
  startAction(ActionKind::Purify);
}

void VydProject::purifyMasks(const char *const *masks, int32_t count, const char *const *ignoreMasks, int32_t ignoreCount)
{
  purifyKeepMasks = path_set(masks, count);
  purifyIgnoreMasks = path_set(ignoreMasks, ignoreCount);
  purifyMaskForm = true;
  startAction(ActionKind::Purify);
}

VydProject::Action *VydProject::createAction(ActionKind kind)
{
  switch (kind)
  {
    case ActionKind::CheckFast: return new CheckFast(this);
    case ActionKind::Uninstall: return new Uninstall(this);
    case ActionKind::Compare: return new VypCompare(this);
    case ActionKind::Purify:
      if (!purifyMaskForm)
        return new Purify(this, purifyPaths);
      return new Purify(this, std::set<std::string>(purifyKeepMasks.begin(), purifyKeepMasks.end()),
        std::set<std::string>(purifyIgnoreMasks.begin(), purifyIgnoreMasks.end()));
    // Downloads, updates and seeding need the root's session.
    case ActionKind::Download: return loader ? new Download(this, loader->storage.get()) : nullptr;
    case ActionKind::Update: return loader ? new Update(this, loader->storage.get()) : nullptr;
    case ActionKind::Seed: return loader ? new Seed(this, loader->storage.get()) : nullptr;
    default: return nullptr;
  }
}

// With enableAllPacksFlag, each action starts from the manifest's full pack list, read afresh at
// that moment.
void VydProject::startAction(ActionKind kind)
{
  if (enableAllPacksFlag)
    enableAllPacksNow();
  Action *action = createAction(kind);
  if (!action)
  {
    vy_log("Action %s isn't available", action_kind_name(kind));
    return;
  }
  actionManager->queue(action);
}

// A null or empty text turns the cache off. Otherwise the path is resolved against the project
// folder. A folder that cannot be created is only logged, and the cache path stays set.
void VydProject::setVypCache(const char *f)
{
  if (!f || !*f)
  {
    vypCacheFolder = VyPath();
    vy_log(".vyp contents caching turned off");
    return;
  }
  vypCacheFolder = VyPath::resolve(folder, f);
  vy_log("Using .vyp contents cache in %s", vypCacheFolder.c_str());
  if (!vy_is_folder(vypCacheFolder) && !vy_create_folder(vypCacheFolder))
    vy_log("Couldn't create folder %s", vypCacheFolder.c_str());
}

// Each *.rq2 file names a pack by its name without extension: "hd.rq2" enables pack "hd" and tag
// "pack_hd". With enableAllPacksFlag set, the folder is recorded but not scanned, and the
// selection stays as it is.
void VydProject::setPackRequestsFolder(const char *f)
{
  if (!f || !*f)
  {
    packRequestsFolder = VyPath();
    vy_log("Content packs list clear");
    return;
  }
  packRequestsFolder = VyPath(f);
  if (enableAllPacksFlag)
    return;
  enabledPacks.clear();
  enabledTags.clear();
  skippedFilesLogged = false;
  vy_log("Looking for content pack requests in %s", packRequestsFolder.c_str());
  for (const VyPath &request : vy_find_files(packRequestsFolder, "*.rq2", false))
  {
    vy_log("Found pack request %s", request.c_str());
    enablePack(request.getName().withoutExtension().c_str());
  }
}

// Each pack also enables the tag "pack_" + name. Resetting skippedFilesLogged lets the next action
// log the skipped files again for the new selection.
void VydProject::enablePack(const char *pack)
{
  if (!pack || !*pack)
    return;
  enabledPacks.insert(pack);
  enabledTags.insert(std::string("pack_") + pack);
  skippedFilesLogged = false;
  vy_log("Enable pack %s", pack);
}

void VydProject::enableTag(const char *tag)
{
  if (!tag || !*tag)
    return;
  enabledTags.insert(tag);
  skippedFilesLogged = false;
  vy_log("Enable tag %s", tag);
}

// When the manifest is missing or fails to load, both cases are logged and the previous selection
// stays. loadManifest(true) also resets every entry's state to undecided.
void VydProject::enableAllPacksNow()
{
  if (!vy_exists(vypPath))
  {
    vy_log("Couldn't enable all packs due to %s file is missing", vypPath.c_str());
    return;
  }
  if (!loadManifest(true))
  {
    vy_log("Couldn't enable all packs due to %s file error", vypPath.c_str());
    return;
  }
  enabledPacks = manifest.packs;
  enabledTags.clear();
  skippedFilesLogged = false;
  for (const std::string &pack : enabledPacks)
  {
    enabledTags.insert("pack_" + pack);
    vy_log("Enable pack %s", pack.c_str());
  }
}

// The priority is kept for later actions and also handed to the running manager.
void VydProject::setPackPriority(const char *pack, int32_t priority)
{
  if (!pack || !*pack)
    return;
  packPriorities[pack] = priority;
  actionManager->setPackPriority(pack, priority);
}

void VydProject::setGlobalOption() { vyd_global_option = true; }

void VydProject::setPreviousVypPath(const char *path)
{
  if (path)
    previousVypPath = path;
}

// A relative path is taken relative to the project folder.
void VydProject::addExcludedPath(const char *path)
{
  if (!path || !*path)
    return;
  VyPath p(path);
  excludedPaths.insert(p.isAbsolute() ? p : folder.join(path));
}

// A selection is copied only from a different VydProject. In every case skippedFilesLogged is
// reset.
void VydProject::copySelection(IVyplex2DownloaderProject *other)
{
  if (!other)
    return;
  auto *project = dynamic_cast<VydProject *>(other);
  if (project && project != this)
  {
    enabledPacks = project->enabledPacks;
    enabledTags = project->enabledTags;
  }
  skippedFilesLogged = false;
}

void VydProject::addCleanupMask(const char *mask)
{
  if (mask && *mask)
    cleanupMasks.insert(mask);
}

void VydProject::addCleanupIgnoreMask(const char *mask)
{
  if (mask && *mask)
    cleanupIgnoreMasks.insert(mask);
}

// ---- reports, forwarded on the reporting thread ----------------------------------

void VydProject::onStatus(int32_t s, int32_t previous) { callback->onStatus(s, previous); }

void VydProject::onProgress(float percent) { callback->onProgress(percent); }

void VydProject::onError(int32_t code) { callback->onError(code); }

void VydProject::onNetStatus(const VydNetStatus *status) { callback->onNetStatus(status); }

// After the callback the state becomes UNKNOWN, and that is reported even when it already was.
void VydProject::onTerminated()
{
  callback->onTerminated();
  const int32_t previous = state.exchange(VY2_STATE_UNKNOWN);
  onStatus(VY2_STATE_UNKNOWN, previous);
}

// A null list means the check found no broken file. Otherwise the list goes to the callback and is
// released here afterwards.
void VydProject::onCheckDone(VydStrings *broken)
{
  if (!broken)
  {
    callback->onCheckDone();
    return;
  }
  callback->onBrokenFiles(broken);
  broken->release();
}

void VydProject::onDownloadDone() { callback->onDownloadDone(); }

void VydProject::onUninstallDone() { callback->onUninstallDone(); }

void VydProject::onPurifyDone() { callback->onPurifyDone(); }

void VydProject::onFilesToDownload(VydStrings *files)
{
  if (!files)
    return;
  callback->onFilesToDownload(files);
  files->release();
}

void VydProject::onPackComplete(const std::string &pack) { callback->onPackComplete(pack.c_str()); }

void VydProject::onTorrentPause(bool paused) { callback->onTorrentPause(paused); }

// The callback gets the list even when it is null. Only a real list is released.
void VydProject::onFileList(VydStrings *files)
{
  callback->onFileList(files);
  if (files)
    files->release();
}

void VydProject::cancelActions()
{
  if (actionManager)
    actionManager->cancel();
}

// ---- used by the actions ----------------------------------------------------------

void VydProject::setState(int32_t value, bool force)
{
  // exchange returns the old value in the same step, so the reported previous state is the one
  // actually replaced. force reports even an unchanged state.
  const int32_t previous = state.exchange(value);
  if (previous != value || force)
    onStatus(value, previous);
}

// A repeated code is not reported again.
void VydProject::setError(int32_t code)
{
  if (error.exchange(code) != code)
    onError(code);
}

// UNKNOWN is reported only when the state changes. The error is cleared without a report.
void VydProject::resetStateAndError()
{
  const int32_t previous = state.exchange(VY2_STATE_UNKNOWN);
  if (previous != VY2_STATE_UNKNOWN)
    onStatus(VY2_STATE_UNKNOWN, previous);
  error = VY2_ERROR_NONE;
  errorText.clear();
}

bool VydProject::loadManifest(bool resetStates, VyEvent *stop)
{
  const VydFileStamp stamp = VydFileStamp::of(vypPath);
  const int64_t size = stamp.size;
  const int64_t mtime = stamp.mtime;
  if (!manifest.files.empty() && size == manifestSize && mtime == manifestMtime && stamp.sameFile(manifestStamp))
  {
    // Unless the record was loaded clearly after the file's last change, a rewrite since
    // then may have left every stat field as it was: the content decides (and once it
    // has, the stamp taken now settles within two seconds).
    bool same = manifestStamp.settled();
    if (!same)
    {
      std::vector<uint8_t> bytes;
      same = vy_read_regular_file(vypPath, kVydMaxManifestBytes, bytes) == VyReadResult::ok &&
             vyd_sha1(bytes.data(), bytes.size()) == manifestDigest;
      if (same)
        manifestStamp = stamp;
    }
    if (same)
    {
      if (resetStates)
        for (auto &e : manifest.files)
          e.state = VypManifest::stateUndecided;
      vy_log("Using previously loaded %s", vypPath.c_str());
      return true;
    }
  }
  // A full load drops the old parse and digest first, so a failed load leaves no digest for the
  // fast path to match.
  if (!manifest.files.empty())
    VypManifest::clear(manifest);
  manifestDigest.clear();
  std::vector<uint8_t> bytes;
  if (!VypManifest::load(vypPath, manifest, VypManifest::keepPieces, &bytes, [stop] { return stop && stop->isSet(); }))
    return false;
  // The stamp was taken before reading. If the file changes during the read, the next call's stamp
  // differs and forces a reload.
  manifestSize = size;
  manifestMtime = mtime;
  manifestStamp = stamp;
  // The digest is of the bytes actually parsed. The fast path compares against it while the stamp
  // has not yet settled.
  manifestDigest = vyd_sha1(bytes.data(), bytes.size());
  skippedFilesLogged = false;
  return true;
}

// An entry in a pack is selected only when one of its tags is enabled. Any other entry is selected
// when tagged, or always when strictTags is false.
bool VydProject::isFileSelected(const VypManifest::Entry &entry) const
{
  bool tagged = false;
  for (const std::string &tag : enabledTags)
    if (VypManifest::hasTag(entry.tags, tag))
    {
      tagged = true;
      break;
    }
  if (entry.inPack)
    return tagged;
  return tagged || !strictTags;
}

// The launcher's callback does the unpacking. The stop event is not used here.
IVyplex2String *VydProject::unpackFile(const VyPath &destination, const std::string &entry, int32_t unpackType, VyEvent *)
{
  return callback->unpackFile(destination.c_str(), entry.c_str(), unpackType);
}

// After shutdown there is no manager, and the peers are dropped.
void VydProject::addForcedPeer(const std::set<std::pair<std::string, uint16_t>> &peers)
{
  if (actionManager)
    actionManager->addPeer(peers);
}
