/*
 * Routes libtorrent alerts to the torrents they belong to. pump pops the alerts under popMutex and
 * hands each to route, which, under the main mutex, shows the alert to the observer. route logs a
 * non-torrent alert unless it is quiet; for a torrent alert it stores an owning copy from copyOf
 * in that torrent's queue, or in a bounded orphan list. registerTorrent moves matching orphans
 * into the torrent's queue, take drains the queue and unregisterTorrent drops it.
 */
#include "vyplex/downloader/vydAlertRouter.h"

#include "vyplex/base/vyLog.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>

namespace
{
// Not logged: the progress of pieces and files, and connections coming and going (the connect
// category is asked for only for the reasons of failed connections).
constexpr lt::alert_category_t kQuietAlerts = lt::alert_category::file_progress | lt::alert_category::piece_progress |
                                              lt::alert_category::block_progress | lt::alert_category::connect;
} // namespace

VydAlertRouter::VydAlertRouter(std::function<void(const lt::alert *)> o) : observer(std::move(o)) {}

// Common fields are filled for every alert and the handle for torrent alerts. Only the first
// matching alert_cast fills its fields; the others keep their defaults, e.g. fileIndex stays -1.
VydAlertCopy VydAlertRouter::copyOf(const lt::alert &alert)
{
  VydAlertCopy c;
  c.type = alert.type();
  c.message = alert.message();
  c.quiet = bool(alert.category() & kQuietAlerts);
  if (auto *t = dynamic_cast<const lt::torrent_alert *>(&alert))
    c.handle = t->handle;
  if (auto *a = lt::alert_cast<lt::state_changed_alert>(&alert))
  {
    c.newState = int(a->state);
    c.previousState = int(a->prev_state);
  }
  else if (auto *a = lt::alert_cast<lt::file_completed_alert>(&alert))
    c.fileIndex = int(static_cast<int>(a->index));
  else if (auto *a = lt::alert_cast<lt::file_error_alert>(&alert))
  {
    c.errorValue = a->error.value();
    c.errorMessage = a->error.message();
    c.fileName = a->filename();
    c.fileOperation = a->op;
    c.errorKind = vyd_file_error_kind(a->error);
  }
  else if (auto *a = lt::alert_cast<lt::fastresume_rejected_alert>(&alert))
  {
    c.errorValue = a->error.value();
    c.errorMessage = a->error.message();
  }
  else if (auto *a = lt::alert_cast<lt::save_resume_data_alert>(&alert))
    c.resume = std::make_shared<lt::add_torrent_params>(a->params);
  else if (auto *a = lt::alert_cast<lt::save_resume_data_failed_alert>(&alert))
    c.errorMessage = a->error.message();
  else if (auto *a = lt::alert_cast<lt::url_seed_alert>(&alert))
  {
    c.source = a->server_url();
    // An HTTP answer's own text when the server gave one, else the connection's error.
    c.errorMessage = *a->error_message() ? a->error_message() : a->error.message();
  }
  else if (auto *a = lt::alert_cast<lt::peer_error_alert>(&alert))
  {
    c.source = a->endpoint.address().to_string();
    c.sourcePort = a->endpoint.port();
    c.errorMessage = a->error.message();
  }
  else if (auto *a = lt::alert_cast<lt::peer_disconnected_alert>(&alert); a && a->error)
  {
    c.source = a->endpoint.address().to_string();
    c.sourcePort = a->endpoint.port();
    c.errorMessage = a->error.message();
  }
  return c;
}

void VydAlertRouter::registerTorrent(const lt::torrent_handle &handle)
{
  std::lock_guard<std::mutex> lock(mutex);
  // operator[] makes an empty queue if none exists, so registering twice keeps what is queued.
  // Orphans are moved in their original order, after the copies already queued.
  auto &queue = queues[handle];
  for (auto it = orphans.begin(); it != orphans.end();)
  {
    if (it->handle == handle)
    {
      queue.push_back(std::move(*it));
      it = orphans.erase(it);
    }
    else
      ++it;
  }
}

void VydAlertRouter::unregisterTorrent(const lt::torrent_handle &handle)
{
  std::lock_guard<std::mutex> lock(mutex);
  // From now on, alerts for this handle go to the orphans.
  queues.erase(handle);
}

void VydAlertRouter::route(const lt::alert *alert)
{
  std::lock_guard<std::mutex> lock(mutex);
  // The observer runs with mutex held; std::mutex is not recursive, so an observer calling a
  // locking router method would deadlock.
  if (observer)
    observer(alert);
  auto *t = dynamic_cast<const lt::torrent_alert *>(alert);
  if (!t)
  {
    if (!(alert->category() & kQuietAlerts))
      vy_log("LT: %s", alert->message().c_str());
    return;
  }
  VydAlertCopy copy = copyOf(*alert);
  auto it = queues.find(copy.handle);
  if (it != queues.end())
  {
    it->second.push_back(std::move(copy));
    return;
  }
  orphans.push_back(std::move(copy));
  // Drops the oldest first, keeping at most kMaxOrphans (4096).
  while (orphans.size() > kMaxOrphans)
    orphans.pop_front();
}

void VydAlertRouter::pump(lt::session &session)
{
  // Held across both the pop and the routing, so a second pump cannot pop and invalidate alerts
  // still being routed.
  std::lock_guard<std::mutex> lock(popMutex);
  std::vector<lt::alert *> alerts;
  session.pop_alerts(&alerts);
  // The alerts stay valid until the next pop, which only this lock's holder makes.
  for (lt::alert *a : alerts)
    route(a);
}

std::vector<VydAlertCopy> VydAlertRouter::take(const lt::torrent_handle &handle)
{
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<VydAlertCopy> out;
  auto it = queues.find(handle);
  if (it == queues.end())
    return out;
  out.assign(std::make_move_iterator(it->second.begin()), std::make_move_iterator(it->second.end()));
  // The map entry stays, so the torrent remains registered with an empty queue.
  it->second.clear();
  return out;
}

size_t VydAlertRouter::orphanCount()
{
  std::lock_guard<std::mutex> lock(mutex);
  return orphans.size();
}
