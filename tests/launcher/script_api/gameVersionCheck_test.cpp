// Game version checks against the local HTTPS update service through the account session.
#include "launcher/script_api/gameVersionCheck.h"

#include "launcher/script_api/launcherSession.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/scriptVariables.h"
#include "tests/launcher/script_api/updateServiceTestSupport.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/session/iVyplex2.h"
#include "vyplex/session/vyHttp.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace sapitest;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

namespace
{
class GameVersionCheckTest : public UpdateServiceTest
{
protected:
  void SetUp() override
  {
    UpdateServiceTest::SetUp();
    session = vy_create_session(nullptr);
    ASSERT_NE(session, nullptr);
    session->setString(IVyplex2Session::GameVersionUrl, server().url("/vyitem/get_version.php").c_str());
    // The fail-back of a failed question stays on loopback.
    session->setString(IVyplex2Session::UpdateFailbackAddress, "127.0.0.2");
    set_launcher_session(session);
    char tmpl[] = "/tmp/gamever_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
    ASSERT_TRUE(pivontest::run("::calls <- []\nfunction onResult(v) { ::calls.append(v == null ? \"null\" : v) }"));
  }
  void TearDown() override
  {
    script_threads.stopAll();
    VyHttp::instance()->stopAll();
    while (script_cb_queue().runNext())
      ;
    set_launcher_session(nullptr);
    session->release();
    std::filesystem::remove_all(folder);
    UpdateServiceTest::TearDown();
  }
  using UpdateServiceTest::serve;
  void writeManifest(const std::string &version)
  {
    std::ofstream(folder + "/game.vyp") << "d3:vypd7:version" << version.size() << ":" << version << "ee";
  }
  // The version endpoint answers by the tag asked: tag -> response.
  void serve(std::map<std::string, HttpResponse> byTag)
  {
    server().on("/vyitem/get_version.php", [byTag](const HttpRequest &r) {
      for (const auto &[tag, response] : byTag)
        // The session sends the fields in key order: "proj", then "tag".
        if (r.query.ends_with("&tag=" + tag))
          return response;
      HttpResponse none;
      none.status = 404;
      return none;
    });
  }
  PivonObject closure() { return root().slotValue("onResult"); }
  std::vector<std::string> waitCalls(size_t n)
  {
    EXPECT_TRUE(pump_until([&] { return calls().size() >= n; }));
    return calls();
  }

  IVyplex2Session *session = nullptr;
  std::string folder;
};
} // namespace

TEST_F(GameVersionCheckTest, AMissingManifestNeedsAnUpdateWithoutARequest)
{
  checkGameVersion(folder.c_str(), "game", "", closure(), 0);
  EXPECT_EQ(waitCalls(1), std::vector<std::string>{"true"});
  EXPECT_EQ(check_game_update::check(folder.c_str(), "game", "", nullptr), 1);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(GameVersionCheckTest, CurrentDifferentAndFailedAreToldApart)
{
  writeManifest("1.2.3");
  const struct
  {
    HttpResponse answer;
    const char *expected;
    int sync;
  } cases[] = {
    {body("1.2.3\r\n"), "false", 0},
    {body("1.3"), "true", 1},
    {[] {
       HttpResponse r;
       r.status = 500;
       return r;
     }(),
      "null", 2},
  };
  for (const auto &c : cases)
  {
    ASSERT_TRUE(pivontest::run("::calls.clear()"));
    serve({{"main", c.answer}});
    checkGameVersion(folder.c_str(), "game", "main", closure(), 0);
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{c.expected});
    EXPECT_EQ(check_game_update::check(folder.c_str(), "game", "main", nullptr), c.sync);
  }
}

TEST_F(GameVersionCheckTest, CompareGivesTheOrderOfTheTagsVersionsOrNull)
{
  serve({{"a", body("1.2.10")}, {"b", body("1.2.9")}, {"c", body("1.2")}, {"d", body("1.2.0\n")}});
  compareGameVersions("game", "a", "b", closure());
  EXPECT_EQ(waitCalls(1), std::vector<std::string>{"1"});
  compareGameVersions("game", "c", "d", closure());
  EXPECT_EQ(waitCalls(2), (std::vector<std::string>{"1", "-1"}));
  // Equal tags: 0 without a request.
  server().clearRequests();
  compareGameVersions("game", "a", "a", closure());
  EXPECT_EQ(waitCalls(3), (std::vector<std::string>{"1", "-1", "0"}));
  EXPECT_TRUE(server().requests().empty());
  // A tag the service does not know: null.
  compareGameVersions("game", "a", "zz", closure());
  EXPECT_EQ(waitCalls(4), (std::vector<std::string>{"1", "-1", "0", "null"}));
}

TEST_F(GameVersionCheckTest, TwoComparisonsAtOnceBothFinish)
{
  serve({{"a", body("2")}, {"b", body("1")}});
  compareGameVersions("game", "a", "b", closure());
  compareGameVersions("game", "b", "a", closure());
  std::vector<std::string> got = waitCalls(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"-1", "1"}));
}

TEST_F(GameVersionCheckTest, ThePeriodicCheckerRaisesTheRestartFlagAndStopsWithTheLauncher)
{
  writeManifest("1.0");
  serve({{"main", body("1.0")}});
  need_restart_launcher = false;
  checkGameVersion(folder.c_str(), "game", "main", closure(), 1);
  EXPECT_EQ(waitCalls(1), std::vector<std::string>{"false"});
  // One checker per process: a second call with a period asks once and starts no other.
  checkGameVersion(folder.c_str(), "game", "main", closure(), 1);
  EXPECT_EQ(waitCalls(2), (std::vector<std::string>{"false", "false"}));
  // The checker asks again each second; it sees the new version and raises the flag.
  ASSERT_TRUE(server().waitRequests(3, 20000));
  EXPECT_FALSE(need_restart_launcher);
  serve({{"main", body("1.1")}});
  // The flag is raised on the main thread, as the main loop runs its queued work.
  EXPECT_TRUE(pump_main_until([] { return need_restart_launcher; }));
  // It has ended: no further questions, and stopping the workers returns at once.
  const size_t asked = server().requests().size();
  script_threads.stopAll();
  EXPECT_EQ(server().requests().size(), asked);
  need_restart_launcher = false;
}

TEST_F(GameVersionCheckTest, ACheckWhileAnotherRunsWaitsForItInsteadOfFailing)
{
  writeManifest("1.2.3");
  HttpResponse slow = body("1.2.3");
  slow.stallMs = 500;
  serve({{"main", slow}});
  checkGameVersion(folder.c_str(), "game", "main", closure(), 0);
  // The service holds the first answer back: the session's check of that kind is running.
  ASSERT_TRUE(server().waitRequests(1, 20000));
  checkGameVersion(folder.c_str(), "game", "main", closure(), 0);
  EXPECT_EQ(check_game_update::check(folder.c_str(), "game", "main", nullptr), 0);
  EXPECT_EQ(waitCalls(2), (std::vector<std::string>{"false", "false"}));
  EXPECT_EQ(server().requests().size(), 3u);
}

TEST(GameVersionCheckPeriod, LongPeriodsAreLoweredToTheLongestTimerPeriodInsteadOfWrapping)
{
  struct Case
  {
    int64_t seconds;
    uint32_t ms;
  };
  const Case cases[] = {
    {30, 30000},
    {2147483, 2147483000},           // the longest whole-second period that fits
    {2147484, 2147483647},           // just above 24.8 days
    {4294968, 2147483647},           // times 1000 wraps 32 bits to 704 ms
    {int64_t(1) << 40, 2147483647},
    {0, 0},
    {-5, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(version_check_period_ms(c.seconds), c.ms) << c.seconds;
}
