#include "localSessionSettings.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/downloader/vydTorrentSeeds.h"

#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace
{
// A session that talks to nobody: loopback listening, no DHT, LSD, UPnP or NAT-PMP.
lt::session_params quietSession()
{
  // Port 0 in the listen interface lets the OS pick a free port, so parallel test runs don't
  // collide.
  lt::settings_pack s = local_session_settings("127.0.0.1:0");
  // With an alert mask of 0 the session raises no alerts, so no test here has to pop them.
  s.set_int(lt::settings_pack::alert_mask, 0);
  return lt::session_params(std::move(s));
}

std::shared_ptr<lt::torrent_info> smallTorrent()
{
  lt::file_storage fs;
  // One file of 65536 bytes cut into 16384-byte pieces gives exactly four pieces.
  fs.add_file("game/data.bin", 4 * 16384);
  lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only);
  // Every piece gets one fixed 20-byte hash instead of a hash of real data, so the torrent can be
  // generated without any file on disk.
  for (lt::piece_index_t i : fs.piece_range())
    ct.set_hash(i, lt::sha1_hash("0123456789abcdefghij"));
  std::vector<char> buf;
  // generate() yields the bencoded entry, and the bytes are parsed back into torrent_info the way
  // a torrent file read from disk would be.
  lt::bencode(std::back_inserter(buf), ct.generate());
  return std::make_shared<lt::torrent_info>(buf, lt::from_span);
}

lt::add_torrent_params params(const TempFolder &tmp, lt::torrent_flags_t flags)
{
  lt::add_torrent_params p;
  p.ti = smallTorrent();
  p.save_path = tmp.str();
  // Clears auto_managed and paused from libtorrent's defaults before adding the caller's flags, so
  // passing {} gives a torrent that starts at once and that the session's queue never pauses.
  p.flags = (p.flags & ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused)) | flags;
  return p;
}

lt::peer_info peer(lt::connection_type_t type, const char *address, uint16_t port, int rate)
{
  // Only the connection type, endpoint and payload download rate are set; every other field stays
  // value-initialised.
  lt::peer_info p{};
  p.connection_type = type;
  p.ip = lt::tcp::endpoint(lt::make_address(address), port);
  p.payload_down_speed = rate;
  return p;
}

// Accepts connections on 127.0.0.1 and holds them open without answering.
class SilentServer
{
public:
  // If socket, bind, listen or getsockname fails, the constructor returns with port still 0 and no
  // worker thread, and the live test asserts on that port before using it.
  SilentServer()
  {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Binding port 0 on loopback lets the OS choose the port, and getsockname reads back which one
    // it chose.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    // The 50 ms poll timeout bounds how long the worker takes to notice stop; accepted sockets are
    // kept but never read or written, so a client sees a connection that never replies.
    worker = std::thread([this] {
      std::vector<int> held;
      while (!stop)
      {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
        {
          int c = accept(fd, nullptr, nullptr);
          if (c >= 0)
            held.push_back(c);
        }
      }
      // Held connections close only once the worker leaves its loop, which happens after the
      // destructor sets stop.
      for (int c : held)
        close(c);
    });
  }
  // stop must be set before join or the worker's loop never ends; the listening socket is closed
  // after the join, so the worker never polls a closed descriptor.
  ~SilentServer()
  {
    stop = true;
    if (worker.joinable())
      worker.join();
    if (fd >= 0)
      close(fd);
  }
  // Stays 0 unless the socket was bound and listening.
  uint16_t port = 0;

private:
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread worker;
};
} // namespace

// Each case checks one rule: port 80 for http and 443 for https with the scheme matched in any
// case, user info dropped, IPv6 brackets removed, and an empty port falling back to the default;
// an empty host, a port above 65535 or not numeric, port 0, or an unclosed bracket is rejected.
TEST(VydTorrentSeeds, HostAndPortOfSeedUrls)
{
  struct Case
  {
    const char *url;
    bool ok;
    const char *host;
    uint16_t port;
  };
  for (const Case &c : {Case{"http://cdn.example/game/1", true, "cdn.example", 80},
         Case{"https://cdn.example:8443/game", true, "cdn.example", 8443}, Case{"HTTPS://cdn.example", true, "cdn.example", 443},
         Case{"http://user:pw@127.0.0.2:81/x", true, "127.0.0.2", 81}, Case{"http://[::1]:8080/x", true, "::1", 8080},
         Case{"http://[::1]/x", true, "::1", 80}, Case{"http://host:/x", true, "host", 80}, Case{"http:///x", false, "", 0},
         Case{"http://host:99999/x", false, "", 0}, Case{"http://host:12ab/x", false, "", 0},
         Case{"http://[::1/x", false, "", 0}, Case{"http://host:0/", false, "", 0}})
  {
    std::string host;
    uint16_t port = 0;
    EXPECT_EQ(VydTorrentSeeds::hostAndPort(c.url, host, port), c.ok) << c.url;
    // Host and port are compared only on success; after a failure their contents are not checked.
    if (c.ok)
    {
      EXPECT_EQ(host, c.host) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
    }
  }
}

TEST(VydTorrentSeeds, PeerRatesAreSplitIntoP2pHttpAndSeedsByEndpoint)
{
  int resolutions = 0;
  // Counting calls shows that endpoints are resolved once per distinct host and port and then kept
  // across ratesOf calls.
  VydTorrentSeeds seeds(lt::torrent_handle(), [&](const std::string &host, uint16_t port) {
    ++resolutions;
    return VydTorrentSeeds::systemResolve(host, port); // numeric hosts only: no DNS
  });
  const std::vector<std::string> urls = {"http://127.0.0.1:8001/p/v", "http://127.0.0.1:8001/q/v",
    "http://127.0.0.2:8002/p/v", "https://127.0.0.2/p/v", "http://:bad/"};
  const std::vector<lt::peer_info> peers = {
    peer(lt::peer_info::standard_bittorrent, "127.0.0.9", 6881, 100),
    peer(lt::peer_info::standard_bittorrent, "127.0.0.1", 8001, 20), // a peer at a seed's address is still a peer
    peer(lt::peer_info::web_seed, "127.0.0.1", 8001, 301),           // shared by the first two URLs
    peer(lt::peer_info::web_seed, "::ffff:127.0.0.2", 8002, 50),     // v4-mapped
    peer(lt::peer_info::web_seed, "127.0.0.1", 9999, 7),             // no URL of ours
    peer(lt::peer_info::web_seed, "127.0.0.2", 8002, -5),            // never negative
  };
  // p2p adds up standard peers whatever their endpoint, so the peer sitting at a seed's address
  // counts here: 100 + 20 = 120. http adds up every web seed connection, matched or not, with a
  // negative rate taken as 0: 301 + 50 + 7 + 0 = 358.
  VydTickRates r = seeds.ratesOf(peers, urls);
  EXPECT_EQ(r.p2p, 120u);
  EXPECT_EQ(r.http, 358u);
  ASSERT_EQ(r.seeds.size(), urls.size());
  const std::vector<uint64_t> want = {151, 150, 50, 0, 0};
  for (size_t i = 0; i < urls.size(); ++i)
  {
    EXPECT_EQ(r.seeds[i].first, urls[i]);
    EXPECT_EQ(r.seeds[i].second, want[i]) << urls[i];
  }
  // A seed counts as connected with any matched connection, even one that delivers nothing.
  EXPECT_EQ(r.connectedSeeds, (std::set<std::string>{urls[0], urls[1], urls[2]}));
  // Each call builds its own connected set from the peers passed in, so here only the one matched
  // endpoint appears.
  EXPECT_TRUE(seeds.ratesOf({peer(lt::peer_info::web_seed, "127.0.0.2", 8002, 0)}, urls).connectedSeeds ==
    std::set<std::string>{urls[2]});
  EXPECT_EQ(resolutions, 3); // one per host and port; the bad URL never reaches the resolver
  seeds.ratesOf(peers, urls);
  EXPECT_EQ(resolutions, 3) << "resolved endpoints are kept";
}

TEST(VydTorrentSeeds, SeedsAreListedAddedAndRemovedOnARealTorrent)
{
  TempFolder tmp;
  lt::session session(quietSession());
  // Paused and in upload mode, the torrent fetches nothing while its seed and tracker lists are
  // edited.
  lt::torrent_handle h = session.add_torrent(params(tmp, lt::torrent_flags::paused | lt::torrent_flags::upload_mode));
  VydTorrentSeeds seeds(h);
  EXPECT_TRUE(seeds.webSeeds().empty());
  seeds.addWebSeed("http://127.0.0.1:8001/p/v");
  seeds.addWebSeed("http://127.0.0.2:8002/p/v");
  seeds.addWebSeed("http://127.0.0.1:8001/p/v"); // once only
  EXPECT_EQ(seeds.webSeeds(), (std::vector<std::string>{"http://127.0.0.1:8001/p/v", "http://127.0.0.2:8002/p/v"}));
  seeds.removeWebSeed("http://127.0.0.1:8001/p/v");
  // Removing a URL that was never added leaves the list as it was.
  seeds.removeWebSeed("http://127.0.0.3/not-there");
  EXPECT_EQ(seeds.webSeeds(), (std::vector<std::string>{"http://127.0.0.2:8002/p/v"}));

  seeds.addTracker("udp://127.0.0.1:6969/announce");
  seeds.addTracker("http://127.0.0.1:8080/announce");
  std::vector<std::string> trackers;
  // Trackers are read from the handle itself, which shows that addTracker reached libtorrent and
  // kept the order of addition.
  for (const lt::announce_entry &e : h.trackers())
    trackers.push_back(e.url);
  EXPECT_EQ(trackers, (std::vector<std::string>{"udp://127.0.0.1:6969/announce", "http://127.0.0.1:8080/announce"}));

  // measure() still lists every web seed URL, with rate 0 when nothing flows.
  VydTickRates r = seeds.measure();
  EXPECT_FALSE(r.downloading) << "a paused torrent is not balanced";
  EXPECT_FALSE(r.seeding);
  EXPECT_EQ(r.p2p + r.http, 0u);
  ASSERT_EQ(r.seeds.size(), 1u);
  EXPECT_EQ(r.seeds[0], (std::pair<std::string, uint64_t>{"http://127.0.0.2:8002/p/v", 0}));

  // A handle whose torrent is gone reads as an empty torrent and ignores changes.
  session.remove_torrent(h);
  // A default-constructed handle refers to no torrent; every call below is expected to leave it
  // empty and report no activity.
  VydTorrentSeeds gone{lt::torrent_handle()};
  gone.addWebSeed("http://127.0.0.1/x");
  gone.removeWebSeed("http://127.0.0.1/x");
  gone.addTracker("http://127.0.0.1/announce");
  EXPECT_TRUE(gone.webSeeds().empty());
  VydTickRates none = gone.measure();
  EXPECT_FALSE(none.downloading);
  EXPECT_FALSE(none.seeding);
  EXPECT_TRUE(none.seeds.empty());
}

// libtorrent's own web seed connection shows in the peer list under the seed's endpoint.
TEST(VydTorrentSeeds, LiveWebSeedConnectionMatchesItsUrl)
{
  SilentServer server;
  // Asserting here stops the test before it builds a URL with port 0 when the server failed to
  // start.
  ASSERT_NE(server.port, 0);
  TempFolder tmp;
  lt::session session(quietSession());
  // Empty flags leave the torrent running and unpaused, so libtorrent contacts the web seed on its
  // own.
  lt::add_torrent_params p = params(tmp, {});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/game/";
  p.url_seeds = {url};
  lt::torrent_handle h = session.add_torrent(std::move(p));
  VydTorrentSeeds seeds(h);

  bool downloading = false, connected = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<lt::peer_info> peers;
  // Polls every 50 ms until measure() reports downloading and a web_seed peer appears at the
  // server's endpoint, or until a minute passes; because the silent server holds the socket open,
  // the connection stays in the peer list.
  while (std::chrono::steady_clock::now() < deadline && !(downloading && connected))
  {
    downloading = seeds.measure().downloading;
    h.get_peer_info(peers);
    for (const lt::peer_info &pi : peers)
      if (pi.connection_type == lt::peer_info::web_seed &&
          pi.ip == lt::tcp::endpoint(lt::make_address("127.0.0.1"), server.port))
        connected = true;
    if (!(downloading && connected))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(downloading);
  ASSERT_TRUE(connected) << "no web seed connection within a minute";
  // The connection's rate (whatever it is) lands on the URL: matching is by its endpoint.
  lt::peer_info probe = peer(lt::peer_info::web_seed, "127.0.0.1", server.port, 1234);
  VydTickRates r = seeds.ratesOf({probe}, seeds.webSeeds());
  ASSERT_EQ(r.seeds.size(), 1u);
  EXPECT_EQ(r.seeds[0], (std::pair<std::string, uint64_t>{url, 1234}));
  session.remove_torrent(h);
}

// A torrent whose data is all there reads as seeding (and no longer as downloading); paused
// it is neither.
TEST(VydTorrentSeeds, SeedingTorrentReadsAsSeedingUntilPaused)
{
  TempFolder tmp;
  // Byte i holds i * 7 truncated to a char, so the pieces differ from one another and get real
  // hashes.
  std::string data(4 * 16384, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i * 7);
  tmp.file("game/data.bin", data);
  lt::file_storage fs;
  lt::add_files(fs, tmp.str("game"));
  lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only);
  // Hashing the file just written means libtorrent's check on adding finds every piece present and
  // moves the torrent to seeding.
  lt::set_piece_hashes(ct, tmp.str());
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), ct.generate());
  lt::add_torrent_params p;
  p.ti = std::make_shared<lt::torrent_info>(buf, lt::from_span);
  p.save_path = tmp.str();
  // upload_mode keeps libtorrent from writing, and with auto_managed and paused cleared the
  // torrent is checked and started at once.
  p.flags = (p.flags & ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused)) | lt::torrent_flags::upload_mode;

  lt::session session(quietSession());
  lt::torrent_handle h = session.add_torrent(std::move(p));
  VydTorrentSeeds seeds(h);
  VydTickRates r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !(r = seeds.measure()).seeding)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(r.seeding) << "the torrent never seeded within a minute; state " << int(h.status().state);
  EXPECT_FALSE(r.downloading);

  // The pause takes effect asynchronously, so measure() is polled again until seeding clears or a
  // minute passes.
  h.pause();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && (r = seeds.measure()).seeding)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(r.seeding) << "a paused torrent does not count as seeding";
  EXPECT_FALSE(r.downloading);
  session.remove_torrent(h);
}
