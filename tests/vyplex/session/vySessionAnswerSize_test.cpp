// Large answers: the body buffer never grows past the answer cap (a gzip answer is
// announced by its compressed length), the answer handlers parse an answer once and do
// not copy it whole again, and account and version answers have a cap of their own.
#include "allocationMeter.h"
#include "httpFixture.h"
#include "vyplex/session/vySession.h"
#include "vyplex/session/vySessionAccountActions.h"
#include "vyplex/session/vySessionActions.h"
#include "vyplex/session/vySessionResults.h"

#include <gmock/gmock.h>
#include <zlib.h>

using testsupport::HttpResponse;

namespace
{
std::string gzip(const std::string &text)
{
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, uLong(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

HttpResponse gzipped(const std::string &text)
{
  HttpResponse r;
  r.body = gzip(text);
  r.headers["Content-Encoding"] = "gzip";
  return r;
}

constexpr size_t kMiB = size_t(1) << 20;
} // namespace

TEST_F(HttpsTest, AGzipAnswerNeverGrowsTheBodyPastTheCap)
{
  // Not a power of two: a buffer that doubles from any start passes it on its way.
  const size_t cap = 6 * kMiB + 1000;
  http->setMaxAnswerSize(cap);
  // 15 MiB once decoded, some KB on the wire: the compressed length announced is no
  // measure of the body.
  server->canned("/gz-over", gzipped(std::string(15 * kMiB, 'a')));
  server->canned("/gz-under", gzipped(std::string(5 * kMiB, 'b')));
  {
    Recorder r;
    allocmeter::reset();
    http->asyncGet(server->url("/gz-over"), &r);
    ASSERT_TRUE(r.wait());
    EXPECT_THAT(r.outcome(), testing::ElementsAre("error 63", "finish"));
    EXPECT_LE(allocmeter::largest(), cap);
  }
  {
    Recorder r;
    allocmeter::reset();
    http->asyncGet(server->url("/gz-under"), &r);
    ASSERT_TRUE(r.wait());
    EXPECT_THAT(r.outcome(), testing::ElementsAre("headers", "data", "finish"));
    EXPECT_EQ(r.data, std::string(5 * kMiB, 'b'));
    // The receiver's own copy is the largest block; the body is at most the cap.
    EXPECT_LE(allocmeter::largest(), cap);
  }
}

TEST_F(HttpsTest, AccountAndVersionAnswersHaveACapOfTheirOwn)
{
  // The default fits every service answer yet stays far below the general cap.
  EXPECT_EQ(VyHttp::Settings{}.maxServiceAnswerSize, uint64_t(16) << 20);
  EXPECT_LT(VyHttp::Settings{}.maxServiceAnswerSize, VyHttp::Settings{}.maxAnswerSize / 16);

  const std::string version(4096, '7');
  HttpResponse answer;
  answer.body = version;
  server->canned("/version", answer);
  auto *session = static_cast<VySession *>(vy_create_session_ex(nullptr, 7));
  session->setString(IVyplex2Session::GameVersionUrl, server->url("/version").c_str());
  session->setInt(IVyplex2Session::UseUpdateFailback, 0);

  http->setMaxServiceAnswerSize(1024);
  IVyplex2String *out = nullptr;
  EXPECT_NE(session->getVersion("proj", "", &out), 0u);
  EXPECT_EQ(out, nullptr);
  // The same answer through a plain request: the general cap still applies there.
  Recorder plain;
  http->asyncGet(server->url("/version"), &plain);
  ASSERT_TRUE(plain.wait());
  EXPECT_THAT(plain.outcome(), testing::ElementsAre("headers", "data", "finish"));

  http->setMaxServiceAnswerSize(uint64_t(16) << 20);
  EXPECT_EQ(session->getVersion("proj", "", &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out->get()), version);
  out->release();
  session->release();
}

TEST(SessionAnswerHandlers, ParseALoginAnswerOnceWithoutFurtherWholeCopies)
{
  auto *session = static_cast<VySession *>(vy_create_session_ex(nullptr, 7));
  const size_t size = 8 * kMiB;
  std::string text = R"({"status":"OK","login":"someone","token":")" + std::string(size, 't') + R"(","jwt":"j"})";
  const std::vector<uint8_t> answer(text.begin(), text.end());
  text.clear();
  text.shrink_to_fit();
  {
    VySession::LoginAction action(session, 0, 0, nullptr);
    allocmeter::reset();
    const size_t before = allocmeter::current();
    action.onData("", answer);
    const size_t used = allocmeter::peak() - before;
    EXPECT_EQ(action.result, 0u);
    // The parsed tree holds the token once and the session keeps it once: two sizes,
    // never the four of two parses and two copies of the value (without malloc seen,
    // the session's one copy against two).
    EXPECT_LT(used, allocmeter::countsMalloc() ? size * 5 / 2 : size * 3 / 2) << used;
  }
  IVyplex2String *token = session->getToken();
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(size_t(token->size()), size);
  token->release();
  session->release();
}

TEST(SessionAnswerHandlers, AVersionAnswerIsCopiedOnceIntoItsResult)
{
  auto *session = static_cast<VySession *>(vy_create_session_ex(nullptr, 7));
  const size_t size = 8 * kMiB;
  std::vector<uint8_t> answer(size, '1');
  answer.push_back('\n');
  {
    VySession::GetVersionAction action(session, 0, 26, nullptr);
    allocmeter::reset();
    const size_t before = allocmeter::current();
    action.onData("", answer);
    const size_t used = allocmeter::peak() - before;
    EXPECT_EQ(action.result, 0u);
    EXPECT_LT(used, size * 3 / 2) << used;
    auto *result = static_cast<IVyplex2String *>(action.object);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(size_t(result->size()), size);
    result->release();
  }
  session->release();
}
