/*
 * Runs a local status server on CivetWeb threads, serving two pages from the mounted resources and
 * answering each WebSocket message with a JSON snapshot of every downloader project. All of the
 * server's data lives in one ServerState that start fills and stop clears. A reply takes
 * replyLock, queues a SnapshotAction for the main thread and waits on a shared SnapshotRequest
 * until the main thread has run write_registry_status. JsonObject, write_project and write_peer
 * write that JSON into one string in the order the members are written. stop raises stopping
 * before it shuts CivetWeb down, so a server thread still waiting for a snapshot gives up.
 */
#include "launcher/shell/statWebServer.h"

#include "launcher/script_api/downloaderProjects.h"
#include "launcher/script_api/mountedResources.h"
#include "platform/websocket/guardedCallback.h"
#include "platform/websocket/randomHexToken.h"
#include "platform/websocket/webSocketEndpoint.h"
#include "prog/engine2/coreUtil/delayedActions.h"
#include "vyplex/base/vyJsoner.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/iVyplex2DownloaderPeers.h"
#include "vyplex/downloader/iVyplex2DownloaderProject.h"
#include "vyplex/downloader/vydNetStatus.h"
#include "vyplex/downloader/vydPeerRecord.h"

#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{
using websocket::guarded;

// How long a server thread waits for the main thread's snapshot.
constexpr auto kSnapshotWait = std::chrono::seconds(10);
// Each connection holds a worker while it lasts (a WebSocket for as long as its page is open,
// an idle socket a browser opened ahead of need until the request timeout): there are workers
// for many of both, a socket that sends no request in time is dropped, a quiet WebSocket is
// pinged and dropped when it answers no ping, and at most kMaxWebSockets are open at once.
constexpr const char *kWorkers = "48";
constexpr const char *kRequestTimeoutMs = "5000";
constexpr auto kWebSocketQuiet = std::chrono::milliseconds(10000);
// The 128 << 10 below is 131072 bytes, i.e. 128 KiB.
constexpr size_t kMaxWebSockets = 16;
// The status page asks with one short word (the content is not read); a message declared
// longer than this ends its connection before any of it is read.
constexpr size_t kMaxMessage = size_t(128) << 10;

struct ServerState
{
  bool running = false;
  mg_context *ctx = nullptr;
  MountedResources *mounts = nullptr;
  std::string token;
  std::string host;   // "127.0.0.1:<port>"
  std::string origin; // "http://127.0.0.1:<port>"
  // Atomic because server threads read it while waiting and the main thread sets it in stop.
  std::atomic<bool> stopping{false};
  // One reply at a time.
  std::mutex replyLock;
  // Built by start before CivetWeb runs, and reset by stop only after mg_stop, so no worker thread
  // can reach a destroyed endpoint.
  std::unique_ptr<websocket::Endpoint> webSockets;
};

ServerState &server()
{
  static ServerState s;
  return s;
}

const char *state_name(int32_t state)
{
  static const char *const names[] = {"Idle", "Checking", "Preparing", "Copying", "Downloading", "Finished", "Seeding",
    "Other"};
  // Project states 0 to 7 map onto the names above; any other value gives "".
  return state >= 0 && state < 8 ? names[state] : "";
}

// A compact JSON object written member by member, in the order written.
class JsonObject
{
public:
  explicit JsonObject(std::string &out) : out_(out) { out_.push_back('{'); }
  void end() { out_.push_back('}'); }
  void key(const char *k)
  {
    // The first key gets no comma, and every later key is preceded by one.
    if (!first_)
      out_.push_back(',');
    first_ = false;
    str(k);
    out_.push_back(':');
  }
  // Keys and string values go through VyJsoner's string writer, which quotes and escapes them.
  void str(const std::string &s) { VyJsoner().writeString(out_, reinterpret_cast<const uint8_t *>(s.data()), s.size()); }
  void text(const char *k, const std::string &v)
  {
    key(k);
    str(v);
  }
  void u64(const char *k, uint64_t v)
  {
    key(k);
    out_ += std::to_string(v);
  }
  void i64(const char *k, int64_t v)
  {
    key(k);
    out_ += std::to_string(v);
  }
  void real(const char *k, double v)
  {
    key(k);
    char buf[64];
    snprintf(buf, sizeof buf, "%.9g", v);
    std::string t = buf;
    // Numbers printed with %.9g get ".0" when they show no decimal point or exponent, so 1 becomes
    // "1.0" and 0.5 stays as it is. The 'n' in the set catches "nan" and "inf", which the next
    // line turns into "0.0".
    if (t.find_first_of(".eEn") == std::string::npos)
      t += ".0";
    if (t == "nan" || t == "-nan" || t.find("inf") != std::string::npos)
      t = "0.0";
    out_ += t;
  }
  std::string &raw() { return out_; }

private:
  std::string &out_;
  bool first_ = true;
};

void write_peer(std::string &out, const VydPeerRecord &p)
{
  JsonObject o(out);
  o.i64("peer_download_speed", p.downloadRate);
  o.i64("peer_upload_speed", p.uploadRate);
  char ip[64];
  // snprintf truncates address:port to fit the 64-byte buffer.
  snprintf(ip, sizeof ip, "%s:%d", p.address, int(p.port));
  o.text("peer_ip", ip);
  o.i64("peer_downloaded", p.totalDownloaded);
  o.i64("peer_uploaded", p.totalUploaded);
  std::string source;
  // Each source and state flag adds a word with a trailing blank, so the text may end in a blank
  // or be empty.
  if (p.fromTracker)
    source += "TRACKER ";
  if (p.fromDht)
    source += "DHT ";
  if (p.fromPex)
    source += "PEX ";
  if (p.fromLsd)
    source += "LSD ";
  if (p.fromResumeData)
    source += "RESUMED ";
  o.text("peer_source", source);
  std::string state;
  if (!p.choked)
    state += "UNCHOKED ";
  if (!p.remoteChoked)
    state += "R-UNCHOKED ";
  if (!p.localConnection)
    state += "INCOMING ";
  if (p.handshake)
    state += "HANDSHAKE ";
  if (p.connecting)
    state += "CONNECTING ";
  if (p.queued)
    state += "QUEUED ";
  if (p.onParole)
    state += "ON-PAROLE ";
  if (p.seed)
    state += "SEED ";
  if (p.snubbed)
    state += "SNUBBED ";
  if (p.holePunched)
    state += "NAT ";
  o.text("peer_state", state);
  static const char *const protocols[] = {"TCP", "UTP", "HTTP BEP19", "HTTP BEP17"};
  o.text("peer_protocol", p.connectionKind >= 0 && p.connectionKind < 4 ? protocols[p.connectionKind] : "");
  o.i64("peer_failcount", p.failCount);
  // The client field need not be terminated, so strnlen stops at the array's size.
  o.text("peer_client", std::string(p.client, strnlen(p.client, sizeof p.client)));
  o.i64("peer_send_quota", p.sendQuota);
  o.i64("peer_download_rate_peak", p.peakDownloadRate);
  // The round-trip time is written as a number for a local connection that is no longer
  // connecting, and as "N/A" for an incoming one whose time is 0. In all other cases the key is
  // left out.
  if (p.localConnection)
  {
    if (!p.connecting)
      o.i64("peer_round_trip_time", p.roundTripTime);
  }
  else if (p.roundTripTime == 0)
    o.text("peer_round_trip_time", "N/A");
  o.end();
}

void write_project(std::string &out, IVyplex2DownloaderProject *project)
{
  IVyplex2DownloaderPeers *peers = project->getPeers();
  uint32_t count = peers ? peers->size() : 0;
  VydNetStatus net;
  project->getNetStatus(&net);
  int32_t state = project->getState();
  JsonObject o(out);
  o.text("state", state_name(state));
  // While a project is checking, its object holds only "state".
  if (state != VY2_STATE_CHECKING)
  {
    o.real("progress", net.progress);
    o.u64("project_size", uint64_t(net.totalSize));
    o.u64("wanted", uint64_t(net.wanted));
    o.u64("downloaded", uint64_t(net.downloaded));
    o.u64("to_download", uint64_t(net.remaining));
    o.u64("uploaded", uint64_t(net.uploaded));
    o.u64("upload_speed", uint64_t(net.uploadRate));
    o.u64("p2p_download_speed", uint64_t(net.p2pRate));
    o.u64("http_download_speed", uint64_t(net.httpRate));
    o.u64("p2p_peers_available", uint32_t(net.p2pPeers));
    o.u64("http_peers_available", uint32_t(net.httpSeeds));
    o.u64("total_peers", count);
    o.u64("total_peers_used", uint32_t(net.peers));
    o.u64("active_time", uint64_t(net.activeTime));
    o.u64("finished_time", uint64_t(net.finishedTime));
    o.u64("eta", uint64_t(net.eta));
    o.key("peers");
    out.push_back('[');
    for (uint32_t i = 0; i < count; ++i)
    {
      const VydPeerRecord *p = peers->get(i);
      if (!p)
        continue;
      // The comma is decided by the last character written, so skipped null peers leave no doubled
      // comma, e.g. "[{..},{..}]".
      if (out.back() != '[')
        out.push_back(',');
      write_peer(out, *p);
    }
    out.push_back(']');
  }
  o.end();
  // The peer list is released only after the loop has read every record.
  if (peers)
    peers->release();
}

// A snapshot asked by a server thread, filled by the main thread.
struct SnapshotRequest
{
  std::mutex lock;
  std::condition_variable filled;
  bool done = false;
  bool ok = false;
  std::string json;
};

class SnapshotAction final : public DelayedAction
{
public:
  // The request is shared, so it outlives whichever side finishes last: the waiter may already
  // have given up when the main thread runs this action.
  explicit SnapshotAction(std::shared_ptr<SnapshotRequest> r) : request(std::move(r)) {}
  void performAction() override
  {
    std::string json;
    // The JSON is built before the lock is taken, so the waiter is never blocked while the
    // snapshot is being written.
    bool ok = write_registry_status(json);
    std::lock_guard<std::mutex> l(request->lock);
    request->json = std::move(json);
    request->ok = ok;
    request->done = true;
    request->filled.notify_all();
  }

private:
  std::shared_ptr<SnapshotRequest> request;
};

// On a server thread: the main thread's snapshot, or false when the server stops or the main
// thread does not answer in time.
bool main_thread_snapshot(std::string &out)
{
  auto request = std::make_shared<SnapshotRequest>();
  add_delayed_action(new SnapshotAction(request), "StatWebServer snapshot");
  std::unique_lock<std::mutex> l(request->lock);
  const auto end = std::chrono::steady_clock::now() + kSnapshotWait;
  while (!request->done)
  {
    if (server().stopping.load() || std::chrono::steady_clock::now() >= end)
      return false;
    // The wait is short so that stopping and the deadline are checked at least every 50 ms even
    // when no notify comes.
    request->filled.wait_for(l, std::chrono::milliseconds(50));
  }
  out = std::move(request->json);
  return request->ok;
}

bool host_is_ours(const mg_connection *conn)
{
  const char *host = mg_get_header(conn, "Host");
  return host && server().host == host;
}

int send_page(mg_connection *conn, const char *name)
{
  MountedResources *mounts = server().mounts;
  // A missing resource table and a missing page both end in 404.
  MountedBytes bytes = mounts ? mounts->getBytes(name) : nullptr;
  if (!bytes)
  {
    mg_send_http_error(conn, 404, "%s", "Not found");
    return 404;
  }
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n", int(bytes->size()));
  mg_write(conn, bytes->data(), bytes->size());
  return 200;
}

int answer_request(mg_connection *conn)
{
  if (!host_is_ours(conn))
  {
    mg_send_http_error(conn, 403, "%s", "Forbidden");
    return 403;
  }
  const mg_request_info *info = mg_get_request_info(conn);
  std::string uri = info->local_uri_raw ? info->local_uri_raw : "";
  std::string base = "/" + server().token;
  // The URI must begin with "/" followed by the token. For "/<token>/launcher-status" the rest is
  // "/launcher-status"; the bare root "/<token>/" is served only without a query string.
  if (strcmp(info->request_method, "GET") == 0 && uri.compare(0, base.size(), base) == 0)
  {
    std::string rest = uri.substr(base.size());
    if (rest == "/launcher-status")
      return send_page(conn, "launcher-status.html");
    if (rest == "/" && !info->query_string)
      return send_page(conn, "webui.html");
  }
  // Nothing else is served: no files from any folder.
  mg_send_http_error(conn, 404, "%s", "Not found");
  return 404;
}

int on_request(mg_connection *conn, void *)
{
  // A failure inside answer_request is answered as 500.
  return guarded([&] { return answer_request(conn); }, 500);
}

// A reply that could not be sent: the connection had closed, or another error.
void log_send_failure(bool closed)
{
  if (closed)
    vy_log("StatWebServer: mg_websocket_write: Connection was closed");
  else
    vy_log("StatWebServer: mg_websocket_write error");
}

// Each message (its content is not read) is answered with a snapshot of every project.
void reply(websocket::Connection &conn)
{
  // The lock is held through the whole snapshot wait, so concurrent messages are answered one
  // after another.
  std::lock_guard<std::mutex> reply(server().replyLock);
  std::string json;
  // A timed-out or stopped snapshot sends nothing back.
  if (!main_thread_snapshot(json))
    return;
  if (!conn.send(std::move(json)))
    log_send_failure(true);
}

// The status page's WebSocket is the endpoint's; CivetWeb serves every other request.
int on_begin_request(mg_connection *conn)
{
  // Returning 0 tells CivetWeb to handle the request itself, which leads to on_request for
  // everything the endpoint does not take.
  return guarded([&] { return server().webSockets->serve(conn); }, 0);
}
}  // namespace

bool write_projects_status(const std::vector<IVyplex2DownloaderProject *> &projects, std::string &out)
{
  std::string json = "[";
  for (IVyplex2DownloaderProject *project : projects)
  {
    // A null project aborts the whole array, and out is left as it was.
    if (!project)
    {
      vy_log("StatWebServer: Couldn't get project info");
      return false;
    }
    if (json.size() > 1)
      json.push_back(',');
    write_project(json, project);
  }
  json.push_back(']');
  out = std::move(json);
  return true;
}

bool write_registry_status(std::string &out)
{
  std::vector<IVyplex2DownloaderProject *> projects;
  // Projects are listed in the order for_each_downloader_project visits them, each as its library
  // project.
  for_each_downloader_project([&](DownloaderProject &p) { projects.push_back(p.library()); });
  return write_projects_status(projects, out);
}

void StatWebServer::start(MountedResources *mounts, uint16_t port)
{
  ServerState &s = server();
  // A second call while running returns at once, leaving the first token and port in place.
  if (s.running)
    return;
  if (!mounts)
    vy_log("StatWebServer warning: FileManager was not provided");
  s.mounts = mounts;
  // 16 is passed to randomHexToken; every address served lies below this token.
  s.token = websocket::randomHexToken(16);
  s.stopping = false;
  s.running = true;
  if (s.token.empty())
  {
    vy_log("StatWebServer: no random token, not started");
    return;
  }
  websocket::EndpointEvents events;
  events.message = [](websocket::Connection &conn, std::string_view, bool) { reply(conn); };
  events.sendFailed = [](websocket::Connection &, bool closed) { log_send_failure(closed); };
  websocket::EndpointLimits limits;
  limits.maxMessage = kMaxMessage;
  limits.maxConnections = kMaxWebSockets;
  limits.quiet = kWebSocketQuiet;
  s.webSockets = std::make_unique<websocket::Endpoint>("/" + s.token + "/ws", limits, std::move(events));
  std::string listen = "127.0.0.1:" + std::to_string(port);
  // CivetWeb reads the options as name/value pairs until a null entry.
  const char *options[] = {"listening_ports", listen.c_str(), "num_threads", kWorkers, "request_timeout_ms",
    kRequestTimeoutMs, nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = on_begin_request;
  s.ctx = mg_start(&callbacks, nullptr, options);
  if (!s.ctx)
  {
    vy_log("StatWebServer: couldn't listen on %s", listen.c_str());
    return;
  }
  mg_server_port ports[2]{};
  int n = mg_get_server_ports(s.ctx, 2, ports);
  // With port 0 the operating system picks the port, and the actual one is read back here so that
  // the Host check and the address match it.
  int actual = n >= 1 ? ports[0].port : int(port);
  s.host = "127.0.0.1:" + std::to_string(actual);
  s.origin = "http://" + s.host;
  // The handler is registered on "/" so it sees every request not taken in on_begin_request.
  mg_set_request_handler(s.ctx, "/", on_request, nullptr);
  s.webSockets->open(s.host);
  vy_log("StatWebServer: status page at %s", statusPageUrl().c_str());
}

void StatWebServer::stop()
{
  ServerState &s = server();
  if (!s.running)
    return;
  // This is set first, so threads waiting in main_thread_snapshot return false before mg_stop
  // waits for the workers to end.
  s.stopping = true;
  if (s.webSockets)
    s.webSockets->close();
  if (s.ctx)
    mg_stop(s.ctx);
  s.ctx = nullptr;
  // The endpoint is destroyed only after mg_stop, when no worker thread can still call it.
  s.webSockets.reset();
  s.running = false;
  s.host.clear();
  s.origin.clear();
  s.token.clear();
}

bool StatWebServer::running() { return server().running; }

std::string StatWebServer::statusPageUrl()
{
  ServerState &s = server();
  if (!s.ctx)
    return {};
  return s.origin + "/" + s.token + "/launcher-status";
}

void start_stat_web_server_from_setting()
{
  const char *setting = getenv("VELKRIN_STATUS_WEB_PORT");
  if (!setting || !*setting)
    return;
  char *end = nullptr;
  long port = strtol(setting, &end, 10);
  // The whole value must be a decimal number from 0 to 65535, so "8080x" and "-1" are logged and
  // rejected.
  if (*end || port < 0 || port > 65535)
  {
    vy_log("StatWebServer: bad port %s", setting);
    return;
  }
  StatWebServer::start(&mounted_resources(), uint16_t(port));
}
