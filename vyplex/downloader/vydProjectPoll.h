// VydProjectPoll: a project whose reports wait in a queue until the launcher's main
// thread polls, one message per poll, delivered outside the queue's lock. Progress
// reports are coalesced: the queue holds at most one, at the place of the latest.
#pragma once

#include "vyplex/base/vyMutex.h"
#include "vyplex/downloader/vydProject.h"
#include "vyplex/downloader/vydRtti.h"

#include <deque>

class PollMessage : public VydRtti
{
public:
  virtual void deliver(IVyplex2DownloaderProjectCB *callback) = 0;
};

class VydProjectPoll final : public VydProject
{
public:
  VydProjectPoll(VydLoader *loader, const std::string &name, const VyPath &folder, IVyplex2DownloaderProjectCB *callback);
  ~VydProjectPoll() override;

  bool poll() override;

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
  IVyplex2String *unpackFile(const VyPath &destination, const std::string &entry, int32_t unpackType,
    VyEvent *stop) override;

  // Number of queued messages (diagnostics and tests).
  size_t queued();

private:
  void push(PollMessage *message);

  VyMutex mutex;
  std::deque<PollMessage *> queue;
};
