// VydProject::Action, the base of every project action, and VydProject::ActionManager,
// the project's worker thread that runs one action at a time: a newly queued action
// replaces the waiting one and stops the running one.
#pragma once

#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyMutex.h"
#include "vyplex/downloader/vydProject.h"
#include "vyplex/downloader/vydRtti.h"

#include <zip.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

class VydProject::Action : public VydRtti
{
public:
  using Peers = std::set<std::pair<std::string, uint16_t>>;

  Action(VydProject *project, const std::string &name);
  ~Action() override;

  virtual bool init();
  virtual void run() = 0;
  virtual void addPeer(const Peers &) {}
  virtual void pause() {}
  virtual void resume() {}
  virtual bool isPaused() { return false; }
  virtual void setPackPriority(const std::string &, int32_t) {}
  virtual bool unpackEntry(zip_file_t *, const VyPath &, const zip_stat_t &, int32_t) { return false; }
  virtual void stopped();

  bool selectFiles();
  bool selectChangedFiles(std::vector<uint8_t> &flags, VypManifest *previous);
  bool loadPreviousManifest(VypManifest &record);
  bool checkReady() { return true; }
  bool unpackArchive(const VyPath &archive, int32_t unpackType);

  VydProject *project;
  std::vector<uint8_t> selected;
  VyEvent stopEvent;
  std::string name;
};

class VydProject::ActionManager final : public VyBetterThread, public VydRtti
{
public:
  ActionManager(VydProject *project, const std::string &projectName);
  ~ActionManager() override;

  // Takes ownership of the action.
  void queue(Action *action);
  void cancel();
  void addPeer(const Action::Peers &peers);
  void pause();
  void resume();
  bool isPaused();
  void setPackPriority(const std::string &pack, int32_t priority);
  void *queryType(int32_t id) override;

  // Held around any use of the action queryType hands out.
  VyMutex mutex;

protected:
  void run() override;

private:
  void cancelPending();
  void takePending();

  VydProject *project;
  VyEvent wakeEvent;
  Action *current = nullptr;
  Action *pending = nullptr;
};

// What the project asks of a running download: the download action family answers
// queryType(kVydTypeDownload) with this interface.
class VydDownloadInfo
{
public:
  // Copies the current network status (refreshed from the torrent when it runs).
  virtual void fillNetStatus(VydNetStatus &status) = 0;
  // The peer list of the torrent, or null when the torrent is not valid.
  virtual IVyplex2DownloaderPeers *makePeers() = 0;

protected:
  ~VydDownloadInfo() = default;
};
