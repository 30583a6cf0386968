#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydPeerBalancer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace
{
// A torrent that holds its web seeds in the order they were added.
class ScriptedTorrent : public VydBalancedTorrent
{
public:
  std::vector<std::string> seeds;
  std::vector<std::string> webSeeds() override { return seeds; }
  void addWebSeed(const std::string &url) override
  {
    if (!has(url))
      seeds.push_back(url);
  }
  void removeWebSeed(const std::string &url) override { seeds.erase(std::remove(seeds.begin(), seeds.end(), url), seeds.end()); }
  bool has(const std::string &url) const { return std::find(seeds.begin(), seeds.end(), url) != seeds.end(); }
  size_t ordinaryCount(VydHttpSeeds &registry) const
  {
    return size_t(std::count_if(seeds.begin(), seeds.end(), [&](const std::string &u) { return !registry.isHighband(u); }));
  }
};

// What the torrent receives during a tick: totals, and the rate of each web seed by URL
// (seeds not named get defaultSeedRate).
struct Traffic
{
  uint64_t p2p = 0;
  uint64_t http = 0;
  std::map<std::string, uint64_t> seedRates;
  uint64_t defaultSeedRate = 0;
  bool downloading = true;
};

const int kOwnerTag = 0;
const VydHttpSeeds::Owner kOwner = &kOwnerTag;
const int kStartTag = 0;
const VydHttpSeeds::Owner kDownloadStart = &kStartTag;

struct Rig
{
  VydHttpSeeds registry;
  ScriptedTorrent torrent;
  std::unique_ptr<VydPeerBalancer> balancer;

  void start(const VydBalancerSettings &settings)
  {
    balancer = std::make_unique<VydPeerBalancer>(torrent, registry, "proj", "7", settings, kOwner);
  }
  // Attaches a seed as the download action does when the torrent starts.
  std::string attachAtStart(bool highband)
  {
    std::string url = highband ? registry.takeHighband("proj", "7", kDownloadStart) : registry.takeSeed("proj", "7", kDownloadStart);
    if (!url.empty())
      torrent.addWebSeed(url);
    return url;
  }
  VydTickRates measure(const Traffic &t) const
  {
    VydTickRates r;
    r.downloading = t.downloading;
    r.p2p = t.p2p;
    r.http = t.http;
    for (const std::string &url : torrent.seeds)
    {
      auto it = t.seedRates.find(url);
      r.seeds.emplace_back(url, it == t.seedRates.end() ? t.defaultSeedRate : it->second);
    }
    return r;
  }
  void run(uint32_t ticks, const Traffic &t)
  {
    for (uint32_t i = 0; i < ticks; ++i)
      balancer->tick(measure(t));
  }
  bool inUse(const std::string &url)
  {
    std::vector<std::string> all = registry.urls();
    for (uint32_t i = 0; i < all.size(); ++i)
      if (url.compare(0, all[i].size(), all[i]) == 0)
        return registry.inUse(i);
    return false;
  }
};

VydBalancerSettings speeds(uint32_t minimum, uint32_t desired, uint32_t checkSecond = 60, uint32_t cdnTimeout = 300)
{
  VydBalancerSettings s;
  s.minimumSpeed = minimum;
  s.desiredSpeed = desired;
  s.highbandCheckSecond = checkSecond;
  s.foreignCdnTimeout = cdnTimeout;
  return s;
}

size_t countPrefix(const std::vector<std::string> &lines, const std::string &prefix)
{
  return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}
} // namespace

TEST(VydBalancerSettings, DownloadLimitCapsBothSpeeds)
{
  struct Case
  {
    uint32_t minimum, desired, limit, wantMinimum, wantDesired;
  };
  for (const Case &c : {Case{1000, 5000, 0, 1000, 5000}, Case{1000, 5000, 3000, 1000, 3000}, Case{1000, 5000, 500, 500, 500},
         Case{0, 0, 700, 0, 0}})
  {
    VydBalancerSettings s = VydBalancerSettings::fromRoot(c.minimum, c.desired, c.limit, 300, 45);
    EXPECT_EQ(s.minimumSpeed, c.wantMinimum) << c.limit;
    EXPECT_EQ(s.desiredSpeed, c.wantDesired) << c.limit;
    EXPECT_EQ(s.foreignCdnTimeout, 300u);
    EXPECT_EQ(s.highbandCheckSecond, 45u);
  }
}

// Each scenario: the registry's seeds, how many ordinary seeds the download action attached
// at start, the traffic phase by phase, and what must hold afterwards.
TEST(VydPeerBalancer, OrdinarySeedScenarios)
{
  struct Phase
  {
    uint32_t ticks;
    Traffic traffic;
  };
  struct Case
  {
    const char *name;
    VydBalancerSettings settings;
    std::vector<std::pair<std::string, int32_t>> registry; // url, weight
    int attachedAtStart;
    std::vector<Phase> phases;
    std::function<void(Rig &, const std::set<std::string> &atStart, const LogCapture &)> check;
  };
  const std::string a = "http://a.cdn", b = "http://b.cdn", c = "http://c.cdn";
  const std::string ap = a + "/proj/7", bp = b + "/proj/7", cp = c + "/proj/7";
  using Urls = std::set<std::string>;
  auto seedsOf = [](Rig &rig) { return Urls(rig.torrent.seeds.begin(), rig.torrent.seeds.end()); };
  auto inUseOf = [](Rig &rig, const std::vector<std::string> &urls) {
    Urls out;
    for (const std::string &u : urls)
      if (rig.inUse(u))
        out.insert(u);
    return out;
  };
  Traffic slow;
  slow.http = 100;
  slow.defaultSeedRate = 30;
  Traffic fast;
  fast.p2p = 4000;
  fast.http = 1000;
  fast.seedRates = {{ap, 10}, {bp, 20}, {cp, 30}};
  Traffic stopped;
  stopped.downloading = false;
  stopped.p2p = 10;
  const std::vector<Case> cases = {
    {"below desired: nothing before tick 60, then one seed of the lowest weight", speeds(0, 1000),
      {{a, 2}, {b, 1}, {c, 1}}, 0, {{59, slow}, {1, slow}},
      [&](Rig &rig, const Urls &, const LogCapture &log) {
        ASSERT_EQ(rig.torrent.seeds.size(), 1u);
        EXPECT_NE(rig.torrent.seeds[0], ap) << "weight 1 comes before weight 2";
        EXPECT_EQ(countPrefix(log.lines(), "HTTP seed "), 1u);
        EXPECT_TRUE(log.contains("Avg speed: p2p: 0.0B/s; http: 100.0B/s; total: 100.0B/s. Desired speed: 1.0KB/s"));
      }},
    {"below desired for 4 checks: one seed per check until none is free", speeds(0, 1000),
      {{a, 2}, {b, 1}, {c, 1}}, 0, {{240, slow}},
      [&](Rig &rig, const Urls &, const LogCapture &log) {
        EXPECT_EQ(seedsOf(rig), (Urls{ap, bp, cp}));
        EXPECT_EQ(rig.torrent.seeds.back(), ap) << "weight 2 last";
        EXPECT_EQ(inUseOf(rig, {a, b, c}), (Urls{a, b, c}));
        EXPECT_EQ(countPrefix(log.lines(), "HTTP seed "), 3u);
        EXPECT_TRUE(log.contains("HTTP seed " + ap + " added"));
      }},
    {"at desired: the slowest seed goes at the check", speeds(0, 5000), {{a, 1}, {b, 1}, {c, 1}}, 3, {{60, fast}},
      [&](Rig &rig, const Urls &, const LogCapture &log) {
        EXPECT_EQ(seedsOf(rig), (Urls{bp, cp}));
        EXPECT_EQ(inUseOf(rig, {a, b, c}), (Urls{b, c}));
        EXPECT_TRUE(log.contains("Slowest HTTP seed " + ap + " with average speed 10.0B/s"));
        EXPECT_TRUE(log.contains("HTTP seed " + ap + " removed"));
      }},
    {"at desired for 4 checks: every seed dropped and released, then nothing", speeds(0, 5000),
      {{a, 1}, {b, 1}, {c, 1}}, 3, {{240, fast}},
      [&](Rig &rig, const Urls &, const LogCapture &log) {
        EXPECT_TRUE(rig.torrent.seeds.empty());
        EXPECT_TRUE(inUseOf(rig, {a, b, c}).empty());
        EXPECT_EQ(countPrefix(log.lines(), "Slowest HTTP seed "), 3u);
        EXPECT_TRUE(rig.balancer->seedHistories().empty());
      }},
    {"nothing set by the launcher: only samples and the 60-tick line", VydBalancerSettings{}, {{a, 1}, {b, 1}}, 1,
      {{600, slow}},
      [&](Rig &rig, const Urls &atStart, const LogCapture &log) {
        EXPECT_EQ(seedsOf(rig), atStart);
        EXPECT_EQ(inUseOf(rig, {a, b}).size(), 1u);
        EXPECT_EQ(log.lines().size(), 10u);
        EXPECT_EQ(log.count("Avg speed: p2p: 0.0B/s; http: 100.0B/s; total: 100.0B/s. Desired speed: n/a"), 10u);
        EXPECT_FALSE(rig.balancer->highbandWanted() || rig.balancer->highbandActive());
      }},
    {"not downloading: the clock does not move", speeds(0, 1000, 5), {{a, 1}}, 0, {{300, stopped}},
      [&](Rig &rig, const Urls &, const LogCapture &log) {
        EXPECT_EQ(rig.balancer->tickCount(), 0u);
        EXPECT_EQ(rig.balancer->totalHistory().count(), 0u);
        EXPECT_TRUE(rig.torrent.seeds.empty());
        EXPECT_TRUE(log.lines().empty());
      }},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.name);
    LogCapture log;
    Rig rig;
    for (const auto &[url, weight] : k.registry)
      rig.registry.add(url, weight);
    Urls atStart;
    for (int i = 0; i < k.attachedAtStart; ++i)
      atStart.insert(rig.attachAtStart(false));
    rig.start(k.settings);
    for (const Phase &p : k.phases)
      rig.run(p.ticks, p.traffic);
    k.check(rig, atStart, log);
  }
}

TEST(VydPeerBalancer, FullAtEightDropsTheSlowestToMakeRoom)
{
  LogCapture log;
  Rig rig;
  for (int i = 0; i < 9; ++i)
    rig.registry.add("http://s" + std::to_string(i) + ".cdn", 1);
  for (int i = 0; i < 8; ++i)
    rig.attachAtStart(false);
  std::string spare; // the one seed not attached
  for (const std::string &url : rig.registry.urls())
    if (!rig.inUse(url))
      spare = url;
  ASSERT_FALSE(spare.empty());
  const std::string slowest = rig.torrent.seeds[3];
  Traffic t;
  t.p2p = 100;
  t.defaultSeedRate = 500;
  t.seedRates[slowest] = 5;
  rig.start(speeds(0, 100000));
  rig.run(60, t);

  EXPECT_EQ(rig.torrent.seeds.size(), 8u);
  EXPECT_FALSE(rig.torrent.has(slowest));
  EXPECT_TRUE(rig.torrent.has(spare + "/proj/7"));
  EXPECT_TRUE(log.contains("Slowest HTTP seed " + slowest + " with average speed 5.0B/s"));
  EXPECT_TRUE(log.contains("HTTP seed " + spare + "/proj/7 added"));
  // The slow seed is free again and pushed behind the others (1 + highest weight 1).
  EXPECT_FALSE(rig.inUse(slowest));
  std::vector<std::string> all = rig.registry.urls();
  uint32_t index = uint32_t(std::find_if(all.begin(), all.end(), [&](const std::string &u) { return slowest.rfind(u, 0) == 0; }) - all.begin());
  EXPECT_EQ(rig.registry.weightOf(index), 2);
  EXPECT_EQ(rig.balancer->seedHistories().count(slowest), 0u);
}

// libtorrent may drop a web seed on its own (a failing server): its last sample still
// counts, so it is picked as the slowest and its registry mark is released.
TEST(VydPeerBalancer, SeedDroppedByTheLibraryIsStillReleased)
{
  LogCapture log;
  Rig rig;
  rig.registry.add("http://a.cdn", 1);
  rig.registry.add("http://b.cdn", 2);
  const std::string a = rig.attachAtStart(false), b = rig.attachAtStart(false);
  ASSERT_EQ(a, "http://a.cdn/proj/7");
  rig.start(speeds(0, 1000));
  Traffic t;
  t.p2p = 5000;
  t.seedRates = {{a, 10}, {b, 20}};
  rig.run(30, t);
  rig.torrent.removeWebSeed(a);
  rig.run(30, t);
  EXPECT_TRUE(log.contains("Slowest HTTP seed " + a + " with average speed 10.0B/s"));
  EXPECT_FALSE(rig.inUse("http://a.cdn"));
  EXPECT_TRUE(rig.inUse("http://b.cdn"));
  EXPECT_EQ(rig.torrent.seeds, std::vector<std::string>{b});
  EXPECT_EQ(rig.registry.weightOf(0), 3) << "demoted behind weight 2";
}

TEST(VydPeerBalancer, SeedsTakenCarryTheBalancersOwner)
{
  Rig rig;
  rig.registry.add("http://a.cdn", 1);
  rig.registry.add("http://b.cdn", 1);
  rig.start(speeds(0, 1000));
  Traffic slow;
  slow.p2p = 10;
  rig.run(120, slow);
  ASSERT_EQ(rig.torrent.seeds.size(), 2u);
  EXPECT_TRUE(rig.inUse("http://a.cdn") && rig.inUse("http://b.cdn"));
  rig.registry.releaseOwner(kOwner); // the download action ending the torrent
  EXPECT_FALSE(rig.inUse("http://a.cdn") || rig.inUse("http://b.cdn"));
}

TEST(VydPeerBalancer, OneTimeCheckComparesTheBestTotals)
{
  struct Case
  {
    VydBalancerSettings settings;
    bool switchedOn;
    std::string line;
  };
  const std::vector<Case> cases = {
    {speeds(1000, 0, 2), true,
      "After 2 sec downloading max p2p: 30.0B/s; http: 200.0B/s; total: 230.0B/s that is less than minimal 1.0KB/s"},
    {speeds(200, 0, 2), false,
      "After 2 sec downloading max p2p: 30.0B/s; http: 200.0B/s; total: 230.0B/s that is more than minimal 200.0B/s"},
    {speeds(0, 0, 2), false,
      "After 2 sec downloading max p2p: 30.0B/s; http: 200.0B/s; total: 230.0B/s that is more than minimal 0.0B/s"},
    {speeds(1000, 0, 0), false, ""},  // 0: no check
    {speeds(1000, 0, 60), false, ""}, // 60 and above: no check
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.line);
    LogCapture log;
    Rig rig;
    rig.registry.addHighband("http://hb.cdn");
    rig.start(c.settings);
    rig.run(1, Traffic{100, 50, {}, 0, true});
    rig.run(1, Traffic{30, 200, {}, 0, true});
    rig.run(3, Traffic{0, 0, {}, 0, true});
    EXPECT_EQ(rig.balancer->highbandActive(), c.switchedOn);
    EXPECT_EQ(rig.torrent.has("http://hb.cdn/proj/7"), c.switchedOn);
    EXPECT_EQ(log.contains("Turned on highband HTTP seed usage"), c.switchedOn);
    if (c.line.empty())
      EXPECT_EQ(countPrefix(log.lines(), "After "), 0u);
    else
      EXPECT_TRUE(log.contains(c.line));
  }
}

TEST(VydPeerBalancer, HighbandOnBelowMinimumAndOffWhenSpeedIsBack)
{
  LogCapture log;
  Rig rig;
  rig.registry.addHighband("http://hb.cdn");
  rig.registry.add("http://a.cdn", 1);
  rig.start(speeds(1000, 2000, 30));
  Traffic slow;
  slow.p2p = 100;
  rig.run(30, slow);
  EXPECT_TRUE(rig.balancer->highbandActive());
  EXPECT_TRUE(rig.balancer->highbandWanted());
  EXPECT_EQ(rig.balancer->currentHighband(), "http://hb.cdn/proj/7");
  EXPECT_TRUE(rig.torrent.has("http://hb.cdn/proj/7"));
  EXPECT_TRUE(rig.inUse("http://hb.cdn"));
  EXPECT_TRUE(log.contains("Current highband HTTP seed changed from  to http://hb.cdn/proj/7"));

  // Speed back: the 60-tick check (30 slow and 30 fast samples, average 2550) ends the wish,
  // but the seed stays until the highband ticks reach 300 (tick 330).
  Traffic fast;
  fast.p2p = 5000;
  rig.run(30, fast);
  EXPECT_FALSE(rig.balancer->highbandWanted());
  EXPECT_EQ(rig.balancer->belowTargetTicks(), 0u);
  rig.run(269, fast);
  EXPECT_TRUE(rig.torrent.has("http://hb.cdn/proj/7"));
  EXPECT_TRUE(rig.balancer->highbandActive());
  rig.run(1, fast);
  EXPECT_FALSE(rig.torrent.has("http://hb.cdn/proj/7"));
  EXPECT_FALSE(rig.balancer->highbandActive());
  EXPECT_EQ(rig.balancer->currentHighband(), "");
  EXPECT_FALSE(rig.inUse("http://hb.cdn"));
  EXPECT_TRUE(log.contains("Highband HTTP seed http://hb.cdn/proj/7 removed"));
  // The highband seed was never sampled nor taken for the slowest.
  for (const auto &[url, history] : rig.balancer->seedHistories())
    EXPECT_FALSE(rig.registry.isHighband(url)) << url;
  EXPECT_EQ(countPrefix(log.lines(), "Slowest HTTP seed http://hb"), 0u);

  // Management stays off while the speed holds.
  rig.run(600, fast);
  EXPECT_FALSE(rig.balancer->highbandActive());
  EXPECT_FALSE(rig.torrent.has("http://hb.cdn/proj/7"));
}

TEST(VydPeerBalancer, ForeignCdnTimeoutTurnsHighbandOn)
{
  LogCapture log;
  Rig rig;
  rig.registry.addHighband("http://hb.cdn");
  rig.start(speeds(1000, 0, 60, 100));
  Traffic slow;
  slow.http = 100;
  rig.run(60, slow); // first check: total at most the minimum, highband wanted
  EXPECT_TRUE(rig.balancer->highbandWanted());
  EXPECT_FALSE(rig.balancer->highbandActive());
  rig.run(99, slow);
  EXPECT_FALSE(rig.balancer->highbandActive());
  EXPECT_EQ(rig.balancer->belowTargetTicks(), 99u);
  rig.run(1, slow);
  EXPECT_TRUE(rig.balancer->highbandActive());
  EXPECT_TRUE(rig.torrent.has("http://hb.cdn/proj/7"));
  EXPECT_TRUE(log.contains("Couldn't reach average 1.0KB/s and turned on highband HTTP seed"));
}

TEST(VydPeerBalancer, MinimumOnlyAlternatesTheWishAtExactlyTheMinimum)
{
  Rig rig;
  rig.start(speeds(100000, 0));
  Traffic t;
  t.p2p = 100000;
  std::vector<bool> wanted;
  for (int check = 0; check < 4; ++check)
  {
    rig.run(60, t);
    wanted.push_back(rig.balancer->highbandWanted());
  }
  EXPECT_EQ(wanted, (std::vector<bool>{true, false, true, false}));
}

TEST(VydPeerBalancer, HighbandRotatesEvery300Ticks)
{
  // One highband seed: the rotation keeps it, silently.
  {
    LogCapture log;
    Rig rig;
    rig.registry.addHighband("http://hb1.cdn");
    rig.start(speeds(1000, 2000, 10));
    Traffic slow;
    slow.p2p = 10;
    rig.run(10 + 3 * 300, slow);
    EXPECT_EQ(countPrefix(log.lines(), "Current highband HTTP seed changed"), 1u);
    EXPECT_EQ(rig.torrent.seeds, (std::vector<std::string>{"http://hb1.cdn/proj/7"}));
    EXPECT_TRUE(rig.inUse("http://hb1.cdn"));
  }
  // Two: changes happen only at the rotation ticks, and the torrent and the registry
  // always hold exactly the current one.
  std::srand(7);
  LogCapture log;
  Rig rig;
  rig.registry.addHighband("http://hb1.cdn");
  rig.registry.addHighband("http://hb2.cdn");
  rig.start(speeds(1000, 2000, 10));
  Traffic slow;
  slow.p2p = 10;
  std::set<std::string> seen;
  std::string current;
  for (uint32_t t = 1; t <= 10 + 40 * 300; ++t)
  {
    rig.run(1, slow);
    const std::string &now = rig.balancer->currentHighband();
    if (now != current)
    {
      EXPECT_EQ(t % 300, 10u) << "changed at tick " << t;
      current = now;
    }
    if (t % 300 == 10)
    {
      ASSERT_FALSE(now.empty());
      seen.insert(now);
      EXPECT_EQ(rig.torrent.seeds, std::vector<std::string>{now});
      EXPECT_EQ(rig.inUse("http://hb1.cdn"), now == "http://hb1.cdn/proj/7");
      EXPECT_EQ(rig.inUse("http://hb2.cdn"), now == "http://hb2.cdn/proj/7");
    }
  }
  EXPECT_EQ(seen.size(), 2u) << "40 random draws never switched";
}

TEST(VydPeerBalancer, NoFreeHighbandLeavesNoneAttached)
{
  LogCapture log;
  Rig rig;
  rig.registry.addHighband("http://hb.cdn");
  ASSERT_FALSE(rig.registry.takeHighband("other", "1", kDownloadStart).empty()); // another torrent has it
  rig.start(speeds(1000, 0, 5));
  rig.run(5, Traffic{10, 0, {}, 0, true});
  EXPECT_TRUE(rig.balancer->highbandActive());
  EXPECT_EQ(rig.balancer->currentHighband(), "");
  EXPECT_TRUE(rig.torrent.seeds.empty());
  EXPECT_EQ(countPrefix(log.lines(), "Current highband HTTP seed changed"), 0u);
}

// A highband seed the download action attached at start is the balancer's to manage: it
// counts towards the limit of 8 while held, and is removed and released once the speed is
// back, like the balancer's own.
TEST(VydPeerBalancer, HighbandAttachedAtStartIsManagedAndReleased)
{
  LogCapture log;
  Rig rig;
  rig.registry.addHighband("http://hb.cdn");
  for (int i = 0; i < 8; ++i)
    rig.registry.add("http://s" + std::to_string(i) + ".cdn", 1);
  const std::string hb = rig.attachAtStart(true);
  ASSERT_EQ(hb, "http://hb.cdn/proj/7");
  for (int i = 0; i < 7; ++i)
    rig.attachAtStart(false);
  rig.start(speeds(1000, 100000));

  // Below desired with 7 ordinary seeds and the held highband one: 8, so the slowest
  // ordinary seed makes room for the last free one.
  Traffic slow;
  slow.p2p = 500;
  slow.defaultSeedRate = 50;
  const std::string slowest = rig.torrent.seeds[2];
  slow.seedRates[slowest] = 1;
  rig.run(60, slow);
  EXPECT_EQ(rig.balancer->currentHighband(), hb);
  EXPECT_TRUE(rig.balancer->highbandActive());
  EXPECT_TRUE(rig.torrent.has(hb));
  EXPECT_FALSE(rig.torrent.has(slowest));
  EXPECT_EQ(rig.torrent.seeds.size(), 8u);
  EXPECT_EQ(rig.torrent.ordinaryCount(rig.registry), 7u);
  EXPECT_EQ(countPrefix(log.lines(), "Current highband HTTP seed changed"), 0u) << "kept across the first switch";
  for (const auto &[url, history] : rig.balancer->seedHistories())
    EXPECT_NE(url, hb);

  // Back to speed: the wish ends at tick 120 and the seed goes at tick 301.
  Traffic fast;
  fast.p2p = 500000;
  fast.defaultSeedRate = 50;
  rig.run(240, fast);
  EXPECT_TRUE(rig.torrent.has(hb));
  rig.run(1, fast);
  EXPECT_FALSE(rig.torrent.has(hb));
  EXPECT_FALSE(rig.inUse("http://hb.cdn"));
  EXPECT_TRUE(log.contains("Highband HTTP seed " + hb + " removed"));
}

TEST(VydPeerBalancer, AfterTheHighbandSeedGoesOrdinarySeedsFillAllEight)
{
  // Seven ordinary seeds and a highband one that is taken away: afterwards the next check
  // below desired adds an eighth ordinary seed without dropping one first.
  LogCapture log;
  Rig rig;
  rig.registry.addHighband("http://hb.cdn");
  for (int i = 0; i < 8; ++i)
    rig.registry.add("http://s" + std::to_string(i) + ".cdn", 1);
  rig.start(speeds(1000, 2000, 5));
  for (int i = 0; i < 7; ++i)
    rig.attachAtStart(false);
  Traffic slow;
  slow.p2p = 10;
  slow.defaultSeedRate = 10;
  rig.run(5, slow); // one-time check: highband on, 7 + 1 attached
  ASSERT_TRUE(rig.torrent.has("http://hb.cdn/proj/7"));
  Traffic fast;
  fast.p2p = 3000;
  fast.defaultSeedRate = 10;
  rig.run(55, fast); // tick 60: average 2750 >= desired: wish ends, the slowest ordinary goes
  EXPECT_FALSE(rig.balancer->highbandWanted());
  EXPECT_EQ(rig.torrent.ordinaryCount(rig.registry), 6u);
  rig.run(245, fast); // tick 305: highband removed
  EXPECT_FALSE(rig.torrent.has("http://hb.cdn/proj/7"));
  Traffic middling;
  middling.p2p = 1500;
  middling.defaultSeedRate = 10;
  rig.run(300 - 5 + 60, middling); // well past: average falls below desired
  // Checks below desired with 6 and then 7 ordinary seeds add without dropping.
  EXPECT_EQ(rig.torrent.ordinaryCount(rig.registry), 8u);
  EXPECT_FALSE(rig.torrent.has("http://hb.cdn/proj/7"));
}

// One seed, two torrents: the one that started without any seed takes it on its first tick
// after the other, finished, has given it back (without speed settings).
TEST(VydPeerBalancer, ASeedFreedByAFinishedTorrentReachesATorrentWithoutSeeds)
{
  VydHttpSeeds registry;
  registry.add("http://s1", 1);
  ScriptedTorrent first, second;
  const int secondTag = 0;
  VydPeerBalancer a(first, registry, "alpha", "1", VydBalancerSettings{}, kOwner);
  VydPeerBalancer b(second, registry, "bravo", "1", VydBalancerSettings{}, &secondTag);
  const std::string url = registry.takeSeed("alpha", "1", kOwner);
  ASSERT_EQ(url, "http://s1/alpha/1");
  first.addWebSeed(url);

  VydTickRates downloading;
  downloading.downloading = true;
  b.tick(downloading);
  EXPECT_TRUE(second.seeds.empty()); // still in use by the first
  a.tick(downloading);
  EXPECT_EQ(first.seeds, std::vector<std::string>{url}); // a torrent with a seed keeps it, takes no more

  VydTickRates finished;
  finished.seeding = true;
  a.tick(finished);
  EXPECT_TRUE(first.seeds.empty());
  EXPECT_FALSE(registry.inUse(0));
  b.tick(downloading);
  EXPECT_EQ(second.seeds, std::vector<std::string>{"http://s1/bravo/1"});
  EXPECT_TRUE(registry.inUse(0));
}
