/*
 * Mounts a plugin's zip archive and keeps it current in the background. mountPlugin checks its
 * arguments, may mount the local archive at once and call the closure, then gives a heap copy of
 * the closure to a PluginUpdater in script_threads. The worker reads the local version, asks the
 * AppUpdate for the newest one and blocks on stopEvent. The handlers download and save, and each
 * ending path goes through finish, where only the first call mounts, posts at most one result
 * through the script callback queue and sets stopEvent.
 */
#include "launcher/script_api/pluginUpdater.h"

#include "launcher/script_api/archiveVersion.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydSafePath.h"

#include <curl/curl.h>
#include <zip.h>

namespace
{
// The script constants MOUNT_FAIL, MOUNT_LOCAL and MOUNT_UPDATE.
constexpr int32_t kMountFail = 0;
constexpr int32_t kMountLocal = 1;
constexpr int32_t kMountUpdate = 2;

// The download tries of a plugin update.
constexpr uint32_t kPluginTries = 3;

// Empty for an empty or non-plain identifier, an empty folder text, or a folder that neither
// exists nor can be created; otherwise folder/<pluginId>.zip.
VyPath archive_in(const std::string &folderText, const std::string &pluginId)
{
  if (pluginId.empty() || !vyd_is_plain_component(pluginId))
    return VyPath();
  const VyPath folder(folderText);
  if (folderText.empty() || (!vy_folder_exists(folder) && !vy_create_folders(folder)))
  {
    debug("Couldn't create folder %s", folder.c_str());
    return VyPath();
  }
  return folder.join(pluginId + ".zip");
}

// Asked of the shell on each call.
std::string plugin_folder() { return shell_services().bundleResourcePath("launcher_plug"); }
} // namespace

VyPath plugin_archive_path(const std::string &pluginId) { return archive_in(plugin_folder(), pluginId); }

void mountPlugin(const char *mountPrefix, const char *pluginId, bool mountNow, PivonObject callback)
{
  // Missing texts, or a callback that is no closure, end the call without any answer to the
  // script.
  if (!pluginId || !*pluginId || !mountPrefix || !*mountPrefix || callback.valueType() != OT_CLOSURE)
    return;
  // The identifier names a file in the plugins' folder: it never reaches another folder.
  if (!vyd_is_plain_component(pluginId))
  {
    debug("Plugin %s is no file name, refused", pluginId);
    return;
  }
  bool mounted = false;
  bool reported = false;
  if (mountNow)
  {
    const VyPath path = plugin_archive_path(pluginId);
    if (!path.empty() && vy_exists(path))
    {
      debug("Immediately mounted plugin %s", pluginId);
      mounted = mounted_resources().mountFile(mountPrefix, path);
      // During shutdown the closure is not called and no worker is started.
      if (script_shutdown_event.isSet())
        return;
      // A failing call leaves with its script error, and no worker starts.
      const PivonObject *root = PivonVM::rootTable();
      // The root table, or null when there is none, is passed along with the closure.
      PivonFunction<> f(root ? *root : PivonObject(), callback);
      f(PVInteger(mounted ? kMountLocal : kMountFail));
      reported = true;
    }
  }
  // mounted and reported tell the worker what the script has already heard; the worker owns the
  // new PivonObject.
  script_threads.add(
    new PluginUpdater(mountPrefix, pluginId, plugin_folder(), new PivonObject(callback), mounted, reported));
}

PluginUpdater::PluginUpdater(std::string prefix, std::string id, std::string folder, PivonObject *closure,
  bool mounted, bool reported_) :
  VyBetterThread("Launcher plugin updater"),
  mountPrefix(std::move(prefix)),
  pluginId(std::move(id)),
  callback(closure),
  alreadyMounted(mounted),
  reported(reported_),
  folder_(std::move(folder)),
  updater_(shell_services().newAppUpdater(*this, kPluginTries))
{
}

PluginUpdater::~PluginUpdater()
{
  stopEvent.set();
  // Waits without limit for run to return.
  waitStopped(uint32_t(-1));
  // Cancels the requests and waits until none of them can call this updater any more.
  updater_.reset();
  // The closure goes last, after the requests that could use it are gone.
  free_script_object(callback);
}

bool PluginUpdater::isUpdateStopped() { return stopEvent.isSet() || script_shutdown_event.isSet(); }

void PluginUpdater::run()
{
  if (stopEvent.isSet())
    return;
  // Computed again on the worker, which also creates a missing folder.
  archivePath = archive_in(folder_, pluginId);
  if (!archivePath.empty() && vy_exists(archivePath))
  {
    int error = 0;
    // Opened read-only with consistency checks, only to read the version.
    zip_t *archive = zip_open(archivePath.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
    if (!archive)
      debug("Couldn't open %s to check its version, error %d", archivePath.c_str(), error);
    else
    {
      switch (read_archive_version(archive, localVersion))
      {
        case ArchiveVersionRead::OpenFailed: debug("Couldn't open version in %s", archivePath.c_str()); break;
        case ArchiveVersionRead::ShortRead: debug("Couldn't read version from %s", archivePath.c_str()); break;
        case ArchiveVersionRead::Read:
        case ArchiveVersionRead::NoEntry: break;
      }
      // Closes the archive without writing anything.
      zip_discard(archive);
      debug("Plugin %s version %s", pluginId.c_str(), localVersion.c_str());
    }
  }
  else
    debug("Plugin %s doesn't loaded yet", pluginId.c_str());
  // Without an updater the worker ends at once with Failed.
  if (updater_)
    updater_->requestVersion();
  else
    finish(Outcome::Failed);
  // The result handlers end the worker; so does a stop.
  stopEvent.wait(uint32_t(-1));
}

void PluginUpdater::onVersionChecked(bool updateAvailable)
{
  // After a stop, nothing more is requested or reported.
  if (stopEvent.isSet())
    return;
  if (updateAvailable)
  {
    debug("Updating plugin %s...", pluginId.c_str());
    // The download's result arrives in onUpdateReceived or onDownloadFailed.
    updater_->downloadUpdate();
    return;
  }
  // The local archive is mounted and the script has heard so, so the worker ends with no mount and
  // no post. Setting finished_ turns any later finish into a no-op.
  if (alreadyMounted)
  {
    debug("Plugin %s already mounted and have no updates", pluginId.c_str());
    finished_ = true;
    stopEvent.set();
    return;
  }
  finish(Outcome::Current);
}

void PluginUpdater::onVersionCheckFailed(int code)
{
  debug("Couldn't check plugin %s version, error %d (%s)", pluginId.c_str(), code, curl_easy_strerror(CURLcode(code)));
  finish(Outcome::Failed);
}

void PluginUpdater::onDownloadFailed(int code)
{
  debug("Couldn't get plugin %s update, error %d (%s)", pluginId.c_str(), code, curl_easy_strerror(CURLcode(code)));
  finish(Outcome::Failed);
}

void PluginUpdater::onUpdateReceived(const std::vector<uint8_t> &body, const std::string &mimeType)
{
  // Only a zip body is saved; anything else counts as a failed update.
  if (mimeType != "application/zip")
  {
    debug("Received plugin update of unexpected type %s", mimeType.c_str());
    finish(Outcome::Failed);
    return;
  }
  // The new archive is saved to archivePath.
  switch (updater_->saveUpdate(body, archivePath))
  {
    case AppUpdate::SaveResult::Saved: finish(Outcome::Updated); break;
    case AppUpdate::SaveResult::Rejected:
      debug("Received broken plugin %s update, keeping the old one", pluginId.c_str());
      finish(Outcome::Failed);
      break;
    case AppUpdate::SaveResult::NotWritten:
      // The sound new archive is used from memory this time.
      debug("Couldn't save plugin %s", archivePath.c_str());
      finish(Outcome::Updated, &body);
      break;
  }
}

void PluginUpdater::finish(Outcome outcome, const std::vector<uint8_t> *image)
{
  // Only the first finish of a worker acts, whichever handler thread calls it.
  if (finished_.exchange(true))
    return;
  // A stopped worker (the launcher ends, or the updater goes) mounts and posts nothing.
  if (isUpdateStopped())
  {
    stopEvent.set();
    return;
  }
  // The script already has the immediate result: only a new archive is news to it.
  if (reported && outcome != Outcome::Updated)
  {
    debug("Plugin %s result already reported", pluginId.c_str());
    stopEvent.set();
    return;
  }
  // An image is mounted from memory. Otherwise the file at archivePath is mounted, and nothing is
  // mounted when that path is empty.
  const bool mounted = image ? mounted_resources().mountZipMemory(mountPrefix.c_str(), *image)
                             : !archivePath.empty() && mounted_resources().mountFile(mountPrefix.c_str(), archivePath);
  // A mount after a failed update gives MOUNT_LOCAL, any other mount gives MOUNT_UPDATE, and no
  // mount gives MOUNT_FAIL. For example, Current with the local file mounted posts MOUNT_UPDATE.
  int32_t result = mounted ? (outcome == Outcome::Failed ? kMountLocal : kMountUpdate) : kMountFail;
  // Reaching here with reported set means an update whose mount failed, so the script keeps its
  // immediate result.
  if (reported && !mounted)
    debug("Plugin %s result already reported", pluginId.c_str());
  else if (!isUpdateStopped())
    post_script_callback(new ScriptCbOwnerInt(callback, result));
  // Ends run's wait on stopEvent.
  stopEvent.set();
}
