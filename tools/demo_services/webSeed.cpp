#include "tools/demo_services/webSeed.h"

#include "tools/demo_services/localServer.h"

#include <string>
#include <vector>

bool WebSeed::start()
{
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  std::vector<const char *> opts = {"listening_ports", address.c_str(), "document_root", root_.c_str(), "num_threads",
    "16", "enable_directory_listing", "no", "enable_keep_alive", "yes", "request_timeout_ms", "60000"};
  if (!throttle_.empty())
  {
    opts.push_back("throttle");
    opts.push_back(throttle_.c_str());
  }
  opts.push_back(nullptr);
  ctx_ = start_local_server(opts.data(), this, port_);
  return ctx_ != nullptr;
}

void WebSeed::stop() { stop_local_server(ctx_); }
