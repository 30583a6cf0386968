// Keeping one downloadable application component current from the update service, as the
// script API sees it. The shell's AppUpdater does the requests ("/launcher/version.php",
// "/launcher/update.php"), the checks and the unpacking (AppUpdate); a component supplies its
// identifier, its installed version and its stop test, and hears each outcome (AppUpdateClient).
// The script API gets an AppUpdate for its client from the shell (ShellServices::newAppUpdater).
//
// Every client hook is called on an HTTP request thread of the update, one request after the
// other; deleting the AppUpdate cancels its running requests and waits until none of them can
// call the client any more.
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AppUpdateClient
{
public:
  // The application identifier, sent as "app_id".
  virtual std::string getAppId() = 0;
  // The installed version (may be empty; the download sends "-" then).
  virtual std::string getLocalVersion() = 0;
  // True when the work must end: requests are no longer started. (Named apart from the thread
  // base's isStopped, which a client that is also a worker thread has as well.)
  virtual bool isUpdateStopped() = 0;
  // The service's version differs from the installed one (byte for byte) or not.
  virtual void onVersionChecked(bool updateAvailable) = 0;
  // The version request failed, after its one fail-back request (or at once when aborted, 42).
  virtual void onVersionCheckFailed(int code) = 0;
  // The downloaded file, its MD5 already matched, with the answer's "Content-Type" (empty when
  // it had none).
  virtual void onUpdateReceived(const std::vector<uint8_t> &body, const std::string &mimeType) = 0;
  // The download failed after its tries and its fail-back.
  virtual void onDownloadFailed(int code) = 0;
  // Unpacking: whether the file at this target is updated at all, and whether these bytes are
  // written to it.
  virtual bool shouldUpdateFile(const VyPath & /*target*/) { return true; }
  virtual bool acceptFile(const VyPath & /*target*/, const std::vector<uint8_t> & /*bytes*/) { return true; }

protected:
  // The updater never owns its client.
  ~AppUpdateClient() = default;
};

class AppUpdate
{
public:
  // Cancels the running requests and returns when none of them can call the client any more.
  virtual ~AppUpdate() = default;

  // Starts the version request.
  virtual void requestVersion() = 0;
  // Starts the download of the newest file.
  virtual void downloadUpdate() = 0;

  // Checks the type (taken from the first bytes when empty) and unpacks a zip update into the
  // target folder, the replaced files backed up in its ".obsolete" folder and restored when the
  // update fails. False when nothing was installed.
  virtual bool installUpdate(const std::vector<uint8_t> &body, const std::string &mimeType, const VyPath &targetFolder,
    const VyPath &tempFolder) = 0;

  enum class SaveResult
  {
    Saved,      // the target holds the new archive
    Rejected,   // the archive failed its check; the target is untouched
    NotWritten, // the archive is sound but could not be stored; the target is untouched
  };
  // Stores a downloaded archive whole: checks it (the MD5 of the service's answer, a readable
  // zip with a top-level "version.txt", no entry leaving its folder), writes it under a
  // temporary name beside the target, checks the written file's MD5 and renames it over the
  // target. The old archive stays until that rename; no temporary file is left behind. An empty
  // target stores nothing: a sound archive is then NotWritten.
  virtual SaveResult saveUpdate(const std::vector<uint8_t> &body, const VyPath &target) = 0;
};
