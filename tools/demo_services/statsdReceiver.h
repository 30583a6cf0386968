// The demo's statsd receiver: a UDP socket on 127.0.0.1 whose datagrams (one or more
// newline-separated statsd lines each) are appended to a log file.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

class StatsdReceiver
{
public:
  explicit StatsdReceiver(std::string logPath) : logPath_(std::move(logPath)) {}
  ~StatsdReceiver() { stop(); }
  StatsdReceiver(const StatsdReceiver &) = delete;
  StatsdReceiver &operator=(const StatsdReceiver &) = delete;

  bool start();
  void stop();
  int port() const { return port_; }
  uint64_t lines() const { return lines_.load(); }

private:
  void run();

  std::string logPath_;
  FILE *log_ = nullptr;
  int socket_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<uint64_t> lines_{0};
  std::thread thread_;
};
