#include "httpsTestServer.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydDownloadStats.h"
#include "vyplex/session/statsd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kWait = 10000; // hang guard for a datagram on loopback
const char *const kClientPrefix = "velkrin.";
const std::string kSync = std::string(kClientPrefix) + "sync:1|c";

// The statsd client pointed at a UDP socket of ours on 127.0.0.1 for the test's lifetime.
class StatsdSink
{
public:
  StatsdSink()
  {
    const char *const parts[] = {"velkrin", nullptr};
    ok = statsd::init(nullptr, parts, "127.0.0.1", uint16_t(udp.port()), nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr);
  }
  ~StatsdSink() { statsd::shutdown(); }

  // Every line sent since the last call, without the client prefix. A marker line sent last
  // comes back last, so no wait for silence is needed to know nothing else was sent.
  std::vector<std::string> drain()
  {
    statsd::counter("sync", 1, statsd::TagList{});
    std::vector<std::string> lines;
    for (;;)
    {
      std::string line = udp.receive(kWait);
      if (line.empty())
      {
        ADD_FAILURE() << "the marker line never arrived";
        return lines;
      }
      if (line == kSync)
        return lines;
      if (line.rfind(kClientPrefix, 0) != 0)
        ADD_FAILURE() << "line outside the client prefix: " << line;
      lines.push_back(line.substr(strlen(kClientPrefix)));
    }
  }

  bool ok = false;

private:
  testsupport::UdpReceiver udp;
};

enum class State
{
  Downloading,
  Seeding,
  Other,
};

struct Seed
{
  std::string url;
  uint64_t rate;
  bool connected;
};

// `ticks` ticks of one measurement, then what the torrent and the statsd socket saw during
// them: "tracker <url>" for each tracker added, then the metric lines.
struct Step
{
  State state;
  uint32_t ticks;
  uint64_t p2p = 0;
  uint64_t http = 0;
  std::vector<Seed> seeds = {};
  std::vector<std::string> expect = {};
};

struct Scenario
{
  const char *name;
  std::string prefix;
  std::vector<Step> steps;
};

VydTickRates measurement(const Step &s)
{
  VydTickRates r;
  r.downloading = s.state == State::Downloading;
  r.seeding = s.state == State::Seeding;
  r.p2p = s.p2p;
  r.http = s.http;
  for (const Seed &seed : s.seeds)
  {
    r.seeds.emplace_back(seed.url, seed.rate);
    if (seed.connected)
      r.connectedSeeds.insert(seed.url);
  }
  return r;
}

const std::string kTrackerA = "http://127.0.0.1:8080/announce";
const std::string kTrackerB = "udp://127.0.0.1:6969/announce";
const std::string kAdded = "tracker " + kTrackerA, kAddedB = "tracker " + kTrackerB;

std::vector<Scenario> scenarios()
{
  const Seed a{"http://a.example/game/1", 4096, true};
  const Seed aGone{"http://a.example/game/1", 0, false};
  const Seed b{"https://b.example:8443/game/1", 3072, true};
  return {
    {"seeding restarts from 0 after any other state; trackers once, at the 300th tick",
      "dl",
      {
        {State::Seeding, 299},
        {State::Other, 1}, // paused
        {State::Seeding, 299},
        {State::Downloading, 1, 50000},
        {State::Seeding, 299},
        {State::Seeding, 1, 0, 0, {}, {kAdded, kAddedB, "dl.p2p.seeder:1|c"}},
        {State::Seeding, 59},
        {State::Seeding, 1, 0, 0, {}, {"dl.p2p.seeder:1|c"}},
        {State::Seeding, 60, 0, 0, {}, {"dl.p2p.seeder:1|c"}},
        {State::Other, 1},
        {State::Seeding, 300, 0, 0, {}, {"dl.p2p.seeder:1|c"}}, // trackers are not added again
      }},
    {"a download averaging 1023 bytes per second is stuck",
      "dl.",
      {
        {State::Downloading, 59, 1000, 23},
        {State::Downloading, 1, 1000, 23, {}, {"dl.error.stuck:1|c"}},
        {State::Downloading, 60, 0, 1023, {}, {"dl.error.stuck:1|c"}},
      }},
    {"a download averaging 1024 bytes per second is not stuck",
      "dl",
      {
        {State::Downloading, 120, 1000, 24},
      }},
    {"stuck is judged on the last 60 samples only",
      "dl",
      {
        {State::Downloading, 60, 0, 0, {}, {"dl.error.stuck:1|c"}},
        {State::Downloading, 30, 0, 0},
        {State::Downloading, 30, 2046, 0, {}, {"dl.error.stuck:1|c"}}, // (30*0 + 30*2046) / 60 = 1023
        {State::Downloading, 30, 0, 0},
        {State::Downloading, 30, 2048, 0}, // 1024
      }},
    {"downloading ticks restart after seeding",
      "dl",
      {
        {State::Downloading, 59, 10},
        {State::Seeding, 1},
        {State::Downloading, 59, 10},
        {State::Downloading, 1, 10, 0, {}, {"dl.error.stuck:1|c"}},
      }},
    {"host gauges in KiB/s; a host silent for a minute is forgotten",
      "dl",
      {
        {State::Downloading, 30, 9000, 7168, {a, b}},
        {State::Downloading, 29, 9000, 3072, {aGone, b}},
        // a: 30 * 4096 / 60 = 2048 -> 2; b: 3072 -> 3. Ascending host order.
        {State::Downloading, 1, 9000, 3072, {aGone, b},
          {"dl.http.hosts.a_example.speed:+2|g", "dl.http.hosts.b_example.speed:+3|g"}},
        {State::Downloading, 30, 9000, 3072, {aGone, b}}, // a's minute of zeros ends here
        {State::Downloading, 30, 9000, 3072, {b}, {"dl.http.hosts.b_example.speed:+3|g"}},
      }},
    {"an average of 2047 bytes per second is sent as 1",
      "dl",
      {
        {State::Downloading, 60, 9000, 2047, {{"http://cdn1.example.com:8001/p/v", 2047, true}},
          {"dl.http.hosts.cdn1_example_com.speed:+1|g"}},
      }},
    {"only connected seeds start a history; a connected idle host is reported as 0",
      "dl",
      {
        {State::Downloading, 1, 9000},
        {State::Downloading, 59, 9000, 0, {{"http://idle.example/", 0, false}, {"http://slow.example/", 0, true}},
          {"dl.http.hosts.slow_example.speed:+0|g"}},
      }},
    {"on one host the later seed's rate stands for the host",
      "dl",
      {
        {State::Downloading, 60, 9000, 9216,
          {{"http://c.example/p/v", 8192, true}, {"http://c.example:81/q/v", 1024, true}},
          {"dl.http.hosts.c_example.speed:+1|g"}},
      }},
    {"no prefix: nothing is sent, trackers are still added",
      "",
      {
        {State::Downloading, 60, 0, 0, {a}},
        {State::Seeding, 300, 0, 0, {}, {kAdded, kAddedB}},
      }},
  };
}
} // namespace

TEST(VydDownloadStats, MetricLinesOfTickScenarios)
{
  StatsdSink sink;
  ASSERT_TRUE(sink.ok);
  for (const Scenario &sc : scenarios())
  {
    SCOPED_TRACE(sc.name);
    std::vector<std::string> seen;
    VydDownloadStats stats([&](const std::string &url) { seen.push_back("tracker " + url); }, {kTrackerB, kTrackerA},
      sc.prefix);
    for (size_t i = 0; i < sc.steps.size(); ++i)
    {
      const Step &step = sc.steps[i];
      const VydTickRates rates = measurement(step);
      for (uint32_t t = 0; t < step.ticks; ++t)
        stats.tick(rates);
      for (std::string &line : sink.drain())
        seen.push_back(std::move(line));
      EXPECT_EQ(seen, step.expect) << "step " << i;
      seen.clear();
    }
  }
}

TEST(VydDownloadStats, SentMetricsAndTrackersAreLogged)
{
  StatsdSink sink;
  ASSERT_TRUE(sink.ok);
  LogCapture log;
  VydDownloadStats stats(nullptr, {"udp://127.0.0.1:6969/announce"}, "dl");
  VydTickRates r;
  r.downloading = true;
  r.http = 100;
  r.seeds = {{"http://cdn.example/p", 2048}};
  r.connectedSeeds = {"http://cdn.example/p"};
  for (int i = 0; i < 60; ++i)
    stats.tick(r);
  r = VydTickRates{};
  r.seeding = true;
  for (int i = 0; i < 300; ++i)
    stats.tick(r);
  stats.send("error.finish");
  EXPECT_EQ(sink.drain(), (std::vector<std::string>{"dl.error.stuck:1|c", "dl.http.hosts.cdn_example.speed:+2|g",
                            "dl.p2p.seeder:1|c", "dl.error.finish:1|c"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Stats \"dl.error.stuck\" sent",
                           "Stats \"dl.http.hosts.cdn_example.speed\" 2 sent",
                           "Using seed tracker udp://127.0.0.1:6969/announce", "Stats \"dl.p2p.seeder\" sent",
                           "Stats \"dl.error.finish\" sent"}));

  // Without a prefix no "Stats" line either.
  LogCapture quiet;
  VydDownloadStats silent(nullptr, {}, "");
  silent.send("error.finish");
  EXPECT_TRUE(quiet.lines().empty());
  EXPECT_TRUE(sink.drain().empty());
}

TEST(VydDownloadStats, HostileHostNamesStayInsideOneBucketSegment)
{
  struct Case
  {
    std::string url;
    std::string bucket; // empty: the seed is not counted
  };
  const std::vector<Case> cases = {
    {"http://cdn-1.example_x.com/p/v", "cdn-1_example_x_com"},
    {"https://CDN.Example.COM:8443/p", "CDN_Example_COM"},
    {"http://a b|c\nd,e=f.example:8080/x", "a_b_c_d_e_f_example"}, // no new value, kind, line or tag
    {"http://h.example%0Ax.example/", "h_example_0Ax_example"},
    {"http://b\xc3\xbc" "cher.example/", "b__cher_example"},
    {"http://user:secret@cdn.example/p", "cdn_example"}, // no user information leaks out
    {"http://[::1]:8080/p", "__1"},
    {"http://[2001:db8::7]/p", "2001_db8__7"},
    {"cdn.example/p", "cdn_example"},
    {"http:///p", ""},
    {"http://cdn.example:99999/p", ""},
  };
  StatsdSink sink;
  ASSERT_TRUE(sink.ok);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(VydDownloadStats::bucketSegment(VydDownloadStats::hostOf(c.url)), c.bucket);
    VydDownloadStats stats(nullptr, {}, "dl");
    VydTickRates r;
    r.downloading = true;
    r.p2p = 5000;
    r.seeds = {{c.url, 5120}};
    r.connectedSeeds = {c.url};
    for (int i = 0; i < 60; ++i)
      stats.tick(r);
    const std::vector<std::string> want =
      c.bucket.empty() ? std::vector<std::string>{} : std::vector<std::string>{"dl.http.hosts." + c.bucket + ".speed:+5|g"};
    EXPECT_EQ(sink.drain(), want);
  }

  EXPECT_EQ(VydDownloadStats::bucketSegment(""), "");
  EXPECT_EQ(VydDownloadStats::bucketSegment("AZaz09_-"), "AZaz09_-");
  std::string every;
  for (int c = 1; c < 256; ++c)
    every += char(c);
  const std::string kept = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  const std::string mapped = VydDownloadStats::bucketSegment(every);
  ASSERT_EQ(mapped.size(), every.size());
  std::string survivors;
  for (size_t i = 0; i < mapped.size(); ++i)
    if (mapped[i] != '_' || every[i] == '_')
      survivors += mapped[i];
    else
      EXPECT_EQ(kept.find(every[i]), std::string::npos) << int((unsigned char)every[i]);
  EXPECT_EQ(survivors, kept);
}

TEST(VydDownloadStats, ErrorCodesNameTheirEvents)
{
  const char *const names[] = {"error.unknown", "error.access", "error.space", "error.running", "error.vyp",
    "error.disk", "error.unzip", "error.locked", "error.network"};
  for (int32_t code = 0; code < 9; ++code)
    EXPECT_STREQ(VydDownloadStats::errorMetric(code), names[code]) << code;
  for (int32_t code : {9, 100, -1, INT32_MIN})
    EXPECT_EQ(VydDownloadStats::errorMetric(code), nullptr) << code;
}

TEST(VydDownloadStats, PrefixGetsOneTrailingDot)
{
  EXPECT_EQ(VydDownloadStats(nullptr, {}, "a.b").prefix(), "a.b.");
  EXPECT_EQ(VydDownloadStats(nullptr, {}, "a.b.").prefix(), "a.b.");
  EXPECT_EQ(VydDownloadStats(nullptr, {}, "").prefix(), "");
}

// In the tagged form the metric name is followed by ",key=value" tags: a host cannot add any.
TEST(VydDownloadStats, HostileHostAddsNoTagInTheTaggedForm)
{
  testsupport::UdpReceiver udp;
  const char *const parts[] = {"velkrin", nullptr};
  ASSERT_TRUE(statsd::init(nullptr, parts, "127.0.0.1", uint16_t(udp.port()), "dev", "eu", "launcher", "mac", "game",
    nullptr));
  const std::string url = "http://x,env=prod,y=z|c\n.example:8080/p";
  VydDownloadStats stats(nullptr, {}, "dl");
  VydTickRates r;
  r.downloading = true;
  r.p2p = 5000;
  r.seeds = {{url, 3072}};
  r.connectedSeeds = {url};
  for (int i = 0; i < 60; ++i)
    stats.tick(r);
  EXPECT_EQ(udp.receive(kWait),
    "dl.http.hosts.x_env_prod_y_z_c__example.speed,env=dev,circuit=eu,application=launcher,project=game,platform=mac:+3|g");
  statsd::shutdown();
}
