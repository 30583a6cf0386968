/*
 * DownloaderProject's actions and settings are forwarded to the downloader's project object. When
 * none was opened, the launcher-side bookkeeping still runs and nothing reaches the downloader.
 * Each action first goes through startAction, which stops the running action, resets lastProgress
 * and empties every closure slot. The action then fills the slots it was given and records
 * actionKind, which the event handlers read later. stop and beginShutdown reset the downloader
 * without touching the slots. Zip section handlers are matched against the manifest's extra keys,
 * and changedFiles, filled by onFileList on the downloader's thread, is handed out under
 * changedMutex.
 */
#include "launcher/script_api/downloaderProject.h"

#include "launcher/script_api/launcherDownloader.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/vypManifest.h"

// libraryProject stays null when no downloader exists; every method below checks it before use.
DownloaderProject::DownloaderProject(const std::string &n, const VyPath &folder, bool seedingOn)
  : seeding(seedingOn), name(n), gamePath(folder)
{
  if (IVyplex2Downloader *downloader = launcher_downloader())
    libraryProject = downloader->openProject(name.c_str(), gamePath.c_str(), this);
  debug("Created downloader project for %s at %s", name.c_str(), gamePath.c_str());
  // With name "game" and no "curCircuitSel" value, the prefix is "game.production".
  statsPrefix = name + "." + shell_services().getValueStr("curCircuitSel", "production");
  if (libraryProject)
    libraryProject->addExcludedPath("harvane_downloader.exe");
}

DownloaderProject::~DownloaderProject()
{
  // The downloader has released its project by now (or outlives this object and keeps it);
  // only the launcher's own parts are stopped and released here.
  stopWorker();
  resetClosures();
  zipSectionHandlers.clear();
}

void DownloaderProject::stopWorker()
{
  // The launcher's own worker of a project (the manifest update) is stopped here; a project
  // without one has nothing to stop.
}

void DownloaderProject::resetClosures()
{
  doneClosure.reset();
  checkResultClosure.reset();
  errorClosure.reset();
  progressClosure.reset();
  stateClosure.reset();
  checkFailedClosure.reset();
  packClosure.reset();
  statusClosure.reset();
  checkTarget = nullptr;
}

void DownloaderProject::startAction()
{
  stopWorker();
  // -1 differs from every value onProgress can compute, so the action's first progress report,
  // even 0, reaches the closure.
  lastProgress = -1;
  if (libraryProject)
    libraryProject->stop();
  // Every slot starts empty: a closure of an earlier action never receives this one's events.
  resetClosures();
}

void DownloaderProject::check(const PivonObject &progress, const PivonObject &checkResult, const PivonObject &checkFailed)
{
  startAction();
  // The slots were just emptied by startAction, so only the closures given here receive this
  // check's events.
  progressClosure.assign(progress);
  checkResultClosure.assign(checkResult);
  checkFailedClosure.assign(checkFailed);
  actionKind = ACTION_CHECK;
  if (libraryProject)
    libraryProject->check();
}

void DownloaderProject::checkWithTarget(IScriptCall *target)
{
  startAction();
  // A plain pointer that is not owned here; the first of onBrokenFiles, onCheckDone or onError
  // delivers to it and clears it, and resetClosures forgets it too.
  checkTarget = target;
  actionKind = ACTION_CHECK;
  if (libraryProject)
    libraryProject->check();
}

// The closures of a download or an update; the bundle clean-up runs again for the new files.
void DownloaderProject::takeTransferClosures(const PivonObject &progress, const PivonObject &done,
  const PivonObject &error, const PivonObject &state, const PivonObject &status, const PivonObject &pack)
{
  progressClosure.assign(progress);
  doneClosure.assign(done);
  errorClosure.assign(error);
  stateClosure.assign(state);
  statusClosure.assign(status);
  packClosure.assign(pack);
  // False means unpackFile empties the Frameworks and MacOS folders once, on the first unpack into
  // each during this transfer.
  frameworksCleaned = false;
  macosCleaned = false;
}

void DownloaderProject::download(const PivonObject &progress, const PivonObject &done, const PivonObject &error,
  const PivonObject &state, const PivonObject &status, const PivonObject &pack)
{
  startAction();
  takeTransferClosures(progress, done, error, state, status, pack);
  actionKind = ACTION_DOWNLOAD;
  if (libraryProject)
    libraryProject->download();
}

void DownloaderProject::update(const PivonObject &progress, const PivonObject &done, const PivonObject &error,
  const PivonObject &state, const PivonObject &status, const PivonObject &pack)
{
  stopWorker();
  // Written while the downloader still holds the old state.
  saveStatus();
  startAction();
  takeTransferClosures(progress, done, error, state, status, pack);
  actionKind = ACTION_UPDATE;
  if (libraryProject)
    libraryProject->update();
}

void DownloaderProject::seed(const PivonObject &status)
{
  startAction();
  statusClosure.assign(status);
  actionKind = ACTION_SEED;
  if (libraryProject)
    libraryProject->seed();
}

void DownloaderProject::uninstall(const PivonObject &progress, const PivonObject &done, const PivonObject &error)
{
  startAction();
  progressClosure.assign(progress);
  doneClosure.assign(done);
  errorClosure.assign(error);
  actionKind = ACTION_UNINSTALL;
  if (libraryProject)
    libraryProject->uninstall();
}

void DownloaderProject::purify(const PivonObject &done, const std::vector<std::string> &masks,
  const std::vector<std::string> &ignoreMasks)
{
  startAction();
  doneClosure.assign(done);
  // Recorded as an uninstall, so broken files reported during a purify raise the uninstall error
  // message.
  actionKind = ACTION_UNINSTALL;
  // The pointers point into the caller's strings, which live for the length of this call.
  std::vector<const char *> m, im;
  for (const auto &s : masks)
    m.push_back(s.c_str());
  for (const auto &s : ignoreMasks)
    im.push_back(s.c_str());
  if (libraryProject)
    libraryProject->purifyMasks(m.data(), int32_t(m.size()), im.data(), int32_t(im.size()));
}

void DownloaderProject::stop()
{
  stopWorker();
  // The closure slots stay filled, so the closures of the cancelled action still receive whatever
  // events follow.
  if (libraryProject)
    libraryProject->reset();
}

void DownloaderProject::enablePack(const char *pack)
{
  if (libraryProject)
    libraryProject->enablePack(pack);
}

void DownloaderProject::setPackRequestsFolder(const char *folder)
{
  if (libraryProject)
    libraryProject->setPackRequestsFolder(folder);
}

void DownloaderProject::setFilePriority(const char *path, int32_t priority)
{
  if (libraryProject)
    libraryProject->setPackPriority(path, priority);
}

void DownloaderProject::forceWin32()
{
  if (libraryProject)
    libraryProject->setGlobalOption();
}

void DownloaderProject::ignoreRunningExe(const char *path)
{
  if (libraryProject)
    libraryProject->addExcludedPath(path);
}

void DownloaderProject::addCleanupMask(const char *mask)
{
  if (libraryProject && mask && *mask)
    libraryProject->addCleanupMask(mask);
}

void DownloaderProject::addCleanupIgnoreMask(const char *mask)
{
  if (libraryProject && mask && *mask)
    libraryProject->addCleanupIgnoreMask(mask);
}

bool DownloaderProject::vypExists()
{
  const char *path = libraryProject ? libraryProject->getVypPath() : nullptr;
  // True only when the downloader reports a non-empty manifest path and that file exists.
  return path && *path && vy_exists(VyPath(path));
}

void DownloaderProject::setZipSectionHandler(const char *section, const char *mountName, const PivonObject &closure)
{
  auto handler = std::make_unique<ZipSectionHandler>();
  handler->mountName = mountName ? mountName : "";
  handler->closure.assign(closure);
  // A null section or mount name is stored as an empty string. A second handler for the same
  // section replaces the first and releases its closure.
  zipSectionHandlers[section ? section : ""] = std::move(handler);
}

bool DownloaderProject::handleZipSections()
{
  const char *path = libraryProject ? libraryProject->getVypPath() : nullptr;
  if (zipSectionHandlers.empty() || !path || !*path || !vy_exists(VyPath(path)))
    return false;
  VypManifest manifest;
  // When the file exists but cannot be loaded, the result is still true and no handler is called.
  if (!VypManifest::load(VyPath(path), manifest, VypManifest::keepExtraKeys))
    return true;
  for (auto &[section, handler] : zipSectionHandlers)
  {
    auto it = manifest.extraKeys.find(section);
    // mounted is false when the manifest lacks the section or mounting fails; either way each
    // handler gets exactly one post.
    const bool mounted = it != manifest.extraKeys.end() && mounted_resources().mountZipMemory(handler->mountName.c_str(), it->second);
    project_post(handler->closure, mounted);
  }
  return true;
}

std::set<VyPath, VyPathLessNoCase> DownloaderProject::takeChangedFiles()
{
  std::lock_guard<std::mutex> lock(changedMutex);
  // The set is moved out under changedMutex, which guards it against onFileList running on the
  // downloader's thread.
  return std::move(changedFiles);
}

bool DownloaderProject::beginShutdown()
{
  if (!libraryProject)
    return false;
  // Any state but unknown counts as busy. Clearing idleEvent keeps idle() false until onStatus
  // reports the unknown state after the reset below.
  const bool busy = libraryProject->getState() != VY2_STATE_UNKNOWN;
  if (busy)
    idleEvent.reset();
  stopWorker();
  libraryProject->reset();
  return busy;
}

void DownloaderProject::endShutdown()
{
  // Runs after the shutdown wait, so no closure is released while its events may still be polled.
  resetClosures();
  zipSectionHandlers.clear();
}
