// The demo's web seed: the published game files under a folder, served with byte ranges on
// 127.0.0.1 and a free port.
#pragma once

#include <string>

struct mg_context;

class WebSeed
{
public:
  // rate: bytes a second on each connection, 0 for no limit.
  WebSeed(std::string root, unsigned long rate)
    : root_(std::move(root)), throttle_(rate ? "*=" + std::to_string(rate) : std::string())
  {
  }
  ~WebSeed() { stop(); }
  WebSeed(const WebSeed &) = delete;
  WebSeed &operator=(const WebSeed &) = delete;

  // Listens on a port the system picks, or after a stop on the port it had.
  bool start();
  void stop();
  bool running() const { return ctx_ != nullptr; }
  int port() const { return port_; }

private:
  std::string root_;
  std::string throttle_;
  mg_context *ctx_ = nullptr;
  int port_ = 0;
};
