#include "webSeedServer.h"
#include "civetwebStop.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <cstdio>
#include <vector>

namespace testsupport
{
namespace
{
int quiet(const mg_connection *, const char *) { return 1; }

int on_begin(mg_connection *conn)
{
  const mg_request_info *info = mg_get_request_info(conn);
  auto *self = static_cast<WebSeedServer *>(mg_get_user_data(mg_get_context(conn)));
  if (!self || !info)
    return 0;
  self->requests_ += 1;
  self->record(info->local_uri ? info->local_uri : "");
  unsigned long long first = 0, last = 0;
  const char *range = mg_get_header(conn, "Range");
  // Only "bytes=a-b" with a not above b counts: "bytes=8-11" adds 4, while an open "bytes=100-"
  // fills one field and is left out.
  if (range && std::sscanf(range, "bytes=%llu-%llu", &first, &last) == 2 && last >= first)
  {
    self->rangeBytes_ += last - first + 1;
    self->recordRange(info->local_uri ? info->local_uri : "", first, last);
  }
  return 0; // CivetWeb serves the file
}
int on_announce(mg_connection *conn, void *data)
{
  auto *self = static_cast<WebSeedServer *>(data);
  self->announces_ += 1;
  std::string peers;
  for (const auto &[address, port] : self->trackerPeers())
  {
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    // s_addr is already in network order, so its 4 bytes go in as they are, then the port high
    // byte first: 6881 gives 0x1A 0xE1, six bytes a peer.
    peers.append(reinterpret_cast<const char *>(&a.s_addr), 4);
    peers += char((port >> 8) & 0xff);
    peers += char(port & 0xff);
  }
  std::string body = "d8:intervali30e5:peers" + std::to_string(peers.size()) + ":" + peers + "e";
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n\r\n", body.size());
  mg_write(conn, body.data(), body.size());
  return 200;
}
} // namespace

WebSeedServer::WebSeedServer(std::string root, uint64_t throttle)
  : root_(std::move(root)), throttle_(throttle ? "*=" + std::to_string(throttle) : std::string())
{
}

WebSeedServer::~WebSeedServer() { stop(); }

bool WebSeedServer::start()
{
  mg_init_library(0);
  mg_callbacks callbacks{};
  callbacks.log_message = &quiet;
  callbacks.begin_request = &on_begin;
  std::vector<const char *> options = {"listening_ports", "127.0.0.1:0", "document_root", root_.c_str(),
    "num_threads", "16", "enable_directory_listing", "no", "request_timeout_ms", "60000", "enable_keep_alive", "yes"};
  if (!throttle_.empty())
  {
    options.push_back("throttle");
    options.push_back(throttle_.c_str());
  }
  options.push_back(nullptr);
  ctx_ = mg_start(&callbacks, this, options.data());
  if (!ctx_)
    return false;
  mg_server_port ports[2] = {};
  if (mg_get_server_ports(ctx_, 2, ports) < 1 || ports[0].port <= 0)
  {
    stop();
    return false;
  }
  port_ = ports[0].port;
  mg_set_request_handler(ctx_, "/announce", &on_announce, this);
  return true;
}

void WebSeedServer::stop()
{
  stop_civetweb_promptly(ctx_, "127.0.0.1");
  ctx_ = nullptr;
}

std::string WebSeedServer::url(const std::string &path) const
{
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}
} // namespace testsupport
