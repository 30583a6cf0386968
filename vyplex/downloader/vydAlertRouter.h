// VydAlertRouter: the one place that pops the BitTorrent session's alerts.
//
// The session's alerts live only until the next pop from any thread, and the session
// is shared by every project of the downloader root. So one router (in the root) pops
// them under its lock, keeps a copy of what a download needs of each torrent alert,
// and queues the copy for the torrent it belongs to; each download takes only its own
// torrent's copies. Alerts of a torrent not registered yet (its add returned on one
// thread while another popped) wait, a bounded number, until it registers.
#pragma once

#include "vyplex/downloader/vydFileError.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What a download reads of one torrent alert.
struct VydAlertCopy
{
  int type = 0;              // the library's alert type number
  std::string message;       // alert::message()
  bool quiet = false;        // in a progress or the connect category (not logged)
  lt::torrent_handle handle;
  int newState = 0;          // state_changed_alert
  int previousState = 0;
  int fileIndex = -1;        // file_completed_alert
  int errorValue = 0;        // file_error_alert, fastresume_rejected_alert
  std::string errorMessage;  // also url_seed_alert and the peer alerts below: the source's reason
  // url_seed_alert: the web seed's URL; peer_error_alert, peer_disconnected_alert (with an
  // error): the address of the peer or web seed, and its port
  std::string source;
  int sourcePort = 0;
  std::string fileName;      // file_error_alert
  lt::operation_t fileOperation = lt::operation_t::unknown; // file_error_alert: the call that failed
  VydFileErrorKind errorKind = VydFileErrorKind::errnoValue; // file_error_alert: what errorValue means
  std::shared_ptr<lt::add_torrent_params> resume; // save_resume_data_alert
};

class VydAlertRouter
{
public:
  // Copies kept for torrents nobody registered (yet); the oldest go first.
  static constexpr size_t kMaxOrphans = 4096;

  // Every popped alert is shown to the observer first (under the router's lock), e.g.
  // the root's session statistics cache; non-torrent alerts are logged here.
  explicit VydAlertRouter(std::function<void(const lt::alert *)> observer = nullptr);

  // Starts queueing the torrent's alerts (those that waited are taken over).
  void registerTorrent(const lt::torrent_handle &handle);
  // Stops it and drops what is queued.
  void unregisterTorrent(const lt::torrent_handle &handle);
  // Pops every pending alert of the session and routes it.
  void pump(lt::session &session);
  // Takes the queued copies of one torrent, oldest first.
  std::vector<VydAlertCopy> take(const lt::torrent_handle &handle);
  // Copies a torrent alert (exposed for tests).
  static VydAlertCopy copyOf(const lt::alert &alert);
  // Routes one alert (pump calls it for each popped alert).
  void route(const lt::alert *alert);

  size_t orphanCount();

private:
  std::mutex popMutex; // held from a pop until its alerts are routed
  std::mutex mutex;
  std::function<void(const lt::alert *)> observer;
  std::map<lt::torrent_handle, std::deque<VydAlertCopy>> queues;
  std::deque<VydAlertCopy> orphans;
};
