/*
 * Checks the statsd client against a UDP receiver on loopback: each test sets the client up with
 * init, sends metrics and compares the exact datagram text and the lines its logger collected. The
 * client's state is process-wide, so each test ends with shutdown, and a short quiet receive shows
 * that nothing was sent.
 */
#include "httpsTestServer.h"
#include "vyplex/session/statsd.h"

#include <cstdarg>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
class Logger : public statsd::ILogger
{
public:
  void logError(const char *format, ...) override
  {
    va_list a;
    va_start(a, format);
    errors.push_back(format_v(format, a));
    va_end(a);
  }
  void logMessage(const char *format, ...) override
  {
    va_list a;
    va_start(a, format);
    messages.push_back(format_v(format, a));
    va_end(a);
  }
  std::vector<std::string> errors, messages;

private:
  // vsnprintf cuts the text at 2047 characters and terminates it, so an overlong log line comes
  // out shortened.
  static std::string format_v(const char *format, va_list a)
  {
    char buffer[2048];
    vsnprintf(buffer, sizeof(buffer), format, a);
    return buffer;
  }
};

const char *const kParts[] = {"production", "launcher.win", nullptr};
const statsd::TagList kNoTags{};
// A datagram that is not there arrives within this time on loopback or never.
constexpr uint32_t kQuiet = 200;
// Wait for a datagram that must arrive; a hang guard, not a timing limit.
constexpr uint32_t kWait = 10000;
} // namespace

// The launcher's scripts send metric kinds as numbers: each name stands for one number.
TEST(Statsd, EachMetricKindKeepsItsNumber)
{
  const std::pair<int, int> kinds[] = {{statsd::MetricCounter, 0}, {statsd::MetricTiming, 1}, {statsd::MetricGauge, 2},
    {statsd::MetricGaugeIncrease, 3}, {statsd::MetricGaugeDecrease, 4}};
  for (const auto &[kind, number] : kinds)
    EXPECT_EQ(kind, number);
}

TEST(Statsd, PlainLinesUnderTheClientPrefix)
{
  testsupport::UdpReceiver udp;
  Logger logger;
  // Not set up: nothing is sent.
  statsd::counter("early", 1, kNoTags);

  ASSERT_TRUE(statsd::init(&logger, kParts, "127.0.0.1", uint16_t(udp.port()), nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr));
  // The parts are joined with dots and end in a dot, so {"production", "launcher.win"} gives
  // 'production.launcher.win.'.
  EXPECT_EQ(logger.messages.at(0), "set_prefix: setting statsd prefix: 'production.launcher.win.'");
  EXPECT_EQ(logger.messages.at(1), "connect: statsd server: 127.0.0.1:" + std::to_string(udp.port()));

  statsd::counter("on_launcher_start", 1, kNoTags);
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.on_launcher_start:1|c");
  statsd::gauge_inc("http.hosts.a_b_c.speed", 1234, kNoTags);
  // gauge_inc marks the value with '+', unlike gauge below.
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.http.hosts.a_b_c.speed:+1234|g");
  statsd::timing("load", 250, kNoTags);
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.load:250|ms");
  statsd::gauge("players", 12, kNoTags);
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.players:12|g");
  // statsd_send takes the kind text and a tag text directly; a negative value passes through
  // unchanged.
  statsd_send("timer", "ms", "", -5);
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.timer:-5|ms");

  // A second init changes nothing.
  const char *const other[] = {"dev", nullptr};
  EXPECT_TRUE(statsd::init(&logger, other, "127.0.0.1", 1, "env", nullptr, nullptr, nullptr, nullptr, nullptr));
  statsd::counter("again", 2, kNoTags);
  EXPECT_EQ(udp.receive(kWait), "production.launcher.win.again:2|c");

  // A line over 995 characters is dropped with its message.
  statsd::counter(std::string(1000, 'm').c_str(), 1, kNoTags);
  EXPECT_EQ(udp.receive(kQuiet), "");
  EXPECT_EQ(logger.errors.back().rfind("statsd_send: failed to format string data for statsd", 0), 0u);

  statsd::shutdown();
  statsd::counter("late", 1, kNoTags);
  EXPECT_EQ(udp.receive(kQuiet), "");
}

TEST(Statsd, TaggedLinesWhenAnEnvIsGiven)
{
  testsupport::UdpReceiver udp;
  Logger logger;
  const char *const parts[] = {"p", nullptr};
  ASSERT_TRUE(statsd::init(&logger, parts, "127.0.0.1", uint16_t(udp.port()), "dev", "eu", "launcher", "mac", "game",
    nullptr));
  const statsd::Tag tags[] = {{"host", "cdn1"}, {"", "x"}, {"k", ""}, {"kind", "web"}};
  statsd::counter("seed.stuck", 1, statsd::TagList{tags, 4});
  // With an env given no dotted prefix is used; the fixed tags come first in the order env,
  // circuit, application, project, platform (so "mac", given before "game", comes out after it),
  // then the caller's tags, skipping any with an empty name or value.
  EXPECT_EQ(udp.receive(kWait), "seed.stuck,env=dev,circuit=eu,application=launcher,project=game,platform=mac,"
                                "host=cdn1,kind=web:1|c");
  statsd::gauge_inc("speed", 7, kNoTags);
  EXPECT_EQ(udp.receive(kWait), "speed,env=dev,circuit=eu,application=launcher,project=game,platform=mac:+7|g");

  const std::string longValue(990, 'v');
  const statsd::Tag big[] = {{"big", longValue.c_str()}};
  // The 990-character tag value plus the fixed tags push the line past the batch limit, so it is
  // dropped with a logged error naming its start.
  statsd::counter("m", 1, statsd::TagList{big, 1});
  EXPECT_EQ(udp.receive(kQuiet), "");
  EXPECT_EQ(logger.errors.back().rfind("send_internal: Metric too long for batch, skipping: m,env=dev", 0), 0u);
  statsd::shutdown();
}

TEST(Statsd, UnusableServerLeavesTheClientClosed)
{
  Logger logger;
  // An empty host is refused, so init returns false and no socket exists.
  EXPECT_FALSE(statsd::init(&logger, kParts, "", 20010, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(logger.errors.back(), "connect: bad statsd address: :20010");
  statsd::counter("x", 1, kNoTags); // no socket: silently nothing
}

TEST(Statsd, APrefixThatDoesNotFitSwitchesSendingOff)
{
  testsupport::UdpReceiver udp;
  Logger logger;
  const char *const good[] = {"ok", nullptr};
  ASSERT_TRUE(statsd::init(&logger, good, "127.0.0.1", uint16_t(udp.port()), nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr));
  statsd::counter("x", 1, kNoTags);
  EXPECT_EQ(udp.receive(kWait), "ok.x:1|c");

  // The old prefix stays, but nothing is sent any more.
  const std::string part(300, 'p');
  const char *const tooLong[] = {"ok", part.c_str(), nullptr};
  statsd::set_prefix(tooLong);
  // The 300-character part makes the joined prefix too long; the error names the prefix still in
  // use.
  EXPECT_EQ(logger.errors.back(), "set_prefix: too long prefix 'ok.'");
  statsd::counter("x", 1, kNoTags);
  statsd::gauge_inc("x", 1, kNoTags);
  EXPECT_EQ(udp.receive(kQuiet), "");
  statsd::shutdown();
  // Switches sending back on, since the refused prefix left it off for any later test in this
  // program.
  statsd::set_enabled(true);
}
