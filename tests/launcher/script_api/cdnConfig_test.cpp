// setupCDN against the local HTTPS update service: what reaches the downloader (and in which
// order), what the script sees and may change, the fail-back, and the answers that apply
// nothing.
#include "launcher/script_api/cdnConfig.h"

#include "launcher/script_api/launcherDownloader.h"
#include "tests/launcher/script_api/updateServiceTestSupport.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/vydLoader.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>

using namespace sapitest;
using ::testing::ElementsAre;

namespace
{
// Records the CDN operations as lines; everything else does nothing.
class RecordingDownloader final : public IVyplex2Downloader
{
public:
  // Every non-CDN member does nothing. getSessionStats reports failure and openProject returns
  // null.
  void release() override {}
  bool getSessionStats(VydSessionStats *) override { return false; }
  void setStatsdPrefix(const char *) override {}
  void addHttpSeed(const char *url, int32_t weight) override { add("http " + std::string(url) + " " + std::to_string(weight)); }
  void addHighbandSeed(const char *url) override { add("highband " + std::string(url)); }
  void addSeed(const char *url) override { add("forced " + std::string(url)); }
  void setPortRange(int32_t, int32_t) override {}
  void addTrackers(const char *const *urls, int32_t count) override { add("trackers" + list(urls, count)); }
  void addLocalTrackers(const char *const *urls, int32_t count) override { add("local" + list(urls, count)); }
  void addSeederTrackers(const char *const *urls, int32_t count) override { add("third" + list(urls, count)); }
  void setSpeedPair(uint32_t a, uint32_t b) override { add("speeds " + std::to_string(a) + " " + std::to_string(b)); }
  void setForeignCdnTimeout(int32_t) override {}
  void setHighbandCheckTime(int32_t s) override { add("hbcheck " + std::to_string(s)); }
  void setSilentMode(bool) override {}
  void setSilentLimits(int32_t a, int32_t b) override { add("silent " + std::to_string(a) + " " + std::to_string(b)); }
  void addForcedPeer(const char *, int32_t) override {}
  void enableDht(bool) override {}
  void enableLsd(bool) override {}
  void enablePeerExchange(bool) override {}
  void enableMetadataExtension(bool) override {}
  void enableTrackerExchange(bool) override {}
  void enableUtp(bool) override {}
  void setEncryptionIn(bool) override {}
  void setEncryptionOut(bool) override {}
  void setEncryptionLevel(int32_t) override {}
  void setPreferRc4(int32_t) override {}
  void setDownloadLimit(uint32_t) override {}
  void setUploadLimit(uint32_t) override {}
  IVyplex2DownloaderProject *openProject(const char *, const char *, IVyplex2DownloaderProjectCB *) override { return nullptr; }

  std::vector<std::string> calls;
  // Every expected sequence in these tests ends with the silent-limits line, so a trailing
  // "silent" entry marks a fully applied answer; waitApplied waits for exactly this.
  bool done() const { return !calls.empty() && calls.back().rfind("silent", 0) == 0; }

private:
  // Main thread only: the operations must arrive there.
  void add(std::string line)
  {
    // A call made off the main thread fails the test, with the recorded line as the message, but
    // is still recorded.
    EXPECT_TRUE(is_main_thread()) << line;
    calls.push_back(std::move(line));
  }
  // Each URL is preceded by a space, so a count of 0 gives an empty string and the line is just
  // the operation word.
  static std::string list(const char *const *urls, int32_t count)
  {
    std::string s;
    for (int32_t i = 0; i < count; ++i)
      s += std::string(" ") + urls[i];
    return s;
  }
};

// The trackers include a duplicate, an empty text and the number 7. speed_min is a text and
// speed_good has a fraction. The seeds carry https as 1 and as true, one seed has no url and one
// has a negative tier.
const char *const FULL_ANSWER = R"({
  "status": "OK", "ip": "10.1.2.3", "country": "NL",
  "trackers": ["udp://t2", "udp://t1", "udp://t2", "", 7],
  "local_trackers": ["udp://local"],
  "seed_trackers": ["udp://seedtr"],
  "high_seeds": ["https://high/"],
  "force_seeds": ["https://forced/"],
  "seeds": [
    {"url": "http://s1/", "tier": 3, "https": 1},
    {"url": "http://s2/", "tier": 0, "https": true},
    {"tier": 5},
    {"url": "http://s3/", "tier": -4}
  ],
  "speed_min": "1000", "speed_good": 2000.7, "hb_check": 30,
  "silent": {"speed": 50, "conn": 4}
})";

// Installs the recorder as the launcher's downloader. It then defines script helpers: keys turns a
// table into a sorted list of "key=value" texts; look stores that list in ::seen; amend stores it
// and returns changes.
class CdnConfigTest : public UpdateServiceTest
{
protected:
  void SetUp() override
  {
    UpdateServiceTest::SetUp();
    set_launcher_downloader(&downloader);
    // amend's table clears tracker_0 with an empty text, replaces min_speed, adds a seed under a
    // key with a single number, and adds a second local tracker.
    ASSERT_TRUE(pivontest::run(R"(
      ::seen <- null
      function keys(t) { local k = []; foreach (key, v in t) k.append(key + "=" + v); k.sort(); return k }
      function look(t) { ::seen = keys(t) }
      function amend(t) {
        ::seen = keys(t)
        return { tracker_0 = "", min_speed = 300, http_seed_9 = "http://added/", local_tracker_5 = "udp://l2" }
      }
    )"));
  }
  // The recorder is detached only after the base teardown has run.
  void TearDown() override
  {
    UpdateServiceTest::TearDown();
    set_launcher_downloader(nullptr);
  }
  // A script that never ran leaves ::seen null, which reads as an empty list.
  std::vector<std::string> seen()
  {
    PivonObject out;
    EXPECT_TRUE(pivontest::run("return ::seen == null ? [] : ::seen", &out));
    std::vector<std::string> res;
    for (PVInteger i = 0; i < out.length(); i++)
      res.push_back(out.stringSlot(i));
    return res;
  }
  // Pumps the main loop until the silent line arrives; the result is false if pump_main_until
  // gives up first.
  bool waitApplied() { return pump_main_until([&] { return downloader.done(); }); }

  RecordingDownloader downloader;
};
} // namespace

TEST_F(CdnConfigTest, TheAnswerReachesTheDownloaderInItsOrder)
{
  // The first response answers the main address and the second the fail-back. The 500 is never
  // sent here, since the main answer is usable.
  serve("/launcher/cdn_conf.php", body(FULL_ANSWER), status(500));
  // An empty tag adds nothing to the query, and an empty PivonObject means no script closure is
  // called.
  EXPECT_TRUE(setupCDN("first", "game", "", PivonObject()));
  ASSERT_TRUE(waitApplied());
  // Sets in byte order without empty texts or duplicates; seeds in answer order, tiers raised
  // to 1, the one without a URL skipped; no https variant without a closure.
  EXPECT_THAT(downloader.calls,
    ElementsAre("trackers 7 udp://t1 udp://t2", "local udp://local", "third udp://seedtr", "http http://s1/ 3",
      "http http://s2/ 1", "http http://s3/ 1", "highband https://high/", "forced https://forced/", "speeds 1000 2000",
      "hbcheck 30", "silent 50 4"));
  EXPECT_EQ(VyLogLines::count("Our IP 10.1.2.3, country code NL"), 1u);
  EXPECT_EQ(VyLogLines::count("HTTP seeds balancer speeds: 1000 min; 2000 desired"), 1u);
  const auto got = server().requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].query, "proj=game");
}

TEST_F(CdnConfigTest, TheScriptSeesTheTableAndItsChangesAreApplied)
{
  serve("/launcher/cdn_conf.php", body(FULL_ANSWER), status(500));
  // The tag "beta" is sent as "&tag=beta". amend both records what it is given and changes it.
  EXPECT_TRUE(setupCDN("first", "game", "beta", root().slotValue("amend")));
  ASSERT_TRUE(waitApplied());
  // The script sees the raw trackers, including the duplicate, the empty text and 7. Seed keys are
  // http_seed_<position>_<tier>. The https copy of s1 takes position 1, which moves s2 and s3 to 2
  // and 3. The seed without a URL is absent, and the speeds show as numbers.
  EXPECT_THAT(seen(),
    ElementsAre("good_speed=2000", "hb_check=30", "http_seed_0_3=http://s1/", "http_seed_1_3=https://s1/",
      "http_seed_2_1=http://s2/", "http_seed_3_1=http://s3/", "local_tracker_0=udp://local", "min_speed=1000",
      "tracker_0=udp://t2", "tracker_1=udp://t1", "tracker_2=udp://t2", "tracker_3=", "tracker_4=7"));
  // tracker_0 removed by an empty text (udp://t2 stays through tracker_2), the speed replaced,
  // a seed keyed by one number added with tier 1, the https variant handed like any seed.
  EXPECT_THAT(downloader.calls,
    ElementsAre("trackers 7 udp://t1 udp://t2", "local udp://l2 udp://local", "third udp://seedtr",
      "http http://s1/ 3", "http https://s1/ 3", "http http://s2/ 1", "http http://s3/ 1", "http http://added/ 1",
      "highband https://high/", "forced https://forced/", "speeds 300 2000", "hbcheck 30", "silent 50 4"));
  EXPECT_EQ(server().requests().at(0).query, "proj=game&tag=beta");
}

TEST_F(CdnConfigTest, AClosureThatAnswersNothingLeavesTheAnswerAsItIs)
{
  // look returns nothing, so the answer is applied unchanged. Fields missing from the answer
  // arrive as zeros: "speeds 5 0", "hbcheck 0", "silent 0 0".
  serve("/launcher/cdn_conf.php", body(R"({"status":"OK","trackers":["udp://a"],"speed_min":5})"), status(500));
  EXPECT_TRUE(setupCDN("first", "game", "", root().slotValue("look")));
  ASSERT_TRUE(waitApplied());
  EXPECT_THAT(seen(), ElementsAre("good_speed=0", "hb_check=0", "min_speed=5", "tracker_0=udp://a"));
  EXPECT_THAT(downloader.calls, ElementsAre("trackers udp://a", "speeds 5 0", "hbcheck 0", "silent 0 0"));
}

TEST_F(CdnConfigTest, AnUnusableAnswerIsAskedAgainAtTheFailbackAddress)
{
  // The main address returns HTML that cannot be parsed, so the second request goes to the
  // fail-back. Its bare OK answer still yields the three closing lines.
  serve("/launcher/cdn_conf.php", body("<html>busy</html>"), body(R"({"status":"OK"})"));
  EXPECT_TRUE(setupCDN("first", "game", "", PivonObject()));
  ASSERT_TRUE(waitApplied());
  EXPECT_THAT(downloader.calls, ElementsAre("speeds 0 0", "hbcheck 0", "silent 0 0"));
  const auto got = server().requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].localAddress, "127.0.0.1");
  EXPECT_EQ(got[1].localAddress, "127.0.0.2");
  // Under the service's own name, so the certificate was checked against it.
  EXPECT_EQ(got[1].headers.at("host"), "localhost:" + std::to_string(server().port()));
  EXPECT_EQ(VyLogLines::count("Couldn't parse CDN config"), 1u);
}

TEST_F(CdnConfigTest, FailedAnswersApplyNothing)
{
  // requests is how many requests each answer pair causes. A parsed answer with a wrong status
  // ends after the main request; unparsable, status-less and failing answers also ask the
  // fail-back. logCount is how many log lines start with logLine.
  const struct
  {
    const char *name;
    testsupport::HttpResponse main, failback;
    std::string logLine;
    size_t logCount, requests;
  } cases[] = {
    {"lower-case ok", body(R"({"status":"ok"})"), body(R"({"status":"OK"})"), "CDN config error: ok ()", 1, 1},
    {"error text", body(R"({"status":"FAIL","error":"no such project"})"), body("{}"),
      "CDN config error: FAIL (no such project)", 1, 1},
    {"not JSON twice", body("nope"), body(""), "Couldn't parse CDN config", 2, 2},
    {"no status twice", body(R"({"trackers":["udp://x"]})"), body("[1]"), "Wrong CDN config", 2, 2},
    {"failing twice", status(500), status(502), "Couldn't work with ", 1, 2},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    VyLogLines::clear();
    server().clearRequests();
    serve("/launcher/cdn_conf.php", c.main, c.failback);
    EXPECT_TRUE(setupCDN("first", "game", "", root().slotValue("look")));
    // After the expected requests and log lines, HTTP work is stopped, due loop items run and the
    // script queue is drained. Anything delivered late would therefore show up before the
    // emptiness checks.
    ASSERT_TRUE(server().waitRequests(c.requests, 20000));
    ASSERT_TRUE(wait_until([&] { return VyLogLines::countPrefix(c.logLine) == c.logCount; }));
    VyHttp::instance()->stopAll();
    papp::run_loop_run_due(false);
    while (script_cb_queue().runNext())
      ;
    EXPECT_TRUE(downloader.calls.empty());
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(server().requests().size(), c.requests);
  }
}

TEST_F(CdnConfigTest, NothingIsSentWithoutAProjectOrOverPlainHttp)
{
  // An empty first argument or an empty project returns false at once. A plain-http base address
  // also returns false, and no request reaches the server.
  EXPECT_FALSE(setupCDN("", "game", "", PivonObject()));
  EXPECT_FALSE(setupCDN("first", "", "", PivonObject()));
  update_service_base_address = "http://127.0.0.1:" + std::to_string(server().port());
  EXPECT_FALSE(setupCDN("first", "game", "", PivonObject()));
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(CdnConfigTest, AStopWhileTheScriptHasTheTableAppliesNothing)
{
  serve("/launcher/cdn_conf.php", body(FULL_ANSWER), status(500));
  EXPECT_TRUE(setupCDN("first", "game", "", root().slotValue("amend")));
  // The table waits in the queue; the launcher stops before the main loop runs it.
  ASSERT_TRUE(wait_until([] { return script_cb_queue().size() == 1; }));
  script_shutdown_event.set();
  ASSERT_TRUE(wait_until([] { return VyLogLines::count("CDN config terminated due to application stop") == 1; }));
  // The item still runs on its own copy of the table; the request thread is gone.
  while (script_cb_queue().runNext())
    ;
  papp::run_loop_run_due(false);
  EXPECT_TRUE(downloader.calls.empty());
}

TEST_F(CdnConfigTest, WebSeedsReachTheRealDownloader)
{
  // The recorder is detached before the real loader is created, so only the loader receives the
  // answer.
  set_launcher_downloader(nullptr);
  char home[] = "/tmp/cdnhome_XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  IVyplex2Downloader *real = vyd_create_loader(true, home);
  set_launcher_downloader(real);
  serve("/launcher/cdn_conf.php",
    body(R"({"status":"OK","seeds":[{"url":"http://127.0.0.1:1/a/","tier":2}],"force_seeds":["http://127.0.0.1:1/f/"]})"),
    status(500));
  EXPECT_TRUE(setupCDN("first", "game", "", PivonObject()));
  auto *loader = static_cast<VydLoader *>(real);
  // The seed and the forced seed both land in the loader's seed registry, in that order. The tier
  // 2 seed keeps weight 2 and the forced seed has a negative weight.
  ASSERT_TRUE(pump_main_until([&] { return loader->seedRegistry.urls().size() == 2; }));
  EXPECT_THAT(loader->seedRegistry.urls(), ElementsAre("http://127.0.0.1:1/a/", "http://127.0.0.1:1/f/"));
  EXPECT_EQ(loader->seedRegistry.weightOf(0), 2);
  EXPECT_LT(loader->seedRegistry.weightOf(1), 0);
  // The loader is detached before release, so the launcher holds no pointer to it once it is
  // released.
  set_launcher_downloader(nullptr);
  real->release();
  std::filesystem::remove_all(home);
}
