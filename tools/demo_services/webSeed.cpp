#include "tools/demo_services/webSeed.h"

#include <civetweb.h>

#include <vector>

namespace
{
int quiet(const mg_connection *, const char *) { return 1; }
} // namespace

bool WebSeed::start()
{
  mg_callbacks callbacks{};
  callbacks.log_message = &quiet;
  std::vector<const char *> opts = {"listening_ports", "127.0.0.1:0", "document_root", root_.c_str(), "num_threads",
    "16", "enable_directory_listing", "no", "enable_keep_alive", "yes", "request_timeout_ms", "60000"};
  if (!throttle_.empty())
  {
    opts.push_back("throttle");
    opts.push_back(throttle_.c_str());
  }
  opts.push_back(nullptr);
  ctx_ = mg_start(&callbacks, this, opts.data());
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

void WebSeed::stop()
{
  if (ctx_)
    mg_stop(ctx_);
  ctx_ = nullptr;
}
