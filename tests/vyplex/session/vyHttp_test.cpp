/*
 * Exercises VyHttp against the suite's loopback HTTPS server: a test cans an answer for each path,
 * sends requests with a Recorder as receiver, waits for its finish and then compares the recorded
 * callbacks with the requests the server saw. Table tests keep one Row per case and name it with
 * SCOPED_TRACE, clearing the server's list between rows where counts matter. Settings a test
 * changes, such as limits, CA files and DNS servers, are set back by the fixture's SetUp before
 * the next test.
 */
#include "httpFixture.h"
#include "vyplex/base/logCapture.h"

#include "vyplex/base/vyMachineId.h"
#include "vyplex/session/vyHttp.h"

#include <gmock/gmock.h>
#include <regex>
#include <strings.h>

using testsupport::HttpResponse;
using ::testing::ElementsAre;

namespace
{
HttpResponse text(const std::string &body, int status = 200)
{
  HttpResponse r;
  r.status = status;
  r.body = body;
  return r;
}

// Custom request header lines as the server received them, in order (libcurl's own
// Host, Accept and the like left out).
std::vector<std::string> customLines(const testsupport::HttpRequest &r)
{
  std::vector<std::string> out;
  // rfind at position 0 is 0 only when the line starts with the prefix, so the && keeps lines that
  // start with none of the four; "Accept" also drops Accept-Encoding.
  for (const std::string &l : r.headerLines)
    if (l.rfind("Host:", 0) && l.rfind("User-Agent:", 0) && l.rfind("Accept", 0) && l.rfind("Content-Length:", 0))
      out.push_back(l);
  return out;
}
} // namespace

TEST_F(HttpsTest, RequestFormsReachTheServerAsBuilt)
{
  server->canned("/echo", text("ok"));
  const std::string url = server->url("/echo");
  // One way to send a request and what the server must receive; a null contentType means no
  // Content-Type line at all.
  struct Row
  {
    const char *name;
    std::function<VyHttp::Handle(Recorder &)> issue;
    const char *method;
    const char *query;
    const char *body;
    const char *contentType;
  };
  VyHttp::Parts parts;
  parts["upload"] = {"a.bin", {'\x01', '\x02'}};
  parts["note"] = {"", {'h', 'i'}};
  const std::vector<Row> rows = {
    {"empty POST", [&](Recorder &r) { return http->asyncPost(url, &r); }, "POST", "", "",
      "application/x-www-form-urlencoded"},
    {"form POST, sorted and encoded",
      [&](Recorder &r) {
        // Fields go out sorted by name; a space becomes '+', and the UTF-8 bytes of ü as well as
        // '&', '=', '.' and '~' become lower-case %XX.
        return http->asyncPostForm(url, {{"b", "x y"}, {"a", "1"}, {"c", "\xc3\xbc&=.~"}}, &r);
      },
      "POST", "", "a=1&b=x+y&c=%c3%bc%26%3d%2e%7e", "application/x-www-form-urlencoded"},
    {"form POST drops a caller's Content-Type",
      [&](Recorder &r) { return http->asyncPostFormHeaders(url, {{"a", "1"}}, {{"content-type", "text/evil"}}, &r); },
      "POST", "", "a=1", "application/x-www-form-urlencoded"},
    {"GET without fields", [&](Recorder &r) { return http->asyncGet(url, &r); }, "GET", "", "", nullptr},
    {"GET with query", [&](Recorder &r) { return http->asyncGetQuery(url, {{"b", "x y"}, {"a", "1"}}, &r); }, "GET",
      "a=1&b=x+y", "", nullptr},
    {"HEAD",
      [&](Recorder &r) {
        // The row expects an empty query, so the field q=1 given here is not sent with a HEAD.
        VyHttp::Handle h = http->newRequest(url, VyHttp::HEAD, {{"q", "1"}}, {}, &r);
        return http->startRequest(h) ? h : nullptr;
      },
      "HEAD", "", "", nullptr},
    {"raw body", [&](Recorder &r) { return http->asyncPostRaw(url, {'r', 'a', 'w'}, &r); }, "POST", "", "raw",
      "application/octet-stream"},
    {"raw body keeps the caller's lower-case type",
      [&](Recorder &r) { return http->asyncPostBody(url, {'{', '}'}, {{"content-type", "application/json"}}, &r); },
      "POST", "", "{}", "application/json"},
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.name);
    server->clearRequests();
    Recorder r;
    ASSERT_NE(row.issue(r), nullptr);
    ASSERT_TRUE(r.wait());
    // outcome leaves out the start line, so this is the full order after it.
    EXPECT_THAT(r.outcome(), ElementsAre("headers", "data", "finish"));
    ASSERT_EQ(server->requests().size(), 1u);
    auto req = server->requests()[0];
    EXPECT_EQ(req.method, row.method);
    EXPECT_EQ(req.query, row.query);
    EXPECT_EQ(req.body, row.body);
    if (row.contentType)
      EXPECT_EQ(req.headers["content-type"], row.contentType);
    else
      EXPECT_EQ(req.headers.count("content-type"), 0u);
    EXPECT_EQ(req.headers["user-agent"], "vyplex2 lib");
    EXPECT_EQ(req.headers["x-client-id"], vy_machine_id());
    // Counts Content-Type lines in any letter case, so a caller's header must replace the
    // generated one rather than add a second.
    EXPECT_EQ(std::count_if(req.headerLines.begin(), req.headerLines.end(),
                [](const std::string &l) { return strncasecmp(l.c_str(), "content-type:", 13) == 0; }),
      row.contentType ? 1 : 0);
  }

  // Multipart: generated boundary and type, parts in name order.
  server->clearRequests();
  Recorder r;
  // Capitalised here, the caller's Content-Type is still replaced by the generated multipart type.
  http->asyncPostMultipartHeaders(url, parts, {{"Content-Type", "text/evil"}}, &r);
  ASSERT_TRUE(r.wait());
  auto req = server->requests().at(0);
  std::smatch m;
  const std::string type = req.headers["content-type"];
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=([0-9A-F]{24})"))) << type;
  const std::string b = m[1];
  // Parts go in name order, so "note" precedes "upload"; only the part with a file name carries
  // Content-Type and transfer-encoding lines, and the closing delimiter ends with "--" and a CRLF.
  EXPECT_EQ(req.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n--" + b +
                        "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.bin\"\r\nContent-Type: "
                        "application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n\x01\x02\r\n--" +
                        b + "--\r\n");
}

TEST_F(HttpsTest, HeaderLinesGoOutSortedWithTheUserAgentSuffix)
{
  server->canned("/h", text("ok"));
  http->setUserAgent("Launcher 1.2");
  Recorder r;
  http->asyncGetQueryHeaders(server->url("/h"), {}, {{"X-Client-Id", "mine"}, {"Authorization", "Bearer q"}}, &r);
  ASSERT_TRUE(r.wait());
  auto req = server->requests().at(0);
  // The fixture's empty user agent leaves "vyplex2 lib"; a set one is appended after " / ".
  EXPECT_EQ(req.headers["user-agent"], "vyplex2 lib / Launcher 1.2");
  // A caller's X-Client-Id is sent in addition to the machine's, which comes first, and
  // Authorization sorts before both.
  EXPECT_THAT(customLines(req),
    ElementsAre("Authorization: Bearer q", "X-Client-Id: " + vy_machine_id(), "X-Client-Id: mine"));
}

TEST_F(HttpsTest, TransferErrorsBecomeCodes)
{
  HttpResponse stall = text("late");
  stall.stallMs = 20000;
  HttpResponse slow = text(std::string(4000, 's'));
  slow.slowBytesPerTick = 10; // 100 B/s
  HttpResponse cut = text(std::string(1000, 'c'));
  cut.cut = true;
  HttpResponse loop;
  loop.status = 302;
  loop.location = "/loop";
  HttpResponse toHttp;
  toHttp.status = 302;
  toHttp.location = "http://127.0.0.1:1/plain";
  HttpResponse big;
  // 3 MiB against the 1 MiB cap set below; the chunked copy carries no length up front and must
  // still fail with the same code.
  big.generatedSize = 3 << 20;
  HttpResponse bigChunked = big;
  bigChunked.chunked = true;
  server->canned("/404", text("missing", 404));
  server->canned("/204", text("", 204));
  server->canned("/500", text("oops", 500));
  server->canned("/stall", stall);
  server->canned("/slow", slow);
  server->canned("/cut", cut);
  server->canned("/loop", loop);
  server->canned("/to-http", toHttp);
  server->canned("/big", big);
  server->canned("/big-chunked", bigChunked);
  http->setMaxAnswerSize(1 << 20);
  // 1000 against the slow answer's 100 bytes a second (10 per tick) puts that answer under the
  // speed limit.
  http->setLowSpeedLimit(1000);

  struct Row
  {
    const char *name;
    std::function<VyHttp::Handle(Recorder &)> issue;
    int code;
  };
  // A 404, an empty 204 and a 500 all expect the same code, so status errors are not told apart by
  // number.
  const std::vector<Row> rows = {
    {"404", [&](Recorder &r) { return http->asyncGet(server->url("/404"), &r); }, 22},
    {"204", [&](Recorder &r) { return http->asyncGet(server->url("/204"), &r); }, 22},
    {"500", [&](Recorder &r) { return http->asyncPost(server->url("/500"), &r); }, 22},
    {"nothing listens", [&](Recorder &r) { return http->asyncGet("https://127.0.0.1:1/x", &r); }, 7},
    {"total time-out", [&](Recorder &r) { return http->asyncGetTimed(server->url("/stall"), 1, &r); }, 28},
    {"below the speed limit",
      [&](Recorder &r) { return http->asyncGetQuerySlow(server->url("/slow"), {}, 0, 0, 1, &r); }, 28},
    {"cut connection", [&](Recorder &r) { return http->asyncGet(server->url("/cut"), &r); }, 18},
    {"redirect loop", [&](Recorder &r) { return http->asyncGet(server->url("/loop"), &r); }, 47},
    {"redirect to http", [&](Recorder &r) { return http->asyncGet(server->url("/to-http"), &r); }, 1},
    {"answer over the cap", [&](Recorder &r) { return http->asyncGet(server->url("/big"), &r); }, 63},
    {"chunked answer over the cap", [&](Recorder &r) { return http->asyncGet(server->url("/big-chunked"), &r); },
      63},
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.name);
    Recorder r;
    row.issue(r);
    ASSERT_TRUE(r.wait());
    // Every case ends with one error event and then finish, with no headers or data before it.
    EXPECT_THAT(r.outcome(), ElementsAre("error " + std::to_string(row.code), "finish"));
  }
  // A redirect loop stops after five redirects: six requests in all.
  size_t loops = 0;
  for (const auto &req : server->requests())
    loops += req.path == "/loop";
  EXPECT_EQ(loops, 6u);

  // An untrusted certificate: no bundle for this host, so the default store applies.
  http->setCaFile("localhost", VyPath(""));
  Recorder r;
  http->asyncGet(server->url("/404"), &r);
  ASSERT_TRUE(r.wait());
  EXPECT_THAT(r.outcome(), ElementsAre("error 60", "finish"));
  http->setCaFile("localhost", VyPath(server->caFile()));
}

TEST_F(HttpsTest, ReceiverCanSkipTheTransferOrDropTheBody)
{
  server->canned("/ok", text("body"));
  Recorder skip;
  skip.startResult = false;
  http->asyncGet(server->url("/ok"), &skip);
  ASSERT_TRUE(skip.wait());
  // Refusing onStart skips headers, data and error; only finish follows the start line.
  EXPECT_THAT(skip.list(), ElementsAre("start " + server->url("/ok"), "finish"));
  EXPECT_TRUE(server->requests().empty());

  Recorder drop;
  drop.headersResult = false;
  http->asyncGet(server->url("/ok"), &drop);
  ASSERT_TRUE(drop.wait());
  // Refusing onHeaders drops the body without an error event.
  EXPECT_THAT(drop.outcome(), ElementsAre("headers", "finish"));
}

TEST_F(HttpsTest, AnswerHeadersAndProgressReachTheReceiver)
{
  HttpResponse r = text(std::string(100000, 'p'));
  r.headers["X-Where"] = "https://cdn.example:8443/a:b";
  server->canned("/headers", r);
  Recorder rec;
  http->asyncGet(server->url("/headers"), &rec);
  ASSERT_TRUE(rec.wait());
  EXPECT_EQ(rec.headers["X-Where"], "https://cdn.example:8443/a:b");
  // The status line also arrives among the headers, as a key of its own.
  EXPECT_EQ(rec.headers.count("HTTP/1.1 200 OK"), 1u);
  // 100000 bytes give progress events up to 100 percent.
  EXPECT_EQ(rec.lastProgress, 100);
  EXPECT_EQ(rec.data.size(), 100000u);

  const auto parsed = vy_http_parse_headers(
    VyHttp::Bytes{'A', ':', ' ', '1', '\r', '\n', '\r', '\n', 'A', ':', '2', '\r', '\n', 'b', 'a', 'r', '\r', '\n'});
  // The later "A:2" replaces "A: 1" across the blank line, and "bar", which has no colon, is kept
  // with an empty value.
  EXPECT_EQ(parsed, (std::map<std::string, std::string>{{"A", "2"}, {"bar", ""}}));
}

TEST_F(HttpsTest, StoppedRequestsEndWithTheirFinish)
{
  HttpResponse stall = text("late");
  stall.stallMs = 30000;
  server->canned("/stall", stall);
  Recorder a, b;
  VyHttp::Handle ha = http->asyncGet(server->url("/stall"), &a);
  http->asyncGet(server->url("/stall"), &b);
  // Both transfers are stalled at the server before either is stopped.
  ASSERT_TRUE(server->waitRequests(2, kHang));
  EXPECT_TRUE(http->cancelRequest(ha));
  ASSERT_TRUE(a.wait());
  const auto outA = a.outcome();
  ASSERT_EQ(outA.size(), 2u);
  // Either code is accepted for a cancelled transfer; finish follows it.
  EXPECT_TRUE(outA[0] == "error 42" || outA[0] == "error 23") << outA[0];
  http->stopAll();
  // Checked without waiting: stopAll returns only after b has finished.
  EXPECT_TRUE(b.finished.isSet());
  EXPECT_EQ(http->runningCount(), 0u);
  // The pool has let go of both: their handles are no longer known.
  EXPECT_FALSE(http->cancelRequest(ha));
  EXPECT_FALSE(http->waitRequest(ha, 0));

  // A stop requested before the transfer: 42 without any connection.
  Recorder c;
  VyHttp::Handle hc = http->newRequest(server->url("/stall"), VyHttp::GET, {}, {}, &c);
  hc->stopEvent.set();
  server->clearRequests();
  hc->runSync();
  EXPECT_THAT(c.outcome(), ElementsAre("error 42", "finish"));
  EXPECT_TRUE(server->requests().empty());
  // The request was never started through the pool, so the test deletes it.
  delete hc;
}

TEST_F(HttpsTest, StartingTwiceIsRefusedAndAFailedThreadStillFinishes)
{
  server->canned("/ok", text("body"));
  Recorder r;
  VyHttp::Handle h = http->newRequest(server->url("/ok"), VyHttp::GET, {}, {}, &r);
  ASSERT_TRUE(http->startRequest(h));
  LogCapture log;
  EXPECT_FALSE(http->startRequest(h));
  EXPECT_TRUE(log.contains("Attempt to start already running HTTP request"));
  // A running request no longer accepts a client certificate.
  EXPECT_FALSE(http->setClientCert(h, {'x'}));
  ASSERT_TRUE(r.wait());

  // threadStarter is a static hook; it is set back right after, before any later test can see the
  // failing version.
  VyHttp::threadStarter = [](VyBetterThread *) { return false; };
  Recorder failed;
  EXPECT_EQ(http->asyncGet(server->url("/ok"), &failed), nullptr);
  VyHttp::threadStarter = [](VyBetterThread *t) { return t->start(); };
  // Checked without waiting: even when no thread starts, the receiver has error 2 and finish by
  // the time asyncGet returns null.
  EXPECT_THAT(failed.outcome(), ElementsAre("error 2", "finish"));
}

TEST_F(HttpsTest, ARequestObjectSendsItsInputsOnce)
{
  server->canned("/once", text("ok"));
  Recorder r;
  VyHttp::HttpReq req(server->url("/once"), VyHttp::POST, 15, 0, &r);
  req.fields = {{"a", "1"}};
  req.runSync();
  req.answerBody.clear();
  // A second run of the same object sends an empty body: the fields go out once.
  req.runSync();
  const auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "a=1");
  EXPECT_EQ(reqs[1].body, "");
}

TEST_F(HttpsTest, BlockingForms)
{
  server->canned("/ok", text("fine"));
  server->canned("/404", text("missing", 404));
  VyHttp::Bytes out;
  int code = -1;
  EXPECT_TRUE(http->getSync(server->url("/ok"), {{"q", "1"}}, out, &code));
  EXPECT_EQ(std::string(out.begin(), out.end()), "fine");
  EXPECT_EQ(code, 0);
  // On a 404 getSync returns false and leaves the transfer code in code.
  EXPECT_FALSE(http->getSync(server->url("/404"), out, &code));
  EXPECT_EQ(code, 22);
  std::string s;
  EXPECT_TRUE(http->postSync(server->url("/ok"), VyHttp::Fields{{"a", "b"}}, s));
  EXPECT_EQ(s, "fine");
}

TEST_F(HttpsTest, ArrayFieldsAreNumberedInSortOrder)
{
  VyHttp::Fields f{{"id[0]", "old"}};
  // An empty list leaves the existing entries alone.
  VyHttp::addArrayFields(f, "id", {});
  EXPECT_EQ(f.size(), 1u);
  VyHttp::addArrayFields(f, "id", {"zeta", "alpha"});
  // Values are numbered in sort order from 0, overwriting the old id[0].
  EXPECT_EQ(f, (VyHttp::Fields{{"id[0]", "alpha"}, {"id[1]", "zeta"}}));
}

TEST_F(HttpsTest, RedirectsStayOnHttpsAndCredentialsStayOnTheirHost)
{
  HttpResponse local;
  local.status = 302;
  local.location = "/target";
  HttpResponse away;
  away.status = 307;
  away.location = server->urlAt("127.0.0.2", "/target");
  server->canned("/local", local);
  server->canned("/away", away);
  server->canned("/target", text("arrived"));

  // A form post may be redirected within its host.
  Recorder a;
  http->asyncPostForm(server->url("/local"), {{"password", "hunter2"}}, &a);
  ASSERT_TRUE(a.wait());
  EXPECT_THAT(a.outcome(), ElementsAre("headers", "data", "finish"));

  // It is never sent on to another host, with its body or with token headers.
  for (int variant = 0; variant < 2; ++variant)
  {
    server->clearRequests();
    Recorder b;
    if (variant == 0)
      http->asyncPostForm(server->url("/away"), {{"password", "hunter2"}}, &b);
    else
      http->asyncGetQueryHeaders(server->url("/away"), {}, {{"X-Auth-Token", "secret"}}, &b);
    ASSERT_TRUE(b.wait());
    EXPECT_THAT(b.outcome(), ElementsAre("error 22", "finish"));
    for (const auto &req : server->requests())
      EXPECT_EQ(req.localAddress, "127.0.0.1") << req.path;
  }

  // A plain GET may follow it.
  server->clearRequests();
  Recorder c;
  http->asyncGet(server->url("/away"), &c);
  ASSERT_TRUE(c.wait());
  EXPECT_THAT(c.outcome(), ElementsAre("headers", "data", "finish"));
  EXPECT_EQ(server->requests().back().localAddress, "127.0.0.2");
}

TEST_F(HttpsTest, DumpsNeverShowSecrets)
{
  // Each secret value holds "SECRET", so one search over the log covers the token, jwt, password,
  // refresh token, login and short token fields.
  HttpResponse json = text(R"({"status":"OK","token":"tok-SECRET-123456","jwt":"eyJ-SECRET","password":"pw-SECRET",)"
                           R"("refresh_token":"rt-SECRET","login":"user@SECRET.example","short_token":"st-SECRET"})");
  json.contentType = "application/json; charset=utf-8";
  HttpResponse plainJson = json;
  // The same JSON labelled text/html must be masked too.
  plainJson.contentType = "text/html";
  HttpResponse form = text("token=SECRET-form&user=x");
  server->canned("/json", json);
  server->canned("/plain-json", plainJson);
  server->canned("/form", form);
  LogCapture log;
  for (const char *path : {"/json", "/plain-json", "/form"})
  {
    Recorder r;
    http->asyncGet(server->url(path), &r);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.outcome().back(), "finish");
  }
  bool sawStatus = false;
  for (const std::string &line : log.lines())
  {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    // The status field must still show, so the dump itself is logged, only with its secrets
    // hidden.
    sawStatus |= line.find("\"status\":\"OK\"") != std::string::npos;
  }
  EXPECT_TRUE(sawStatus);
}

TEST_F(HttpsTest, PreResolutionAsksTheConfiguredDnsServer)
{
  server->canned("/where", text("here"));
  // The test DNS server answers with 127.0.0.2.
  testsupport::TestDnsServer dns("127.0.0.2");
  ASSERT_TRUE(dns.start());
  // A name that only the test DNS server knows.
  const std::string url = server->urlAt("updates.velkrin.test", "/where");

  // Without DNS servers no pre-resolution happens, and the system cannot resolve it.
  Recorder a;
  http->asyncGet(url, &a);
  ASSERT_TRUE(a.wait());
  // Code 6 with no question asked shows the request went straight to the system resolver.
  EXPECT_EQ(dns.questions(), 0u);
  EXPECT_THAT(a.outcome(), ElementsAre("error 6", "finish"));

  // With one, its answer is pinned for the transfer; the certificate is still checked
  // against the host name.
  http->setDnsServers({dns.server()});
  Recorder b;
  http->asyncGet(url, &b);
  ASSERT_TRUE(b.wait());
  EXPECT_THAT(b.outcome(), ElementsAre("headers", "data", "finish"));
  // Many request threads resolve at once.
  {
    std::vector<std::unique_ptr<Recorder>> many;
    for (int i = 0; i < 6; ++i)
    {
      many.push_back(std::make_unique<Recorder>());
      http->asyncGet(url, many.back().get());
    }
    for (auto &r : many)
    {
      ASSERT_TRUE(r->wait());
      EXPECT_THAT(r->outcome(), ElementsAre("headers", "data", "finish"));
    }
  }
  http->setDnsServers({});
  // One plus six requests, each asking at least once.
  EXPECT_GE(dns.questions(), 7u);
  ASSERT_EQ(server->requests().size(), 7u);
  for (const auto &req : server->requests())
    EXPECT_EQ(req.localAddress, "127.0.0.2");
  // Each entry reads host:port:address, here with the server's port and the address the test DNS
  // server gives.
  EXPECT_EQ(vy_http_preresolve({url}, {dns.server()}),
    std::vector<std::string>{"updates.velkrin.test:" + std::to_string(server->port()) + ":127.0.0.2"});
  EXPECT_TRUE(vy_http_preresolve({}, {dns.server()}).empty());
  // Without a port the scheme decides it; without a scheme an explicit port is still read.
  EXPECT_EQ(vy_http_url_port("https://h/x"), 443);
  EXPECT_EQ(vy_http_url_port("http://h/x"), 80);
  EXPECT_EQ(vy_http_url_port("h:8443/x"), 8443);
}

TEST_F(HttpsTest, ClientCertificateAndKeyGoFromMemory)
{
  server->canned("/who", text("you"));
  Recorder r;
  VyHttp::Handle h = http->newRequest(server->url("/who"), VyHttp::GET, {}, {}, &r);
  const std::string cert = server->clientCertPem(), key = server->clientKeyPem();
  ASSERT_TRUE(http->setClientCert(h, VyHttp::Bytes(cert.begin(), cert.end())));
  ASSERT_TRUE(http->setClientKey(h, VyHttp::Bytes(key.begin(), key.end())));
  ASSERT_TRUE(http->startRequest(h));
  ASSERT_TRUE(r.wait());
  EXPECT_THAT(r.outcome(), ElementsAre("headers", "data", "finish"));
  // The server saw a client certificate, so the PEM bytes given before start were used.
  EXPECT_TRUE(server->requests().at(0).clientCert);
}
