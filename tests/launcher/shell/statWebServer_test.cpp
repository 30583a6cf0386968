// The status web server: the JSON snapshot of projects and peers, and the server's access rules
// probed with a plain socket client (loopback only, the token, the Host header, the WebSocket
// Origin, no folder serving) and its reply built on the main thread.
#include "launcher/script_api/downloaderProjects.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/shell/statWebServer.h"
#include "prog/engine2/coreUtil/delayedActions.h"
#include "tests/launcher/script_api/idleDownloaderProject.h"
#include "tests/launcher/shell/shellTestSupport.h"
#include "tests/support/webSocketClient.h"
#include "vyplex/downloader/iVyplex2DownloaderPeers.h"
#include "vyplex/downloader/vydNetStatus.h"
#include "vyplex/downloader/vydPeerRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
constexpr int kWaitMs = 20000;
// A generous bound for an answer that must not wait for the rest of a client's frame.
constexpr int kPromptMs = 5000;

class FakePeers final : public IVyplex2DownloaderPeers
{
public:
  std::vector<VydPeerRecord> records;
  bool released = false;
  uint32_t size() const override { return uint32_t(records.size()); }
  const VydPeerRecord *get(uint32_t i) const override { return i < records.size() ? &records[i] : nullptr; }
  void release() override { released = true; }
};

class FakeProject final : public IdleDownloaderProject
{
public:
  int32_t state = 0;
  VydNetStatus net;
  FakePeers *peers = nullptr;
  int32_t getState() override { return state; }
  bool getNetStatus(VydNetStatus *s) override
  {
    *s = net;
    return true;
  }
  IVyplex2DownloaderPeers *getPeers() override { return peers; }
};

VydPeerRecord peer(const char *address, uint32_t port)
{
  VydPeerRecord p;
  memset(&p, 0, sizeof p);
  snprintf(p.address, sizeof p.address, "%s", address);
  p.port = port;
  return p;
}

TEST(StatWebServerStatus, ProjectsAndPeersInTheirKeyOrder)
{
  FakePeers peers;
  // A peer the launcher connected to, with every flag set.
  VydPeerRecord a = peer("10.0.0.5", 6881);
  a.downloadRate = 100;
  a.uploadRate = -2;
  a.totalDownloaded = 5000000000LL;
  a.totalUploaded = 7;
  a.fromTracker = a.fromDht = a.fromPex = a.fromLsd = a.fromResumeData = 1;
  a.choked = a.remoteChoked = 1;
  a.localConnection = 1;
  a.handshake = a.queued = a.onParole = a.seed = a.snubbed = a.holePunched = 1;
  a.failCount = 3;
  snprintf(a.client, sizeof a.client, "Client \"1\"");
  a.connectionKind = 1;
  a.sendQuota = 11;
  a.peakDownloadRate = 12;
  a.roundTripTime = 40;
  // An incoming peer with no flag: its state lists the three cleared flags, its round trip "N/A".
  VydPeerRecord b = peer("127.0.0.2", 80);
  b.connectionKind = 3;
  // Still connecting (opened by the launcher): no round trip; an unknown kind has no protocol.
  VydPeerRecord c = peer("::1", 1);
  c.localConnection = 1;
  c.connecting = 1;
  c.choked = c.remoteChoked = 1;
  c.roundTripTime = 9;
  c.connectionKind = 9;
  // Incoming with a round trip: the key is left out.
  VydPeerRecord d = peer("h", 2);
  d.roundTripTime = 5;
  d.choked = d.remoteChoked = 1;
  d.connectionKind = 2;
  peers.records = {a, b, c, d};

  FakeProject downloading;
  downloading.state = VY2_STATE_DOWNLOADING;
  downloading.net.progress = 42.5f;
  downloading.net.totalSize = 1000;
  downloading.net.wanted = 900;
  downloading.net.downloaded = 400;
  downloading.net.remaining = 500;
  downloading.net.uploaded = 3;
  downloading.net.uploadRate = 4;
  downloading.net.p2pRate = 5;
  downloading.net.httpRate = 6;
  downloading.net.p2pPeers = 7;
  downloading.net.httpSeeds = 8;
  downloading.net.peers = 2;
  downloading.net.activeTime = 9;
  downloading.net.finishedTime = 10;
  downloading.net.eta = 11;
  downloading.peers = &peers;
  FakeProject checking;
  checking.state = VY2_STATE_CHECKING;
  FakeProject other;
  other.state = 12;
  other.net.progress = 100;

  std::string json;
  ASSERT_TRUE(write_projects_status({&downloading, &checking, &other}, json));
  const std::string net =
    R"("progress":42.5,"project_size":1000,"wanted":900,"downloaded":400,"to_download":500,"uploaded":3,)"
    R"("upload_speed":4,"p2p_download_speed":5,"http_download_speed":6,"p2p_peers_available":7,)"
    R"("http_peers_available":8,"total_peers":4,"total_peers_used":2,"active_time":9,"finished_time":10,"eta":11,)";
  const std::string peerA =
    R"({"peer_download_speed":100,"peer_upload_speed":-2,"peer_ip":"10.0.0.5:6881","peer_downloaded":5000000000,)"
    R"("peer_uploaded":7,"peer_source":"TRACKER DHT PEX LSD RESUMED ",)"
    R"("peer_state":"HANDSHAKE QUEUED ON-PAROLE SEED SNUBBED NAT ","peer_protocol":"UTP","peer_failcount":3,)"
    R"("peer_client":"Client \"1\"","peer_send_quota":11,"peer_download_rate_peak":12,"peer_round_trip_time":40})";
  const std::string peerB =
    R"({"peer_download_speed":0,"peer_upload_speed":0,"peer_ip":"127.0.0.2:80","peer_downloaded":0,"peer_uploaded":0,)"
    R"("peer_source":"","peer_state":"UNCHOKED R-UNCHOKED INCOMING ","peer_protocol":"HTTP BEP17","peer_failcount":0,)"
    R"("peer_client":"","peer_send_quota":0,"peer_download_rate_peak":0,"peer_round_trip_time":"N\/A"})";
  const std::string peerC =
    R"({"peer_download_speed":0,"peer_upload_speed":0,"peer_ip":"::1:1","peer_downloaded":0,"peer_uploaded":0,)"
    R"("peer_source":"","peer_state":"CONNECTING ","peer_protocol":"","peer_failcount":0,)"
    R"("peer_client":"","peer_send_quota":0,"peer_download_rate_peak":0})";
  const std::string peerD =
    R"({"peer_download_speed":0,"peer_upload_speed":0,"peer_ip":"h:2","peer_downloaded":0,"peer_uploaded":0,)"
    R"("peer_source":"","peer_state":"INCOMING ","peer_protocol":"HTTP BEP19","peer_failcount":0,)"
    R"("peer_client":"","peer_send_quota":0,"peer_download_rate_peak":0})";
  const std::string otherNet =
    R"({"state":"","progress":100.0,"project_size":0,"wanted":0,"downloaded":0,"to_download":0,"uploaded":0,)"
    R"("upload_speed":0,"p2p_download_speed":0,"http_download_speed":0,"p2p_peers_available":0,)"
    R"("http_peers_available":0,"total_peers":0,"total_peers_used":0,"active_time":0,"finished_time":0,)"
    R"("eta":18446744073709551615,"peers":[]})";
  EXPECT_EQ(json, R"([{"state":"Downloading",)" + net + R"("peers":[)" + peerA + "," + peerB + "," + peerC + "," +
                    peerD + R"(]},{"state":"Checking"},)" + otherNet + "]");
  EXPECT_TRUE(peers.released);
}

TEST(StatWebServerStatus, StateNamesAndAProjectWithoutLibraryProject)
{
  const char *names[] = {"Idle", "Checking", "Preparing", "Copying", "Downloading", "Finished", "Seeding", "Other", ""};
  for (int s = 0; s < 9; ++s)
  {
    FakeProject p;
    p.state = s == 8 ? -1 : s;
    std::string json;
    ASSERT_TRUE(write_projects_status({&p}, json));
    EXPECT_EQ(json.rfind(std::string(R"([{"state":")") + names[s] + "\"", 0), 0u) << json;
  }
  shelltest::LogLines log;
  FakeProject p;
  std::string json = "unchanged";
  EXPECT_FALSE(write_projects_status({&p, nullptr}, json));
  EXPECT_EQ(json, "unchanged");
  EXPECT_TRUE(log.has("StatWebServer: Couldn't get project info"));
  std::string empty;
  EXPECT_TRUE(write_projects_status({}, empty));
  EXPECT_EQ(empty, "[]");
}

using testsupport::SocketClient;

// Waits for the answer to an upgrade request: its status, and what came after its header stays.
int upgrade_answer(SocketClient &c)
{
  const int status = testsupport::httpStatus(c.readUntil(testsupport::hasHeader, kWaitMs));
  if (const size_t h = c.got().find("\r\n\r\n"); h != std::string::npos)
    c.consume(h + 4);
  return status;
}

// The payload of the next server frame, read while the main thread runs its queued work;
// false when none came. What was read is dropped.
bool next_payload(SocketClient &c, testsupport::ServerFrame &frame)
{
  const bool got = testsupport::serverFrame(
    c.readUntil([&](const std::string &s) { return testsupport::serverFrame(s, frame); }, kWaitMs,
      [] { perform_delayed_actions(); }),
    frame);
  c.consume(c.got().size());
  return got;
}

class StatWebServerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    shelltest::write_file(dir / "launcher-status.html", "<html>status page</html>");
    shelltest::write_file(dir / "webui.html", "<html>web ui</html>");
    shelltest::write_file(dir / "secret.txt", "not to be served");
    ASSERT_TRUE(mounts.mountFolder("", VyPath(dir.path())));
    clear_downloader_projects();
    StatWebServer::start(&mounts, 0);
    std::string url = StatWebServer::statusPageUrl();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    port = atoi(url.c_str() + strlen("http://127.0.0.1:"));
    size_t slash = url.find('/', strlen("http://"));
    token = url.substr(slash + 1, url.find('/', slash + 1) - slash - 1);
    host = "127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override { StatWebServer::stop(); }

  std::string get(const std::string &path, const std::string &hostHeader = "")
  {
    SocketClient c("127.0.0.1", port);
    EXPECT_TRUE(c.connected);
    c.send("GET " + path + " HTTP/1.1\r\nHost: " + (hostHeader.empty() ? host : hostHeader) +
      "\r\nConnection: close\r\n\r\n");
    return c.readUntil([](const std::string &) { return false; }, kWaitMs);
  }
  std::string upgrade_request(const std::string &path, const char *origin, const std::string &hostHeader = "")
  {
    std::string r = "GET " + path + " HTTP/1.1\r\nHost: " + (hostHeader.empty() ? host : hostHeader) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (origin)
      r += std::string("Origin: ") + origin + "\r\n";
    return r + "\r\n";
  }
  int upgrade_status(const std::string &path, const char *origin, const std::string &hostHeader = "")
  {
    SocketClient c("127.0.0.1", port);
    EXPECT_TRUE(c.connected);
    c.send(upgrade_request(path, origin, hostHeader));
    return upgrade_answer(c);
  }

  shelltest::ScratchFolder dir;
  MountedResources mounts;
  int port = 0;
  std::string token, host;
};

TEST_F(StatWebServerTest, ServesOnlyTheTwoPagesBelowTheTokenToItsOwnHost)
{
  std::string page = get("/" + token + "/launcher-status");
  EXPECT_EQ(testsupport::httpStatus(page), 200);
  EXPECT_NE(page.find("Content-Type: text/html\r\nContent-Length: 24\r\n"), std::string::npos) << page;
  EXPECT_EQ(testsupport::httpBody(page), "<html>status page</html>");
  EXPECT_EQ(testsupport::httpBody(get("/" + token + "/")), "<html>web ui</html>");

  struct Refused
  {
    std::string path;
    std::string hostHeader;
    int status;
  };
  const Refused refused[] = {
    {"/launcher-status", "", 404},                          // no token
    {"/", "", 404},
    {std::string("/").append(32, '0') + "/launcher-status", "", 404}, // another token
    {"/" + token, "", 404},
    {"/" + token + "/?x=1", "", 404},                       // the root with a query
    {"/" + token + "/launcher-status.html", "", 404},       // no file serving, neither from the table
    {"/" + token + "/secret.txt", "", 404},
    {"/secret.txt", "", 404},
    {"/" + token + "/launcher-status", "localhost:" + std::to_string(port), 403}, // another Host
    {"/" + token + "/launcher-status", "evil.example:80", 403},
  };
  for (const Refused &r : refused)
  {
    std::string answer = get(r.path, r.hostHeader);
    EXPECT_EQ(testsupport::httpStatus(answer), r.status) << r.path << " " << r.hostHeader;
    EXPECT_EQ(answer.find("not to be served"), std::string::npos);
    EXPECT_EQ(answer.find("status page"), std::string::npos);
  }
}

TEST_F(StatWebServerTest, ListensOnLoopbackOnly)
{
  SocketClient other("127.0.0.2", port);
  EXPECT_FALSE(other.connected);
  SocketClient own("127.0.0.1", port);
  EXPECT_TRUE(own.connected);
}

TEST_F(StatWebServerTest, WebSocketNeedsTheTokenAndTheOwnOrigin)
{
  const std::string ownOrigin = "http://" + host;
  EXPECT_NE(upgrade_status("/ws", ownOrigin.c_str()), 101);
  EXPECT_NE(upgrade_status(std::string("/").append(32, 'a') + "/ws", ownOrigin.c_str()), 101);
  EXPECT_NE(upgrade_status("/" + token + "/ws", nullptr), 101);
  EXPECT_NE(upgrade_status("/" + token + "/ws", "http://evil.example"), 101);
  EXPECT_NE(upgrade_status("/" + token + "/ws", "null"), 101);
  EXPECT_NE(upgrade_status("/" + token + "/ws", ("http://localhost:" + std::to_string(port)).c_str()), 101);
  EXPECT_NE(upgrade_status("/" + token + "/ws", ownOrigin.c_str(), "evil.example"), 101);
  EXPECT_EQ(upgrade_status("/" + token + "/ws", ownOrigin.c_str()), 101);
}

// Each message gets a snapshot that the main thread builds: the reply waits until the main
// thread runs its queued work.
TEST_F(StatWebServerTest, EachMessageIsAnsweredWithASnapshotBuiltOnTheMainThread)
{
  const std::string ownOrigin = "http://" + host;
  SocketClient c("127.0.0.1", port);
  ASSERT_TRUE(c.connected);
  c.send(upgrade_request("/" + token + "/ws", ownOrigin.c_str()));
  ASSERT_EQ(upgrade_answer(c), 101);
  for (int round = 0; round < 2; ++round)
  {
    int pendingBefore = delayed_actions_pending();
    ASSERT_TRUE(c.send(testsupport::clientFrame("status?")));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (delayed_actions_pending() <= pendingBefore && std::chrono::steady_clock::now() < end)
      std::this_thread::yield();
    ASSERT_GT(delayed_actions_pending(), pendingBefore);
    // Nothing is sent before the main thread has built the snapshot.
    EXPECT_FALSE(c.readableNow());
    testsupport::ServerFrame frame;
    ASSERT_TRUE(next_payload(c, frame));
    EXPECT_EQ(frame.first, 0x81);
    EXPECT_EQ(frame.payload, "[]");
  }
}

// Whether a server's bytes are at most a close frame (with this status, when given): no reply.
bool only_a_close(const std::string &bytes, int status = 0)
{
  testsupport::ServerFrame close;
  if (bytes.empty())
    return status == 0;
  if (!testsupport::serverFrame(bytes, close) || close.size != bytes.size() || close.first != 0x88)
    return false;
  return status == 0 || (close.payload.size() >= 2 && (uint8_t(close.payload[0]) << 8 | uint8_t(close.payload[1])) == status);
}

class StatWebServerClients : public StatWebServerTest
{
protected:
  // A WebSocket of the status page, past its upgrade; null when refused.
  std::unique_ptr<SocketClient> open_socket()
  {
    auto c = std::make_unique<SocketClient>("127.0.0.1", port);
    EXPECT_TRUE(c->connected);
    c->send(upgrade_request("/" + token + "/ws", ("http://" + host).c_str()));
    if (upgrade_answer(*c) != 101)
      return nullptr;
    return c;
  }
  // Sends a frame and reads the answer's payload while the main thread runs its queued work;
  // false when none came.
  static bool answered(SocketClient &c, const std::string &frame, std::string &payload)
  {
    c.send(frame);
    testsupport::ServerFrame answer;
    const bool got = next_payload(c, answer);
    payload = answer.payload;
    return got;
  }
};

// Any message gets the snapshot (its content is not read), however it is shaped; frames that
// break the protocol end the connection unanswered: reserved bits name an extension nobody
// agreed to, a client must mask its frames, and a text message must be UTF-8.
TEST_F(StatWebServerClients, AnyMessageIsAnsweredAndFaultyFramesEndTheConnection)
{
  auto c = open_socket();
  ASSERT_TRUE(c);
  const std::string messages[] = {R"({"t":"click","id":-1})", std::string(5000, '[') + std::string(5000, ']'), "",
    std::string(70000, 'x'), std::string(128 * 1024, 'y')};
  for (const std::string &m : messages)
  {
    std::string payload;
    ASSERT_TRUE(answered(*c, testsupport::clientFrame(m), payload)) << m.substr(0, 40);
    EXPECT_EQ(payload, "[]");
  }
  // Binary messages are asked with as well.
  std::string payload;
  ASSERT_TRUE(answered(*c, testsupport::clientFrame("\xff\xfe", 0x82), payload));
  EXPECT_EQ(payload, "[]");
  for (const testsupport::ClientBytes &f : testsupport::faultyFrames("status?"))
  {
    auto r = open_socket();
    ASSERT_TRUE(r);
    r->send(f.bytes);
    r->readUntil([](const std::string &) { return false; }, kWaitMs, [] { perform_delayed_actions(); });
    EXPECT_TRUE(r->peerClosed) << f.what;
    EXPECT_TRUE(only_a_close(r->got())) << f.what;
  }
}

// A message longer than 128 KiB (the page asks with one word) ends its connection as soon as a
// frame header declares it, unanswered: the server neither waits for nor keeps its payload (a
// frame declaring 1,000 MB used to be held whole). A new connection is answered as before.
TEST_F(StatWebServerClients, MessagesOverTheCapEndTheConnectionUnread)
{
  for (const testsupport::ClientBytes &o : testsupport::oversizedMessages(128 * 1024))
  {
    auto c = open_socket();
    ASSERT_TRUE(c);
    c->send(o.bytes);  // the server may close before it took everything
    c->readUntil([](const std::string &) { return false; }, kPromptMs, [] { perform_delayed_actions(); });
    EXPECT_TRUE(c->peerClosed) << o.what;
    EXPECT_TRUE(only_a_close(c->got(), 1009)) << o.what;  // "message too big", unanswered
  }
  auto c = open_socket();
  ASSERT_TRUE(c);
  std::string payload;
  EXPECT_TRUE(answered(*c, testsupport::clientFrame("status"), payload));
  EXPECT_EQ(payload, "[]");
}

// Sockets that send nothing and open WebSockets do not keep a new page from its answer.
TEST_F(StatWebServerClients, IdleConnectionsDoNotHoldTheServerBack)
{
  std::vector<std::unique_ptr<SocketClient>> idle;
  for (int i = 0; i < 24; ++i)
    idle.push_back(std::make_unique<SocketClient>("127.0.0.1", port));
  std::vector<std::unique_ptr<SocketClient>> pages;
  for (int i = 0; i < 8; ++i)
  {
    pages.push_back(open_socket());
    ASSERT_TRUE(pages.back()) << i;
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testsupport::httpBody(get("/" + token + "/launcher-status")), "<html>status page</html>");
  auto c = open_socket();
  ASSERT_TRUE(c);
  std::string payload;
  EXPECT_TRUE(answered(*c, testsupport::clientFrame("status?"), payload));
  // Far below the 30 s after which idle sockets used to be dropped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(StatWebServerClients, WebSocketsAreCapped)
{
  std::vector<std::unique_ptr<SocketClient>> open;
  bool refused = false;
  for (int i = 0; i < 40 && !refused; ++i)
  {
    auto c = open_socket();
    if (c)
      open.push_back(std::move(c));
    else
      refused = true;
  }
  EXPECT_TRUE(refused);
  EXPECT_GE(open.size(), 8u);
  open.pop_back();
  std::unique_ptr<SocketClient> again;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!again && std::chrono::steady_clock::now() < end)
    again = open_socket();
  EXPECT_TRUE(again);
}

// Stopping while a server thread waits for the main thread ends at once: the waiting reply is
// dropped.
TEST_F(StatWebServerTest, StopWhileAReplyWaitsForTheMainThread)
{
  const std::string ownOrigin = "http://" + host;
  SocketClient c("127.0.0.1", port);
  ASSERT_TRUE(c.connected);
  c.send(upgrade_request("/" + token + "/ws", ownOrigin.c_str()));
  ASSERT_EQ(upgrade_answer(c), 101);
  int pendingBefore = delayed_actions_pending();
  ASSERT_TRUE(c.send(testsupport::clientFrame("x")));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (delayed_actions_pending() <= pendingBefore && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  StatWebServer::stop();
  EXPECT_FALSE(StatWebServer::running());
  EXPECT_EQ(StatWebServer::statusPageUrl(), "");
  // The queued snapshot still runs harmlessly on the main thread.
  perform_delayed_actions();
}
}  // namespace
