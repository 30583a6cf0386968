// VydProject: one installed game project. It owns the project's manifest record, the
// pack and tag selection, its state and error, and the action manager thread that runs
// its actions one at a time; it forwards the actions' reports to the launcher's
// callback on the reporting thread (VydProjectPoll queues them instead).
#pragma once

#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyNoCase.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/downloader/iVyplex2DownloaderProject.h"
#include "vyplex/downloader/vydFileStamp.h"
#include "vyplex/downloader/vypManifest.h"

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class VydLoader;

class VydProject : public IVyplex2DownloaderProject
{
public:
  class Action;
  class Download;
  class Update;
  class Seed;
  class ActionManager;
  class CheckFast;
  class VypCompare;
  class Purify;
  class Uninstall;

  // The kinds of action the project's operations start.
  enum class ActionKind
  {
    CheckFast,
    Download,
    Update,
    Seed,
    Uninstall,
    Purify,
    Compare,
  };

  // Empties the folder's ".obsolete" folder once, on its own thread.
  class ClearObsolete final : public VyBetterThread
  {
  public:
    explicit ClearObsolete(const VyPath &folder);
    ~ClearObsolete() override;

  protected:
    void run() override;

  private:
    VyPath folder;
    timespec openedAt{}; // copies whose status changed before it are strays
  };

  VydProject(VydLoader *loader, const std::string &name, const VyPath &folder, IVyplex2DownloaderProjectCB *callback);
  ~VydProject() override;

  // IVyplex2DownloaderProject
  int32_t getState() override { return state; }
  bool getNetStatus(VydNetStatus *status) override;
  IVyplex2DownloaderPeers *getPeers() override;
  IVyplex2Vyp *getVypStatus() override;
  const char *getVypPath() override { return vypPath.c_str(); }
  bool poll() override { return false; }
  void reset() override;
  void stop() override { cancelActions(); }
  bool pause() override;
  bool resume() override;
  bool isPaused() override;
  void check() override;
  void download() override { startAction(ActionKind::Download); }
  void update() override { startAction(ActionKind::Update); }
  void seed() override { startAction(ActionKind::Seed); }
  void uninstall() override { startAction(ActionKind::Uninstall); }
  void purify(const char *const *paths, int32_t count) override;
  void purifyMasks(const char *const *masks, int32_t count, const char *const *ignoreMasks, int32_t ignoreCount) override;
  void setVypCache(const char *folder) override;
  void setPackRequestsFolder(const char *folder) override;
  void enablePack(const char *pack) override;
  void enableTag(const char *tag) override;
  void enableAllPacks() override { enableAllPacksFlag = true; }
  void setPackPriority(const char *pack, int32_t priority) override;
  void enableChangedFilesOnly() override { changedFilesOnly = true; }
  void enableStrictTags() override
  {
    strictTags = true;
    skippedFilesLogged = false;
  }
  void setGlobalOption() override;
  void setPreviousVypPath(const char *path) override;
  void addExcludedPath(const char *path) override;
  void copySelection(IVyplex2DownloaderProject *other) override;
  void addCleanupMask(const char *mask) override;
  void addCleanupIgnoreMask(const char *mask) override;
  const char *getErrorText() override { return errorText.c_str(); }
  void compare() override { startAction(ActionKind::Compare); }

  void onStatus(int32_t state, int32_t previous) override;
  void onProgress(float percent) override;
  void onError(int32_t code) override;
  void onNetStatus(const VydNetStatus *status) override;
  void onTerminated() override;
  void onCheckDone(VydStrings *broken) override;
  void onDownloadDone() override;
  void onUninstallDone() override;
  void onPurifyDone() override;
  void onFilesToDownload(VydStrings *files) override;
  void onPackComplete(const std::string &pack) override;
  void onTorrentPause(bool paused) override;
  void onFileList(VydStrings *files) override;
  void cancelActions() override;

  // Used by the actions.
  void setState(int32_t value, bool force);
  void setError(int32_t code);
  void resetStateAndError();
  // stop, when given, ends a long reading early (false).
  bool loadManifest(bool resetStates, VyEvent *stop = nullptr);
  bool isFileSelected(const VypManifest::Entry &entry) const;
  // Asks the launcher for another destination of an archive member (null: none). The
  // poll variant asks on the polling thread and waits for the answer or the stop event.
  virtual IVyplex2String *unpackFile(const VyPath &destination, const std::string &entry, int32_t unpackType,
    VyEvent *stop);
  void addForcedPeer(const std::set<std::pair<std::string, uint16_t>> &peers);
  void enableAllPacksNow();
  int32_t getError() const { return error; }

  // The action the project's operations start for a kind; null while no such action
  // is built into this library (the request is then logged and dropped).
  virtual Action *createAction(ActionKind kind);

  IVyplex2DownloaderProjectCB *callback;
  VydLoader *loader;
  std::string name;
  VypManifest manifest;
  int64_t manifestSize = 0;
  int64_t manifestMtime = 0;
  // The rest of what stat said of the ".vyp" file when `manifest` was loaded, and the
  // SHA-1 of the bytes it was parsed from: a file rewritten to the same size within the
  // same second keeps size and time, so those alone cannot tell it from the one loaded.
  VydFileStamp manifestStamp;
  std::vector<uint8_t> manifestDigest;
  VyPath folder;
  VyPath vypPath;
  std::string previousVypPath;
  std::atomic<int32_t> state{VY2_STATE_UNKNOWN};
  std::atomic<int32_t> error{VY2_ERROR_NONE};
  std::string errorText;
  std::unique_ptr<ActionManager> actionManager;
  VyPath vypCacheFolder;
  VyPath packRequestsFolder;
  VypManifest::TagSet enabledPacks;
  VypManifest::TagSet enabledTags;
  std::map<std::string, int32_t> packPriorities;
  bool enableAllPacksFlag = false;
  bool changedFilesOnly = false;
  bool strictTags = false;
  bool skippedFilesLogged = false;
  VyPathSet excludedPaths;
  std::set<std::string> cleanupMasks;
  std::set<std::string> cleanupIgnoreMasks;
  // The paths and masks of the last purify request, for the purify action.
  VyPathSet purifyPaths;
  VyPathSet purifyKeepMasks;
  VyPathSet purifyIgnoreMasks;
  bool purifyMaskForm = false;
  std::unique_ptr<ClearObsolete> clearObsolete;

protected:
  // Cancels the actions and ends the project's threads; after it no action reports.
  // The poll variant calls it before it discards its queue; the destructor calls it too.
  void shutdown();

private:
  void startAction(ActionKind kind);
  bool shutDown = false;
};

// The process-wide flag of IVyplex2DownloaderProject::setGlobalOption (nothing reads it).
extern std::atomic<bool> vyd_global_option;
