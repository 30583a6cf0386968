// AppUpdater: keeps one downloadable application component current from the update service.
// It asks "/launcher/version.php" for the newest version of the component's identifier
// (repeated once against the fail-back address when the transfer fails), downloads the newest
// file through "/launcher/update.php" (the update-service fetch checks the file's MD5, tries
// again and falls back), and stores a zip update whole (saveUpdate) or unpacks it into a folder
// with a backup of every replaced file and a restore when the update fails (installUpdate).
// Its client supplies the identifier, the local version and the stop test, and hears each
// outcome; the script API's plugin updater is the client in this program.
//
// Both requests go to the update service's built-in address (app_updater_addresses), never to
// the address the scripts may replace. A fail-back to an IP address keeps the service's host
// name, so its certificate is still checked, and pins the connection to that address.
#pragma once

#include "launcher/script_api/appUpdate.h"
#include "vyplex/session/iHttpCallback.h"
#include "vyplex/session/vyHttp.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class VypmasterGetFile;

// The update service's built-in base address and its fail-back address (settings of the
// launcher: by default the maker's service and the account session's update fail-back
// address). Read when an updater is made, on the main thread.
struct AppUpdaterAddresses
{
  std::string base;
  std::string failback;
};
AppUpdaterAddresses &app_updater_addresses();

class AppUpdater final : public AppUpdate, public IHttpCallback
{
public:
  AppUpdater(AppUpdateClient &client, uint32_t tries);
  ~AppUpdater() override;
  AppUpdater(const AppUpdater &) = delete;
  AppUpdater &operator=(const AppUpdater &) = delete;

  void requestVersion() override;
  void downloadUpdate() override;
  bool installUpdate(const std::vector<uint8_t> &body, const std::string &mimeType, const VyPath &targetFolder,
    const VyPath &tempFolder) override;
  SaveResult saveUpdate(const std::vector<uint8_t> &body, const VyPath &target) override;
  // Writes the body under a unique name in the temporary folder and unpacks it into the target
  // folder (see installUpdate).
  bool unpackZip(const std::vector<uint8_t> &body, const VyPath &targetFolder, const VyPath &tempFolder);

  // Request callbacks.
  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  void onError(const std::string &url, int code) override;
  void onFinish(const std::string &url) override;
  void onProgress(const std::string &url, int percent) override;
  bool onHeaders(const std::string &url, const std::map<std::string, std::string> &headers) override;

  // The MD5 digest the service answered for the file being downloaded (set by the fetch just
  // before it hands the file over).
  void setAnswerMd5(const std::string &md5) { answerMd5 = md5; }

  uint32_t tries;
  bool versionStage = true;
  bool failbackUsed = false;
  std::string mimeType;

private:
  // Starts one request of the version stage; false when it could not run.
  void startVersionRequest(const std::string &url, const std::string &pin);
  bool unpackArchive(const VyPath &archivePath, const VyPath &targetFolder);

  AppUpdateClient &client_;
  const AppUpdaterAddresses addresses_;
  std::string answerMd5;

  std::mutex mutex_;
  std::condition_variable finished_;
  // Requests started whose finish has not come yet.
  int pending_ = 0;
  // The version requests still running, and the download's fetch while it runs.
  std::map<const VyHttp::HttpReq *, VyHttp::Handle> versionRequests_;
  VypmasterGetFile *fetch_ = nullptr;
  std::atomic<bool> stopping_{false};
};

// The shell's AppUpdater for the script API (ShellServices::newAppUpdater).
std::unique_ptr<AppUpdate> new_app_updater(AppUpdateClient &client, uint32_t tries);
