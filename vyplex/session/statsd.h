// The process's statsd client: one non-blocking UDP socket that sends one metric line
// per datagram to the statistics service, never waiting for an answer. Lines come in a
// plain form under a dotted prefix, or in a tagged form when init was given an env value.
// The downloader's statistics send counters and gauge increases through it; the
// launcher's statistics object starts and stops it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace statsd
{
// Receives the client's own problems (printf format and arguments).
class ILogger
{
public:
  virtual void logError(const char *format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void logMessage(const char *format, ...) __attribute__((format(printf, 2, 3))) = 0;

protected:
  ~ILogger() = default;
};

// A tag: a pair with a null or empty key or value is left out of a line.
struct Tag
{
  const char *key;
  const char *value;
};

struct TagList
{
  const Tag *tags = nullptr;
  size_t count = 0;
};

// Starts the client once: socket, prefix (each part followed by "."), connection to the
// server. With an env value the tag values are kept and lines use the tagged form.
bool init(ILogger *logger, const char *const *prefixParts, const char *server, uint16_t port, const char *env,
  const char *circuit, const char *application, const char *platform, const char *project, const char *host);
bool init_socket(ILogger *logger);
void set_prefix(const char *const *prefixParts);
bool connect(const char *server, uint16_t port);
void shutdown();
// Sending on or off; a prefix that does not fit switches it off.
void set_enabled(bool enabled);

// One counter line (kind "c") / one gauge-raising line (value prefix "+", kind "g").
// Nothing is sent while the client has no socket or no prefix.
void counter(const char *metric, int64_t value, TagList tags);
void gauge_inc(const char *metric, int64_t value, TagList tags);
// One timing line (kind "ms") / one gauge-setting line (kind "g", no value prefix).
void timing(const char *metric, int64_t value, TagList tags);
void gauge(const char *metric, int64_t value, TagList tags);

// One plain line: "%s%s:%s%ld|%s" of prefix, metric, value prefix, value and type.
void send_plain(const char *metric, const char *type, const char *valuePrefix, int64_t value);
// What a metric line is, by the number send_internal takes (and the launcher's
// statistics items carry): its type and value prefix on the wire.
enum MetricKind : int
{
  MetricCounter = 0,       // "c"
  MetricTiming = 1,        // "ms"
  MetricGauge = 2,         // "g": sets the gauge
  MetricGaugeIncrease = 3, // "g" with "+"
  MetricGaugeDecrease = 4, // "g" with "-"
};

// One tagged line of a MetricKind; any other kind goes out without type or prefix.
void send_internal(const char *metric, TagList tags, int kind, int64_t value);
} // namespace statsd

// The plain-line sender under its own name.
void statsd_send(const char *metric, const char *type, const char *valuePrefix, int64_t value);
