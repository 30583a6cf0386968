// VydPeerBalancer: balances a torrent's download between BitTorrent peers and HTTP web seeds.
//
// One per torrent. Once a second (a tick) the download action measures the torrent and
// hands the rates to tick(). The balancer keeps a minute of total speed samples and the
// latest rate of each web seed, and every 60 ticks:
//  - below the desired speed it takes one more ordinary seed from the registry, up to 8 web
//    seeds, first dropping the slowest one to make room when all 8 are attached;
//  - at or above the desired speed it drops the slowest web seed.
// A "highband" web seed is switched on when the torrent cannot reach the minimum speed
// (after the one-time check second, or after the foreign CDN time-out of ticks below
// target), replaced by another free one every 300 ticks, and taken away once the speed is
// back. A highband seed counts towards the limit of 8 only while the balancer holds it; one
// that the download action attached when the torrent started is taken over on the first
// tick and later released like any other.
// Without a desired speed, a downloading torrent that holds no web seed at all takes a free
// one on its next tick; a finished torrent gives all of its seeds back, so that a seed in use by one project
// reaches the others once that one is done.
// Seeds taken from the registry stay marked in use there until the balancer releases or
// demotes them (or the download action releases everything of its owner).
#pragma once

#include "vyplex/downloader/vydBalancedTorrent.h"
#include "vyplex/downloader/vydHttpSeeds.h"
#include "vyplex/downloader/vydSpeedHistory.h"

#include <cstdint>
#include <map>
#include <string>

// The four numbers the balancer takes from the downloader root when the torrent starts.
struct VydBalancerSettings
{
  uint32_t minimumSpeed = 0;        // bytes per second; 0 = not set
  uint32_t desiredSpeed = 0;        // bytes per second; 0 = not set
  uint32_t foreignCdnTimeout = 300; // ticks below target before highband use; 0 = never
  uint32_t highbandCheckSecond = 60; // tick of the one-time check; 0 or 60 and above = none

  // From the root's speed pair, download limit (0 = none; a smaller limit replaces each
  // speed), foreign CDN time-out and highband check time.
  static VydBalancerSettings fromRoot(uint32_t pairMinimum, uint32_t pairDesired, uint32_t downloadLimit,
    uint32_t foreignCdnTimeout, uint32_t highbandCheckSecond);
};

class VydPeerBalancer
{
public:
  static constexpr size_t kMaxWebSeeds = 8;
  static constexpr uint32_t kCheckTicks = 60;
  static constexpr uint32_t kHighbandRotationTicks = 300;
  static constexpr int32_t kTotalHistory = 60;

  // The torrent and the registry are not owned and must outlive the balancer. project and
  // version are the manifest's texts appended to seed URLs; owner marks the seeds taken.
  VydPeerBalancer(VydBalancedTorrent &torrent, VydHttpSeeds &registry, std::string project, std::string version,
    const VydBalancerSettings &settings, VydHttpSeeds::Owner owner = nullptr);

  // One tick with this second's measurement of the torrent.
  void tick(const VydTickRates &rates);

  // Steps of a tick, open for the statistics and for tests.
  std::string sampleSpeeds(const VydTickRates &rates);
  void switchHighband();
  void removeHighband();
  void removeSlowestSeed(const std::string &url);
  VydSpeedHistory &seedHistory(const std::string &url);

  // Read-back.
  const VydSpeedHistory &totalHistory() const { return total; }
  const std::map<std::string, VydSpeedHistory> &seedHistories() const { return perSeed; }
  uint32_t tickCount() const { return ticks; }
  uint32_t belowTargetTicks() const { return belowTicks; }
  uint32_t highbandTicks() const { return hbTicks; }
  bool highbandWanted() const { return hbWanted; }
  bool highbandActive() const { return hbActive; }
  const std::string &currentHighband() const { return hbSeed; }
  const VydBalancerSettings &settings() const { return config; }

private:
  void takeOverHighband(const VydTickRates &rates);
  void releaseAllSeeds();
  void takeSeedWhenNone();
  void oneTimeCheck();
  void periodicCheck(const std::string &slowest);
  size_t countedSeeds();

  VydBalancedTorrent &torrent;
  VydHttpSeeds &registry;
  std::string project;
  std::string version;
  VydBalancerSettings config;
  VydHttpSeeds::Owner owner;

  VydSpeedHistory total{kTotalHistory};
  std::map<std::string, VydSpeedHistory> perSeed;
  uint32_t ticks = 0;
  uint32_t belowTicks = 0;
  uint32_t hbTicks = 0;
  bool hbWanted = false;
  bool hbActive = false;
  std::string hbSeed;
};
