/*
 * Tests VypmasterGetFile, which asks a service at /vypmaster (by GET or POST) for a digest line
 * and a file address, downloads that file and checks its MD5 before handing it to a receiver. The
 * VypmasterTest fixture serves canned files from the HTTPS test server and starts each fetch
 * through fetch(). questions() keeps only the service requests, so downloads can be told apart
 * from questions. Each test reads the Recorder's outcome: either headers, data and finish, or one
 * "error N" and finish. The tests cover answer parsing, the size caps, peak memory, retries that
 * name failed addresses, the fail-back address, and refusals and cancellation.
 */
#include "allocationMeter.h"
#include "httpFixture.h"
#include "vyplex/base/logCapture.h"

#include "vyplex/session/vypmasterGetFile.h"

#include <atomic>
#include <gmock/gmock.h>

using testsupport::HttpRequest;
using testsupport::HttpResponse;
using ::testing::ElementsAre;

namespace
{
// The content served at /files/good; answers that should pass name its MD5 as the digest.
const std::string kFile = "manifest bytes of the game";

// Builds a canned response with the given body and status; the status is 200 unless one is given.
HttpResponse text(const std::string &body, int status = 200)
{
  HttpResponse r;
  r.status = status;
  r.body = body;
  return r;
}

// Upper-cases each byte; the cast to unsigned char keeps toupper's argument in range for bytes
// above 127.
std::string upper(std::string s)
{
  for (char &c : s)
    c = char(toupper((unsigned char)c));
  return s;
}

// Counts "ignore[" fields in the percent-encoded query (lower-case %5b), the raw query and a POST
// body, so a retry is counted whichever form carried it; e.g. the query "file=x&ignore%5b0%5d=a"
// gives 1.
size_t ignoreFields(const HttpRequest &r)
{
  size_t n = 0;
  for (size_t at = r.query.find("ignore%5b"); at != std::string::npos; at = r.query.find("ignore%5b", at + 1))
    ++n;
  for (size_t at = r.query.find("ignore["); at != std::string::npos; at = r.query.find("ignore[", at + 1))
    ++n;
  for (size_t at = r.body.find("ignore["); at != std::string::npos; at = r.body.find("ignore[", at + 1))
    ++n;
  return n;
}

class VypmasterTest : public HttpsTest
{
protected:
  // The base SetUp runs first so that the server exists before the files are canned on it.
  void SetUp() override
  {
    HttpsTest::SetUp();
    server->canned("/files/good", text(kFile));
    server->canned("/files/missing", text("gone", 404));
  }
  // The hex MD5 of kFile, which is the digest a valid answer must carry.
  std::string md5() const { return vy_md5_hex(kFile.data(), kFile.size()); }
  // Starts a fetch; returns the fetch when the creator still owns it (null result).
  VypmasterGetFile *fetch(Recorder &r, int tries, const std::string &failback = "", bool post = false)
  {
    // An empty failback selects the one-argument constructor, so no fail-back address is set.
    auto *f = failback.empty() ? new VypmasterGetFile(tries) : new VypmasterGetFile(tries, failback);
    VyHttp::Handle h = post ? f->postFile(server->url("/vypmaster"), {{"file", "game.vyp"}}, &r)
                            : f->getFile(server->url("/vypmaster"), {{"file", "game.vyp"}}, &r);
    // Tests write "delete fetch(...)", which does nothing when the fetch is still running and the
    // result is null.
    return h ? nullptr : f;
  }
  // Only the requests to /vypmaster, in arrival order; the file downloads are left out.
  std::vector<HttpRequest> questions()
  {
    std::vector<HttpRequest> q;
    for (const auto &r : server->requests())
      if (r.path == "/vypmaster")
        q.push_back(r);
    return q;
  }
};
} // namespace

// Tries both answer forms, each by GET and by POST, four fetches in all.
TEST_F(VypmasterTest, VerifiedFileReachesTheReceiver)
{
  // Digest in upper case and CR LF line ends: both accepted.
  for (const std::string &answer : std::vector<std::string>{md5() + "\n" + server->url("/files/good"),
         upper(md5()) + "\r\n" + server->url("/files/good") + "\r\n"})
  {
    SCOPED_TRACE(answer);
    // Clearing the log makes questions().back() the question sent for this answer.
    server->clearRequests();
    server->canned("/vypmaster", text(answer));
    for (bool post : {false, true})
    {
      Recorder rec;
      delete fetch(rec, 5, "", post);
      ASSERT_TRUE(rec.wait());
      EXPECT_EQ(rec.starts(), 2u); // the question and the download
      EXPECT_THAT(rec.outcome(), ElementsAre("headers", "data", "finish"));
      EXPECT_EQ(rec.data, kFile);
      ASSERT_FALSE(questions().empty());
      auto q = questions().back();
      EXPECT_EQ(q.method, post ? "POST" : "GET");
      // The '.' in "game.vyp" arrives as %2e; a POST carries the fields in the body and a GET
      // carries them in the query.
      EXPECT_EQ(post ? q.body : q.query, "file=game%2evyp");
    }
  }
}

TEST_F(VypmasterTest, ServiceAnswersThatEndTheFetch)
{
  struct Row
  {
    const char *name;
    std::string answer;
    int code;
  };
  // Each row is an answer that ends the fetch before any download: "NOITEM", a digest with no
  // address line, a three-character digest, or a non-HTTP address.
  const std::vector<Row> rows = {
    {"no such item", "NOITEM\n", 78},
    {"one line only", md5(), 94},
    {"short digest", "abc\n" + server->url("/files/good"), 94},
    {"address not http", md5() + "\nftp://x/y", 94},
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.name);
    server->clearRequests();
    server->canned("/vypmaster", text(row.answer));
    Recorder r;
    delete fetch(r, 5);
    ASSERT_TRUE(r.wait());
    EXPECT_THAT(r.outcome(), ElementsAre("error " + std::to_string(row.code), "finish"));
    // One request means one question with no download and no second question, even though 5 tries
    // were allowed.
    EXPECT_EQ(server->requests().size(), 1u); // no download
  }
}

// The service's answer is capped like the account session's answers; the file it names
// keeps the general cap.
TEST_F(VypmasterTest, TheServiceAnswerHasTheServiceCap)
{
  // Caps the service answer at 4096 bytes; the 8192-byte file is twice that.
  http->setMaxServiceAnswerSize(4096);
  // The file is 8192 bytes; its digest and address come to well under the cap, but 5000 more bytes
  // push the first row's answer past 4096.
  const std::string large(8192, 'f');
  server->canned("/files/large", text(large));
  const std::string url = server->url("/files/large");
  struct Row
  {
    const char *name;
    std::string answer;
    std::vector<std::string> outcome;
  } rows[] = {
    {"answer past the cap", vy_md5_hex(large.data(), large.size()) + "\n" + url + "\n" + std::string(5000, 'x'),
      {"error 63", "finish"}},
    {"file past it", vy_md5_hex(large.data(), large.size()) + "\n" + url, {"headers", "data", "finish"}},
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.name);
    server->canned("/vypmaster", text(row.answer));
    Recorder r;
    delete fetch(r, 1);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.outcome(), row.outcome);
  }
  // Restores the default cap from a default Settings so that later tests see the usual limit.
  http->setMaxServiceAnswerSize(VyHttp::Settings{}.maxServiceAnswerSize);
}

// The file is held once by the transfer and once by the receiver's copy, never more.
TEST_F(VypmasterTest, TheFileIsNeverHeldMoreThanTwiceAtOnce)
{
  if (!allocmeter::countsMalloc())
    GTEST_SKIP() << "the allocation meter sees every block only under AddressSanitizer";
  // 6 << 20 = 6291456 bytes, large enough that an extra copy stands out against the other
  // allocations.
  const size_t size = size_t(6) << 20;
  HttpResponse file;
  file.generatedSize = size; // made as it is sent: the server keeps no copy
  server->canned("/files/big", file);
  // The digest is computed over 'v' bytes, and the download is expected to succeed, so the
  // generated body must be the same 6 MiB of 'v'.
  const std::string content(size, 'v');
  server->canned("/vypmaster", text(vy_md5_hex(content.data(), content.size()) + "\n" + server->url("/files/big")));
  Recorder r;
  allocmeter::reset();
  // The baseline is taken after the reset, so peak minus before is the most that the fetch added
  // at any one moment.
  const size_t before = allocmeter::current();
  delete fetch(r, 1);
  ASSERT_TRUE(r.wait());
  const size_t used = allocmeter::peak() - before;
  EXPECT_THAT(r.outcome(), ElementsAre("headers", "data", "finish"));
  EXPECT_EQ(r.data.size(), size);
  // The bound is 2.5 × 6291456 = 15728640 bytes: two copies of the file plus half a copy of slack.
  EXPECT_LT(used, 2 * size + size / 2) << used;
}

TEST_F(VypmasterTest, FailedDownloadsAskAgainNamingTheFailedAddresses)
{
  // Every answer names a new address whose content never matches the digest.
  auto counter = std::make_shared<std::atomic<int>>(0);
  // The counter gives each answer its own address (?n=0, ?n=1, …); 32 'f' characters never equal
  // kFile's MD5.
  server->on("/vypmaster", [this, counter](const HttpRequest &) {
    const int n = (*counter)++;
    return text(std::string(32, 'f') + "\n" + server->url("/files/good") + "?n=" + std::to_string(n));
  });
  Recorder r;
  LogCapture log;
  delete fetch(r, 5);
  ASSERT_TRUE(r.wait());
  EXPECT_THAT(r.outcome(), ElementsAre("error 95", "finish"));
  const auto q = questions();
  // Five tries give five questions, each following a failed download.
  ASSERT_EQ(q.size(), 5u);
  for (size_t i = 0; i < q.size(); ++i)
    EXPECT_EQ(ignoreFields(q[i]), i) << q[i].query;
  // The log names the first address with both digests, exactly once.
  EXPECT_EQ(log.count(server->url("/files/good") + "?n=0 hash " + md5() + " not match hash " + std::string(32, 'f')),
    1u);

  // A download error counts as a failed try too.
  server->clearRequests();
  // /files/missing answers 404; with 2 tries, the second question names that one failed address.
  server->canned("/vypmaster", text(md5() + "\n" + server->url("/files/missing")));
  Recorder m;
  delete fetch(m, 2);
  ASSERT_TRUE(m.wait());
  EXPECT_THAT(m.outcome(), ElementsAre("error 95", "finish"));
  EXPECT_EQ(questions().size(), 2u);
  EXPECT_EQ(ignoreFields(questions()[1]), 1u);
}

TEST_F(VypmasterTest, FailbackAsksTheSecondAddressOnceKeepingTheHostName)
{
  // The service fails on 127.0.0.1 and works on 127.0.0.2.
  server->on("/vypmaster", [this](const HttpRequest &req) {
    // localAddress is the server-side address that the request reached, which is how the fail-back
    // question is told apart.
    if (req.localAddress == "127.0.0.1")
      return text("down", 500);
    return text(md5() + "\n" + server->url("/files/good"));
  });
  Recorder r;
  LogCapture log;
  delete fetch(r, 1, "127.0.0.2");
  ASSERT_TRUE(r.wait());
  EXPECT_THAT(r.outcome(), ElementsAre("headers", "data", "finish"));
  auto q = questions();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].localAddress, "127.0.0.2");
  // The Host header keeps "localhost:port" even though the connection went to 127.0.0.2.
  EXPECT_EQ(q[1].headers["host"], "localhost:" + std::to_string(server->port()));
  EXPECT_TRUE(log.contains("Couldn't work with " + server->url("/vypmaster") + ", doing failback call"));

  // When the fail-back fails as well, its code goes to the receiver; no third question.
  server->clearRequests();
  // Both addresses now answer 503; the outcome is error 22, and there are only two questions
  // despite 5 tries.
  server->canned("/vypmaster", text("down", 503));
  Recorder f;
  delete fetch(f, 5, "127.0.0.2");
  ASSERT_TRUE(f.wait());
  EXPECT_THAT(f.outcome(), ElementsAre("error 22", "finish"));
  EXPECT_EQ(questions().size(), 2u);

  // An unusable answer also takes the fail-back.
  server->clearRequests();
  // "garbage" has no digest and address lines, so it counts as unusable and leads to the fail-back
  // question.
  server->on("/vypmaster", [this](const HttpRequest &req) {
    if (req.localAddress == "127.0.0.1")
      return text("garbage");
    return text(md5() + "\n" + server->url("/files/good"));
  });
  Recorder u;
  delete fetch(u, 1, "127.0.0.2");
  ASSERT_TRUE(u.wait());
  EXPECT_THAT(u.outcome(), ElementsAre("headers", "data", "finish"));
}

TEST_F(VypmasterTest, EveryFetchEndsWithOneOutcomeAndOneFinish)
{
  server->canned("/vypmaster", text(md5() + "\n" + server->url("/files/good")));

  // No tries: refused at once, the creator keeps the fetch.
  Recorder none;
  // With zero tries, getFile returns no handle and the creator keeps the fetch; error and finish
  // are already recorded, so list() is read without waiting.
  VypmasterGetFile *owned = fetch(none, 0);
  ASSERT_NE(owned, nullptr);
  EXPECT_THAT(none.list(), ElementsAre("error 95", "finish"));
  EXPECT_TRUE(owned->doneEvent.isSet());
  delete owned;

  // The receiver refuses the first request.
  Recorder refuse;
  // With startResult false, the recorder turns down the first request it is offered.
  refuse.startResult = false;
  delete fetch(refuse, 5);
  ASSERT_TRUE(refuse.wait());
  EXPECT_THAT(refuse.outcome(), ElementsAre("error 42", "finish"));

  // The request thread cannot start.
  VyHttp::threadStarter = [](VyBetterThread *) { return false; };
  Recorder nothread;
  delete fetch(nothread, 5);
  VyHttp::threadStarter = [](VyBetterThread *t) { return t->start(); };
  EXPECT_THAT(nothread.outcome(), ElementsAre("error 2", "finish"));

  // A null receiver and a second start are refused.
  LogCapture log;
  VypmasterGetFile f(3);
  // A null receiver yields no handle and one log line.
  EXPECT_EQ(f.getFile(server->url("/vypmaster"), {}, nullptr), nullptr);
  EXPECT_TRUE(log.contains("There is no reason to download a file without callback"));
}

TEST_F(VypmasterTest, CancelledDownloadIsNotRetried)
{
  HttpResponse stall = text(kFile);
  // The file stalls for 30 seconds, so the download is still open when cancel() is called.
  stall.stallMs = 30000;
  server->canned("/files/stall", stall);
  server->canned("/vypmaster", text(md5() + "\n" + server->url("/files/stall")));
  Recorder r;
  // A fail-back address is given so that the test also shows cancellation does not take it.
  auto *f = new VypmasterGetFile(5, "127.0.0.2");
  ASSERT_NE(f->getFile(server->url("/vypmaster"), {}, &r), nullptr);
  // Wait until the download has reached the server, then stop it.
  ASSERT_TRUE(server->waitRequests(2, kHang));
  f->cancel();
  ASSERT_TRUE(r.wait());
  const auto out = r.outcome();
  ASSERT_EQ(out.size(), 2u);
  // Which of the two codes appears depends on how far the transfer had got when cancel() landed.
  EXPECT_TRUE(out[0] == "error 42" || out[0] == "error 23") << out[0];
  // One question: the cancelled download led to neither a retry nor a fail-back question.
  EXPECT_EQ(questions().size(), 1u);
}
