#include "httpFixture.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/tempFolder.h"

#include "vyplex/base/vyBencoder.h"
#include "vyplex/base/vyJson.h"
#include "vyplex/session/vySession.h"
#include "vyplex/session/vySessionActions.h"
#include "vyplex/session/vySessionResults.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <atomic>
#include <gmock/gmock.h>
#include <thread>

using testsupport::HttpRequest;
using testsupport::HttpResponse;

namespace
{
// Builds a canned answer with the given body and HTTP status, 200 unless stated.
HttpResponse text(const std::string &body, int status = 200)
{
  HttpResponse r;
  r.status = status;
  r.body = body;
  return r;
}

// Writes a manifest: a torrent-like "info" and a "vyp" dictionary with the version.
std::string writeManifest(const TempFolder &dir, const std::string &name, const VyParserVal *version)
{
  // The manifest is bencoded: info.name and info.piece length always, vyp.version only when a
  // version is given, so a null version yields a manifest with no version entry at all.
  VyBencoder enc;
  enc.root.at("info").at("name").setString(name);
  enc.root.at("info").at("piece length").setInt(16384);
  if (version)
    enc.root.at("vyp").at("version") = *version;
  std::string bytes;
  enc.write(bytes);
  // Written as "<name>.vyp" in the folder, the file name the session reads for a project; the
  // bytes are also returned so tests can compare or hash them.
  dir.file(name + ".vyp", bytes);
  return bytes;
}

// An asynchronous action holds its slot until its request thread has finished it, a
// moment after its result arrived: calls of the same kind meanwhile get 1.
template <class F>
uint32_t whenFree(F call)
{
  // Starting at 1 lets the loop run at least once; it stops at the first code other than 1, or
  // after 100000 busy answers, in which case 1 comes back.
  uint32_t code = 1;
  for (int i = 0; i < 100000 && code == 1; ++i)
    if ((code = call()) == 1)
      std::this_thread::yield();
  return code;
}

std::string query(const std::vector<HttpRequest> &reqs, const std::string &path)
{
  // The first request with that path wins; "(none)" tells a missing request apart from an empty
  // query.
  for (const auto &r : reqs)
    if (r.path == path)
      return r.query;
  return "(none)";
}

// Records results of asynchronous calls.
class ResultCb : public IVyplex2Cb
{
public:
  // Every field is written under the mutex, and done is set last, so a waiter that wakes on done
  // sees the values of this report.
  int onResult(int32_t kind_, void *action_, uint32_t result_, void *object_) override
  {
    std::lock_guard<std::mutex> g(m);
    ++calls;
    kind = kind_;
    action = action_;
    result = result_;
    object = object_;
    thread = std::this_thread::get_id();
    // Kind 26 carries a string and kinds 9, 10 and 32 a binary; its contents are copied into text
    // before the object is released below.
    if (object_ && kind_ == 26)
      text = static_cast<IVyplex2String *>(object_)->get();
    if (object_ && (kind_ == 9 || kind_ == 10 || kind_ == 32))
    {
      auto *b = static_cast<IVyplex2Binary *>(object_);
      text.assign(reinterpret_cast<const char *>(b->data()), b->size());
    }
    // Each object except one of kind 8 is released here, so a test never releases what a callback
    // was handed; object keeps only the pointer value.
    if (object_ && kind_ != 8)
      release(kind_, object_);
    done.set();
    return 0;
  }
  static void release(int32_t kind, void *object)
  {
    // Kind 26 is the only string kind; any other kind is treated as a binary.
    if (kind == 26)
      static_cast<IVyplex2String *>(object)->release();
    else
      static_cast<IVyplex2Binary *>(object)->release();
  }
  std::mutex m;
  int calls = 0;
  int32_t kind = -1;
  void *action = nullptr;
  uint32_t result = 0;
  void *object = nullptr;
  std::string text;
  std::thread::id thread;
  // Set once per report; tests wait on it with kHang instead of polling calls.
  VyEvent done;
};

class SessionTest : public HttpsTest
{
protected:
  void SetUp() override
  {
    HttpsTest::SetUp();
    // Each test gets a fresh session; TearDown releases it unless the test has already done so and
    // set it to null.
    session = static_cast<VySession *>(vy_create_session_ex(nullptr, 7));
    session->setString(IVyplex2Session::GameVersionUrl, server->url("/vyitem/get_version.php").c_str());
    session->setString(IVyplex2Session::VypDownloadUrl, server->url("/vyitem/get_vyp.php").c_str());
    session->setString(IVyplex2Session::VypVersionCheckUrl, server->url("/vyitem/get_version_vyp.php").c_str());
    session->setString(IVyplex2Session::UpdateFailbackAddress, "127.0.0.2");
    session->setInt(IVyplex2Session::UseUpdateFailback, 1);
    items = session->getItemProc();
    VyParserVal v;
    v.setString("1.2.3");
    // The installed "game.vyp" carries version 1.2.3; manifestBytes keeps its exact bytes for
    // digest and content checks.
    manifestBytes = writeManifest(dir, "game", &v);
  }
  void TearDown() override
  {
    if (session)
      session->release();
    HttpsTest::TearDown();
  }
  // Returns the version text, or "(none)" when no string came back, so an empty version and a
  // refusal stay distinguishable; the result code goes to code.
  std::string version(uint32_t &code, const char *tag = nullptr)
  {
    IVyplex2String *out = nullptr;
    code = items->getVersion("game", tag, &out);
    // The string is copied before release, since the returned text must outlive the object.
    std::string s = out ? out->get() : "(none)";
    if (out)
      out->release();
    return s;
  }

  VySession *session = nullptr;
  IVyplex2ItemProc *items = nullptr;
  TempFolder dir;
  std::string manifestBytes;
};
} // namespace

// Checks the three tables that turn answers into result codes: JSON status words, plain text words
// and transfer error numbers.
TEST(SessionCodes, AnswerWordsAndTransferErrorsMapToResultCodes)
{
  struct Row
  {
    std::string answer;
    uint32_t code;
  };
  const std::vector<Row> status = {
    {R"({"status":"OK"})", 0},          {R"({"status":"ERROR"})", 0xffff},   {R"({"status":"LOGINERROR"})", 3},
    {R"({"status":"EXPIRED"})", 9},     {R"({"status":"NOMONEY"})", 10},     {R"({"status":"NOITEM"})", 5},
    {R"({"status":"FROZEN"})", 11},     {R"({"status":"NOTOWNER"})", 13},    {R"({"status":"ERASED"})", 14},
    {R"({"status":"PSNUNKNOWN"})", 15}, {R"({"status":"PSN_RESTRICTED"})", 16}, {R"({"status":"NOEULA"})", 17},
    {R"({"status":"2STEP"})", 18},      {R"({"status":"BADPAYMENT"})", 19},  {R"({"status":"2STEPERROR"})", 22},
    {R"({"status":"ALREADY"})", 6},     {R"({"status":"PAYLIMIT"})", 28},    {R"({"status":"NOTFOUND"})", 7},
    {R"({"status":"BADDOMAIN"})", 29},  {R"({"status":"WRONGEMAIL"})", 30},  {R"({"status":"LOGININUSE"})", 6},
    {R"({"status":"DOIINCOMPLETE"})", 31}, {R"({"status":"NEED_2STEP"})", 32},
    // Whole, case-sensitive words only; anything unreadable is a failure.
    {R"({"status":"ok"})", 0xffff},     {R"({"status":" OK"})", 0xffff},     {R"({"status":0})", 0xffff},
    {R"({"state":"OK"})", 0xffff},      {"OK", 0xffff},                      {"", 0xffff},
    {R"({"status":["OK"]})", 0xffff},   {R"({"status":{"OK":1}})", 0xffff},
  };
  // A JSON answer counts only when its status is a string matching a word exactly; wrong case, a
  // leading space, a number, an array, an object, another key or non-JSON all give 0xffff.
  for (const Row &row : status)
    EXPECT_EQ(vy_session_status_code(VyHttp::Bytes(row.answer.begin(), row.answer.end())), row.code) << row.answer;

  // Plain words match at the start of the answer: "FROZENabc" still gives 11 and "ERROR: db" gives
  // 0xffff, while lower case or a leading space gives VY_PLAIN_NO_WORD, as does a version like
  // "1.2.3".
  const std::vector<Row> plain = {
    {"DONE", 0}, {"ERROR: db", 0xffff}, {"LOGINERROR", 3}, {"WRONG", 2}, {"EMPTY", 5}, {"ALREADY", 6},
    {"FORBIDDEN", 8}, {"FROZENabc", 11}, {"NOITEM", 5}, {"done", VY_PLAIN_NO_WORD}, {"", VY_PLAIN_NO_WORD},
    {"1.2.3", VY_PLAIN_NO_WORD}, {" DONE", VY_PLAIN_NO_WORD},
  };
  for (const Row &row : plain)
    EXPECT_EQ(vy_plain_answer_code(VyHttp::Bytes(row.answer.begin(), row.answer.end())), row.code) << row.answer;

  // Transfer errors missing from the mapping, such as 2 or 7 here, all fall to 0xffff.
  const std::vector<std::pair<int, uint32_t>> transfer = {
    {60, 25}, {28, 23}, {35, 27}, {51, 27}, {77, 26}, {6, 24}, {78, 5},
    {2, 0xffff}, {7, 0xffff}, {22, 0xffff}, {23, 0xffff}, {42, 0xffff}, {94, 0xffff}, {95, 0xffff},
  };
  for (const auto &[error, code] : transfer)
    EXPECT_EQ(vy_session_transfer_code(error), code) << error;

  // The short-token login has a kind of its own beside the short-token request.
  EXPECT_EQ(VySession::slotInfo[VySession::SlotGetStoken].kind, 22);
  // The two short-token slots must differ in kind, otherwise one would block the other as busy.
  EXPECT_EQ(VySession::slotInfo[VySession::SlotStokenLogin].kind, 41);
}

TEST_F(SessionTest, GameVersionAnswers)
{
  // Answers "1.2.3\r\n" only when proj is exactly "game" and an empty body otherwise, so a wrong
  // project name shows up as an empty version.
  server->on("/vyitem/get_version.php", [](const HttpRequest &r) {
    const std::string answer = r.query.substr(r.query.find("proj=") + 5);
    return text(answer == "game" ? "1.2.3\r\n" : "");
  });
  uint32_t code = 0;
  EXPECT_EQ(version(code), "1.2.3"); // line end trimmed
  EXPECT_EQ(code, 0u);
  // Without a tag the query has no tag parameter at all; with one it is appended as "&tag=beta".
  EXPECT_EQ(query(server->requests(), "/vyitem/get_version.php"), "proj=game");
  server->clearRequests();
  version(code, "beta");
  EXPECT_EQ(query(server->requests(), "/vyitem/get_version.php"), "proj=game&tag=beta");

  struct Row
  {
    const char *answer;
    uint32_t code;
    const char *text;
  };
  // Surrounding whitespace is trimmed on both sides; an empty body and "DONE" both give code 0
  // with an empty version, while error words give their code and no string.
  const std::vector<Row> rows = {
    {" 2.0.1 \n", 0, "2.0.1"}, {"", 0, ""}, {"DONE", 0, ""}, {"EMPTY", 5, "(none)"}, {"NOITEM", 5, "(none)"},
    {"ERROR anything", 0xffff, "(none)"}, {"FROZENxyz", 11, "(none)"}, {"WRONG", 2, "(none)"},
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.answer);
    server->canned("/vyitem/get_version.php", text(row.answer));
    EXPECT_EQ(version(code), row.text);
    EXPECT_EQ(code, row.code);
  }
}

// Each row pairs a server answer with the expected code and whether it differs from the installed
// 1.2.3.
TEST_F(SessionTest, VersionCheckComparesWithTheInstalledManifest)
{
  struct Row
  {
    const char *answer;
    uint32_t code;
    bool differs;
  };
  // An empty answer differs from 1.2.3; "DONE" gives code 0 and does not count as different, and
  // error words give their code.
  const std::vector<Row> rows = {
    {"1.2.3", 0, false}, {"1.2.3\r\n", 0, false}, {"1.2.4", 0, true}, {"", 0, true},
    // A status word is never taken for a version.
    {"DONE", 0, false}, {"FORBIDDEN", 8, false}, {"NOITEM", 5, false},
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.answer);
    server->clearRequests();
    server->canned("/vyitem/get_version.php", text(row.answer));
    // differs starts as the opposite of the expected value, so the check proves the call wrote it.
    bool differs = !row.differs;
    EXPECT_EQ(items->checkVersion(dir.str().c_str(), "game", &differs), row.code);
    // differs is only compared on success, because a failed check is not required to set it.
    if (row.code == 0)
    {
      EXPECT_EQ(differs, row.differs);
    }
    // The check always sends "tag=", even empty, unlike getVersion without a tag.
    EXPECT_EQ(query(server->requests(), "/vyitem/get_version.php"), "proj=game&tag=");
  }
  bool differs = false;
  server->canned("/vyitem/get_version.php", text("1.2.3"));
  EXPECT_EQ(items->checkVersionTag(dir.str().c_str(), "game", "beta", &differs), 0u);
  EXPECT_FALSE(differs);

  // No installed manifest: 7 before anything runs, and no callback.
  server->clearRequests();
  ResultCb cb;
  VyAsyncCall call{&cb, nullptr};
  // A missing installed manifest is refused with 7 synchronously: neither async form starts an
  // action, reports, or sends a request.
  EXPECT_EQ(items->checkVersionAsync(dir.str().c_str(), "other", &call), 7u);
  EXPECT_EQ(items->getVypVersionAsync(dir.str().c_str(), "other", &call), 7u);
  EXPECT_EQ(cb.calls, 0);
  EXPECT_TRUE(server->requests().empty());
  // A manifest without a version compares as the empty text. A dotted project reads the
  // file the downloader writes for it, "<project>.vyp", never a dotless neighbour's.
  writeManifest(dir, "bare.x", nullptr);
  // "bare.vyp" sits beside "bare.x.vyp", so reading "bare.y" must not fall back to it: the project
  // name is used whole, dots included.
  writeManifest(dir, "bare", nullptr);
  server->canned("/vyitem/get_version.php", text(""));
  // A manifest without a version compares as empty text, and the empty answer then matches it: not
  // different.
  EXPECT_EQ(items->checkVersion(dir.str().c_str(), "bare.x", &differs), 0u);
  EXPECT_FALSE(differs);
  EXPECT_EQ(items->checkVersion(dir.str().c_str(), "bare.y", &differs), 7u);
}

// The first request fails either with status 500 or with a cut body, and only the fail-back
// address answers "9.9".
TEST_F(SessionTest, FailbackRepeatsOnceAtTheFailbackAddress)
{
  // The first address fails (status or transfer error), the fail-back address answers.
  for (bool cut : {false, true})
  {
    SCOPED_TRACE(cut ? "transfer error" : "status 500");
    server->clearRequests();
    server->on("/vyitem/get_version.php", [cut](const HttpRequest &r) {
      if (r.localAddress == "127.0.0.2")
        return text("9.9");
      HttpResponse bad = text(std::string(100, 'x'), cut ? 200 : 500);
      bad.cut = cut;
      return bad;
    });
    LogCapture log;
    uint32_t code = 1;
    EXPECT_EQ(version(code, "beta"), "9.9");
    EXPECT_EQ(code, 0u);
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].localAddress, "127.0.0.2");
    EXPECT_EQ(reqs[1].path, "/vyitem/get_version.php");
    EXPECT_EQ(reqs[1].query, "proj=game&tag=beta");
    EXPECT_EQ(reqs[1].headers["host"], "localhost:" + std::to_string(server->port()));
    EXPECT_TRUE(log.contains("Couldn't work with /vyitem/get_version.php, doing failback call"));
  }

  // Both fail: the repeat's own code, and no third request.
  server->clearRequests();
  HttpResponse stall = text("late");
  stall.stallMs = 30000;
  // The first address answers 503 and the fail-back request stalls for 30 seconds, far past the
  // total time-out set below.
  server->on("/vyitem/get_version.php", [stall](const HttpRequest &r) {
    return r.localAddress == "127.0.0.1" ? text("down", 503) : stall;
  });
  session->setInt(IVyplex2Session::TotalTimeout, 1); // a one-second total time-out: the repeat ends with 28
  uint32_t code = 0;
  version(code);
  // The time-out is put back to 0 right after the call, so later requests in this test and others
  // are not cut at one second.
  session->setInt(IVyplex2Session::TotalTimeout, 0);
  // Transfer error 28 maps to 23 in the table of SessionCodes, so the repeat's code is returned,
  // not the first address's 503.
  EXPECT_EQ(code, 23u);
  EXPECT_EQ(server->requests().size(), 2u);

  // With the switch off there is no repeat.
  server->clearRequests();
  server->canned("/vyitem/get_version.php", text("down", 500));
  // With fail-back off, the 500 answer gives 0xffff and a single request.
  session->setInt(IVyplex2Session::UseUpdateFailback, 0);
  version(code);
  EXPECT_EQ(code, 0xffffu);
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(SessionTest, AsynchronousCallsReportOnceOnTheRequestThread)
{
  // The answer waits until the test opens the gate.
  auto gate = std::make_shared<VyEvent>();
  // The handler blocks until the gate opens, so the action stays active while busy calls are
  // tried; kHang bounds the wait.
  server->on("/vyitem/get_version.php", [gate](const HttpRequest &) {
    gate->wait(kHang);
    return text("3.0");
  });
  ResultCb cb;
  VyAsyncCall call{&cb, nullptr};
  ASSERT_EQ(items->getVersionAsync("game", nullptr, &call), 0u);
  // A successful start fills call.action, which the report must later echo back.
  EXPECT_NE(call.action, nullptr);
  // Same slot while running: busy; so is the blocking form.
  VyAsyncCall second{&cb, nullptr};
  // A second call of the same kind, async or blocking, gets 1 while the first holds the slot.
  EXPECT_EQ(items->getVersionAsync("game", "x", &second), 1u);
  IVyplex2String *out = nullptr;
  EXPECT_EQ(items->getVersion("game", nullptr, &out), 1u);
  gate->set();
  ASSERT_TRUE(cb.done.wait(kHang));
  EXPECT_EQ(cb.kind, 26);
  EXPECT_EQ(cb.result, 0u);
  EXPECT_EQ(cb.text, "3.0");
  EXPECT_EQ(cb.action, call.action);
  // The report arrives on the request thread, not the test thread.
  EXPECT_NE(cb.thread, std::this_thread::get_id());

  // Once it has finished, the next creation reaps it and runs.
  server->canned("/vyitem/get_version.php", text("3.1"));
  // The finished action may still hold its slot briefly, so the blocking call is retried until it
  // stops answering 1.
  uint32_t code = whenFree([&] {
    uint32_t c = 0;
    version(c);
    return c;
  });
  EXPECT_EQ(code, 0u);
  // Still one call: the asynchronous action reported exactly once, and the blocking call made no
  // report to cb.
  EXPECT_EQ(cb.calls, 1);

  // The local version read reports on the caller's thread, before the call returns.
  ResultCb local;
  VyAsyncCall localCall{&local, nullptr};
  // Reading the installed manifest's version needs no request, so its report, kind 10 with
  // "1.2.3", arrives on this thread before the call returns.
  EXPECT_EQ(items->getVypVersionAsync(dir.str().c_str(), "game", &localCall), 0u);
  EXPECT_EQ(local.calls, 1);
  EXPECT_EQ(local.kind, 10);
  EXPECT_EQ(local.text, "1.2.3");
  EXPECT_EQ(local.thread, std::this_thread::get_id());
}

TEST_F(SessionTest, BadArgumentsAreRefused)
{
  IVyplex2String *s = nullptr;
  IVyplex2Binary *b = nullptr;
  bool flag = false;
  VyAsyncCall call;
  // keep holds the folder path so d stays valid through every call below.
  const std::string keep = dir.str();
  const char *d = keep.c_str();
  // The calls run in order while the table is built; each must be refused with 2 for a null or
  // empty argument or a missing out pointer or record.
  const std::vector<std::pair<const char *, uint32_t>> results = {
    {"getVersion null project", items->getVersion(nullptr, nullptr, &s)},
    {"getVersion empty project", items->getVersion("", nullptr, &s)},
    {"getVersion null out", items->getVersion("game", nullptr, nullptr)},
    {"getVersionAsync null record", items->getVersionAsync("game", nullptr, nullptr)},
    {"checkVersion empty directory", items->checkVersion("", "game", &flag)},
    {"checkVersion null out", items->checkVersion(d, "game", nullptr)},
    {"checkVersionTag empty tag", items->checkVersionTag(d, "game", "", &flag)},
    {"checkVersionTagAsync null record", items->checkVersionTagAsync(d, "game", "t", nullptr)},
    {"getVyp null out", items->getVyp("game", nullptr)},
    {"getVypTag empty tag", items->getVypTag("game", "", &b)},
    {"getVypAsync empty project", items->getVypAsync("", &call)},
    {"getVypVersion null out", items->getVypVersion(d, "game", nullptr)},
    {"checkNewerVyp null out", items->checkNewerVyp(d, "game", nullptr, nullptr)},
    {"checkNewerVypAsync empty project", items->checkNewerVypAsync(d, "", nullptr, &call)},
  };
  for (const auto &[name, code] : results)
    EXPECT_EQ(code, 2u) << name;
  // No refused call may reach the server.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(SessionTest, ManifestsComeThroughTheVerifiedFetch)
{
  const std::string md5 = vy_md5_hex(manifestBytes.data(), manifestBytes.size());
  // get_vyp answers with the MD5 of the manifest on the first line and the file URL on the second;
  // getVyp fetches the file and hands out its bytes once the digest matches.
  server->canned("/files/game.vyp", text(manifestBytes));
  server->canned("/vyitem/get_vyp.php", text(md5 + "\n" + server->url("/files/game.vyp")));
  IVyplex2Binary *bin = nullptr;
  ASSERT_EQ(items->getVyp("game", &bin), 0u);
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bin->data()), bin->size()), manifestBytes);
  bin->release();
  // The manifest question always sends consist=1 and an empty tag when none is given.
  EXPECT_EQ(query(server->requests(), "/vyitem/get_vyp.php"), "consist=1&proj=game&tag=");

  server->clearRequests();
  ResultCb cb;
  VyAsyncCall call{&cb, nullptr};
  ASSERT_EQ(items->getVypTagAsync("game", "beta", &call), 0u);
  ASSERT_TRUE(cb.done.wait(kHang));
  EXPECT_EQ(cb.kind, 9);
  EXPECT_EQ(cb.result, 0u);
  EXPECT_EQ(cb.text, manifestBytes);
  EXPECT_EQ(query(server->requests(), "/vyitem/get_vyp.php"), "consist=1&proj=game&tag=beta");

  // A digest that never matches: five tries, then a failure; "NOITEM" is 5.
  server->canned("/vyitem/get_vyp.php", text(std::string(32, '0') + "\n" + server->url("/files/game.vyp")));
  bin = nullptr;
  // whenFree is needed because the previous asynchronous fetch may still hold the slot.
  EXPECT_EQ(whenFree([&] { return items->getVyp("game", &bin); }), 0xffffu);
  EXPECT_EQ(bin, nullptr);
  server->canned("/vyitem/get_vyp.php", text("NOITEM"));
  EXPECT_EQ(items->getVyp("game", &bin), 5u);

  // The newer-manifest check sends the installed version and hands out the answer.
  server->clearRequests();
  const std::string newer = "newer manifest bytes";
  server->canned("/files/newer.vyp", text(newer));
  server->canned("/vyitem/get_version_vyp.php",
    text(vy_md5_hex(newer.data(), newer.size()) + "\n" + server->url("/files/newer.vyp")));
  ASSERT_EQ(items->checkNewerVyp(dir.str().c_str(), "game", nullptr, &bin), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bin->data()), bin->size()), newer);
  bin->release();
  // The installed version 1.2.3 is sent with its dots percent-encoded as %2e.
  EXPECT_EQ(query(server->requests(), "/vyitem/get_version_vyp.php"), "proj=game&tag=&ver=1%2e2%2e3");
  server->clearRequests();
  // A null record makes the async form run blocking; a missing manifest is sent as an empty ver
  // rather than refused.
  ASSERT_EQ(items->checkNewerVypAsync(dir.str().c_str(), "missing", "t", nullptr), 0u); // blocking
  EXPECT_EQ(query(server->requests(), "/vyitem/get_version_vyp.php"), "proj=missing&tag=t&ver=");
}

TEST_F(SessionTest, InstalledManifestVersion)
{
  IVyplex2Binary *bin = nullptr;
  // A string version is handed out as its text, and an integer version in decimal, as "numbered"
  // shows below.
  ASSERT_EQ(items->getVypVersion(dir.str().c_str(), "game", &bin), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bin->data()), bin->size()), "1.2.3");
  bin->release();
  VyParserVal number;
  number.setInt(20250101);
  writeManifest(dir, "numbered", &number);
  ASSERT_EQ(items->getVypVersion(dir.str().c_str(), "numbered", &bin), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bin->data()), bin->size()), "20250101");
  bin->release();
  writeManifest(dir, "bare", nullptr);
  bin = nullptr;
  // A manifest without a version, or one whose bencoding breaks off like "d4:vyp", gives 7 and
  // leaves the out pointer untouched.
  EXPECT_EQ(items->getVypVersion(dir.str().c_str(), "bare", &bin), 7u);
  EXPECT_EQ(bin, nullptr);
  dir.file("broken.vyp", "d4:vyp");
  EXPECT_EQ(items->getVypVersion(dir.str().c_str(), "broken", &bin), 7u);
}

TEST_F(SessionTest, ReleaseStopsRunningActionsWithoutAFailback)
{
  // Both the version answer and the manifest download stall for 30 seconds, so both actions are
  // still running when the session is released.
  HttpResponse stall = text("late");
  stall.stallMs = 30000;
  server->canned("/vyitem/get_version.php", stall);
  HttpResponse stallFile = stall;
  server->canned("/files/slow.vyp", stallFile);
  // The digest is never checked here, since the download never completes.
  server->canned("/vyitem/get_vyp.php", text(std::string(32, 'a') + "\n" + server->url("/files/slow.vyp")));
  ResultCb version, vyp;
  VyAsyncCall c1{&version, nullptr}, c2{&vyp, nullptr};
  ASSERT_EQ(items->getVersionAsync("game", nullptr, &c1), 0u);
  ASSERT_EQ(items->getVypAsync("game", &c2), 0u);
  // Waiting for all three requests ensures both actions are mid-transfer before release.
  ASSERT_TRUE(server->waitRequests(3, kHang)); // version question, vyp question, vyp download
  LogCapture log;
  session->release();
  // Cleared so TearDown does not release the session a second time.
  session = nullptr;
  // Every action has reported exactly once, before release returned.
  EXPECT_EQ(version.calls, 1);
  // A stopped action reports 0xffff.
  EXPECT_EQ(version.result, 0xffffu);
  EXPECT_EQ(vyp.calls, 1);
  EXPECT_EQ(vyp.result, 0xffffu);
  // A stop must not count as a failure that triggers the fail-back repeat, so no request may come
  // from 127.0.0.2.
  for (const auto &r : server->requests())
    EXPECT_EQ(r.localAddress, "127.0.0.1") << r.path; // a stop never falls back
  EXPECT_TRUE(log.contains("Action 21 is active, stop it"));
  EXPECT_TRUE(log.contains("Action 4 is active, stop it"));
}

// The setting kinds are numbers a peer passes across the session's interface: each name
// stands for one fixed number.
TEST(SessionSettingKinds, EachNameKeepsItsNumber)
{
  using S = IVyplex2Session;
  // Each row pairs a setting kind with its expected number; ServiceHosts shares 16 with
  // UseFailback.
  struct Row
  {
    uint32_t kind;
    uint32_t number;
    const char *name;
  };
  const Row rows[] = {
    {S::ConnectTimeout, 1, "ConnectTimeout"}, {S::TotalTimeout, 2, "TotalTimeout"},
    {S::SessionConnectTimeout, 3, "SessionConnectTimeout"}, {S::SessionTotalTimeout, 4, "SessionTotalTimeout"},
    {S::HttpVerbose, 5, "HttpVerbose"}, {S::LoginUrl, 6, "LoginUrl"}, {S::TokenLoginUrl, 7, "TokenLoginUrl"},
    {S::PsnLoginUrl, 8, "PsnLoginUrl"}, {S::GameVersionUrl, 9, "GameVersionUrl"},
    {S::VypDownloadUrl, 10, "VypDownloadUrl"}, {S::ShortTokenUrl, 11, "ShortTokenUrl"},
    {S::ShortTokenLoginUrl, 12, "ShortTokenLoginUrl"}, {S::TagUserUrl, 13, "TagUserUrl"}, {S::CaFiles, 14, "CaFiles"},
    {S::DnsServers, 15, "DnsServers"}, {S::UseFailback, 16, "UseFailback"}, {S::ServiceHosts, 16, "ServiceHosts"},
    {S::FailbackAddress, 17, "FailbackAddress"}, {S::UseUpdateFailback, 18, "UseUpdateFailback"},
    {S::UpdateFailbackAddress, 19, "UpdateFailbackAddress"}, {S::SteamLoginUrl, 20, "SteamLoginUrl"},
    {S::SteamLinkUrl, 21, "SteamLinkUrl"}, {S::TencentBuyGoldUrl, 22, "TencentBuyGoldUrl"},
    {S::TencentPaymentConfUrl, 23, "TencentPaymentConfUrl"}, {S::DmmLoginUrl, 24, "DmmLoginUrl"},
    {S::VypVersionCheckUrl, 25, "VypVersionCheckUrl"}, {S::TwoStepCodeUrl, 26, "TwoStepCodeUrl"},
    {S::SsoShortTokenLoginUrl, 27, "SsoShortTokenLoginUrl"}, {S::VypDownloadTimeout, 28, "VypDownloadTimeout"},
  };
  for (const Row &row : rows)
    EXPECT_EQ(row.kind, row.number) << row.name;
}

TEST_F(SessionTest, Settings)
{
  LogCapture log;
  // A null or empty URL restores the default, logging it once per call: two calls, two lines.
  EXPECT_EQ(session->setString(IVyplex2Session::LoginUrl, nullptr), 0u);
  EXPECT_EQ(session->setString(IVyplex2Session::LoginUrl, ""), 0u);
  EXPECT_EQ(log.count("Overrided login URL: " + vy_session_default_url(IVyplex2Session::LoginUrl)), 2u);
  EXPECT_EQ(session->setString(IVyplex2Session::TencentBuyGoldUrl, "https://pay.example/gold"), 0u);
  EXPECT_TRUE(log.contains("Overrided Tencent purchase gold URL: https://pay.example/gold"));
  const size_t lines = log.lines().size();
  // String settings of kinds that are not plain strings are refused with 2 and log nothing, so the
  // line count stays unchanged.
  EXPECT_EQ(session->setString(IVyplex2Session::CaFiles, "x"), 2u);
  EXPECT_EQ(session->setString(IVyplex2Session::UseFailback, "x"), 2u);
  EXPECT_EQ(log.lines().size(), lines);
  // An integer for a URL kind is refused; the connect time-out goes to the shared VyHttp instance
  // and is set back to 15 afterwards.
  EXPECT_EQ(session->setInt(IVyplex2Session::LoginUrl, 1), 2u);
  EXPECT_EQ(session->setInt(IVyplex2Session::ConnectTimeout, 30), 0u);
  EXPECT_EQ(VyHttp::instance()->settings().connectTimeout, 30u);
  EXPECT_EQ(session->setInt(IVyplex2Session::ConnectTimeout, 15), 0u);
  EXPECT_EQ(session->setInt(IVyplex2Session::VypDownloadTimeout, 0), 0u);

  const char *three[] = {"a", "/a", "b"};
  // CaFiles takes host and path pairs: an odd count is refused and stores nothing.
  EXPECT_EQ(session->setStrings(IVyplex2Session::CaFiles, three, 3), 2u);
  EXPECT_EQ(VyHttp::instance()->settings().caFiles.count("a"), 0u);
  const char *four[] = {"first.example", "/ca1.pem", "", "/ca2.pem"};
  // The empty host in the second pair makes the call return 2, yet the valid first pair is still
  // stored.
  EXPECT_EQ(session->setStrings(IVyplex2Session::CaFiles, four, 4), 2u);
  EXPECT_EQ(VyHttp::instance()->settings().caFiles.at("first.example").str(), "/ca1.pem");
  const char *dns[] = {"127.0.0.1:53", ""};
  VyHttp::instance()->setDnsServers({"keep"});
  // An empty DNS entry refuses the whole list and leaves the earlier set, "keep", in place.
  EXPECT_EQ(session->setStrings(IVyplex2Session::DnsServers, dns, 2), 2u);
  EXPECT_EQ(VyHttp::instance()->settings().dnsServers, std::set<std::string>{"keep"});
  const char *dns2[] = {"b", "a", "b"};
  EXPECT_EQ(session->setStrings(IVyplex2Session::DnsServers, dns2, 3), 0u);
  // Duplicates collapse because the servers are stored as a set; a count of 0 clears it, while a
  // null array or a non-list kind is refused.
  EXPECT_EQ(VyHttp::instance()->settings().dnsServers, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(session->setStrings(IVyplex2Session::DnsServers, dns2, 0), 0u);
  EXPECT_TRUE(VyHttp::instance()->settings().dnsServers.empty());
  EXPECT_EQ(session->setStrings(IVyplex2Session::DnsServers, nullptr, 0), 2u);
  EXPECT_EQ(session->setStrings(IVyplex2Session::SessionConnectTimeout, dns2, 1), 2u);

  // Identity before and after a login result.
  IVyplex2String *token = session->getToken();
  EXPECT_STREQ(token->get(), "");
  token->release();
  EXPECT_EQ(session->getTokenExpiry(), 0);
  EXPECT_EQ(session->getState(), 0u);
  const int64_t before = time(nullptr);
  session->setLoginResult("l", "n", "42", "tok", "jwt", "a,b", "en", 3600);
  EXPECT_EQ(session->getState(), 1u);
  // The expiry is taken from the current time plus the 3600-second lifetime, so it is at least
  // before + 3600.
  EXPECT_GE(session->getTokenExpiry(), before + 3600);
  EXPECT_EQ(session->getTokenLifetime(), 3600);
  token = session->getJwt();
  EXPECT_STREQ(token->get(), "jwt");
  token->release();

  // The CA entry of a host points the transfer at a bundle: an unreadable one is 26,
  // and the default store (empty path) does not know the test CA: 25.
  session->setString(IVyplex2Session::GameVersionUrl, server->urlAt("127.0.0.1", "/vyitem/get_version.php").c_str());
  session->setInt(IVyplex2Session::UseUpdateFailback, 0);
  const char *missing[] = {"127.0.0.1", "/nonexistent/ca.pem"};
  session->setStrings(IVyplex2Session::CaFiles, missing, 2);
  uint32_t code = 0;
  version(code);
  EXPECT_EQ(code, 26u);
  const char *none[] = {"127.0.0.1", ""};
  session->setStrings(IVyplex2Session::CaFiles, none, 2);
  version(code);
  EXPECT_EQ(code, 25u);
  VyHttp::instance()->setCaFile("127.0.0.1", VyPath(server->caFile()));
}

TEST(SessionCreation, OnlyANonEmptyStartStringBecomesTheUserAgentSuffix)
{
  // An empty or null start string, and the extended creation, keep the agent set here; only
  // "Launcher 2.1" replaces it. The agent is cleared at the end.
  VyHttp::instance()->setUserAgent("kept");
  vy_create_session("")->release();
  vy_create_session(nullptr)->release();
  vy_create_session_ex("ignored", 3)->release();
  EXPECT_EQ(VyHttp::instance()->userAgent(), "kept");
  vy_create_session("Launcher 2.1")->release();
  EXPECT_EQ(VyHttp::instance()->userAgent(), "Launcher 2.1");
  VyHttp::instance()->setUserAgent("");
}

TEST(SessionResults, HostileAnswersGiveNeutralValues)
{
  VyJson json;
  // The answer mixes types on purpose: string and number prices, a number title, an array url,
  // several multi_purch forms, and "zz" that is not an object.
  ASSERT_TRUE(json.parseString(R"({"items":{"B2":{"price":"0.02","title":12,"multi_purch":"yes"},)"
                               R"("ab1":{"price":0.01,"url":["x"],"multi_purch":1},"zz":5,"cd2":{"multi_purch":true}}})"));
  // Requested ids match answer keys regardless of case; "missing" is dropped, giving three items.
  VyItemsInfo *list = new VyItemsInfo(json.root, {"AB1", "b2", "CD2", "missing"});
  ASSERT_EQ(list->size(), 3u);
  // Items come back with the ids as requested, ordered AB1, CD2, b2, the byte order of those
  // spellings.
  EXPECT_STREQ(list->getItemId(0), "AB1");
  EXPECT_STREQ(list->getItemId(1), "CD2");
  EXPECT_STREQ(list->getItemId(2), "b2");
  EXPECT_EQ(list->getItemId(3), nullptr);
  const IVyplex2ItemInfo *b2 = list->getItem("b2");
  ASSERT_NE(b2, nullptr);
  // Only the string price "0.02" is read; the numeric price 0.01 of AB1 gives 0.0, and the array
  // url gives "".
  EXPECT_FLOAT_EQ(b2->getPrice(), 0.02f);
  EXPECT_STREQ(b2->getTitle(), "12");
  // multi_purch "yes" gives no flag, while 1 and true both give flag 1.
  EXPECT_EQ(b2->getFlags(), 0u);
  EXPECT_EQ(list->getItem("AB1")->getPrice(), 0.0f);
  EXPECT_STREQ(list->getItem("AB1")->getUrl(), "");
  EXPECT_EQ(list->getItem("AB1")->getFlags(), 1u);
  EXPECT_EQ(list->getItem("CD2")->getFlags(), 1u);
  EXPECT_EQ(list->getItem(nullptr), nullptr);
  // Lookup uses the requested spelling exactly: "ab1" finds nothing although the list holds AB1.
  EXPECT_EQ(list->getItem("ab1"), nullptr);
  // Releasing an item of the list does not free it; the list stays the owner until its own
  // release.
  const_cast<IVyplex2ItemInfo *>(list->getItem("b2"))->release(); // an item of a list stays
  list->release();

  // Counts keep every requested id, found or not: "zz" is 5, and a missing id or null reads as 0.
  VyItemPurchases *counts = new VyItemPurchases(json.root, {"ZZ", "nothere"});
  EXPECT_EQ(counts->size(), 2u);
  EXPECT_EQ(counts->getCount("ZZ"), 5);
  EXPECT_EQ(counts->getCount("nothere"), 0);
  EXPECT_EQ(counts->getCount(nullptr), 0);
  counts->release();

  // Non-object answers or items, or no items at all, give an empty list and no first item.
  for (const char *answer : {"[1,2]", R"({"items":"text"})", R"({"items":[{"a":1}]})", "{}"})
  {
    VyJson j;
    j.parseString(answer);
    VyItemsInfo *empty = new VyItemsInfo(j.root, {"a"});
    EXPECT_EQ(empty->size(), 0u) << answer;
    empty->release();
    EXPECT_EQ(vy_item_info_from_answer(j.root), nullptr) << answer;
  }
  VyItemInfo *first = vy_item_info_from_answer(json.root);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->getId(), "B2");
  first->release();

  // The user id takes the leading digits of "12x", and tags are split at commas.
  VyBasicUserInfo *user = new VyBasicUserInfo("12x", "nick", "tok", "autopay_pp,autopay_amzn,Autopay_QIWI");
  EXPECT_EQ(user->getUserId(), 12);
  // Empty tags give 32 below, so the three autopay tags here add 20 to it.
  EXPECT_EQ(user->getPaymentFlags(), 52u);
  IVyplex2Strings *tags = user->getTags();
  EXPECT_EQ(tags->size(), 3u);
  // Index 0 holds "Autopay_QIWI", last in the input, so tags are not kept in input order; an index
  // past the end gives null.
  EXPECT_STREQ(tags->get(0), "Autopay_QIWI");
  EXPECT_EQ(tags->get(3), nullptr);
  tags->release();
  user->release();
  VyBasicUserInfo *plain = new VyBasicUserInfo("", "", "", "");
  EXPECT_EQ(plain->getPaymentFlags(), 32u);
  EXPECT_EQ(plain->getUserId(), 0);
  IVyplex2Strings *none = plain->getTags();
  EXPECT_EQ(none->size(), 0u);
  none->release();
  plain->release();
}

// Blocking calls of two kinds at once from two threads: each creates its action, starts it,
// waits and frees it, while the other's creation reaps finished actions. An action that has
// not started yet, or whose blocking caller has not read its result yet, is never reaped
// under its caller (ASan reports the use of a freed action otherwise).
TEST_F(SessionTest, BlockingCallsOnTwoThreadsKeepTheirActions)
{
  // The manifest is rewritten without a version, so checkVersion compares empty text with the
  // answer "1.2.3".
  server->canned("/vyitem/get_version.php", text("1.2.3"));
  writeManifest(dir, "game", nullptr);
  std::atomic<int> failures{0};
  // Sixty blocking version calls on a second thread race with sixty blocking version checks here;
  // whenFree retries while a slot is busy.
  std::thread versions([&] {
    for (int i = 0; i < 60; ++i)
    {
      uint32_t code = 1;
      IVyplex2String *out = nullptr;
      code = whenFree([&] { return items->getVersion("game", nullptr, &out); });
      // A wrong code, a missing string or a wrong text counts as a failure; the atomic counter is
      // shared by both threads.
      if (code != 0 || !out || std::string(out->get()) != "1.2.3")
        ++failures;
      if (out)
        out->release();
    }
  });
  for (int i = 0; i < 60; ++i)
  {
    bool differs = true;
    // Only the code is checked here, not differs.
    if (whenFree([&] { return items->checkVersion(dir.str().c_str(), "game", &differs); }) != 0)
      ++failures;
  }
  versions.join();
  EXPECT_EQ(failures.load(), 0);
}
