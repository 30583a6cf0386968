// What the HTTP layer's tests share: a Recorder that keeps every callback of a request in order,
// and HttpsTest, a fixture with one local HTTPS service (testsupport::HttpsTestServer on
// loopback) for the whole suite, whose CA the request manager trusts for every host. Waits are
// bounded by a generous hang guard, never timed.
#pragma once

#include "httpsTestServer.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/session/vyHttp.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Generous guard against hangs; never a timing assertion.
constexpr uint32_t kHang = 60000;

// Records every event of one request (or of one fetch) in order.
class Recorder : public IHttpCallback
{
public:
  bool onStart(const std::string &url) override
  {
    add("start " + url);
    return startResult;
  }
  void onData(const std::string &, const std::vector<uint8_t> &bytes) override
  {
    {
      std::lock_guard<std::mutex> g(m);
      // One copy (a string built from the vector's iterators would take a second).
      data.assign(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    add("data");
  }
  void onError(const std::string &, int c) override
  {
    {
      std::lock_guard<std::mutex> g(m);
      code = c;
    }
    add("error " + std::to_string(c));
  }
  void onFinish(const std::string &) override
  {
    add("finish");
    finished.set();
  }
  void onProgress(const std::string &, int percent) override
  {
    std::lock_guard<std::mutex> g(m);
    lastProgress = percent;
  }
  bool onHeaders(const std::string &, const std::map<std::string, std::string> &h) override
  {
    {
      std::lock_guard<std::mutex> g(m);
      headers = h;
    }
    add("headers");
    return headersResult;
  }

  bool wait() { return finished.wait(kHang); }
  std::vector<std::string> list()
  {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  // The events without the start lines.
  std::vector<std::string> outcome()
  {
    std::vector<std::string> out;
    for (const std::string &e : list())
      if (e.rfind("start ", 0) != 0)
        out.push_back(e);
    return out;
  }
  size_t starts()
  {
    size_t n = 0;
    for (const std::string &e : list())
      n += e.rfind("start ", 0) == 0;
    return n;
  }

  std::mutex m;
  std::vector<std::string> events;
  std::string data;
  std::map<std::string, std::string> headers;
  int code = 0;
  int lastProgress = -1;
  bool startResult = true;
  bool headersResult = true;
  VyEvent finished;

private:
  void add(const std::string &e)
  {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
  }
};

// One HTTPS service for the whole suite; the manager trusts its CA for every host.
class HttpsTest : public ::testing::Test
{
public:
  static void SetUpTestSuite()
  {
    server = new testsupport::HttpsTestServer();
    ASSERT_TRUE(server->start()) << server->error();
  }
  static void TearDownTestSuite()
  {
    VyHttp::instance()->stopAll();
    delete server;
    server = nullptr;
  }

protected:
  void SetUp() override
  {
    ASSERT_NE(server, nullptr);
    http = VyHttp::instance();
    http->setCaFile("*", VyPath(server->caFile()));
    http->setCaFile("localhost", VyPath(server->caFile()));
    http->setDnsServers({});
    http->setLowSpeedLimit(64);
    http->setMaxAnswerSize(uint64_t(512) << 20);
    http->setMaxServiceAnswerSize(uint64_t(16) << 20);
    http->setUserAgent("");
    server->clearRequests();
  }
  void TearDown() override { http->stopAll(); }

  static testsupport::HttpsTestServer *server;
  VyHttp *http = nullptr;
};

inline testsupport::HttpsTestServer *HttpsTest::server = nullptr;
