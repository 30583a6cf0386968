#include "launcher/script_api/scriptHttp.h"

#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/shellServices.h"
#include "tests/launcher/script_api/scriptApiTestUtil.h"
#include "tests/support/allocationMeter.h"
#include "tests/support/suiteHttpsService.h"
#include "vyplex/session/vyHttp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sapitest;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

namespace
{
class ScriptHttpTest : public testsupport::SuiteHttpsService<ScriptApiTest>
{
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(SuiteHttpsService::SetUp());
    script_shutdown_event.reset();
    ShellServices services;
    std::string ca = server().caFile();
    services.caBundlePath = [ca] { return ca; };
    install_shell_services(services);
    seen_https_hosts.clear();
    // Posts register no CA of their own (the launcher's requests to its services have done so).
    VyHttp::instance()->setCaFile("localhost", VyPath(ca));
    previousTimeout = script_http_total_timeout.load();
    ASSERT_TRUE(pivontest::run(R"(
      ::answers <- []
      function onAnswer(body) { ::answers.append(body) }
    )"));
  }
  void TearDown() override
  {
    VyHttp::instance()->stopAll();
    while (script_cb_queue().runNext())
      ;
    for (VyEvent *e : waitable_events)
      delete e;
    waitable_events.clear();
    script_http_total_timeout = previousTimeout;
    install_shell_services(ShellServices());
    script_shutdown_event.reset();
    ScriptApiTest::TearDown();
  }
  PivonObject closure() { return root().slotValue("onAnswer"); }
  PivonObject answers() { return root().slotValue("answers"); }
  bool waitAnswers(PVInteger n) { return pump_until([&] { return answers().length() >= n; }); }
  PivonObject value(const char *text)
  {
    PivonObject o;
    EXPECT_TRUE(pivontest::run((std::string("return ") + text).c_str(), &o)) << text;
    return o;
  }
  // Posts the data; returns the body the server got, or "<none>" when nothing was sent (a
  // following marker post is the only request then).
  std::string posted(const char *data)
  {
    server().clearRequests();
    bool started = httpPostJson(server().url("/post").c_str(), value(data), PivonObject());
    httpPostJson(server().url("/marker").c_str(), value("\"m\""), PivonObject());
    EXPECT_TRUE(server().waitRequests(started ? 2 : 1, 20000));
    for (const HttpRequest &r : server().requests())
      if (r.path == "/post")
        return r.body;
    return "<none>";
  }

  uint32_t previousTimeout = 60;
};

TEST_F(ScriptHttpTest, GameNewsArrivesOnTheMainThreadCutAtAZeroByte)
{
  HttpResponse r;
  r.body = std::string("news\0tail", 9);
  server().canned("/news", r);
  getGameNews(server().url("/news").c_str(), closure());
  ASSERT_TRUE(server().waitRequests(1, 20000));
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_STREQ(answers().stringSlot(PVInteger(0)), "news");
  EXPECT_EQ(seen_https_hosts.count("localhost"), 1u);

  // A null closure: nothing is requested.
  server().clearRequests();
  getGameNews(server().url("/news").c_str(), PivonObject());
  httpPostJson(server().url("/marker").c_str(), value("\"m\""), PivonObject());
  ASSERT_TRUE(server().waitRequests(1, 20000));
  EXPECT_EQ(server().requests().size(), 1u);
}

TEST_F(ScriptHttpTest, FailedTransfersReachTheClosureAsNull)
{
  // An error status.
  HttpResponse missing;
  missing.status = 404;
  server().canned("/missing", missing);
  getGameNews(server().url("/missing").c_str(), closure());
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers().slotValue(PVInteger(0)).valueType(), OT_NULL);

  // Nothing listens: a port bound and closed again.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  getGameNews(("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x").c_str(), closure());
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(answers().slotValue(PVInteger(1)).valueType(), OT_NULL);

  // A server that never answers: the total time limit ends the transfer.
  script_http_total_timeout = 1;
  HttpResponse dead;
  dead.stallMs = 60000;
  server().canned("/dead", dead);
  auto t0 = std::chrono::steady_clock::now();
  getGameNews(server().url("/dead").c_str(), closure());
  ASSERT_TRUE(waitAnswers(3));
  EXPECT_EQ(answers().slotValue(PVInteger(2)).valueType(), OT_NULL);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST_F(ScriptHttpTest, OnlyHttpAndHttpsAreFetchedRedirectsIncluded)
{
  HttpResponse redirect;
  redirect.status = 302;
  redirect.location = "file:///etc/hostname";
  server().canned("/to-file", redirect);
  getGameNews(server().url("/to-file").c_str(), closure());
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers().slotValue(PVInteger(0)).valueType(), OT_NULL);
  // The answer is posted before its request thread has ended: wait for that end.
  ASSERT_TRUE(wait_until([] { return VyHttp::instance()->runningCount() == 0; }));

  // Other schemes are refused before anything starts.
  for (const char *url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"})
  {
    SCOPED_TRACE(url);
    getGameNews(url, closure());
    EXPECT_FALSE(httpPostJson(url, value("\"x\""), closure()));
  }
  EXPECT_EQ(VyHttp::instance()->runningCount(), 0u);
  while (script_cb_queue().runNext())
    ;
  EXPECT_EQ(answers().length(), 1);
}

TEST_F(ScriptHttpTest, PostBodiesFollowTheDataType)
{
  server().canned("/post", HttpResponse());
  server().canned("/marker", HttpResponse());
  EXPECT_EQ(posted("\"raw {text\""), "raw {text");
  EXPECT_EQ(posted("{b = \"2\", a = \"1\"}"), "{\"a\":\"1\",\"b\":\"2\"}");
  EXPECT_EQ(posted("[{b = \"2\", a = \"1\"}, {c = \"3\"}]"), "[{\"a\":\"1\",\"b\":\"2\"},{\"c\":\"3\"}]");
  EXPECT_EQ(posted("[]"), "[]");
  EXPECT_EQ(posted("{n = 5, f = true}"), "{\"f\":\"true\",\"n\":\"5\"}");
  // Refused, nothing sent.
  EXPECT_EQ(posted("[1, 2]"), "<none>");
  EXPECT_TRUE(log.has("Couldn't iterate JSON object"));
  EXPECT_EQ(posted("5"), "<none>");
  EXPECT_TRUE(log.has("Unsupported JSON object type 83886082"));
  log.clear();
  EXPECT_EQ(posted("{}"), "<none>");
  EXPECT_EQ(posted("[{}]"), "<none>");
  EXPECT_EQ(log.count("Value type incompatible with JSON"), 2u);
  EXPECT_EQ(posted("{t = {}}"), "<none>");
  EXPECT_FALSE(httpPostJson("", value("\"x\""), closure()));
  EXPECT_FALSE(httpPostJson(nullptr, value("\"x\""), closure()));

  for (const HttpRequest &r : server().requests())
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
}

TEST_F(ScriptHttpTest, PostAnswersReachTheClosure)
{
  server().on("/echo", [](const HttpRequest &req) {
    HttpResponse r;
    r.body = "got " + req.body;
    return r;
  });
  EXPECT_TRUE(httpPostJson(server().url("/echo").c_str(), value("{k = \"v\"}"), closure()));
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_STREQ(answers().stringSlot(PVInteger(0)), "got {\"k\":\"v\"}");
}

TEST_F(ScriptHttpTest, SyncPostsAreWaitableAndEndAtOnceDuringTheShutdown)
{
  HttpResponse slow;
  slow.stallMs = 300;
  slow.body = "late";
  server().canned("/slow", slow);
  EXPECT_TRUE(httpPostJsonSync(server().url("/slow").c_str(), value("\"a\""), closure()));
  EXPECT_TRUE(httpPostJsonSync(server().url("/slow").c_str(), value("\"b\""), PivonObject()));
  EXPECT_TRUE(log.has("Created waitable event #0 for JSON sender"));
  EXPECT_TRUE(log.has("Created waitable event #1 for JSON sender"));
  ASSERT_EQ(waitable_events.size(), 2u);
  // Both end, each setting its event; the answer reaches the closure.
  EXPECT_TRUE(pump_until([&] { return waitable_events[0]->isSet() && waitable_events[1]->isSet(); }));
  EXPECT_TRUE(pump_until([&] { return answers().length() == 1; }));
  for (VyEvent *e : waitable_events)
    delete e;
  waitable_events.clear();

  // Once the shutdown began, a new post is cancelled at its start and its event set at once.
  script_shutdown_event.set();
  server().clearRequests();
  EXPECT_TRUE(httpPostJsonSync(server().url("/slow").c_str(), value("\"c\""), closure()));
  ASSERT_EQ(waitable_events.size(), 1u);
  EXPECT_TRUE(waitable_events[0]->wait(20000));
  EXPECT_TRUE(server().requests().empty());
  while (script_cb_queue().runNext())
    ;
  EXPECT_TRUE(log.has("Unused script callback onAnswer released"));
  EXPECT_EQ(answers().length(), 1);
}

} // namespace

// A script's answers are capped like the account session's: one past the cap reaches the
// closure as null, one within it whole.
TEST_F(ScriptHttpTest, AnswersPastTheServiceCapAreRefused)
{
  VyHttp::instance()->setMaxServiceAnswerSize(64 << 10);
  HttpResponse big, fits;
  big.body = std::string(100 << 10, 'b');
  fits.body = std::string(60 << 10, 'f');
  server().canned("/big", big);
  server().canned("/fits", fits);
  getGameNews(server().url("/big").c_str(), closure());
  ASSERT_TRUE(waitAnswers(1));
  httpPostJson(server().url("/big").c_str(), value("\"x\""), closure());
  ASSERT_TRUE(waitAnswers(2));
  getGameNews(server().url("/fits").c_str(), closure());
  ASSERT_TRUE(waitAnswers(3));
  VyHttp::instance()->setMaxServiceAnswerSize(VyHttp::Settings{}.maxServiceAnswerSize);
  EXPECT_EQ(answers().slotValue(PVInteger(0)).valueType(), OT_NULL);
  EXPECT_EQ(answers().slotValue(PVInteger(1)).valueType(), OT_NULL);
  EXPECT_EQ(std::string(answers().stringSlot(PVInteger(2))), fits.body);
}

// From the wire to the script's string the answer is never held whole more than twice at
// once: the transfer lets go of its body before the script's string is made.
TEST_F(ScriptHttpTest, AnAnswerIsNeverHeldMoreThanTwiceAtOnce)
{
  const size_t size = size_t(6) << 20;
  // Generated by the server as it sends: the server keeps no copy of its own.
  HttpResponse r;
  r.generatedSize = size;
  server().canned("/large", r);
  // The script's string of the answer outlives the call (the answers array keeps it).
  allocmeter::reset();
  const size_t before = allocmeter::current();
  getGameNews(server().url("/large").c_str(), closure());
  ASSERT_TRUE(waitAnswers(1));
  if (!allocmeter::countsMalloc())
    GTEST_SKIP() << "the allocation meter sees every block only under AddressSanitizer";
  const size_t used = allocmeter::peak() - before;
  EXPECT_EQ(size_t(answers().slotValue(PVInteger(0)).length()), size);
  EXPECT_LT(used, 2 * size + size / 2) << used;
}
