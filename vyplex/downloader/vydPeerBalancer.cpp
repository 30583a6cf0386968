#include "vyplex/downloader/vydPeerBalancer.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyStrings.h"

#include <cstdint>
#include <sys/types.h>

namespace
{
std::string speedText(uint64_t bytesPerSecond)
{
  int64_t v = bytesPerSecond > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(bytesPerSecond);
  return vy_format_size(v, "GB/s", "MB/s", "KB/s", "B/s");
}
} // namespace

VydBalancerSettings VydBalancerSettings::fromRoot(uint32_t pairMinimum, uint32_t pairDesired, uint32_t downloadLimit,
  uint32_t foreignCdnTimeout, uint32_t highbandCheckSecond)
{
  VydBalancerSettings s;
  s.minimumSpeed = downloadLimit != 0 && downloadLimit < pairMinimum ? downloadLimit : pairMinimum;
  s.desiredSpeed = downloadLimit != 0 && downloadLimit < pairDesired ? downloadLimit : pairDesired;
  s.foreignCdnTimeout = foreignCdnTimeout;
  s.highbandCheckSecond = highbandCheckSecond;
  return s;
}

VydPeerBalancer::VydPeerBalancer(VydBalancedTorrent &torrent, VydHttpSeeds &registry, std::string project,
  std::string version, const VydBalancerSettings &settings, VydHttpSeeds::Owner owner) :
  torrent(torrent),
  registry(registry),
  project(std::move(project)),
  version(std::move(version)),
  config(settings),
  owner(owner)
{}

VydSpeedHistory &VydPeerBalancer::seedHistory(const std::string &url)
{
  return perSeed.try_emplace(url, 1).first->second;
}

void VydPeerBalancer::tick(const VydTickRates &rates)
{
  if (rates.seeding)
  {
    releaseAllSeeds();
    return;
  }
  if (!rates.downloading)
    return;
  ++ticks;
  takeOverHighband(rates);
  takeSeedWhenNone();

  if (config.minimumSpeed != 0 && hbWanted)
  {
    ++belowTicks;
    if (belowTicks == config.foreignCdnTimeout)
    {
      hbActive = true;
      hbTicks = 0;
      vy_log("Couldn't reach average %s and turned on highband HTTP seed", speedText(config.minimumSpeed).c_str());
    }
  }

  std::string slowest = sampleSpeeds(rates);

  if (ticks == config.highbandCheckSecond && config.highbandCheckSecond <= 59)
    oneTimeCheck();

  if (hbActive)
  {
    if (hbTicks % kHighbandRotationTicks == 0)
    {
      if (hbWanted)
        switchHighband();
      else
        removeHighband();
    }
    ++hbTicks;
  }

  if (ticks % kCheckTicks == 0)
    periodicCheck(slowest);
}

// A highband seed that the download action attached when the torrent started is held in the
// registry like the balancer's own: it becomes the current highband seed, under management
// (active and wanted), so that it is rotated, counted and at last removed and released.
void VydPeerBalancer::takeOverHighband(const VydTickRates &rates)
{
  if (!hbSeed.empty())
    return;
  for (const auto &[url, rate] : rates.seeds)
  {
    if (!registry.isHighband(url))
      continue;
    hbSeed = url;
    if (!hbActive)
    {
      hbActive = true;
      hbWanted = true;
      hbTicks = 0;
    }
    return;
  }
}

std::string VydPeerBalancer::sampleSpeeds(const VydTickRates &rates)
{
  total.push(rates.p2p, rates.http);
  for (const auto &[url, rate] : rates.seeds)
    if (!registry.isHighband(url))
      seedHistory(url).push(0, rate);

  std::string slowest;
  bool found = false;
  uint64_t best = 0;
  for (const auto &[url, history] : perSeed)
  {
    uint64_t http = history.average(0).http;
    if ((!found || http < best) && !registry.isHighband(url))
    {
      slowest = url;
      best = http;
      found = true;
    }
  }
  return slowest;
}

void VydPeerBalancer::oneTimeCheck()
{
  VydSpeedHistory::Sample a = total.maxHttpSample(0);
  VydSpeedHistory::Sample b = total.maxP2pSample(0);
  VydSpeedHistory::Sample m = a.p2p + a.http > b.p2p + b.http ? a : b;
  uint64_t best = m.p2p + m.http;
  std::string p2p = speedText(m.p2p), http = speedText(m.http), sum = speedText(best),
              minimum = speedText(config.minimumSpeed);
  if (config.minimumSpeed != 0 && best <= config.minimumSpeed)
  {
    vy_log("After %zd sec downloading max p2p: %s; http: %s; total: %s that is less than minimal %s",
      ssize_t(config.highbandCheckSecond), p2p.c_str(), http.c_str(), sum.c_str(), minimum.c_str());
    vy_log("Turned on highband HTTP seed usage");
    hbWanted = true;
    hbActive = true;
    hbTicks = 0;
  }
  else
    vy_log("After %zd sec downloading max p2p: %s; http: %s; total: %s that is more than minimal %s",
      ssize_t(config.highbandCheckSecond), p2p.c_str(), http.c_str(), sum.c_str(), minimum.c_str());
}

// The web seeds that count towards the limit: every ordinary one, and a highband seed only
// while it is the one the balancer holds.
size_t VydPeerBalancer::countedSeeds()
{
  size_t n = 0;
  for (const std::string &url : torrent.webSeeds())
    if (!registry.isHighband(url) || (!hbSeed.empty() && url == hbSeed))
      ++n;
  return n;
}

void VydPeerBalancer::periodicCheck(const std::string &slowest)
{
  VydSpeedHistory::Sample avg = total.average(0);
  uint64_t sum = avg.p2p + avg.http;
  vy_log("Avg speed: p2p: %s; http: %s; total: %s. Desired speed: %s", speedText(avg.p2p).c_str(),
    speedText(avg.http).c_str(), speedText(sum).c_str(),
    config.desiredSpeed != 0 ? speedText(config.desiredSpeed).c_str() : "n/a");

  if (config.minimumSpeed != 0)
  {
    if (hbWanted)
      hbWanted = sum < (config.desiredSpeed != 0 ? config.desiredSpeed : config.minimumSpeed);
    else
      hbWanted = sum <= config.minimumSpeed;
    if (!hbWanted)
      belowTicks = 0;
  }

  if (config.desiredSpeed == 0)
    return;
  if (sum < config.desiredSpeed)
  {
    if (countedSeeds() >= kMaxWebSeeds && !slowest.empty())
      removeSlowestSeed(slowest);
    if (countedSeeds() < kMaxWebSeeds)
    {
      std::string url = registry.takeSeed(project, version, owner);
      if (!url.empty())
      {
        torrent.addWebSeed(url);
        vy_log("HTTP seed %s added", url.c_str());
      }
    }
  }
  else if (!slowest.empty())
    removeSlowestSeed(slowest);
}

void VydPeerBalancer::switchHighband()
{
  std::string old = hbSeed;
  if (!old.empty())
    registry.release(old);
  hbSeed = registry.takeHighband(project, version, owner);
  if (hbSeed == old)
    return;
  vy_log("Current highband HTTP seed changed from %s to %s", old.c_str(), hbSeed.c_str());
  if (!old.empty())
    torrent.removeWebSeed(old);
  if (!hbSeed.empty())
    torrent.addWebSeed(hbSeed);
}

void VydPeerBalancer::removeHighband()
{
  if (!hbActive)
    return;
  vy_log("Highband HTTP seed %s removed", hbSeed.c_str());
  if (!hbSeed.empty())
  {
    torrent.removeWebSeed(hbSeed);
    registry.release(hbSeed);
  }
  hbActive = false;
  hbSeed.clear();
}

void VydPeerBalancer::removeSlowestSeed(const std::string &url)
{
  vy_log("Slowest HTTP seed %s with average speed %s", url.c_str(), speedText(seedHistory(url).average(0).http).c_str());
  torrent.removeWebSeed(url);
  registry.demote(url);
  vy_log("HTTP seed %s removed", url.c_str());
  perSeed.erase(url);
}

// A finished torrent needs no web seed: every one it holds goes back to the registry, so
// that the other projects' torrents can take them.
void VydPeerBalancer::releaseAllSeeds()
{
  for (const std::string &url : torrent.webSeeds())
  {
    torrent.removeWebSeed(url);
    registry.release(url);
    vy_log("HTTP seed %s removed", url.c_str());
  }
  perSeed.clear();
  hbActive = false;
  hbWanted = false;
  hbSeed.clear();
}

// A downloading torrent without any web seed (all were in use by other torrents when it
// started) takes a free one as soon as there is one. Only without a desired speed: with one,
// the check every 60 ticks adds seeds while the torrent is too slow and drops them when it
// is fast enough, and that choice stands.
void VydPeerBalancer::takeSeedWhenNone()
{
  if (config.desiredSpeed != 0 || !torrent.webSeeds().empty())
    return;
  std::string url = registry.takeSeed(project, version, owner);
  if (url.empty())
    return;
  torrent.addWebSeed(url);
  vy_log("HTTP seed %s added", url.c_str());
}
