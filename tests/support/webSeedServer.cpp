#include "webSeedServer.h"

#include <civetweb.h>

namespace testsupport
{
namespace
{
int quiet(const mg_connection *, const char *) { return 1; }

void on_end(const mg_connection *conn, int)
{
  const mg_request_info *info = mg_get_request_info(conn);
  auto *self = static_cast<WebSeedServer *>(mg_get_user_data(mg_get_context(conn)));
  if (!self || !info)
    return;
  self->requests_ += 1;
  self->record(info->local_uri ? info->local_uri : "");
}
} // namespace

WebSeedServer::WebSeedServer(std::string root) : root_(std::move(root)) {}

WebSeedServer::~WebSeedServer() { stop(); }

bool WebSeedServer::start()
{
  mg_init_library(0);
  mg_callbacks callbacks{};
  callbacks.log_message = &quiet;
  callbacks.end_request = &on_end;
  const char *options[] = {"listening_ports", "127.0.0.1:0", "document_root", root_.c_str(), "num_threads", "16",
    "enable_directory_listing", "no", "request_timeout_ms", "60000", "enable_keep_alive", "yes", nullptr};
  ctx_ = mg_start(&callbacks, this, options);
  if (!ctx_)
    return false;
  mg_server_port ports[2] = {};
  if (mg_get_server_ports(ctx_, 2, ports) < 1 || ports[0].port <= 0)
  {
    stop();
    return false;
  }
  port_ = ports[0].port;
  return true;
}

void WebSeedServer::stop()
{
  if (ctx_)
    mg_stop(ctx_);
  ctx_ = nullptr;
}

std::string WebSeedServer::url(const std::string &path) const
{
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}
} // namespace testsupport
