// The manifest update of a game project (DownloaderProject::updateVyp): the one action the
// launcher runs itself. Its worker ("Download vyp") fetches the project's manifest from the
// update service through the account session, checks it, installs it (the previous one kept as
// "_old"), has the downloader compare the two, mounts the manifest's zip sections, rebuilds the
// changed game resource packs with the resource patcher and reports to four script closures
// through the script callback queue.
//
// Every failure reaches the error closure and leaves the previous manifest in place; a stopped
// worker (another action of the project, or its shutdown) reports nothing.
#include "launcher/script_api/downloaderProject.h"

#include "launcher/script_api/launcherSession.h"
#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/shellServices.h"
#include "launcher/script_api/vypFileSwap.h"
#include "launcher/script_api/vypUpdateManifest.h"
#include "prog/engine2/coreUtil/orvekException.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/session/iVyplex2.h"

#include <chrono>

namespace
{
constexpr const char *kCacheFile = "grp_hdr.vromfs.bin";
constexpr const char *kListFile = "resPacks.blk";
// Status of a fetch that never reached the service (no session).
constexpr uint32_t kNoSession = 0xffff;
// The session's answer when the service has no such manifest.
constexpr uint32_t kNoItem = 5;
} // namespace

class DownloaderProject::DownloadVyp final : public DownloaderProject::AsyncAction, public IGameResPatchProgressBar
{
public:
  DownloadVyp(DownloaderProject *owner, IVyplex2Session *s, const std::string &manifest, const std::string &projectName,
    const std::string &manifestTag, const PivonObject &progressFn, const PivonObject &doneFn, const PivonObject &errorFn,
    const PivonObject &stateFn)
    : AsyncAction("Download vyp", owner), session(s), tag(manifestTag), name(projectName), manifestPath(manifest),
      done(new PivonObject(doneFn)), error(new PivonObject(errorFn))
  {
    progress.assign(progressFn);
    state.assign(stateFn);
  }

  ~DownloadVyp() override
  {
    stopEvent.set();
    waitStopped(uint32_t(-1));
    free_script_object(done);
    free_script_object(error);
    // progress and state drop their queued calls as they go (main thread).
  }

  void dropQueuedCalls() override
  {
    if (progress.get())
      script_cb_queue().removeByClosure(progress.get());
    if (state.get())
      script_cb_queue().removeByClosure(state.get());
  }

  // IGameResPatchProgressBar, called by the patcher on this worker's thread.
  void setStage(int stage) override { postState(stage + VY2_STATE_PATCH_PREPARING); }
  void setProgress(int perMille) override
  {
    const int32_t value = perMille / 10;
    if (value == project->lastProgress.load())
      return;
    project->lastProgress = value;
    if (reporting() && progress.get())
      post_script_callback(new ScriptCbCalleeInt(progress.get(), true, value));
  }
  bool isCancelled() override { return stopEvent.isSet(); }
  bool isPackSkipped(const char *packPath) override
  {
    if (!packPath || !*packPath || changedFiles.empty())
      return false;
    return changedFiles.find(VyPath(packPath)) == changedFiles.end();
  }

protected:
  void run() override;

private:
  bool reporting() { return !stopEvent.isSet() && !script_shutdown_event.isSet(); }
  void postState(int32_t value)
  {
    if (reporting() && state.get())
      post_script_callback(new ScriptCbCalleeInt(state.get(), false, value));
  }
  // At most one error: the closure goes with the first.
  void postError(int32_t code)
  {
    if (reporting() && error)
      post_script_callback(new ScriptCbOwnerInt(error, code));
  }
  void postDone()
  {
    if (reporting() && done)
      post_script_callback(new ScriptCbOwnerVoid(done));
  }
  uint32_t fetch(std::vector<uint8_t> &bytes);
  // Waits for the downloader's list of changed files: false when stopped or out of time.
  bool waitFileList();
  // Rebuilds the changed packs of one resource folder; false when that failed.
  bool patch(const std::vector<uint8_t> &image, const char *folder);

  IVyplex2Session *session;
  std::string tag;
  std::string name;
  std::string manifestPath;
  std::vector<uint8_t> resPatch;
  std::vector<VypFolderPatch> folderPatches;
  std::set<VyPath, VyPathLessNoCase> changedFiles;
  ScriptClosureOwner progress;
  PivonObject *done;
  PivonObject *error;
  ScriptClosureOwner state;
};

uint32_t DownloaderProject::DownloadVyp::fetch(std::vector<uint8_t> &bytes)
{
  IVyplex2ItemProc *items = session ? session->getItemProc() : nullptr;
  if (!items)
    return kNoSession;
  IVyplex2Binary *answer = nullptr;
  const uint32_t status = tag.empty() ? items->getVyp(name.c_str(), &answer) : items->getVypTag(name.c_str(), tag.c_str(), &answer);
  if (status == 0 && answer && answer->data() && answer->size() != 0)
    bytes.assign(answer->data(), answer->data() + answer->size());
  if (answer)
    answer->release();
  return status;
}

bool DownloaderProject::DownloadVyp::waitFileList()
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DownloaderProject::fileListWaitMs);
  while (!stopEvent.isSet())
  {
    if (project->fileListEvent.wait(50))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
    {
      debug("No list of changed files within %u ms", unsigned(DownloaderProject::fileListWaitMs));
      return false;
    }
  }
  return false;
}

bool DownloaderProject::DownloadVyp::patch(const std::vector<uint8_t> &image, const char *folder)
{
  int result = -1;
  try
  {
    result = shell_services().patchGameResources(project->gamePath.c_str(), image.data(), int(image.size()), folder, this, false,
      kCacheFile, kListFile);
  }
  catch (const OrvekException &e)
  {
    debug("Couldn't patch resources: %d %s", e.code, e.excDesc ? e.excDesc : "");
    return false;
  }
  if (result < 0)
  {
    if (!stopEvent.isSet())
      debug("Couldn't patch resources in %s", folder);
    return false;
  }
  return true;
}

void DownloaderProject::DownloadVyp::run()
{
  if (stopEvent.isSet())
    return;
  postState(VY2_STATE_DOWNLOADING_VYP);
  if (stopEvent.isSet())
    return;

  std::vector<uint8_t> bytes;
  const uint32_t status = fetch(bytes);
  if (status != 0)
  {
    debug("Couldn't perform vyplex2 action, status %d", int(status));
    postError(status == kNoItem ? VY2_ERROR_NO_VYP_DOWNLOADED : VY2_ERROR_NETWORK);
    return;
  }
  if (stopEvent.isSet())
    return;
  if (bytes.empty())
  {
    postError(VY2_ERROR_VYP);
    return;
  }

  // The new manifest is checked before anything on disk changes.
  VypFileSwap swap{VyPath(manifestPath)};
  const bool hadManifest = swap.hasCurrent();
  VypUpdateManifest update;
  if (!read_vyp_update_manifest(bytes.data(), bytes.size(), hadManifest, update))
  {
    debug(".vyp file format error");
    postError(VY2_ERROR_VYP);
    return;
  }
  resPatch = std::move(update.resPatch);
  folderPatches = std::move(update.folderPatches);
  if (stopEvent.isSet())
    return;

  switch (swap.install(bytes))
  {
    case VypFileSwap::INSTALLED: break;
    case VypFileSwap::OLD_FAILED: postError(VY2_ERROR_ACCESS_RIGHTS); return;
    case VypFileSwap::WRITE_FAILED: postError(VY2_ERROR_VYP_ACCESS); return;
  }
  project->cleanInstall = !hadManifest;
  // From here on a failure puts the previous manifest back before it is reported.
  auto fail = [&](int32_t code) {
    swap.restore();
    postError(code);
  };

  // Without the downloader there is nothing to compare with: no pack is left out.
  if (project->libraryProject)
  {
    project->fileListEvent.reset();
    project->libraryProject->compare();
    if (!waitFileList())
    {
      if (!stopEvent.isSet())
        fail(VY2_ERROR_UNKNOWN);
      return;
    }
    changedFiles = project->takeChangedFiles();
  }

  if (stopEvent.isSet())
    return;
  project->handleZipSections();
  if (stopEvent.isSet())
    return;

  bool patched = true;
  if (!folderPatches.empty())
  {
    for (const VypFolderPatch &entry : folderPatches)
      for (const std::string &folder : entry.folders)
      {
        VyPath target;
        if (!vyd_path_inside(project->gamePath, folder, target) || !vy_is_folder(target))
        {
          debug("Resource patch target %s doesn't exist", project->gamePath.join(folder).c_str());
          patched = false;
          continue;
        }
        patched = patch(entry.data, folder.c_str()) && patched;
        if (stopEvent.isSet())
          return;
      }
  }
  else if (!resPatch.empty())
  {
    debug("Patching res");
    patched = patch(resPatch, "res");
  }

  if (stopEvent.isSet())
    return;
  if (!patched)
  {
    fail(VY2_ERROR_UNKNOWN);
    return;
  }
  postDone();
}

void DownloaderProject::updateVyp(const std::string &manifestPath, const std::string &projectName, const std::string &tag,
  const PivonObject &progress, const PivonObject &done, const PivonObject &error, const PivonObject &state)
{
  stopWorker();
  // Written while the downloader still holds the old state.
  saveStatus();
  startAction();
  progressClosure.assign(progress);
  doneClosure.assign(done);
  errorClosure.assign(error);
  stateClosure.assign(state);
  actionKind = ACTION_UPDATE_VYP;
  auto *action = new DownloadVyp(this, launcher_session(), manifestPath, projectName, tag, progress, done, error, state);
  worker = action;
  // Deletes the finished workers first, then starts this one.
  workers.add(action);
}
