// The launcher version check against the local HTTPS update service (127.0.0.2 as the
// fail-back address) and the dotted-version comparison.
#include "launcher/script_api/launcherVersionCheck.h"

#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "tests/launcher/script_api/updateServiceTestSupport.h"
#include "vyplex/session/vyHttp.h"

using namespace sapitest;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

TEST(CompareStrVersion, ComparesTheNumbersOfDottedVersions)
{
  struct Case
  {
    const char *a, *b;
    int expected;
  } cases[] = {
    {"1.2.3", "1.2.3", 0}, {"1.10", "1.9", 1}, {"1.2", "1.2.0", -1}, {"", "", 0}, {"abc", "1", -1},
    {"2.x.1", "2.1", 0}, {"ver2.10", "2.9", 1}, {"1..2", "1.2", 0}, {nullptr, "", 0}, {"1.2.0", "1.2", 1},
    {"99999999999999999999999", "1", 1}, {"0.9", "0.10", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compareStrVersion(c.a, c.b), c.expected) << (c.a ? c.a : "null") << " vs " << c.b;
}

namespace
{
class LauncherVersionCheckTest : public UpdateServiceTest
{
protected:
  void SetUp() override
  {
    UpdateServiceTest::SetUp();
    ASSERT_TRUE(pivontest::run("::calls <- []\nfunction onCheck(v) { ::calls.append(v == null ? \"null\" : v) }"));
  }
  using UpdateServiceTest::serve;
  // The version endpoint answers `main` on 127.0.0.1 and `failback` on 127.0.0.2.
  void serve(HttpResponse main, HttpResponse failback) { serve("/launcher/version.php", main, failback); }
  PivonObject scriptClosure() { return root().slotValue("onCheck"); }
};
} // namespace

TEST_F(LauncherVersionCheckTest, OnlyANewerVersionIsAnUpdateAndAnUnusableAnswerIsAFailure)
{
  struct Case
  {
    const char *name;
    HttpResponse main, failback;
    int expected;
    size_t requests;
  } cases[] = {
    {"newer", body("1.2.4\r\n"), body("9"), 1, 1},
    {"newer with more parts", body(" 1.2.3.1 "), body("9"), 1, 1},
    {"equal with a line end", body("1.2.3\n"), body("9"), 0, 1},
    {"older", body("1.2.2"), body("9"), 0, 1},
    {"empty, then empty at the fail-back", body(""), body("\r\n"), 2, 2},
    {"empty, then newer at the fail-back", body(""), body("2.0"), 1, 2},
    {"failing at both", status(500), status(503), 2, 2},
    {"failing, then equal at the fail-back", status(404), body("1.2.3"), 0, 2},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    server().clearRequests();
    serve(c.main, c.failback);
    EXPECT_EQ(check_launcher_update(nullptr), c.expected);
    ASSERT_TRUE(server().waitRequests(c.requests, 10000));
    const std::vector<HttpRequest> got = server().requests();
    ASSERT_EQ(got.size(), c.requests);
    EXPECT_EQ(got[0].localAddress, "127.0.0.1");
    EXPECT_EQ(got[0].method, "GET");
    // The library encodes every character but letters and digits.
    EXPECT_EQ(got[0].query, "app_id=launcher%2dtest&ver=1%2e2%2e3");
    if (c.requests == 2)
    {
      // The fail-back went to the fail-back address under the service's own name, over TLS
      // verified against that name.
      EXPECT_EQ(got[1].localAddress, "127.0.0.2");
      EXPECT_EQ(got[1].query, got[0].query);
      EXPECT_EQ(got[1].headers.at("host"), "localhost:" + std::to_string(server().port()));
    }
  }
}

TEST_F(LauncherVersionCheckTest, BothAttemptsVerifyTheCertificate)
{
  serve(body("2.0"), body("2.0"));
  // A CA file that trusts nothing: neither the first request nor the fail-back is answered.
  VyHttp::instance()->setCaFile("localhost", VyPath("/dev/null"));
  EXPECT_EQ(check_launcher_update(nullptr), 2);
  EXPECT_TRUE(server().requests().empty());
  VyHttp::instance()->setCaFile("localhost", VyPath(server().caFile()));
  EXPECT_EQ(check_launcher_update(nullptr), 1);
  // A base address without TLS is refused before anything is sent.
  server().clearRequests();
  update_service_base_address = "http://127.0.0.1:" + std::to_string(server().port());
  EXPECT_EQ(check_launcher_update(nullptr), 2);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(LauncherVersionCheckTest, TheScriptGetsTrueFalseOrNull)
{
  const struct
  {
    HttpResponse main, failback;
    const char *expected;
  } cases[] = {
    {body("1.3"), body("9"), "true"},
    {body("1.2.3"), body("9"), "false"},
    {body("0.9"), body("9"), "false"},
    {status(500), status(500), "null"},
  };
  for (const auto &c : cases)
  {
    ASSERT_TRUE(pivontest::run("::calls.clear()"));
    serve(c.main, c.failback);
    checkLauncherUpdates(scriptClosure());
    ASSERT_TRUE(pump_until([&] { return calls().size() == 1; }));
    EXPECT_EQ(calls()[0], c.expected);
  }
}

TEST_F(LauncherVersionCheckTest, ANullClosureSendsNothing)
{
  serve(body("2.0"), body("2.0"));
  checkLauncherUpdates(PivonObject());
  // A check after it is the only request the service sees.
  EXPECT_EQ(check_launcher_update(nullptr), 1);
  EXPECT_EQ(server().requests().size(), 1u);
}

TEST_F(LauncherVersionCheckTest, DuringShutdownNothingIsSentAndNothingPosted)
{
  serve(body("2.0"), body("2.0"));
  script_shutdown_event.set();
  EXPECT_EQ(check_launcher_update(nullptr), 2);
  checkLauncherUpdates(scriptClosure());
  // The sync check above is a marker: both were refused at their start.
  EXPECT_EQ(check_launcher_update(nullptr), 2);
  script_shutdown_event.reset();
  while (script_cb_queue().runNext())
    ;
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(server().requests().empty());
}
