// The demo's web seed: the published game files under a folder, served with byte ranges on
// 127.0.0.1 and a free port.
#pragma once

#include <string>

struct mg_context;

class WebSeed
{
public:
  explicit WebSeed(std::string root) : root_(std::move(root)) {}
  ~WebSeed() { stop(); }
  WebSeed(const WebSeed &) = delete;
  WebSeed &operator=(const WebSeed &) = delete;

  bool start();
  void stop();
  int port() const { return port_; }

private:
  std::string root_;
  mg_context *ctx_ = nullptr;
  int port_ = 0;
};
