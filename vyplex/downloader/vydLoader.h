// VydLoader: the project downloader's root (IVyplex2Downloader). It owns the BitTorrent
// session (created on first use), the settings that shape it, the shared seed registry,
// tracker lists and forced peers, the shared-file database and every opened project.
#pragma once

#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/vydAlertRouter.h"
#include "vyplex/downloader/vydHttpSeeds.h"
#include "vyplex/downloader/vydProject.h"
#include "vyplex/downloader/vydStorage.h"

#include <libtorrent/fwd.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class VydLoader final : public IVyplex2Downloader
{
public:
  VydLoader(bool localOnly, const VyPath &homeFolder);
  ~VydLoader();

  // IVyplex2Downloader
  void release() override { delete this; }
  bool getSessionStats(VydSessionStats *stats) override;
  void setStatsdPrefix(const char *prefix) override;
  void addHttpSeed(const char *url, int32_t weight) override;
  void addHighbandSeed(const char *url) override;
  void addSeed(const char *url) override;
  void setPortRange(int32_t first, int32_t last) override;
  void addTrackers(const char *const *urls, int32_t count) override;
  void addLocalTrackers(const char *const *urls, int32_t count) override;
  void addSeederTrackers(const char *const *urls, int32_t count) override;
  void setSpeedPair(uint32_t minimum, uint32_t desired) override;
  void setForeignCdnTimeout(int32_t ticks) override;
  void setHighbandCheckTime(int32_t second) override;
  void setSilentMode(bool on) override;
  void setSilentLimits(int32_t downloadLimit, int32_t connectionsLimit) override;
  void addForcedPeer(const char *host, int32_t port) override;
  void enableDht(bool on) override;
  void enableLsd(bool on) override;
  void enablePeerExchange(bool on) override;
  void enableMetadataExtension(bool on) override;
  void enableTrackerExchange(bool on) override;
  void enableUtp(bool on) override;
  void setEncryptionIn(bool required) override;
  void setEncryptionOut(bool required) override;
  void setEncryptionLevel(int32_t level) override;
  void setPreferRc4(int32_t prefer) override;
  void setDownloadLimit(uint32_t rate) override;
  void setUploadLimit(uint32_t rate) override;
  IVyplex2DownloaderProject *openProject(const char *name, const char *folder, IVyplex2DownloaderProjectCB *callback) override;

  // The session, created on first use.
  lt::session *getSession();
  bool hasSession() const
  {
    std::lock_guard<std::mutex> lock(settingsLock);
    return session != nullptr;
  }
  // The session's current settings (default settings while there is no session).
  lt::settings_pack sessionSettings();
  // Hands an alert popped by a download to the root; session statistics are cached.
  void handleAlert(const lt::alert *alert);

  // What a download thread takes of the root when its torrent starts. The root's setters
  // run on the caller's thread while downloads start on their own threads, so these are
  // copied under `settingsLock`.
  struct TorrentSettings
  {
    std::set<std::string> seederTrackers;
    std::set<std::pair<std::string, uint16_t>> forcedPeers;
    std::string statsdPrefix;
    uint32_t minimumSpeed = 0;
    uint32_t desiredSpeed = 0;
    uint32_t downloadLimit = 0;
    int32_t foreignCdnTimeout = 0;
    int32_t highbandCheckTime = 0;
    bool localTrackers = false;
  };
  TorrentSettings torrentSettings() const;
  // A copy of one tracker list (0 global, 1 local, 2 seeder).
  std::set<std::string> trackerList(int list) const;

  struct ProjectKeyLess
  {
    bool operator()(const std::pair<std::string, VyPath> &a, const std::pair<std::string, VyPath> &b) const;
  };

  std::map<std::pair<std::string, VyPath>, std::unique_ptr<VydProject>, ProjectKeyLess> projects;
  // Guards the session's creation and every setting below: setters run on the caller's
  // thread, downloads start and create the session on their own threads.
  mutable std::mutex settingsLock;
  std::set<std::pair<std::string, uint16_t>> forcedPeers;
  std::set<std::string> trackerLists[3]; // global, local, seeder
  uint32_t startTimeMs = 0;
  VydHttpSeeds seedRegistry;
  // The session's one alert popper; downloads take their torrent's alerts from it.
  VydAlertRouter alertRouter{[this](const lt::alert *a) { handleAlert(a); }};
  std::unique_ptr<VydStorage> storage;

  uint16_t firstPort = 27032;
  uint16_t lastPort = 27042;
  bool dht = true;
  bool lsd = true;
  bool peerExchange = true;
  bool trackerExchange = false;
  bool metadataExtension = true;
  bool utp = true;
  bool encryptionIn = false;
  bool encryptionOut = false;
  int32_t encryptionLevel = 3;
  int32_t preferRc4 = 0;
  uint32_t minimumSpeed = 0;
  uint32_t desiredSpeed = 0;
  int32_t foreignCdnTimeout = 300;
  int32_t highbandCheckTime = 60;
  // Also read without the lock by download threads for their resume data.
  std::atomic<uint32_t> downloadLimit{0};
  std::atomic<uint32_t> uploadLimit{0};
  std::string statsdPrefix;
  bool silentMode = false;
  int32_t silentDownloadLimit = 0;
  int32_t silentConnectionsLimit = 50;
  const bool localOnly;

private:
  void applyLive(const lt::settings_pack &pack);
  // The download limit and connections limit for the current mode.
  int effectiveDownloadLimit() const;
  int effectiveConnectionsLimit() const;
  void addTrackerList(int list, const char *const *urls, int32_t count);

  std::unique_ptr<lt::session> session;
  std::mutex statsMutex;
  int64_t cachedDownload = 0;
  int64_t cachedUpload = 0;
};
