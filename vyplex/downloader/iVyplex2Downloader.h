// The launcher's view of the project downloader (IVyplex2Downloader): the owner of the
// BitTorrent session, its settings, the shared seed and tracker lists and every opened
// game project.
#pragma once

#include "vyplex/downloader/iVyplex2DownloaderProject.h"

#include <cstdint>

struct VydSessionStats
{
  int64_t totalPayloadDownload = 0;
  int64_t totalPayloadUpload = 0;
  uint64_t secondsRunning = 0;
};

class IVyplex2Downloader
{
public:
  virtual void release() = 0;
  virtual bool getSessionStats(VydSessionStats *stats) = 0;
  virtual void setStatsdPrefix(const char *prefix) = 0;
  virtual void addHttpSeed(const char *url, int32_t weight) = 0;
  virtual void addHighbandSeed(const char *url) = 0;
  virtual void addSeed(const char *url) = 0;
  virtual void setPortRange(int32_t first, int32_t last) = 0;
  virtual void addTrackers(const char *const *urls, int32_t count) = 0;
  virtual void addLocalTrackers(const char *const *urls, int32_t count) = 0;
  virtual void addSeederTrackers(const char *const *urls, int32_t count) = 0;
  virtual void setSpeedPair(uint32_t minimum, uint32_t desired) = 0;
  virtual void setForeignCdnTimeout(int32_t ticks) = 0;
  virtual void setHighbandCheckTime(int32_t second) = 0;
  virtual void setSilentMode(bool on) = 0;
  virtual void setSilentLimits(int32_t downloadLimit, int32_t connectionsLimit) = 0;
  virtual void addForcedPeer(const char *host, int32_t port) = 0;
  virtual void enableDht(bool on) = 0;
  virtual void enableLsd(bool on) = 0;
  virtual void enablePeerExchange(bool on) = 0;
  virtual void enableMetadataExtension(bool on) = 0;
  virtual void enableTrackerExchange(bool on) = 0;
  virtual void enableUtp(bool on) = 0;
  virtual void setEncryptionIn(bool required) = 0;
  virtual void setEncryptionOut(bool required) = 0;
  virtual void setEncryptionLevel(int32_t level) = 0;
  virtual void setPreferRc4(int32_t prefer) = 0;
  virtual void setDownloadLimit(uint32_t rate) = 0;
  virtual void setUploadLimit(uint32_t rate) = 0;
  virtual IVyplex2DownloaderProject *openProject(const char *name, const char *folder, IVyplex2DownloaderProjectCB *callback) = 0;

protected:
  ~IVyplex2Downloader() = default;
};

// Creates the downloader. localOnly keeps DHT, local service discovery, UPnP and
// NAT-PMP off whatever the setters say and listens on the loopback address only: a
// downloader made so never reaches beyond this machine on its own (tests use it).
// homeFolder replaces the user's home folder below which the shared-file database
// lives (null: the user's home folder).
IVyplex2Downloader *vyd_create_loader(bool localOnly = false, const char *homeFolder = nullptr);
