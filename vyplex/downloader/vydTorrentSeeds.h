// VydTorrentSeeds: the peer balancer's view of a libtorrent torrent.
//
// Everything goes through the public torrent handle, from the download action's thread:
// the URL seeds are listed, added and removed with url_seeds / add_url_seed /
// remove_url_seed, and one tick's rates come from the torrent's peer list. libtorrent does
// not say which web seed URL a web seed connection serves, so connections are matched to
// seed URLs by endpoint: each URL's host and port are resolved (and kept for a few minutes)
// and a web seed connection counts for the URLs whose endpoints hold its remote address.
// URLs that share an endpoint share its connections' rate equally.
// A call on an invalid handle throws inside libtorrent; here it is caught and reads as an
// empty torrent.
#pragma once

#include "vyplex/downloader/vydBalancedTorrent.h"

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class VydTorrentSeeds : public VydBalancedTorrent
{
public:
  using Endpoints = std::vector<lt::tcp::endpoint>;
  using Resolver = std::function<Endpoints(const std::string &host, uint16_t port)>;

  // The resolver defaults to the system's (getaddrinfo); tests give their own.
  explicit VydTorrentSeeds(lt::torrent_handle handle, Resolver resolver = nullptr);

  std::vector<std::string> webSeeds() override;
  void addWebSeed(const std::string &url) override;
  void removeWebSeed(const std::string &url) override;

  // Adds a tracker (announce URL) to the torrent; the download statistics add the seed
  // trackers this way once the torrent has seeded for a while.
  void addTracker(const std::string &url);

  // This tick's measurement of the torrent.
  VydTickRates measure();

  // The rates of a peer list: web seed (BEP 19) connections are http, every other one p2p;
  // each seed URL gets the rate of the web seed connections to its endpoints and counts as
  // connected when there is at least one.
  VydTickRates ratesOf(const std::vector<lt::peer_info> &peers, const std::vector<std::string> &seeds);

  // Host and port of a URL's authority ("[v6]" hosts unbracketed; the port defaults to 443
  // for https and 80 otherwise). False when the URL has no host or a bad port.
  static bool hostAndPort(const std::string &url, std::string &host, uint16_t &port);
  static Endpoints systemResolve(const std::string &host, uint16_t port);

  // Resolved endpoints are asked again after this many measurements.
  static constexpr uint32_t kResolveLifetime = 300;

private:
  // The form of a seed URL the library is given. A seed URL names the version's folder,
  // below which the files lie at their torrent paths. The library takes the URL of a
  // torrent of one file for that file itself (it appends no path), so such a torrent
  // is given the file's own URL: the seed URL, '/', the file's torrent path.
  std::string libraryUrl(const std::string &url);
  std::map<std::string, std::string> givenUrls; // library form -> the URL as given

  const Endpoints &endpointsOf(const std::string &url);

  struct Resolved
  {
    Endpoints endpoints;
    uint32_t at = 0;
  };

  lt::torrent_handle handle;
  Resolver resolver;
  std::map<std::string, Resolved> resolved; // by "host\nport"
  uint32_t measures = 0;
};
