// A game project of the downloader that does nothing: every action is ignored, every question
// answers "nothing" (no state, no net status, no peers, no manifest, no error text, not paused)
// and every report is dropped. Test stand-ins derive from it and override only what they script
// or record. It holds nothing, so any thread may call what a stand-in leaves to it.
#pragma once

#include "vyplex/downloader/iVyplex2DownloaderProject.h"

#include <string>

class IdleDownloaderProject : public IVyplex2DownloaderProject
{
public:
  int32_t getState() override { return VY2_STATE_UNKNOWN; }
  bool getNetStatus(VydNetStatus *) override { return false; }
  IVyplex2DownloaderPeers *getPeers() override { return nullptr; }
  IVyplex2Vyp *getVypStatus() override { return nullptr; }
  const char *getVypPath() override { return ""; }
  bool poll() override { return false; }
  void reset() override {}
  void stop() override {}
  bool pause() override { return false; }
  bool resume() override { return false; }
  bool isPaused() override { return false; }
  void check() override {}
  void download() override {}
  void update() override {}
  void seed() override {}
  void uninstall() override {}
  void purify(const char *const *, int32_t) override {}
  void purifyMasks(const char *const *, int32_t, const char *const *, int32_t) override {}
  void setVypCache(const char *) override {}
  void setPackRequestsFolder(const char *) override {}
  void enablePack(const char *) override {}
  void enableTag(const char *) override {}
  void enableAllPacks() override {}
  void setPackPriority(const char *, int32_t) override {}
  void enableChangedFilesOnly() override {}
  void enableStrictTags() override {}
  void setGlobalOption() override {}
  void setPreviousVypPath(const char *) override {}
  void addExcludedPath(const char *) override {}
  void copySelection(IVyplex2DownloaderProject *) override {}
  void addCleanupMask(const char *) override {}
  void addCleanupIgnoreMask(const char *) override {}
  const char *getErrorText() override { return ""; }
  void compare() override {}
  void onStatus(int32_t, int32_t) override {}
  void onProgress(float) override {}
  void onError(int32_t) override {}
  void onNetStatus(const VydNetStatus *) override {}
  void onTerminated() override {}
  void onCheckDone(VydStrings *) override {}
  void onDownloadDone() override {}
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onFilesToDownload(VydStrings *) override {}
  void onPackComplete(const std::string &) override {}
  void onTorrentPause(bool) override {}
  void onFileList(VydStrings *) override {}
  void cancelActions() override {}
};
