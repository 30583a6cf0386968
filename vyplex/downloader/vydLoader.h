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
  void setForeignCdnTimeout(int32_t ticks) override { foreignCdnTimeout = ticks; }
  void setHighbandCheckTime(int32_t second) override { highbandCheckTime = second == 0 ? 60 : second; }
  void setSilentMode(bool on) override;
  void setSilentLimits(int32_t downloadLimit, int32_t connectionsLimit) override;
  void addForcedPeer(const char *host, int32_t port) override;
  void enableDht(bool on) override;
  void enableLsd(bool on) override;
  void enablePeerExchange(bool on) override { peerExchange = on; }
  void enableMetadataExtension(bool on) override { metadataExtension = on; }
  void enableTrackerExchange(bool on) override { trackerExchange = on; }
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
  bool hasSession() const { return session != nullptr; }
  // The session's current settings (default settings while there is no session).
  lt::settings_pack sessionSettings();
  // Hands an alert popped by a download to the root; session statistics are cached.
  void handleAlert(const lt::alert *alert);

  struct ProjectKeyLess
  {
    bool operator()(const std::pair<std::string, VyPath> &a, const std::pair<std::string, VyPath> &b) const;
  };

  std::map<std::pair<std::string, VyPath>, std::unique_ptr<VydProject>, ProjectKeyLess> projects;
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
  uint32_t downloadLimit = 0;
  uint32_t uploadLimit = 0;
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
