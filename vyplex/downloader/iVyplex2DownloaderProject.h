// The launcher's view of one game project (IVyplex2DownloaderProject) and the callback
// through which the project reports to the launcher (IVyplex2DownloaderProjectCB).
#pragma once

#include "vyplex/downloader/iVyplex2DownloaderPeers.h"
#include "vyplex/session/iVyplex2Strings.h"
#include "vyplex/downloader/iVyplex2Vyp.h"
#include "vyplex/downloader/vydNetStatus.h"

#include <cstdint>
#include <string>

// Only used through pointers in the project's report methods, so a declaration is enough here.
class VydStrings;

// Project states.
enum : int32_t
{
  VY2_STATE_UNKNOWN = 0,
  VY2_STATE_CHECKING = 1,
  VY2_STATE_PREPARING = 2,
  VY2_STATE_COPYING = 3,
  VY2_STATE_DOWNLOADING = 4,
  VY2_STATE_DONE = 5,
  VY2_STATE_SEEDING = 6,
  VY2_STATE_DOWNLOADING_VYP = 7,
  VY2_STATE_PATCH_PREPARING = 8,
  VY2_STATE_PATCH_GAMERES = 9,
  VY2_STATE_PATCH_TEX = 10,
  VY2_STATE_PATCH_FINISHING = 11,
};

// Project errors (-1: none).
enum : int32_t
{
  // No error is -1 rather than 0, because 0 is VY2_ERROR_UNKNOWN, so a test for any error has to
  // compare against -1.
  VY2_ERROR_NONE = -1,
  VY2_ERROR_UNKNOWN = 0,
  VY2_ERROR_ACCESS_RIGHTS = 1,
  VY2_ERROR_SPACE = 2,
  VY2_ERROR_RUNNING = 3,
  VY2_ERROR_VYP = 4,
  VY2_ERROR_DISK = 5,
  VY2_ERROR_UNPACKING_ARCHIVE = 6,
  VY2_ERROR_FILE_LOCKED = 7,
  VY2_ERROR_NETWORK = 8,
  VY2_ERROR_VYP_ACCESS = 9,
  VY2_ERROR_NO_VYP_DOWNLOADED = 10,
};

// Its destructor is protected and non-virtual, so the library cannot delete a callback through
// this interface, and the object's lifetime stays with whoever made it.
class IVyplex2DownloaderProjectCB
{
public:
  virtual void onStatus(int32_t state, int32_t previous) = 0;
  virtual void onProgress(float percent) = 0;
  virtual void onNetStatus(const VydNetStatus *status) = 0;
  virtual void onPackComplete(const char *pack) = 0;
  virtual void onTerminated() = 0;
  // Per IVyplex2Strings, the receiver frees the list with release(); the same holds for
  // onFilesToDownload and onFileList.
  virtual void onBrokenFiles(IVyplex2Strings *files) = 0;
  virtual void onCheckDone() = 0;
  virtual void onDownloadDone() = 0;
  virtual void onUninstallDone() = 0;
  virtual void onPurifyDone() = 0;
  virtual void onError(int32_t code) = 0;
  virtual void onTorrentPause(bool paused) = 0;
  virtual void onFilesToDownload(IVyplex2Strings *files) = 0;
  virtual void onFileList(IVyplex2Strings *files) = 0;
  // A different destination for an archive member, or null for none; released by the caller.
  virtual IVyplex2String *unpackFile(const char *destination, const char *entry, int32_t unpackType) = 0;
  virtual bool usesPolling() = 0;

protected:
  ~IVyplex2DownloaderProjectCB() = default;
};

// Unlike the other interfaces here, this one has a public virtual destructor, so it can be deleted
// through this pointer.
class IVyplex2DownloaderProject
{
public:
  virtual int32_t getState() = 0;
  virtual bool getNetStatus(VydNetStatus *status) = 0;
  // The returned list has a protected destructor, so it can only be freed with its release().
  virtual IVyplex2DownloaderPeers *getPeers() = 0;
  // The manifest's texts and file objects stay valid until this object's release().
  virtual IVyplex2Vyp *getVypStatus() = 0;
  virtual const char *getVypPath() = 0;
  virtual bool poll() = 0;
  virtual void reset() = 0;
  virtual void stop() = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  virtual bool isPaused() = 0;
  virtual void check() = 0;
  virtual void download() = 0;
  virtual void update() = 0;
  virtual void seed() = 0;
  virtual void uninstall() = 0;
  // A C array of count paths, as in the downloader's addTrackers.
  virtual void purify(const char *const *paths, int32_t count) = 0;
  // Each mask array carries its own count.
  virtual void purifyMasks(const char *const *masks, int32_t count, const char *const *ignoreMasks, int32_t ignoreCount) = 0;
  virtual void setVypCache(const char *folder) = 0;
  virtual void setPackRequestsFolder(const char *folder) = 0;
  virtual void enablePack(const char *pack) = 0;
  virtual void enableTag(const char *tag) = 0;
  virtual void enableAllPacks() = 0;
  virtual void setPackPriority(const char *pack, int32_t priority) = 0;
  virtual void enableChangedFilesOnly() = 0;
  virtual void enableStrictTags() = 0;
  virtual void setGlobalOption() = 0;
  virtual void setPreviousVypPath(const char *path) = 0;
  virtual void addExcludedPath(const char *path) = 0;
  virtual void copySelection(IVyplex2DownloaderProject *other) = 0;
  virtual void addCleanupMask(const char *mask) = 0;
  virtual void addCleanupIgnoreMask(const char *mask) = 0;
  virtual const char *getErrorText() = 0;
  virtual void compare() = 0;
  virtual ~IVyplex2DownloaderProject() = default;
  // Reports of the actions (not called by the launcher).
  virtual void onStatus(int32_t state, int32_t previous) = 0;
  virtual void onProgress(float percent) = 0;
  virtual void onError(int32_t code) = 0;
  virtual void onNetStatus(const VydNetStatus *status) = 0;
  virtual void onTerminated() = 0;
  // Unlike the callback's onCheckDone, this one carries the list of broken files.
  virtual void onCheckDone(VydStrings *broken) = 0;
  virtual void onDownloadDone() = 0;
  virtual void onUninstallDone() = 0;
  virtual void onPurifyDone() = 0;
  virtual void onFilesToDownload(VydStrings *files) = 0;
  // Takes a std::string, where the callback's onPackComplete takes a C string.
  virtual void onPackComplete(const std::string &pack) = 0;
  virtual void onTorrentPause(bool paused) = 0;
  virtual void onFileList(VydStrings *files) = 0;
  virtual void cancelActions() = 0;
};
