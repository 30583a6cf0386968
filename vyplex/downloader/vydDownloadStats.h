// VydDownloadStats: turns what happens to one torrent into statsd metrics.
//
// One per torrent. Once a second the download action measures the torrent (VydTorrentSeeds)
// and hands the measurement to tick(), on the action's own thread. The statistics keep a
// minute of total speed samples and of each web seed host's speed, and send:
//  - "p2p.seeder" every 60 seeding ticks from the 300th on (at the 300th the launcher's seed
//    trackers are added to the torrent, once);
//  - "error.stuck" every 60 downloading ticks when the minute's average total speed is at
//    most 1023 bytes per second;
//  - "http.hosts.<host>.speed", a gauge raised by each host's average speed in KiB/s, every
//    60 downloading ticks.
// Every metric goes out under the downloader root's statsd prefix (with a '.' appended when
// it lacks one); with no prefix nothing is sent, but histories are kept and trackers added.
// Host names come from the network: in a bucket name every byte outside [A-Za-z0-9_-]
// becomes '_', so a host cannot add segments, values or lines to what is sent.
#pragma once

#include "vyplex/downloader/vydBalancedTorrent.h"
#include "vyplex/downloader/vydSpeedHistory.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

class VydDownloadStats
{
public:
  // Adds one tracker URL to the torrent.
  using AddTracker = std::function<void(const std::string &url)>;

  static constexpr int32_t kHistory = 60;
  static constexpr uint32_t kReportTicks = 60;
  static constexpr uint32_t kSeedTrackerTicks = 300;
  static constexpr uint64_t kStuckSpeed = 1023;

  // seedTrackers and statsdPrefix are the downloader root's at the torrent's start.
  VydDownloadStats(AddTracker addTracker, std::set<std::string> seedTrackers, const std::string &statsdPrefix);

  // One tick with this second's measurement of the torrent.
  void tick(const VydTickRates &rates);

  // Sends the counter prefix + name with value 1 and logs it; nothing without a prefix.
  // Reads only the prefix, so any thread may call it.
  void send(const std::string &name) const;

  // The event a project error code is reported under ("error.unknown" for 0 up to
  // "error.network" for 8); null for any other code, which the caller reports as
  // "error.metric_lost".
  static const char *errorMetric(int32_t code);

  // The host of a web seed URL as its speed is counted under: the URL's host without user
  // information, port or the brackets of an IPv6 address; empty when the URL has no host.
  static std::string hostOf(const std::string &url);
  // A copy with every byte outside [A-Za-z0-9_-] replaced by '_'.
  static std::string bucketSegment(const std::string &text);

  // Read-back.
  const std::string &prefix() const { return metricPrefix; }
  const VydSpeedHistory &totalHistory() const { return total; }
  const std::map<std::string, VydSpeedHistory> &hostHistories() const { return hosts; }
  uint32_t seedingTicks() const { return seedTicks; }
  uint32_t downloadingTicks() const { return downloadTicks; }
  bool seedTrackersAdded() const { return trackersAdded; }

private:
  void seedingTick();
  void downloadingTick(const VydTickRates &rates);
  void sendHostSpeed(const std::string &host, uint64_t kibPerSecond) const;

  AddTracker addTracker;
  std::set<std::string> seedTrackers;
  std::string metricPrefix;
  bool trackersAdded = false;
  std::map<std::string, VydSpeedHistory> hosts;
  VydSpeedHistory total{kHistory};
  uint32_t seedTicks = 0;
  uint32_t downloadTicks = 0;
};
