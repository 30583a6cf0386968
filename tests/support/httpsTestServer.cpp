/*
 * Runs a local HTTPS service for tests on two loopback addresses that share one port, plus a stub
 * DNS responder and a UDP datagram catcher. start makes a throwaway CA with server and client
 * certificates through the openssl command line, then starts two CivetWeb contexts that both route
 * every path to dispatch. handle records each request under mutex_, picks a handler by exact path
 * or "*", and writes the response itself according to the HttpResponse flags. stop sets stopping_
 * and wakes changed_, so that handlers waiting in stallFor or streaming bodies give up before the
 * contexts are stopped.
 */
#include "httpsTestServer.h"
#include "civetwebStop.h"

#include <arpa/inet.h>
#include <chrono>
#include <civetweb.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{
namespace
{
std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns true only when the shell command exits with status 0. Its output is discarded.
bool run(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Returning 1 from the log callback suppresses CivetWeb's own logging.
int quiet_log(const mg_connection *, const char *) { return 1; }

std::string lower(std::string s)
{
  for (char &c : s)
    c = char(tolower((unsigned char)c));
  return s;
}
} // namespace

HttpsTestServer::HttpsTestServer() { mg_init_library(MG_FEATURES_TLS); }

HttpsTestServer::~HttpsTestServer() { stop(); }

bool HttpsTestServer::makeCertificates()
{
  // mkdtemp replaces the XXXXXX with a unique name and creates the folder, so concurrent servers
  // never share certificate files.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vyhttps_XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
  {
    error_ = "no temporary folder";
    return false;
  }
  folder_ = tmpl;
  const std::string d = folder_ + "/";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  std::ofstream(d + "server.ext") << "subjectAltName=DNS:localhost,DNS:updates.velkrin.test,IP:127.0.0.1,IP:127.0.0.2\n"
                                     "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n";
  std::ofstream(d + "client.ext") << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                     "extendedKeyUsage=clientAuth\n";
  // Each step uses the files made by the one before: the CA signs both CSRs. The && chain stops at
  // the first failing command.
  const bool ok =
    run("openssl req -x509" + ec + "-keyout " + d + "ca.key -out " + d +
        "ca.pem -days 2 -subj /CN=Velkrin-Test-CA -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign") &&
    run("openssl req" + ec + "-keyout " + d + "server.key -out " + d + "server.csr -subj /CN=localhost") &&
    run("openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -days 2 -extfile " +
        d + "server.ext -out " + d + "server.crt") &&
    run("openssl req" + ec + "-keyout " + d + "client.key -out " + d + "client.csr -subj /CN=velkrin-client") &&
    run("openssl x509 -req -in " + d + "client.csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -days 2 -extfile " +
        d + "client.ext -out " + d + "client.crt");
  if (!ok)
  {
    error_ = "openssl could not make the test certificates";
    return false;
  }
  caFile_ = d + "ca.pem";
  serverPem_ = d + "server.pem";
  // The key and certificate are joined into one PEM file, which is the file passed as
  // ssl_certificate.
  std::ofstream(serverPem_) << read_file(d + "server.key") << read_file(d + "server.crt");
  clientCert_ = read_file(d + "client.crt");
  clientKey_ = read_file(d + "client.key");
  return true;
}

bool HttpsTestServer::start()
{
  // Calling start again while running does nothing. After a failed start, ctx1_ is null, so a
  // later call tries again.
  if (ctx1_)
    return true;
  if (!mg_check_feature(MG_FEATURES_TLS))
  {
    error_ = "CivetWeb was built without TLS";
    return false;
  }
  if (!makeCertificates())
    return false;
  stopping_ = false;
  mg_callbacks callbacks{};
  callbacks.log_message = &quiet_log;
  // The first address takes a free port, the second one the same port.
  for (int attempt = 0; attempt < 20 && !ctx2_; ++attempt)
  {
    // Port 0 lets the system choose a free port, and the trailing "s" makes the port a TLS one in
    // CivetWeb's option syntax.
    const std::string first = "127.0.0.1:0s";
    const char *options1[] = {"listening_ports", first.c_str(), "ssl_certificate", serverPem_.c_str(), "num_threads",
      "24", "ssl_verify_peer", "optional", "ssl_ca_file", caFile_.c_str(), "request_timeout_ms", "60000", nullptr};
    ctx1_ = mg_start(&callbacks, this, options1);
    if (!ctx1_)
      continue;
    mg_server_port ports[2] = {};
    // The chosen port is read back from the context. Without at least one reported port, the
    // attempt is dropped.
    if (mg_get_server_ports(ctx1_, 2, ports) < 1 || ports[0].port <= 0)
    {
      mg_stop(ctx1_);
      ctx1_ = nullptr;
      continue;
    }
    port_ = ports[0].port;
    const std::string second = "127.0.0.2:" + std::to_string(port_) + "s";
    const char *options2[] = {"listening_ports", second.c_str(), "ssl_certificate", serverPem_.c_str(), "num_threads",
      "24", "ssl_verify_peer", "optional", "ssl_ca_file", caFile_.c_str(), "request_timeout_ms", "60000", nullptr};
    ctx2_ = mg_start(&callbacks, this, options2);
    if (!ctx2_)
    {
      mg_stop(ctx1_);
      ctx1_ = nullptr;
    }
  }
  if (!ctx1_ || !ctx2_)
  {
    error_ = "CivetWeb did not start";
    stop();
    return false;
  }
  mg_set_request_handler(ctx1_, "/", &HttpsTestServer::dispatch, this);
  mg_set_request_handler(ctx2_, "/", &HttpsTestServer::dispatch, this);
  return true;
}

void HttpsTestServer::stop()
{
  // stopping_ is set and waiters are woken before the contexts are stopped, so a handler stalled
  // in stallFor or streaming a body returns early rather than holding a worker thread.
  stopping_ = true;
  changed_.notify_all();
  stop_civetweb_promptly(ctx1_, "127.0.0.1");
  stop_civetweb_promptly(ctx2_, "127.0.0.2");
  ctx1_ = ctx2_ = nullptr;
  // The certificate folder is removed once and then forgotten, so the destructor's second stop
  // does nothing with it.
  if (!folder_.empty())
  {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }
}

void HttpsTestServer::on(const std::string &path, Handler handler)
{
  std::lock_guard<std::mutex> g(mutex_);
  // A later registration for the same path replaces the earlier one. The path "*" catches any path
  // that has no handler of its own.
  handlers_[path] = std::move(handler);
}

void HttpsTestServer::canned(const std::string &path, const HttpResponse &response)
{
  on(path, [response](const HttpRequest &) { return response; });
}

std::string HttpsTestServer::url(const std::string &path) const
{
  return "https://localhost:" + std::to_string(port_) + path;
}

std::string HttpsTestServer::urlAt(const std::string &address, const std::string &path) const
{
  return "https://" + address + ":" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpsTestServer::requests() const
{
  std::lock_guard<std::mutex> g(mutex_);
  return requests_;
}

void HttpsTestServer::clearRequests()
{
  std::lock_guard<std::mutex> g(mutex_);
  requests_.clear();
}

bool HttpsTestServer::waitRequests(size_t count, uint32_t ms) const
{
  std::unique_lock<std::mutex> g(mutex_);
  // Returns false if fewer than count requests were recorded within ms milliseconds.
  return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return requests_.size() >= count; });
}

void HttpsTestServer::stallFor(uint32_t ms)
{
  std::unique_lock<std::mutex> g(mutex_);
  // Sleeps up to ms milliseconds but wakes at once when stop sets stopping_.
  changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return stopping_.load(); });
}

int HttpsTestServer::dispatch(mg_connection *conn, void *self)
{
  HttpsTestServer *server = static_cast<HttpsTestServer *>(self);
  // The listening address is told apart by the context the connection came through, since both
  // contexts share one callback and one port.
  const std::string address = mg_get_context(conn) == server->ctx2_ ? "127.0.0.2" : "127.0.0.1";
  return server->handle(conn, address);
}

int HttpsTestServer::handle(mg_connection *conn, const std::string &address)
{
  const mg_request_info *ri = mg_get_request_info(conn);
  HttpRequest req;
  req.method = ri->request_method ? ri->request_method : "";
  req.path = ri->local_uri ? ri->local_uri : "";
  req.query = ri->query_string ? ri->query_string : "";
  req.localAddress = address;
  req.clientCert = ri->client_cert != nullptr;
  for (int i = 0; i < ri->num_headers; ++i)
  {
    // Header names are lower-cased as map keys, so for repeated headers the last value wins there.
    // headerLines keeps every line in its original case.
    req.headers[lower(ri->http_headers[i].name)] = ri->http_headers[i].value;
    req.headerLines.push_back(std::string(ri->http_headers[i].name) + ": " + ri->http_headers[i].value);
  }
  // The whole body is read before the handler runs, so handlers always see the complete body.
  char buffer[16384];
  for (;;)
  {
    int n = mg_read(conn, buffer, sizeof(buffer));
    if (n <= 0)
      break;
    req.body.append(buffer, size_t(n));
  }
  Handler handler;
  {
    // The handler is copied out under the lock and called without it, so a handler may itself call
    // on() or requests(). The request is recorded before the handler runs, and waiters are woken
    // right after.
    std::lock_guard<std::mutex> g(mutex_);
    auto it = handlers_.find(req.path);
    if (it == handlers_.end())
      it = handlers_.find("*");
    if (it != handlers_.end())
      handler = it->second;
    requests_.push_back(req);
  }
  changed_.notify_all();
  HttpResponse res;
  if (handler)
    res = handler(req);
  else
  {
    res.status = 404;
    res.body = "no such endpoint";
  }
  if (res.stallMs)
    stallFor(res.stallMs);
  // Once stopping, nothing is written, not even the status line.
  if (stopping_)
    return 1;

  // generatedSize takes priority: Content-Length announces the generated length even when body
  // holds something else.
  const uint64_t size = res.generatedSize ? res.generatedSize : res.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + mg_get_response_code_text(conn, res.status) +
                     "\r\nContent-Type: " + res.contentType + "\r\nConnection: close\r\n";
  if (!res.location.empty())
    head += "Location: " + res.location + "\r\n";
  for (const auto &[name, value] : res.headers)
    head += name + ": " + value + "\r\n";
  if (res.chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " + std::to_string(size) + "\r\n";
  head += "\r\n";
  mg_write(conn, head.data(), head.size());
  // A HEAD response ends after the head, with the announced length but no body.
  if (req.method == "HEAD")
    return res.status;

  auto send = [&](const char *data, size_t n) -> bool {
    if (res.chunked)
      return mg_send_chunk(conn, data, unsigned(n)) > 0;
    return mg_write(conn, data, n) > 0;
  };
  if (res.generatedSize)
  {
    static const std::string block(1 << 20, 'v');
    uint64_t left = res.generatedSize;
    // Generated bodies are sent as 1 MiB blocks of 'v'. Example: generatedSize 2.5 MiB sends two
    // full blocks and one half block, stopping early on a send failure or a stop.
    while (left && !stopping_)
    {
      const size_t n = size_t(std::min<uint64_t>(left, block.size()));
      if (!send(block.data(), n))
        break;
      left -= n;
    }
  }
  else if (res.cut)
    send(res.body.data(), res.body.size() / 2);
  else if (res.slowBytesPerTick)
  {
    // A slow body goes out slowBytesPerTick bytes at a time, with a 100 ms pause after each piece.
    // Example: 10 bytes at 4 per tick go out as 4, 4 and 2 over about 300 ms.
    for (size_t at = 0; at < res.body.size() && !stopping_; at += res.slowBytesPerTick)
    {
      if (!send(res.body.data() + at, std::min<size_t>(res.slowBytesPerTick, res.body.size() - at)))
        break;
      stallFor(100);
    }
  }
  else if (!res.body.empty())
    send(res.body.data(), res.body.size());
  if (res.chunked && !res.cut)
    mg_send_chunk(conn, "", 0);
  return res.status;
}

// --- DNS ----------------------------------------------------------------------------

TestDnsServer::TestDnsServer(const std::string &answerAddress) : answer_(answerAddress) {}

TestDnsServer::~TestDnsServer() { stop(); }

bool TestDnsServer::start()
{
  // Binding port 0 on loopback lets the system pick the port, and getsockname reads back the
  // choice.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return false;
  port_ = ntohs(addr.sin_port);
  stop_ = false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void TestDnsServer::stop()
{
  // The loop polls with a 50 ms timeout, so it sees stop_ within about that time and the join does
  // not hang.
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

std::string TestDnsServer::server() const { return "127.0.0.1:" + std::to_string(port_); }

void TestDnsServer::loop()
{
  in_addr answer{};
  inet_pton(AF_INET, answer_.c_str(), &answer);
  while (!stop_)
  {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0)
      continue;
    unsigned char q[512];
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    ssize_t n = recvfrom(fd_, q, sizeof(q), 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (n < 12)
      continue;
    // Every datagram of at least 12 bytes counts as a question, even one dropped as malformed just
    // below.
    ++questions_;
    // Question: the name's labels, then type and class.
    size_t at = 12;
    // Skips the length-prefixed labels of the queried name. For "a.b" the bytes 1 'a' 1 'b' 0 sit
    // at 12..16, so at ends on the 0 at 16, the type is at 17..18, the class at 19..20, and
    // questionEnd is 21.
    while (at < size_t(n) && q[at])
      at += q[at] + 1;
    if (at + 5 > size_t(n))
      continue;
    const size_t questionEnd = at + 5;
    const bool typeA = q[at + 1] == 0 && q[at + 2] == 1;
    unsigned char r[600];
    // The reply reuses the query's header, keeping its ID, and its question. The counts then say
    // one question, one answer only for an A query, and no other records.
    memcpy(r, q, questionEnd);
    r[2] = 0x81;
    r[3] = 0x80;
    r[4] = 0;
    r[5] = 1;
    r[6] = 0;
    r[7] = typeA ? 1 : 0;
    memset(r + 8, 0, 4);
    size_t len = questionEnd;
    if (typeA)
    {
      const unsigned char rr[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
      memcpy(r + len, rr, sizeof(rr));
      len += sizeof(rr);
      // An A query's answer ends with the four bytes of the address parsed from answer_, already
      // in network order.
      memcpy(r + len, &answer, 4);
      len += 4;
    }
    sendto(fd_, r, len, 0, reinterpret_cast<sockaddr *>(&from), fromLen);
  }
}

// --- UDP ----------------------------------------------------------------------------

UdpReceiver::UdpReceiver()
{
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
    port_ = ntohs(addr.sin_port);
}

UdpReceiver::~UdpReceiver()
{
  if (fd_ >= 0)
    close(fd_);
}

std::string UdpReceiver::receive(uint32_t ms)
{
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, int(ms)) <= 0)
    return std::string();
  char buffer[2048];
  ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
  // Returns an empty string on timeout or error. A datagram longer than 2048 bytes is truncated to
  // the first 2048.
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}
} // namespace testsupport
