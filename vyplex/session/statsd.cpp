/*
 * Sends each metric as one UDP datagram through a connected, non-blocking socket held in a single
 * process-wide client record, with no lock around it. init runs init_socket, set_prefix and
 * connect in that order and, given an env value, stores the tag values that select the tagged
 * form. counter, gauge_inc, timing and gauge go through send_metric either to send_internal
 * (tagged) or to statsd_send (prefixed plain). Both build the whole line in a stack buffer and
 * hand it to send_line. Failures are reported to the optional logger and the metric is dropped.
 */
#include "vyplex/session/statsd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A line needs one byte of this buffer for its terminating zero, so at most 995 characters go out.
constexpr size_t kLineSize = 996;

struct Client
{
  int socket = -1;
  int lastError = 0;
  // Cleared by set_prefix when the prefix does not fit; init does not set it back.
  bool enabled = true;
  // Ends in "." unless empty; an empty prefix stops every plain send.
  std::string prefix;
  std::string env, circuit, application, platform, project, host;
  bool tagged = false;
  // Lets a repeated init return true at once; shutdown and a failed connect clear it.
  bool initialised = false;
  statsd::ILogger *logger = nullptr;

  ~Client()
  {
    if (socket >= 0)
      close(socket);
  }
};

Client g_client;

#define LOG_ERROR(...)                     \
  do                                       \
  {                                        \
    if (g_client.logger)                   \
      g_client.logger->logError(__VA_ARGS__); \
  } while (0)
#define LOG_MESSAGE(...)                     \
  do                                         \
  {                                          \
    if (g_client.logger)                     \
      g_client.logger->logMessage(__VA_ARGS__); \
  } while (0)

// MetricGaugeIncrease (3) gives "+" and "g". Any number outside 0..4 gives two empty strings, so
// the line ends in a bare "|".
void kind_strings(int kind, const char *&valuePrefix, const char *&type)
{
  // By statsd::MetricKind.
  static const char *const prefixes[] = {"", "", "", "+", "-"};
  static const char *const types[] = {"c", "ms", "g", "g", "g"};
  if (kind < statsd::MetricCounter || kind > statsd::MetricGaugeDecrease)
  {
    valuePrefix = type = "";
    return;
  }
  valuePrefix = prefixes[kind];
  type = types[kind];
}

// errno is copied at once because strerror and the logger may change it. Would-block failures are
// recorded but not logged, so a full socket buffer does not flood the log.
void send_line(const char *who, const char *line, size_t length)
{
  if (send(g_client.socket, line, length, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
    return;
  const int err = errno;
  g_client.lastError = err;
  if (err == EAGAIN || err == EWOULDBLOCK)
    return; // a datagram that cannot leave at once is dropped
  char text[255];
  snprintf(text, sizeof(text), "%s", strerror(err));
  LOG_MESSAGE("%s: failed to send batch to statsd: %s", who, text);
}

std::string dup_or_empty(const char *s) { return s ? s : ""; }

bool has_tag(const statsd::Tag &t) { return t.key && *t.key && t.value && *t.value; }

// Plain lines ignore the tags and need a prefix.
void send_metric(const char *metric, int64_t value, statsd::TagList tags, int kind)
{
  if (g_client.tagged)
  {
    statsd::send_internal(metric, tags, kind, value);
    return;
  }
  const char *valuePrefix, *type;
  kind_strings(kind, valuePrefix, type);
  statsd_send(metric, type, valuePrefix, value);
}
} // namespace

namespace statsd
{
// The logger is stored first so that a failure here is reported too; on failure the client has no
// socket.
bool init_socket(ILogger *logger)
{
  g_client.logger = logger;
  if (g_client.socket >= 0)
  {
    close(g_client.socket);
    g_client.socket = -1;
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0)
  {
    const int err = errno;
    char text[512];
    snprintf(text, sizeof(text), "%s", strerror(err));
    LOG_ERROR("%s: failed to reinitialize statsd socket: %s (%d)", "init_socket", text, err);
    return false;
  }
  const int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
  {
    const int err = errno;
    char text[512];
    snprintf(text, sizeof(text), "%s", strerror(err));
    LOG_ERROR("%s: failed to set non-blocking mode for statsd socket: %s (%d)", "init_socket", text, err);
    close(s);
    return false;
  }
  g_client.socket = s;
  return true;
}

// Joins the null-terminated list, each part followed by "."; {"a","bc"} gives "a.bc.". The check
// keeps used + n + 1 at or below 255, leaving room for the zero. A part that breaks it disables
// sending and keeps the old prefix. A null or empty list gives an empty prefix.
void set_prefix(const char *const *parts)
{
  char buffer[256];
  size_t used = 0;
  buffer[0] = '\0';
  for (const char *const *p = parts; p && *p; ++p)
  {
    const size_t n = strlen(*p);
    if (used + n + 1 > sizeof(buffer) - 1)
    {
      LOG_ERROR("%s: too long prefix '%s'", "set_prefix", buffer);
      g_client.enabled = false;
      return;
    }
    memcpy(buffer + used, *p, n);
    used += n;
    buffer[used++] = '.';
    buffer[used] = '\0';
  }
  if (!g_client.prefix.empty() && g_client.prefix == buffer)
    return;
  LOG_MESSAGE("%s: setting statsd prefix: '%s'", "set_prefix", buffer);
  g_client.prefix = buffer;
}

// A dotted IPv4 address is used as is; otherwise the first IPv4 lookup result is used, and a null
// or empty server fails. On a UDP socket, connect only fixes the destination that send uses.
bool connect(const char *server, uint16_t port)
{
  if (g_client.socket < 0)
  {
    LOG_ERROR("%s: uninitialized socket", "connect");
    return false;
  }
  LOG_MESSAGE("%s: statsd server: %s:%d", "connect", server ? server : "", int(port));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  bool ok = server && inet_pton(AF_INET, server, &addr.sin_addr) == 1;
  if (!ok && server && *server)
  {
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(server, nullptr, &hints, &found) == 0 && found)
    {
      addr.sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
      ok = true;
    }
    if (found)
      freeaddrinfo(found);
  }
  if (!ok)
  {
    LOG_ERROR("%s: bad statsd address: %s:%d", "connect", server ? server : "", int(port));
    return false;
  }
  if (::connect(g_client.socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
  {
    LOG_ERROR("%s: connect() call failed: %s", "connect", strerror(errno));
    return false;
  }
  return true;
}

// On a failed connect the socket, prefix and initialised flag are reset so that a later init can
// retry. The logger and an enabled flag cleared by set_prefix stay as they are.
bool init(ILogger *logger, const char *const *prefixParts, const char *server, uint16_t port, const char *env,
  const char *circuit, const char *application, const char *platform, const char *project, const char *host)
{
  if (g_client.initialised)
    return true;
  if (!init_socket(logger))
    return false;
  g_client.initialised = true;
  set_prefix(prefixParts);
  if (!connect(server, port))
  {
    close(g_client.socket);
    g_client.socket = -1;
    g_client.prefix.clear();
    g_client.initialised = false;
    return false;
  }
  // Without an env value the client speaks the plain form only.
  g_client.tagged = false;
  // Without env, tag values from an earlier init stay stored but unused.
  if (env && *env)
  {
    g_client.env = dup_or_empty(env);
    g_client.circuit = dup_or_empty(circuit);
    g_client.application = dup_or_empty(application);
    g_client.platform = dup_or_empty(platform);
    g_client.project = dup_or_empty(project);
    g_client.host = dup_or_empty(host);
    g_client.tagged = true;
  }
  return true;
}

void shutdown()
{
  if (g_client.socket >= 0)
    close(g_client.socket);
  g_client.socket = -1;
  g_client.prefix.clear();
  g_client.initialised = false;
}

void set_enabled(bool enabled) { g_client.enabled = enabled; }

void counter(const char *metric, int64_t value, TagList tags) { send_metric(metric, value, tags, MetricCounter); }

void gauge_inc(const char *metric, int64_t value, TagList tags)
{
  send_metric(metric, value, tags, MetricGaugeIncrease);
}

void timing(const char *metric, int64_t value, TagList tags) { send_metric(metric, value, tags, MetricTiming); }

void gauge(const char *metric, int64_t value, TagList tags) { send_metric(metric, value, tags, MetricGauge); }

void send_plain(const char *metric, const char *type, const char *valuePrefix, int64_t value)
{
  statsd_send(metric, type, valuePrefix, value);
}

// The put helper appends one piece. The first piece that does not fit sets fits to false, cuts the
// line back to what had fit and makes later puts no-ops, so an overlong metric is logged and
// skipped, never sent cut.
void send_internal(const char *metric, TagList tags, int kind, int64_t value)
{
  if (g_client.socket < 0 || !g_client.enabled)
    return;
  if (!g_client.tagged)
  {
    LOG_ERROR("[STATSD] Tags array support only with new metric format, metric=%s", metric ? metric : "");
    return;
  }
  const char *valuePrefix, *type;
  kind_strings(kind, valuePrefix, type);
  char line[kLineSize];
  size_t used = 0;
  bool fits = true;
  auto put = [&](const char *format, auto... args) {
    if (!fits)
      return;
    const int n = snprintf(line + used, kLineSize - used, format, args...);
    if (n < 0 || size_t(n) >= kLineSize - used)
    {
      fits = false;
      line[used] = '\0';
      return;
    }
    used += size_t(n);
  };
  put("%s,env=%s,circuit=%s,application=%s,project=%s", metric ? metric : "", g_client.env.c_str(),
    g_client.circuit.c_str(), g_client.application.c_str(), g_client.project.c_str());
  if (!g_client.platform.empty())
    put(",platform=%s", g_client.platform.c_str());
  if (!g_client.host.empty())
    put(",host=%s", g_client.host.c_str());
  for (size_t i = 0; i < tags.count && tags.tags; ++i)
    if (has_tag(tags.tags[i]))
      put(",%s=%s", tags.tags[i].key, tags.tags[i].value);
  put(":%s%ld|%s", valuePrefix, long(value), type);
  if (!fits)
  {
    LOG_ERROR("%s: Metric too long for batch, skipping: %s", "send_internal", line);
    return;
  }
  send_line("send_internal", line, used);
}
} // namespace statsd

// Prefix "a.b.", metric "m", value prefix "+", value 3 and type "g" give "a.b.m:+3|g". Null
// strings count as empty, and a line of 996 characters or more is logged and dropped.
void statsd_send(const char *metric, const char *type, const char *valuePrefix, int64_t value)
{
  if (g_client.socket < 0 || g_client.prefix.empty() || !g_client.enabled)
    return;
  char line[kLineSize];
  const int n = snprintf(line, sizeof(line), "%s%s:%s%ld|%s", g_client.prefix.c_str(), metric ? metric : "",
    valuePrefix ? valuePrefix : "", long(value), type ? type : "");
  if (n < 0 || size_t(n) >= sizeof(line))
  {
    LOG_ERROR("%s: failed to format string data for statsd (tag: '%s', metric: '%s', val_pref: '%s', value: %ld, "
              "type: '%s'",
      "statsd_send", g_client.prefix.c_str(), metric ? metric : "", valuePrefix ? valuePrefix : "", long(value),
      type ? type : "");
    return;
  }
  send_line("statsd_send", line, size_t(n));
}
