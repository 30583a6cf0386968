// DownloaderProject: the launcher's side of one installed game, named by a project name and a
// game folder. It owns the downloader's project object for that pair (a polling project: its
// events wait until the main thread polls), starts the downloader's actions for the scripts,
// keeps the script closures that receive their results, and turns the downloader's events into
// calls of those closures, log lines and statistics.
//
// Main thread only, except onFileList and unpackFile, which the downloader may call on its
// action thread (they touch only changedFiles, fileListEvent and the two cleaned flags).
#pragma once

#include "launcher/script_api/projectScriptCalls.h"
#include "launcher/script_api/scriptCall.h"
#include "launcher/script_api/scriptClosureOwner.h"
#include "launcher/script_api/speedHistory.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/downloader/iVyplex2DownloaderProject.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class DownloaderProject final : public IVyplex2DownloaderProjectCB
{
public:
  // Kinds of the last action started.
  enum ActionKind : int32_t
  {
    ACTION_NONE = 0,
    ACTION_CHECK = 1,
    ACTION_DOWNLOAD = 2,
    ACTION_UPDATE = 3,
    ACTION_UNINSTALL = 4, // also purify
    ACTION_SEED = 5,
    ACTION_UPDATE_VYP = 7,
  };

  // Opens the downloader's project for (name, folder) with this object as its callback.
  DownloaderProject(const std::string &name, const VyPath &gamePath, bool seeding);
  ~DownloaderProject();
  DownloaderProject(const DownloaderProject &) = delete;
  DownloaderProject &operator=(const DownloaderProject &) = delete;

  // Actions. Each first stops what runs, empties every closure slot (a slot the new action does
  // not name receives nothing of it) and then holds the closures it is given.
  void check(const PivonObject &progress, const PivonObject &checkResult, const PivonObject &checkFailed);
  void checkWithTarget(IScriptCall *target);
  void download(const PivonObject &progress, const PivonObject &done, const PivonObject &error, const PivonObject &state,
    const PivonObject &status, const PivonObject &pack);
  void update(const PivonObject &progress, const PivonObject &done, const PivonObject &error, const PivonObject &state,
    const PivonObject &status, const PivonObject &pack);
  void seed(const PivonObject &status);
  void uninstall(const PivonObject &progress, const PivonObject &done, const PivonObject &error);
  void purify(const PivonObject &done, const std::vector<std::string> &masks, const std::vector<std::string> &ignoreMasks);

  // Cancels the pending and the running action and clears the downloader's error; the closure
  // slots stay as they are.
  void stop();
  void enablePack(const char *pack);
  void setPackRequestsFolder(const char *folder);
  void setFilePriority(const char *path, int32_t priority);
  void forceWin32();
  void ignoreRunningExe(const char *path);
  void addCleanupMask(const char *mask);
  void addCleanupIgnoreMask(const char *mask);
  bool vypExists();
  // Registers the handler of a named zip section of the manifest (a second one for the same
  // section takes the place of the first).
  void setZipSectionHandler(const char *section, const char *mountName, const PivonObject &closure);
  // Mounts every registered section of the manifest under its mount name and hands each
  // handler whether that worked; false without handlers or manifest file.
  bool handleZipSections();

  // Shutdown in two halves, so that every project's stop runs under one bound: the first
  // cancels what runs and answers whether the project must be waited for (it was not idle);
  // the second releases every closure.
  bool beginShutdown();
  void endShutdown();
  bool idle() { return idleEvent.isSet(); }

  IVyplex2DownloaderProject *library() const { return libraryProject; }
  const std::string &projectName() const { return name; }
  const VyPath &folder() const { return gamePath; }
  const std::string &statisticsPrefix() const { return statsPrefix; }
  int32_t lastAction() const { return actionKind; }
  const SpeedHistory &speeds() const { return speedHistory; }
  // Payload bytes this project has downloaded since its current (or last) download started.
  int64_t sessionDownloaded() const { return sessionBytes; }
  // The full paths of the files the last manifest comparison reported (after fileListEvent).
  std::set<VyPath, VyPathLessNoCase> takeChangedFiles();

  bool seeding;

  // IVyplex2DownloaderProjectCB
  void onStatus(int32_t state, int32_t previous) override;
  void onProgress(float percent) override;
  void onNetStatus(const VydNetStatus *status) override;
  void onPackComplete(const char *pack) override;
  void onTerminated() override;
  void onBrokenFiles(IVyplex2Strings *files) override;
  void onCheckDone() override;
  void onDownloadDone() override;
  void onUninstallDone() override;
  void onPurifyDone() override;
  void onError(int32_t code) override;
  void onTorrentPause(bool paused) override;
  void onFilesToDownload(IVyplex2Strings *files) override;
  void onFileList(IVyplex2Strings *files) override;
  IVyplex2String *unpackFile(const char *destination, const char *entry, int32_t unpackType) override;
  bool usesPolling() override { return true; }

  // Writes the project's status file (what the downloader knows of every file of the manifest).
  void saveStatus();

  VyEvent fileListEvent;

private:
  // The common start of every action: stop the worker, reset the progress, stop the
  // downloader's action, empty every closure slot and forget the check target.
  void startAction();
  void takeTransferClosures(const PivonObject &progress, const PivonObject &done, const PivonObject &error,
    const PivonObject &state, const PivonObject &status, const PivonObject &pack);
  void stopWorker();
  void resetClosures();

  ScriptClosureOwner doneClosure;
  ScriptClosureOwner checkResultClosure;
  ScriptClosureOwner errorClosure;
  ScriptClosureOwner progressClosure;
  ScriptClosureOwner stateClosure;
  ScriptClosureOwner checkFailedClosure;
  ScriptClosureOwner packClosure;
  ScriptClosureOwner statusClosure;
  IScriptCall *checkTarget = nullptr;
  struct ZipSectionHandler
  {
    std::string mountName;
    ScriptClosureOwner closure;
  };
  std::map<std::string, std::unique_ptr<ZipSectionHandler>> zipSectionHandlers;
  std::string statsPrefix;
  std::atomic<int32_t> lastProgress{-1};
  int32_t actionKind = ACTION_NONE;
  IVyplex2DownloaderProject *libraryProject = nullptr;
  std::string name;
  VyPath gamePath;
  VyEvent idleEvent;
  SpeedHistory speedHistory;
  int32_t netStatusCount = 0;
  std::mutex changedMutex;
  std::set<VyPath, VyPathLessNoCase> changedFiles;
  std::atomic<bool> frameworksCleaned{true};
  std::atomic<bool> macosCleaned{true};
  // The current download session of this project: its start (seconds since the epoch) and
  // the payload bytes its network reports have counted.
  time_t sessionStart = 0;
  int64_t sessionBytes = 0;
  int64_t lastNetDownloaded = 0;
};
