// VydBalancedTorrent: what the peer balancer needs of a running torrent, and the rates it
// reads once per tick.
//
// The download action measures the torrent once a second on its own thread and hands the
// measurement to the balancer, which steers the torrent's web seeds through this interface.
// VydTorrentSeeds implements it over a libtorrent torrent handle; tests use a scripted one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One tick's measurement of a torrent.
struct VydTickRates
{
  // The torrent is downloading (neither checking, finished nor seeding).
  bool downloading = false;
  // The torrent is finished or seeding (and not paused).
  bool seeding = false;
  // Payload bytes per second received from BitTorrent peers and from web seeds.
  uint64_t p2p = 0;
  uint64_t http = 0;
  // Every web seed of the torrent, in the torrent's order, with the payload rate of its
  // connection (0 when it has none).
  std::vector<std::pair<std::string, uint64_t>> seeds;
  // The web seeds of `seeds` that have at least one connection this tick.
  std::set<std::string> connectedSeeds;
};

class VydBalancedTorrent
{
public:
  virtual ~VydBalancedTorrent() = default;
  // The torrent's URL (web) seeds as it holds them now, including those just added or removed.
  virtual std::vector<std::string> webSeeds() = 0;
  virtual void addWebSeed(const std::string &url) = 0;
  virtual void removeWebSeed(const std::string &url) = 0;
};
