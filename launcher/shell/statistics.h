// The launcher's statistics: statsd counters, timings and gauges under the prefix
// "<environment>.launcher.win." sent over UDP to the statistics service. Application init
// starts them, the exit sequence and the crash path stop them; every other part of the
// launcher sends lists of StatItem through stats_send (the script API reaches it through
// shell_services().statsSend once install_stats_service has run).
#pragma once

#include "launcher/script_api/shellServices.h"

#include <cstdint>
#include <string>
#include <vector>

// The statistics service. The host is a setting of the launcher; init (or a test) may
// replace both before stats_init.
inline constexpr const char *kStatsDefaultHost = "stats.velkrin.com";
inline constexpr uint16_t kStatsDefaultPort = 20010;
void stats_set_service(const char *host, uint16_t port);

// Starts the statsd client once ("production", or "dev" for a launcher ID of at least four
// characters ending in "Dev", read from the launcher state now). A failed start leaves
// statistics off; a later call tries again.
void stats_init();
// Sends the items in order (only while started); kinds statsd::MetricCounter,
// MetricTiming, MetricGauge and MetricGaugeIncrease (0 to 3), anything else nothing. ':' '|' and line breaks in a bucket become '_',
// so a bucket cannot carry a second metric line.
void stats_send(const std::vector<StatItem> &items);
// Stops the client (only while started).
void stats_shutdown();

bool stats_started();
// "<environment>.launcher.win" of the last stats_init (empty before); the downloader's prefix.
const std::string &stats_prefix();
// The bucket as it goes on the wire.
std::string stats_clean_bucket(const std::string &bucket);

// Points shell_services().statsSend at stats_send.
void install_stats_service();
