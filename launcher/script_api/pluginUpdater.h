// Plugins: zip archives of launcher resources that the update service keeps current. The script
// function mountPlugin mounts a plugin's local archive ("launcher_plug/<plugin>.zip" in the
// bundle's resources) into the mount table when asked, and starts a PluginUpdater worker that
// reads the archive's version, asks the update service for the newest one, downloads and stores
// a newer archive and mounts it. The script's closure hears MOUNT_LOCAL or MOUNT_FAIL during the
// call (for the immediate mount) and the worker's outcome later, on the main thread:
//
//   MOUNT_UPDATE  a new archive is stored and mounted; without an immediate result also the
//                 local archive mounted after the service had nothing newer
//   MOUNT_LOCAL   the update failed (service down, download failed, the new archive failed its
//                 check): the old archive stays and is mounted
//   MOUNT_FAIL    nothing could be mounted
//
// A failed update is reported once: when the closure already has the immediate result, the
// worker adds nothing but a successful update.
#pragma once

#include "launcher/script_api/appUpdate.h"
#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyPath.h"

#include <atomic>
#include <memory>
#include <string>

// mountPlugin(mountPrefix, pluginId, mountNow, callback). Main thread.
void mountPlugin(const char *mountPrefix, const char *pluginId, bool mountNow, PivonObject callback);

// The local archive of a plugin: "launcher_plug/<pluginId>.zip" in the bundle's resources; the
// folder is created when missing. Empty when it cannot be created, or when the identifier is
// no plain file name.
VyPath plugin_archive_path(const std::string &pluginId);

class PluginUpdater final : public VyBetterThread, public AppUpdateClient
{
public:
  // folder: the plugins' folder (made by the worker when missing); callback: a heap copy of the
  // script closure, owned from now on; reported: the closure has had the immediate result.
  // Main thread.
  PluginUpdater(std::string mountPrefix, std::string pluginId, std::string folder, PivonObject *callback,
    bool alreadyMounted, bool reported);
  ~PluginUpdater() override;

  std::string getAppId() override { return pluginId; }
  std::string getLocalVersion() override { return localVersion; }
  bool isUpdateStopped() override;
  void onVersionChecked(bool updateAvailable) override;
  void onVersionCheckFailed(int code) override;
  void onUpdateReceived(const std::vector<uint8_t> &body, const std::string &mimeType) override;
  void onDownloadFailed(int code) override;

protected:
  void run() override;

private:
  enum class Outcome
  {
    Current, // the service has nothing newer: the local archive is mounted
    Updated, // a new archive is stored (or mounted from memory)
    Failed,  // the update failed: the old archive is mounted
  };
  // Mounts (the local archive, or the given image) and posts the one result of the worker,
  // then ends the worker.
  void finish(Outcome outcome, const std::vector<uint8_t> *image = nullptr);

  const std::string mountPrefix;
  const std::string pluginId;
  std::string localVersion;
  VyPath archivePath;
  PivonObject *callback;
  const bool alreadyMounted;
  const bool reported;
  const std::string folder_;
  std::atomic<bool> finished_{false};
  std::unique_ptr<AppUpdate> updater_;
};
