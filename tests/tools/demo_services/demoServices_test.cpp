// The demo's local services: the update service's endpoints answered from the published
// versions, the release switch and the manifest stand-in in the game folder, the statsd
// receiver's log, the command line, and the update service over HTTPS with its throwaway CA.
#include "tools/demo_services/demoOptions.h"
#include "tools/demo_services/statsdReceiver.h"
#include "tools/demo_services/throwawayCa.h"
#include "tools/demo_services/updateService.h"
#include "tools/demo_services/webSeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <civetweb.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// A unique folder under /tmp, made by mkdtemp from the template and removed with everything in it
// when the object goes.
struct Scratch
{
  fs::path dir;
  Scratch()
  {
    char tmpl[] = "/tmp/velkrin_demo_servicesXXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir); }
};

std::string read(const fs::path &p)
{
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is flushed and closed at the end of this statement, so the bytes are on
// disk when write returns.
void write(const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// status stays 0 when no HTTP answer could be parsed, whether the connection was refused, closed
// early or no end of header came; the tests rely on this for a stopped seed and for plain HTTP
// sent to the https port.
struct Reply
{
  int status = 0;
  std::string body;
};

// One HTTP/1.0 request to 127.0.0.1:port, answer read to the end (bounded by a receive time-out).
Reply request(int port, const std::string &method, const std::string &target, const std::string &extraHeaders = "")
{
  Reply r;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
  {
    close(fd);
    return r;
  }
  // HTTP/1.0 makes the server close after its answer, which ends the read loop below; extraHeaders
  // must end each header with CRLF, and a POST carries the fixed body "{}" of length 2.
  std::string req = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extraHeaders +
                    (method == "POST" ? "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" : "\r\n");
  (void)!::write(fd, req.data(), req.size());
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
    all.append(buf, size_t(n));
  close(fd);
  // The status is the 3 characters after the first space, so "HTTP/1.1 206 Partial Content" gives
  // 206; the body starts after the first blank line.
  size_t sp = all.find(' ');
  size_t end = all.find("\r\n\r\n");
  if (sp == std::string::npos || end == std::string::npos)
    return r;
  r.status = std::stoi(all.substr(sp + 1, 3));
  r.body = all.substr(end + 4);
  return r;
}

// One HTTP/1.0 GET over TLS to 127.0.0.1:port, the server's certificate verified against
// `caFile` for the address `expectedIp`. `verified` tells whether the handshake passed.
Reply tls_get(int port, const std::string &caFile, const std::string &expectedIp, const std::string &target,
  bool &verified)
{
  Reply r;
  verified = false;
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx)
    return r;
  // With SSL_VERIFY_PEER the handshake fails unless the server's chain leads to a loaded CA; an
  // empty caFile loads none, so that handshake fails.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (!caFile.empty())
    SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SSL *ssl = nullptr;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && (ssl = SSL_new(ctx)) != nullptr)
  {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), expectedIp.c_str());
    SSL_set_fd(ssl, fd);
    // verified is set only when the handshake and the verify result both pass, and the request is
    // sent only then.
    if (SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK)
    {
      verified = true;
      const std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      SSL_write(ssl, req.data(), int(req.size()));
      std::string all;
      char buf[4096];
      int n;
      while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
        all.append(buf, size_t(n));
      size_t sp = all.find(' ');
      size_t end = all.find("\r\n\r\n");
      if (sp != std::string::npos && end != std::string::npos)
      {
        r.status = std::stoi(all.substr(sp + 1, 3));
        r.body = all.substr(end + 4);
      }
    }
  }
  // SSL_free accepts null, so this cleanup also serves the paths where connect or SSL_new failed.
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(ctx);
  return r;
}

// Lowercase hex, two digits a byte, so an MD5 gives 32 characters.
std::string md5_hex(const std::string &bytes)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < len; ++i)
  {
    snprintf(two, sizeof two, "%02x", d[i]);
    hex += two;
  }
  return hex;
}

class DemoServices : public ::testing::Test
{
protected:
  // TLS is enabled in CivetWeb's library init so the https test can start a TLS server; two
  // versions are published from files in the scratch folder, and the tests expect "1.0" to be
  // current until a publish.
  void SetUp() override
  {
    mg_init_library(MG_FEATURES_TLS);
    write(s.dir / "v1.vyp", "manifest one");
    write(s.dir / "v2.vyp", "manifest two, longer");
    options.manifests = {{"1.0", (s.dir / "v1.vyp").string()}, {"2.0", (s.dir / "v2.vyp").string()}};
    options.seedRoot = s.dir.string();
    options.launcherVersion = "1.0.0";
    options.readyFile = (s.dir / "ready").string();
  }
  Scratch s;
  DemoOptions options;
};

TEST_F(DemoServices, AnswersTheLauncherAndGameEndpointsFromThePublishedVersions)
{
  UpdateService service(options);
  ASSERT_TRUE(service.start());
  const int port = service.port();
  struct Case
  {
    const char *method, *target;
    int status;
    std::string body;
  } cases[] = {
    {"GET", "/launcher/version.php?app_id=velkrin_demo&ver=1.0.0", 200, "1.0.0"},
    {"GET", "/launcher/update.php?app_id=velkrin_demo&consist=1", 200, "NOITEM"},
    {"GET", "/vyitem/get_version.php?proj=demo&tag=", 200, "1.0"},
    {"GET", "/vyitem/get_version.php?proj=other", 200, "NOITEM"},
    {"GET", "/vyitem/get_vyp.php?consist=1&proj=other&tag=", 200, "NOITEM"},
    {"GET", "/files/demo-1.0.vyp", 200, "manifest one"},
    {"GET", "/files/demo-2.0.vyp", 200, "manifest two, longer"},
    {"GET", "/files/demo-3.0.vyp", 404, "no such file\n"},
    {"GET", "/files/../v1.vyp", 404, ""},
    {"GET", "/files/other-1.0.vyp", 404, "no such file\n"},
    {"GET", "/nothing", 404, "no such endpoint\n"},
    {"GET", "/demo/publish", 404, "no such endpoint\n"},
  };
  for (const Case &c : cases)
  {
    Reply r = request(port, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // An empty expected body leaves the body unchecked, as for "/files/../v1.vyp", where only the
    // 404 is checked.
    if (!c.body.empty())
    {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
  // The manifest download: its MD5, then the URL it lies at, which gives the same bytes.
  Reply vyp = request(port, "GET", "/vyitem/get_vyp.php?consist=1&proj=demo&tag=");
  // The body is the manifest's MD5 and its URL, each on its own line, the URL carrying the
  // service's own port.
  EXPECT_EQ(vyp.body, md5_hex("manifest one") + "\nhttp://127.0.0.1:" + std::to_string(port) + "/files/demo-1.0.vyp\n");

  // News (the launcher's news fetch is a GET): one item a line, three fields each.
  Reply news = request(port, "GET", "/news?project=demo&lang=English");
  ASSERT_EQ(news.status, 200);
  std::istringstream lines(news.body);
  int items = 0;
  // Two tabs a line means three fields; items counts the lines read.
  for (std::string line; std::getline(lines, line); ++items)
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
  EXPECT_GE(items, 1);
}

TEST_F(DemoServices, TheUpdateServiceSpeaksHttpsVerifiedOnlyAgainstItsThrowawayCa)
{
  // The test fails at once, rather than skipping, if this CivetWeb build lacks TLS.
  ASSERT_TRUE(mg_check_feature(MG_FEATURES_TLS));
  ThrowawayCa ca;
  std::string error;
  ASSERT_TRUE(make_throwaway_ca(s.dir.string(), ca, error)) << error;
  EXPECT_EQ(ca.caFile, (s.dir / "ca.crt").string());
  // The server's key is for the owner only.
  EXPECT_EQ(fs::status(ca.serverPem).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // ca.crt, the file handed out for trust, must hold no private key.
  EXPECT_EQ(read(ca.caFile).find("PRIVATE KEY"), std::string::npos);

  UpdateService service(options);
  ASSERT_TRUE(service.start(ca.serverPem));
  EXPECT_EQ(service.baseUrl(), "https://127.0.0.1:" + std::to_string(service.port()));

  bool verified = false;
  Reply version = tls_get(service.port(), ca.caFile, "127.0.0.1", "/launcher/version.php", verified);
  EXPECT_TRUE(verified);
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, "1.0.0");
  // The manifest's address is on the same https service.
  Reply vyp = tls_get(service.port(), ca.caFile, "127.0.0.1", "/vyitem/get_vyp.php?consist=1&proj=demo", verified);
  // The URL in the answer is built from baseUrl, so it is https on the same port.
  EXPECT_EQ(vyp.body, md5_hex("manifest one") + "\n" + service.baseUrl() + "/files/demo-1.0.vyp\n");
  EXPECT_EQ(tls_get(service.port(), ca.caFile, "127.0.0.1", "/files/demo-1.0.vyp", verified).body, "manifest one");

  // Without the CA, with another run's CA, or for another address the handshake fails.
  tls_get(service.port(), "", "127.0.0.1", "/launcher/version.php", verified);
  EXPECT_FALSE(verified);
  // A CA made in another folder is a different root; tls_get resets verified on each call, so each
  // of these checks is judged on its own handshake.
  Scratch other;
  ThrowawayCa otherCa;
  ASSERT_TRUE(make_throwaway_ca(other.dir.string(), otherCa, error)) << error;
  tls_get(service.port(), otherCa.caFile, "127.0.0.1", "/launcher/version.php", verified);
  EXPECT_FALSE(verified);
  tls_get(service.port(), ca.caFile, "127.0.0.2", "/launcher/version.php", verified);
  EXPECT_FALSE(verified);
  // Plain HTTP is not answered on the https port.
  EXPECT_EQ(request(service.port(), "GET", "/launcher/version.php").status, 0);
}

TEST_F(DemoServices, TheThrowawayCaReportsAFolderItCannotWrite)
{
  ThrowawayCa ca;
  std::string error;
  // The folder "missing" was never made, so the call must fail, name the ca.crt path it could not
  // write, and leave caFile empty.
  EXPECT_FALSE(make_throwaway_ca((s.dir / "missing").string(), ca, error));
  EXPECT_EQ(error, "cannot write " + (s.dir / "missing" / "ca.crt").string());
  EXPECT_TRUE(ca.caFile.empty());
}

TEST_F(DemoServices, PublishingMovesToTheNextVersionAndStopsAtTheLast)
{
  UpdateService service(options);
  ASSERT_TRUE(service.start());
  // The first publish moves from 1.0 to 2.0; the second finds 2.0 is the last version and stays
  // there, answering "2.0" again.
  EXPECT_EQ(request(service.port(), "POST", "/demo/publish").body, "2.0");
  EXPECT_EQ(request(service.port(), "GET", "/vyitem/get_version.php?proj=demo").body, "2.0");
  EXPECT_EQ(request(service.port(), "POST", "/demo/publish").body, "2.0");
  Reply vyp = request(service.port(), "GET", "/vyitem/get_vyp.php?consist=1&proj=demo");
  // 33 characters are the 32 hex digits of the MD5 plus its newline; the URL after them is not
  // checked.
  EXPECT_EQ(vyp.body.substr(0, 33), md5_hex("manifest two, longer") + "\n");
}

TEST_F(DemoServices, TheWebSeedServesByteRanges)
{
  fs::create_directories(s.dir / "demo/1.0/demo");
  write(s.dir / "demo/1.0/demo/readme.txt", "Velkrin demo game\n");
  WebSeed seed(s.dir.string(), 0);
  ASSERT_TRUE(seed.start());
  Reply whole = request(seed.port(), "GET", "/demo/1.0/demo/readme.txt");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "Velkrin demo game\n");
  // Bytes 8 to 11 of "Velkrin demo game\n" are "demo", and a range answer carries status 206.
  Reply part = request(seed.port(), "GET", "/demo/1.0/demo/readme.txt", "Range: bytes=8-11\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "demo");
}

// Stopped, the seed's port refuses; started again, the seed serves on the port it had, the
// one the launcher was given.
TEST_F(DemoServices, TheWebSeedStopsAndListensAgainOnItsPort)
{
  fs::create_directories(s.dir / "demo/1.0/demo");
  write(s.dir / "demo/1.0/demo/readme.txt", "Velkrin demo game\n");
  WebSeed seed(s.dir.string(), 0);
  ASSERT_TRUE(seed.start());
  // The port is kept from the first start: after stop a request gets status 0 because nothing
  // accepts, and the second start must listen on the same port.
  const int port = seed.port();
  EXPECT_EQ(request(port, "GET", "/demo/1.0/demo/readme.txt").status, 200);
  seed.stop();
  EXPECT_FALSE(seed.running());
  EXPECT_EQ(request(port, "GET", "/demo/1.0/demo/readme.txt").status, 0);
  ASSERT_TRUE(seed.start());
  EXPECT_EQ(seed.port(), port);
  Reply again = request(port, "GET", "/demo/1.0/demo/readme.txt");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "Velkrin demo game\n");
}

TEST(DemoStatsd, EveryLineOfEveryDatagramReachesTheLog)
{
  Scratch s;
  StatsdReceiver statsd((s.dir / "statsd.log").string());
  ASSERT_TRUE(statsd.start());
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(statsd.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Two datagrams, the second holding two newline-ended lines, give three lines in all, which is
  // what the wait below counts.
  for (std::string d : {"production.launcher.win.on_launcher_start:1|c", "a:1|c\nb:25|ms\n"})
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  close(fd);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls instead of reading the log at once, because the datagrams reach the receiver after
  // sendto returns; the 20 s bound keeps a lost datagram from hanging the test.
  while (statsd.lines() < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  statsd.stop();
  // The log holds the lines in the order sent, each ended by a newline, including the first
  // datagram, which had none.
  EXPECT_EQ(read(s.dir / "statsd.log"), "production.launcher.win.on_launcher_start:1|c\na:1|c\nb:25|ms\n");
}

TEST(DemoOptionsLine, WrongCommandLinesAreRefusedWithTheReason)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
    {{}, "--manifest, --seed-root and --ready-file are required"},
    {{"--manifest", "1.0"}, "--manifest takes VERSION=FILE, not \"1.0\""},
    {{"--manifest", "=f"}, "--manifest takes VERSION=FILE, not \"=f\""},
    {{"--manifest"}, "--manifest needs a value"},
    {{"--seed-rate", "fast"}, "--seed-rate takes a number of bytes a second, not \"fast\""},
    {{"--port", "80"}, "unknown option --port"},
  };
  for (const Case &c : cases)
  {
    // argv[0] carries a program name, as on a real command line, and argc counts it.
    std::vector<char *> argv = {const_cast<char *>("velkrin_demo_services")};
    std::vector<std::string> args = c.args;
    // string::data gives a writable char* here (C++17), and args lives through the parse in this
    // iteration, so the pointers stay valid.
    for (std::string &a : args)
      argv.push_back(a.data());
    DemoOptions o;
    std::string error;
    // Each case must be refused with exactly its message: the empty line misses all three required
    // options, and "--port" is unknown.
    EXPECT_FALSE(parse_demo_options(int(argv.size()), argv.data(), o, error));
    EXPECT_EQ(error, c.error);
  }
  // "x" stands as argv[0]; manifests keep the order given, so index 1 is the 2.0 entry.
  std::vector<std::string> good = {"x", "--manifest", "1.0=a.vyp", "--manifest", "2.0=b.vyp", "--seed-root", "s",
    "--ready-file", "r", "--seed-rate", "1048576"};
  std::vector<char *> argv;
  for (std::string &a : good)
    argv.push_back(a.data());
  DemoOptions o;
  std::string error;
  ASSERT_TRUE(parse_demo_options(int(argv.size()), argv.data(), o, error)) << error;
  EXPECT_EQ(o.manifests.size(), 2u);
  EXPECT_EQ(o.manifests[1].second, "b.vyp");
  EXPECT_EQ(o.seedRate, 1048576u);
}
} // namespace
