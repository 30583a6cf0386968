// A plain HTTP web seed for tests: CivetWeb serving a folder (with byte ranges) on
// 127.0.0.1 and a free port, started and stopped by the test. Every request is counted
// (a download that needs nothing asks nothing).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct mg_context;

namespace testsupport
{
class WebSeedServer
{
public:
  // throttle: bytes per second per connection, 0 for none.
  explicit WebSeedServer(std::string root, uint64_t throttle = 0);
  ~WebSeedServer();
  bool start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string url(const std::string &path) const;
  uint64_t requests() const { return requests_.load(); }
  // Bytes asked for by range requests.
  uint64_t rangeBytes() const { return rangeBytes_.load(); }
  // The paths asked for, in order.
  std::vector<std::string> paths()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  // Makes "/announce" a BitTorrent tracker that answers every announce with these
  // IPv4 peers ("a.b.c.d", port), compact form.
  void setTrackerPeers(const std::vector<std::pair<std::string, int>> &peers)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trackerPeers_ = peers;
  }
  std::vector<std::pair<std::string, int>> trackerPeers()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return trackerPeers_;
  }
  uint64_t announces() const { return announces_.load(); }
  std::atomic<uint64_t> announces_{0};
  void record(const std::string &path)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.push_back(path);
  }
  // The byte ranges asked for, in order: path, first and last byte.
  struct Range
  {
    std::string path;
    uint64_t first, last;
  };
  std::vector<Range> ranges()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranges_;
  }
  void recordRange(const std::string &path, uint64_t first, uint64_t last)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ranges_.push_back({path, first, last});
  }

  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> rangeBytes_{0};

private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<Range> ranges_;
  std::vector<std::pair<std::string, int>> trackerPeers_;
  std::string root_;
  std::string throttle_;
  mg_context *ctx_ = nullptr;
  int port_ = 0;
};
} // namespace testsupport
