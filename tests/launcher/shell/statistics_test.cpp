/*
 * Tests the statistics sender end to end: the fixture points the service at a loopback UDP
 * receiver, and each test reads the datagrams that stats_init and stats_send produce. They cover
 * silence before a start, the line written for each metric kind under the environment prefix, the
 * separators a bucket may not carry, how the launcher id picks the environment, a start that fails
 * to connect, and the script API's route through the shell services.
 */
#include "httpsTestServer.h"
#include "launcher/script_api/launcherState.h"
#include "launcher/shell/statistics.h"
#include "shellTestSupport.h"
#include "vyplex/session/statsd.h"

#include <gtest/gtest.h>

namespace
{
// A datagram that is not there arrives within this time on loopback or never.
constexpr uint32_t kQuiet = 200;
// The bound for a datagram the test expects to arrive.
constexpr uint32_t kWait = 10000;

struct StatisticsTest : ::testing::Test
{
  void SetUp() override
  {
    // An empty launcher id makes the prefix "production", so each test starts from the same
    // environment.
    launcher_state().launcherId.clear();
    stats_set_service("127.0.0.1", uint16_t(udp.port()));
  }
  void TearDown() override
  {
    // Shut down before restoring the default service so that no later send goes to this test's
    // receiver.
    stats_shutdown();
    stats_set_service(kStatsDefaultHost, kStatsDefaultPort);
    launcher_state().launcherId.clear();
  }
  testsupport::UdpReceiver udp;
  shelltest::LogLines log;
};
} // namespace

TEST_F(StatisticsTest, NothingIsSentOrLoggedBeforeAStart)
{
  stats_send({{"early", 1, statsd::MetricCounter}});
  EXPECT_EQ(udp.receive(kQuiet), "");
  EXPECT_FALSE(log.contains("Sending stat"));
  EXPECT_FALSE(stats_started());
}

TEST_F(StatisticsTest, EachKindSendsOneLineUnderTheLauncherPrefix)
{
  stats_init();
  ASSERT_TRUE(stats_started());
  EXPECT_EQ(stats_prefix(), "production.launcher.win");
  // Kind 9 is none of the named kinds, so "odd" is only logged; the receiver reads "last" right
  // after "speed".
  stats_send({{"on_launcher_start", 1, statsd::MetricCounter}, {"load", 250, statsd::MetricTiming},
    {"players", 12, statsd::MetricGauge}, {"speed", 7, statsd::MetricGaugeIncrease}, {"odd", 5, 9},
    {"last", -3, statsd::MetricCounter}});
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.on_launcher_start:1|c");
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.load:250|ms");
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.players:12|g");
  // A gauge increase is sent as a signed gauge value, "+7|g".
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.speed:+7|g");
  // The unknown kind is logged but sends nothing.
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.last:-3|c");
  EXPECT_TRUE(log.has("Sending stat. Bucket: on_launcher_start; Value: 1"));
  EXPECT_TRUE(log.has("Sending stat. Bucket: odd; Value: 5"));

  // A second start changes nothing; after the shutdown nothing is sent.
  stats_init();
  stats_shutdown();
  EXPECT_FALSE(stats_started());
  stats_send({{"late", 1, statsd::MetricCounter}});
  EXPECT_EQ(udp.receive(kQuiet), "");
}

TEST_F(StatisticsTest, ABucketCannotCarryASecondMetricLine)
{
  stats_init();
  stats_send({{"a:1|c\nevil.metric:100|c\r", 1, statsd::MetricCounter}});
  // Each ':', '|', '\n' and '\r' in the bucket becomes '_', while dots stay, so the text after the
  // newline cannot form a second metric line.
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.a_1_c_evil.metric_100_c_:1|c");
  // A quiet wait proves that no second datagram was sent.
  EXPECT_EQ(udp.receive(kQuiet), "");
  // The log line shows the bucket as sent, on one line.
  EXPECT_TRUE(log.has("Sending stat. Bucket: a_1_c_evil.metric_100_c_; Value: 1"));
}

TEST_F(StatisticsTest, TheLauncherIdChoosesTheEnvironmentAtStart)
{
  const struct
  {
    const char *id;
    const char *prefix;
  } cases[] = {{"", "production"}, {"Dev", "production"}, {"xDev", "dev"}, {"launcherDev", "dev"},
    {"launcherdev", "production"}, {"DevLauncher", "production"}};
  for (const auto &c : cases)
  {
    launcher_state().launcherId = c.id;
    stats_init();
    stats_send({{"x", 1, statsd::MetricCounter}});
    EXPECT_EQ(udp.receive(kWait), std::string(c.prefix) + ".launcher.win.x:1|c") << c.id;
    EXPECT_EQ(stats_prefix(), std::string(c.prefix) + ".launcher.win") << c.id;
    // Each case needs a shutdown, since the prefix is chosen from the id when statistics start.
    stats_shutdown();
  }
}

TEST_F(StatisticsTest, AServiceThatCannotBeReachedLeavesStatisticsOffUntilAStartSucceeds)
{
  stats_set_service("", kStatsDefaultPort);
  stats_init();
  EXPECT_FALSE(stats_started());
  // The log shows the empty host before the default port.
  EXPECT_TRUE(log.has("connect: bad statsd address: :20010"));
  stats_send({{"x", 1, statsd::MetricCounter}});
  EXPECT_EQ(udp.receive(kQuiet), "");

  stats_set_service("127.0.0.1", uint16_t(udp.port()));
  stats_init();
  EXPECT_TRUE(stats_started());
  stats_send({{"x", 2, statsd::MetricCounter}});
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.x:2|c");
}

TEST_F(StatisticsTest, TheScriptApiSendsThroughTheShellService)
{
  // The shell services are copied and later reinstalled so that other tests keep their own
  // services.
  const ShellServices saved = shell_services();
  install_stats_service();
  stats_init();
  shell_services().statsSend({{"from_script", 1, statsd::MetricCounter}});
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.from_script:1|c");
  install_shell_services(saved);
}
