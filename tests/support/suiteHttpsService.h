// The local HTTPS test service that every test of one GoogleTest suite shares: made before the
// suite's first test (its certificates are the slow part) and stopped after its last. A suite
// fixture derives from SuiteHttpsService<Base>, Base being the fixture it would derive from
// otherwise, and calls SuiteHttpsService::SetUp() first in its own SetUp: the service listens
// and no request is recorded yet. Clients still have to trust caFile() for the host they ask.
// The test's thread scripts and reads the service; the service's threads only record.
#pragma once

#include "tests/support/httpsTestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport
{
template <class Base = ::testing::Test>
class SuiteHttpsService : public Base
{
protected:
  static void SetUpTestSuite()
  {
    serverPtr_ = new HttpsTestServer();
    if (!serverPtr_->start())
      ADD_FAILURE() << serverPtr_->error();
  }
  static void TearDownTestSuite()
  {
    serverPtr_->stop();
    delete serverPtr_;
    serverPtr_ = nullptr;
  }
  void SetUp() override
  {
    Base::SetUp();
    ASSERT_NE(server().port(), 0);
    server().clearRequests();
  }

  static HttpsTestServer &server() { return *serverPtr_; }
  // The requests that reached this path, in the order they came.
  static std::vector<HttpRequest> requestsTo(const std::string &path)
  {
    std::vector<HttpRequest> out;
    for (const HttpRequest &r : server().requests())
      if (r.path == path)
        out.push_back(r);
    return out;
  }

private:
  static inline HttpsTestServer *serverPtr_ = nullptr;
};
} // namespace testsupport
