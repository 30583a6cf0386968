/*
 * Wraps the statsd client for the launcher in one Statistics record, which holds the prefix, the
 * service address, the logger and whether the client is running. stats_set_service may change the
 * address before stats_init, which builds the environment prefix and starts the client. stats_send
 * and stats_shutdown do nothing unless a start succeeded, and install_stats_service routes the
 * script API's sends to stats_send.
 */
#include "launcher/shell/statistics.h"

#include "launcher/script_api/launcherState.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/session/statsd.h"

#include <cstdarg>

namespace
{
// Hands the client's own problems to the updater library's log.
class StatsLogger final : public statsd::ILogger
{
public:
  // Errors and messages both go to the same log, without any distinction between them.
  void logError(const char *format, ...) override
  {
    va_list args;
    va_start(args, format);
    vy_log_v(format, args);
    va_end(args);
  }
  void logMessage(const char *format, ...) override
  {
    va_list args;
    va_start(args, format);
    vy_log_v(format, args);
    va_end(args);
  }
};

struct Statistics
{
  std::string prefix;
  bool started = false;
  // Stateless and never freed: the client keeps its pointer after a failed start and after
  // shutdown, when a freed logger would be left dangling there.
  StatsLogger logger;
  std::string host = kStatsDefaultHost;
  uint16_t port = kStatsDefaultPort;
};

Statistics &statistics()
{
  static Statistics s;
  return s;
}

// "XDev" counts as a dev ID, but "Dev" alone does not, since at least four characters are
// required.
bool ends_with_dev(const std::string &id) { return id.size() >= 4 && id.compare(id.size() - 3, 3, "Dev") == 0; }
} // namespace

void stats_set_service(const char *host, uint16_t port)
{
  statistics().host = host ? host : "";
  statistics().port = port;
}

void stats_init()
{
  Statistics &s = statistics();
  if (s.started)
    return;
  const char *env = ends_with_dev(launcher_state().launcherId) ? "dev" : "production";
  // The prefix is, e.g., "dev.launcher.win"; the client receives the same two parts as a
  // null-ended list.
  s.prefix = std::string(env) + "." + "launcher.win";
  const char *const parts[] = {env, "launcher.win", nullptr};
  // started takes the result of init, so a failed start leaves it false and the next stats_init
  // tries again.
  s.started = statsd::init(&s.logger, parts, s.host.c_str(), s.port, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr);
}

std::string stats_clean_bucket(const std::string &bucket)
{
  std::string clean = bucket;
  // E.g. "a:b|c" becomes "a_b_c", so a bucket cannot split into extra fields or lines.
  for (char &c : clean)
    if (c == ':' || c == '|' || c == '\n' || c == '\r')
      c = '_';
  return clean;
}

void stats_send(const std::vector<StatItem> &items)
{
  if (!statistics().started)
    return;
  for (const StatItem &item : items)
  {
    const std::string bucket = stats_clean_bucket(item.bucket);
    vy_log("Sending stat. Bucket: %s; Value: %ld", bucket.c_str(), long(item.value));
    switch (item.kind)
    {
      case statsd::MetricCounter: statsd::counter(bucket.c_str(), item.value, {}); break;
      case statsd::MetricTiming: statsd::timing(bucket.c_str(), item.value, {}); break;
      case statsd::MetricGauge: statsd::gauge(bucket.c_str(), item.value, {}); break;
      case statsd::MetricGaugeIncrease: statsd::gauge_inc(bucket.c_str(), item.value, {}); break;
      // Unknown kinds are dropped after the log line, and nothing is sent for them.
      default: break;
    }
  }
}

void stats_shutdown()
{
  Statistics &s = statistics();
  if (!s.started)
    return;
  statsd::shutdown();
  // Clearing the flag lets a later stats_init start the client again.
  s.started = false;
}

bool stats_started() { return statistics().started; }

const std::string &stats_prefix() { return statistics().prefix; }

void install_stats_service() { shell_services().statsSend = [](const std::vector<StatItem> &items) { stats_send(items); }; }
