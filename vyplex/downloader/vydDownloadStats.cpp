/*
 * Each one-second measurement goes down one of two branches, and the branch not taken has its run
 * counter reset, so every counter counts only an unbroken run of one state. The downloading branch
 * feeds the total history and the per-host histories, then on every 60th tick checks for a stuck
 * download and sends host speeds. The seeding branch adds the seed trackers once and reports
 * seeding. Statsd is reached only through send and sendHostSpeed, and only when a prefix is set.
 */
#include "vyplex/downloader/vydDownloadStats.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydTorrentSeeds.h"
#include "vyplex/session/statsd.h"

#include <utility>

VydDownloadStats::VydDownloadStats(AddTracker addTracker, std::set<std::string> seedTrackers,
  const std::string &statsdPrefix) :
  addTracker(std::move(addTracker)), seedTrackers(std::move(seedTrackers)), metricPrefix(statsdPrefix)
{
  // An empty prefix stays empty, which is what turns every send off; "vyplex" becomes "vyplex." so
  // names join as "vyplex.p2p.seeder".
  if (!metricPrefix.empty() && metricPrefix.back() != '.')
    metricPrefix += '.';
}

void VydDownloadStats::tick(const VydTickRates &rates)
{
  // Seeding wins when both flags are set; a tick that is neither resets both runs, so the 300-tick
  // seed wait and the 60-tick report cadence start over.
  if (rates.seeding)
  {
    seedingTick();
    downloadTicks = 0;
  }
  else if (rates.downloading)
  {
    seedTicks = 0;
    ++downloadTicks;
    downloadingTick(rates);
  }
  else
  {
    seedTicks = 0;
    downloadTicks = 0;
  }
}

void VydDownloadStats::seedingTick()
{
  ++seedTicks;
  // Ticks 1 to 299 do nothing; at 300 the trackers are added and, since 300 % 60 == 0, the first
  // "p2p.seeder" goes out, then at 360, 420 and so on.
  if (seedTicks < kSeedTrackerTicks)
    return;
  if (!trackersAdded)
  {
    // trackersAdded is never cleared, so this runs once per object even if seeding stops and
    // starts again; with no callback the URLs are only logged.
    for (const std::string &url : seedTrackers)
    {
      vy_log("Using seed tracker %s", url.c_str());
      if (addTracker)
        addTracker(url);
    }
    trackersAdded = true;
  }
  if (seedTicks % kReportTicks == 0)
    send("p2p.seeder");
}

void VydDownloadStats::downloadingTick(const VydTickRates &rates)
{
  total.push(rates.p2p, rates.http);

  // This tick's rate per host: of each connected web seed, a later one on the same host
  // replacing an earlier one.
  std::map<std::string, uint64_t> current;
  for (const auto &[url, rate] : rates.seeds)
  {
    if (!rates.connectedSeeds.count(url))
      continue;
    std::string host = hostOf(url);
    if (!host.empty())
      current[host] = rate;
  }
  // A host seen for the first time starts with an empty 60-sample history; known hosts keep
  // theirs.
  for (const auto &entry : current)
    hosts.try_emplace(entry.first, kHistory);
  for (auto it = hosts.begin(); it != hosts.end();)
  {
    auto now = current.find(it->first);
    // Every known host gets a sample each tick, 0 when it is not connected now, so an absent
    // host's average drains to zero.
    it->second.push(0, now == current.end() ? 0 : now->second);
    // A host that delivered nothing for a whole minute is forgotten.
    if (it->second.average(0).http == 0 && it->second.count() == uint64_t(it->second.capacity()))
      it = hosts.erase(it);
    else
      ++it;
  }

  // downloadTicks was already raised for this tick, so the first report comes at the 60th
  // consecutive downloading tick.
  if (downloadTicks % kReportTicks != 0)
    return;
  const VydSpeedHistory::Sample avg = total.average(0);
  // The sum is bytes per second over peers and web seeds; 1023 or less means under 1 KiB/s.
  if (avg.p2p + avg.http <= kStuckSpeed)
    send("error.stuck");
  if (metricPrefix.empty())
    return;
  // The >> 10 gives whole KiB/s, so a host averaging 1536 B/s is sent as 1.
  for (const auto &[host, history] : hosts)
    sendHostSpeed(host, history.average(0).http >> 10);
}

void VydDownloadStats::send(const std::string &name) const
{
  if (metricPrefix.empty())
    return;
  const std::string metric = metricPrefix + name;
  statsd::counter(metric.c_str(), 1, statsd::TagList{});
  vy_log("Stats \"%s\" sent", metric.c_str());
}

void VydDownloadStats::sendHostSpeed(const std::string &host, uint64_t kibPerSecond) const
{
  // A host such as "a.b:c" becomes the single segment "a_b_c", so it cannot add segments to the
  // metric name.
  const std::string metric = metricPrefix + "http.hosts." + bucketSegment(host) + ".speed";
  const int64_t value = int64_t(kibPerSecond);
  statsd::gauge_inc(metric.c_str(), value, statsd::TagList{});
  vy_log("Stats \"%s\" %lld sent", metric.c_str(), static_cast<long long>(value));
}

const char *VydDownloadStats::errorMetric(int32_t code)
{
  static const char *const names[] = {"error.unknown", "error.access", "error.space", "error.running", "error.vyp",
    "error.disk", "error.unzip", "error.locked", "error.network"};
  // Negative or past-the-end codes give null instead of reading outside the table.
  if (code < 0 || size_t(code) >= sizeof(names) / sizeof(names[0]))
    return nullptr;
  return names[code];
}

std::string VydDownloadStats::hostOf(const std::string &url)
{
  std::string host;
  uint16_t port = 0;
  // A URL hostAndPort cannot parse yields an empty host, which downloadingTick skips.
  if (!VydTorrentSeeds::hostAndPort(url, host, port))
    return std::string();
  return host;
}

std::string VydDownloadStats::bucketSegment(const std::string &text)
{
  std::string out = text;
  for (char &c : out)
  {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!keep)
      c = '_';
  }
  return out;
}
