/*
 * The downloader's root keeps every setting under settingsLock. Once the session exists, a setter
 * also pushes the matching settings pack to it; before that, getSession builds the session from
 * the stored values the first time a download asks for it. Seeds go to the shared registry.
 * Trackers, forced peers and speed values are copied out by torrentSettings for each download
 * thread. openProject keeps one project per name and folder. Teardown runs in a fixed order:
 * projects, then storage stop, then session abort, and the storage last.
 */
#include "vyplex/downloader/vydLoader.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydDiskIo.h"
#include "vyplex/downloader/vydFileError.h"
#include "vyplex/downloader/vydProjectPoll.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/settings_pack.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <limits>
#include <netdb.h>
#include <sys/socket.h>

namespace
{
// A public DHT bootstrap router.
constexpr const char *kDhtBootstrap = "router.bittorrent.com:6881";
// The connection cap in normal mode, and the ceiling silent mode cannot exceed.
constexpr int kConnectionsLimit = 50;

// A steady clock's milliseconds cut to 32 bits. Differences taken in uint32_t stay right across
// the wrap for spans up to about 49 days.
uint32_t now_ms()
{
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::steady_clock::now().time_since_epoch()).count());
}
} // namespace

IVyplex2Downloader *vyd_create_loader(bool localOnly, const char *homeFolder)
{
  // A null home folder falls back to vy_home_folder().
  return new VydLoader(localOnly, homeFolder ? VyPath(homeFolder) : vy_home_folder());
}

// Names compare exactly and folders compare case-insensitively, so one folder spelled with
// different case maps to one project.
bool VydLoader::ProjectKeyLess::operator()(const std::pair<std::string, VyPath> &a,
  const std::pair<std::string, VyPath> &b) const
{
  if (a.first != b.first)
    return a.first < b.first;
  return VyPathLessNoCase()(a.second, b.second);
}

VydLoader::VydLoader(bool local, const VyPath &homeFolder)
  : startTimeMs(now_ms()), storage(std::make_unique<VydStorage>(homeFolder)), localOnly(local)
{
  // Under a file size limit a write that passes it must fail like a full disk, not end the
  // program before the download can say so.
  vyd_ignore_file_size_signal();
}

VydLoader::~VydLoader()
{
  // Projects first: each cancels its action and joins its threads, so no action uses
  // the session or the storage afterwards.
  projects.clear();
  storage->stop();
  if (session)
  {
    // Tracker timeouts of one second keep the stop announcements made during abort from holding up
    // shutdown.
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::tracker_completion_timeout, 1);
    pack.set_int(lt::settings_pack::tracker_receive_timeout, 1);
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
    session->apply_settings(pack);
    vy_log("Releasing LT session...");
    // abort() starts the shutdown; the proxy's destruction waits for it to finish.
    {
      lt::session_proxy proxy = session->abort();
      session.reset();
    }
    vy_log("LT session deleted");
  }
  // The storage goes last, after the session that might still reach files through it is gone.
  storage.reset();
}

int VydLoader::effectiveDownloadLimit() const
{
  // In silent mode a silent limit of 0 means the normal limit.
  if (silentMode && silentDownloadLimit > 0)
    return silentDownloadLimit;
  return int(downloadLimit);
}

int VydLoader::effectiveConnectionsLimit() const
{
  // Silent mode can lower the cap but never raise it: a silent limit of 80 gives 50, and 20 gives
  // 20.
  return silentMode ? std::min(silentConnectionsLimit, kConnectionsLimit) : kConnectionsLimit;
}

lt::session *VydLoader::getSession()
{
  // Created under the settings lock: a setter either changes the settings read here or,
  // once the session exists, applies its change to it.
  std::lock_guard<std::mutex> lock(settingsLock);
  if (session)
    return session.get();

  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("vy", 3, 3, 1, 1));
  char agent[64];
  std::snprintf(agent, sizeof agent, "vyload/3.3.%d%.d", 1, 1);
  pack.set_str(lt::settings_pack::user_agent, agent);
  // Everything that reaches beyond this machine starts off; DHT and local service
  // discovery are switched on below as configured.
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_dht, false);

  pack.set_int(lt::settings_pack::mixed_mode_algorithm, lt::settings_pack::prefer_tcp);
  // A web seed that failed is retried after 128 seconds.
  pack.set_int(lt::settings_pack::urlseed_wait_retry, 128);
  pack.set_bool(lt::settings_pack::announce_to_all_trackers, true);
  pack.set_bool(lt::settings_pack::announce_to_all_tiers, true);
  pack.set_int(lt::settings_pack::torrent_connect_boost, 16);
  pack.set_int(lt::settings_pack::peer_timeout, 90);
  pack.set_int(lt::settings_pack::peer_connect_timeout, 10);
  pack.set_int(lt::settings_pack::inactivity_timeout, 60);
  pack.set_int(lt::settings_pack::handshake_timeout, 7);
  pack.set_int(lt::settings_pack::send_buffer_low_watermark, 2097152);
  pack.set_int(lt::settings_pack::send_buffer_watermark, 8388608);
  pack.set_int(lt::settings_pack::send_buffer_watermark_factor, 100);
  pack.set_int(lt::settings_pack::seed_choking_algorithm, lt::settings_pack::fastest_upload);
  pack.set_int(lt::settings_pack::suggest_mode, lt::settings_pack::suggest_read_cache);
  pack.set_int(lt::settings_pack::connection_speed, 10);
  pack.set_int(lt::settings_pack::max_http_recv_buffer_size, 8388608);
  pack.set_int(lt::settings_pack::max_suggest_pieces, 15);
  pack.set_int(lt::settings_pack::dht_announce_interval, 600);
  pack.set_int(lt::settings_pack::unchoke_slots_limit, 16);
  pack.set_int(lt::settings_pack::connections_slack, 15);
  pack.set_bool(lt::settings_pack::anonymous_mode, false);
  pack.set_bool(lt::settings_pack::strict_end_game_mode, false);
  pack.set_int(lt::settings_pack::alert_queue_size, 10000);
  pack.set_int(lt::settings_pack::file_pool_size, 20);
  pack.set_int(lt::settings_pack::upload_rate_limit, int(uploadLimit));
  pack.set_int(lt::settings_pack::connections_limit, effectiveConnectionsLimit());
  pack.set_int(lt::settings_pack::download_rate_limit, effectiveDownloadLimit());
  // Silent mode turns uTP off whatever `utp` says.
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, silentMode ? false : utp);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, silentMode ? false : utp);
  // Peer encryption: a required direction is "forced" (0), otherwise "enabled" (1).
  pack.set_int(lt::settings_pack::out_enc_policy, encryptionOut ? 0 : 1);
  pack.set_int(lt::settings_pack::in_enc_policy, encryptionIn ? 0 : 1);
  // Only the low byte of the stored level is passed on.
  pack.set_int(lt::settings_pack::allowed_enc_level, encryptionLevel & 0xff);
  pack.set_bool(lt::settings_pack::prefer_rc4, preferRc4 != 0);
  // The connect category for the reasons of failed connections (a web seed that refuses is
  // reported only as a disconnection).
  pack.set_int(lt::settings_pack::alert_mask,
    int(lt::alert_category::error | lt::alert_category::peer | lt::alert_category::storage |
        lt::alert_category::tracker | lt::alert_category::status | lt::alert_category::performance_warning |
        lt::alert_category::file_progress | lt::alert_category::connect));
  // Listening: the port range becomes one port and a number of retries on the next ones.
  const char *address = localOnly ? "127.0.0.1" : "0.0.0.0";
  // With the default ports 27032 to 27042 this listens on port 27032 and may retry 10 more ports.
  // A last port not above the first gives no retries. Local-only mode binds the loopback address
  // alone.
  pack.set_str(lt::settings_pack::listen_interfaces, std::string(address) + ":" + std::to_string(firstPort));
  pack.set_int(lt::settings_pack::max_retry_port_bind, lastPort > firstPort ? lastPort - firstPort : 0);
  // DHT, local service discovery, UPnP and NAT-PMP all stay off in local-only mode, whatever their
  // flags say.
  if (dht && !localOnly)
  {
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, kDhtBootstrap);
    pack.set_bool(lt::settings_pack::enable_dht, true);
  }
  if (lsd && !localOnly)
    pack.set_bool(lt::settings_pack::enable_lsd, true);
  // UPnP and NAT-PMP run in every normal session.
  if (!localOnly)
  {
    pack.set_bool(lt::settings_pack::enable_upnp, true);
    pack.set_bool(lt::settings_pack::enable_natpmp, true);
  }

  lt::session_params params(std::move(pack));
  // The torrents' files are opened below their game folders without following links,
  // written with pwrite and read with pread (vydDiskIo.h).
  params.disk_io_constructor = vyd_disk_io_constructor;
  session = std::make_unique<lt::session>(std::move(params));
  // The extension flags are read here only, when the session is created; their setters just store
  // the flag.
  if (peerExchange)
    session->add_extension(&lt::create_ut_pex_plugin);
  if (metadataExtension)
    session->add_extension(&lt::create_ut_metadata_plugin);
  if (trackerExchange)
    vy_log("Tracker exchange isn't supported by the torrent library, not enabled");
  session->add_extension(&lt::create_smart_ban_plugin);
  // Resetting the start time makes secondsRunning count from the session's creation rather than
  // the root's.
  startTimeMs = now_ms();
  return session.get();
}

lt::settings_pack VydLoader::sessionSettings()
{
  std::lock_guard<std::mutex> lock(settingsLock);
  // With no session yet, default settings are returned, and no session is created.
  return session ? session->get_settings() : lt::settings_pack();
}

void VydLoader::applyLive(const lt::settings_pack &pack)
{
  // Callers hold settingsLock. Without a session the change stays in the stored fields, and
  // getSession reads them later.
  if (session)
    session->apply_settings(pack);
}

void VydLoader::handleAlert(const lt::alert *alert)
{
  // Only session statistics alerts are used; any other alert is ignored here.
  auto *stats = lt::alert_cast<lt::session_stats_alert>(alert);
  if (!stats)
    return;
  // Metric indices are looked up once; an unknown name gives -1, and that counter's cached value
  // then stays at its last value.
  static const int recv = lt::find_metric_idx("net.recv_payload_bytes");
  static const int sent = lt::find_metric_idx("net.sent_payload_bytes");
  auto counters = stats->counters();
  std::lock_guard<std::mutex> lock(statsMutex);
  if (recv >= 0)
    cachedDownload = counters[recv];
  if (sent >= 0)
    cachedUpload = counters[sent];
}

bool VydLoader::getSessionStats(VydSessionStats *stats)
{
  lt::session *current = nullptr;
  {
    std::lock_guard<std::mutex> lock(settingsLock);
    // The session pointer is read under the settings lock, which is released before the post, so a
    // setter is not held up meanwhile.
    current = session.get();
  }
  // Returns false for a null output or while no session exists; this never creates the session.
  // Before the first answer arrives, both totals are 0.
  if (!stats || !current)
    return false;
  // Asks for fresh numbers; they arrive as an alert that a download hands to
  // handleAlert. The values of the last answer are returned now.
  current->post_session_stats();
  {
    std::lock_guard<std::mutex> lock(statsMutex);
    stats->totalPayloadDownload = cachedDownload;
    stats->totalPayloadUpload = cachedUpload;
  }
  // The uint32_t subtraction stays correct across the clock's wrap.
  stats->secondsRunning = uint64_t(uint32_t(now_ms() - startTimeMs) / 1000);
  return true;
}

void VydLoader::setStatsdPrefix(const char *prefix)
{
  // A null or empty prefix is ignored and keeps the previous one.
  if (!prefix || !*prefix)
    return;
  {
    std::lock_guard<std::mutex> lock(settingsLock);
    statsdPrefix = prefix;
  }
  vy_log("Enabled statsd with prefix %s", prefix);
}

void VydLoader::addHttpSeed(const char *url, int32_t weight)
{
  if (url && *url)
    seedRegistry.addWeighted(url, weight);
}

void VydLoader::addHighbandSeed(const char *url)
{
  if (url && *url)
    seedRegistry.addHighband(url);
}

void VydLoader::addSeed(const char *url)
{
  if (url && *url)
    seedRegistry.add(url, -1);
}

void VydLoader::setPortRange(int32_t first, int32_t last)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  // Values are cut to 16 bits. Only getSession reads them, so a change after the session exists
  // does not rebind the listener.
  firstPort = uint16_t(first);
  lastPort = uint16_t(last);
}

void VydLoader::addTrackerList(int list, const char *const *urls, int32_t count)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  // A null array or a count of 0 or less adds nothing, null entries are skipped, and the set drops
  // duplicates.
  for (int32_t i = 0; urls && i < count; ++i)
    if (urls[i])
      trackerLists[list].insert(urls[i]);
}

std::set<std::string> VydLoader::trackerList(int list) const
{
  std::lock_guard<std::mutex> lock(settingsLock);
  // A list number outside 0 to 2 gives an empty set.
  return list >= 0 && list < 3 ? trackerLists[list] : std::set<std::string>();
}

VydLoader::TorrentSettings VydLoader::torrentSettings() const
{
  std::lock_guard<std::mutex> lock(settingsLock);
  TorrentSettings s;
  s.seederTrackers = trackerLists[2];
  s.forcedPeers = forcedPeers;
  s.statsdPrefix = statsdPrefix;
  s.minimumSpeed = minimumSpeed;
  s.desiredSpeed = desiredSpeed;
  s.downloadLimit = downloadLimit;
  s.foreignCdnTimeout = foreignCdnTimeout;
  s.highbandCheckTime = highbandCheckTime;
  // Of the local list, a download learns only whether it has any entries.
  s.localTrackers = !trackerLists[1].empty();
  return s;
}

void VydLoader::addTrackers(const char *const *urls, int32_t count) { addTrackerList(0, urls, count); }

void VydLoader::addLocalTrackers(const char *const *urls, int32_t count) { addTrackerList(1, urls, count); }

void VydLoader::addSeederTrackers(const char *const *urls, int32_t count) { addTrackerList(2, urls, count); }

void VydLoader::setSpeedPair(uint32_t minimum, uint32_t desired)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  minimumSpeed = minimum;
  desiredSpeed = desired;
}

void VydLoader::enablePeerExchange(bool on)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  peerExchange = on;
}

void VydLoader::enableMetadataExtension(bool on)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  metadataExtension = on;
}

void VydLoader::enableTrackerExchange(bool on)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  trackerExchange = on;
}

void VydLoader::setForeignCdnTimeout(int32_t ticks)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  foreignCdnTimeout = ticks;
}

void VydLoader::setHighbandCheckTime(int32_t second)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  // A value of 0 means the default of 60 seconds.
  highbandCheckTime = second == 0 ? 60 : second;
}

void VydLoader::setSilentMode(bool on)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  silentMode = on;
  vy_log("Silent mode %s", on ? "on" : "off");
  // Without a session only the flag changes; getSession applies the mode when it builds the
  // session.
  if (!session)
    return;
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, on ? false : utp);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, on ? false : utp);
  pack.set_int(lt::settings_pack::download_rate_limit, effectiveDownloadLimit());
  pack.set_int(lt::settings_pack::connections_limit, effectiveConnectionsLimit());
  applyLive(pack);
}

void VydLoader::setSilentLimits(int32_t downloadLimitValue, int32_t connectionsLimit)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  // The values are only stored; they take effect at the next setSilentMode call or when the
  // session is created.
  silentDownloadLimit = downloadLimitValue;
  silentConnectionsLimit = connectionsLimit;
}

void VydLoader::addForcedPeer(const char *host, int32_t port)
{
  if (!host || !*host)
    return;
  // getaddrinfo is safe to call from any thread.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  // Only IPv4 is asked for and only the first address is used. A name that does not resolve is
  // dropped without a log entry.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
    return;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  std::set<std::pair<std::string, uint16_t>> peers;
  {
    std::lock_guard<std::mutex> lock(settingsLock);
    // The port is cut to 16 bits. The set ignores a peer already present, and every open project
    // gets the whole set again.
    forcedPeers.emplace(text, uint16_t(port));
    peers = forcedPeers;
  }
  for (auto &[key, project] : projects)
    project->addForcedPeer(peers);
}

void VydLoader::enableDht(bool on)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  dht = on;
  if (!session)
    return;
  lt::settings_pack pack;
  const bool enable = on && !localOnly;
  // Bootstrap nodes are set only when DHT is turned on; turning it off just clears the flag.
  if (enable)
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, kDhtBootstrap);
  pack.set_bool(lt::settings_pack::enable_dht, enable);
  applyLive(pack);
}

void VydLoader::enableLsd(bool on)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  lsd = on;
  lt::settings_pack pack;
  // Like DHT, LSD stays off in local-only mode.
  pack.set_bool(lt::settings_pack::enable_lsd, on && !localOnly);
  applyLive(pack);
}

void VydLoader::enableUtp(bool on)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  utp = on;
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, on);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, on);
  applyLive(pack);
}

void VydLoader::setEncryptionIn(bool required)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  encryptionIn = required;
  lt::settings_pack pack;
  // 0 makes incoming encryption forced and 1 leaves it enabled, as in getSession.
  pack.set_int(lt::settings_pack::in_enc_policy, required ? 0 : 1);
  applyLive(pack);
}

void VydLoader::setEncryptionOut(bool required)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  encryptionOut = required;
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::out_enc_policy, required ? 0 : 1);
  applyLive(pack);
}

void VydLoader::setEncryptionLevel(int32_t level)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  encryptionLevel = level;
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::allowed_enc_level, level & 0xff);
  applyLive(pack);
}

void VydLoader::setPreferRc4(int32_t prefer)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  preferRc4 = prefer;
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::prefer_rc4, prefer != 0);
  applyLive(pack);
}

void VydLoader::setDownloadLimit(uint32_t rate)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  // The atomic store lets download threads read the limit without the lock.
  downloadLimit = rate;
  // The rate is in bytes per second; the log shows it divided by 1048576.
  vy_log("Set download limit to %u (%.2f MB/sec)", rate, double(float(rate) / 1048576.0f));
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::download_rate_limit, int(rate));
  applyLive(pack);
}

void VydLoader::setUploadLimit(uint32_t rate)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  uploadLimit = rate;
  vy_log("Set upload limit to %u (%.2f MB/sec)", rate, double(float(rate) / 1048576.0f));
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::upload_rate_limit, int(rate));
  applyLive(pack);
}

IVyplex2DownloaderProject *VydLoader::openProject(const char *name, const char *folder, IVyplex2DownloaderProjectCB *callback)
{
  // A null or empty name or folder, or a null callback, gives no project.
  if (!name || !folder || !callback || !*name || !*folder)
    return nullptr;
  auto key = std::make_pair(std::string(name), VyPath(folder));
  auto it = projects.find(key);
  // An existing project for the same name and folder is returned, and this call's callback is not
  // used.
  if (it != projects.end())
    return it->second.get();
  // The storage learns the project and its folder before the project object exists.
  storage->queueProject(name);
  storage->registerFolder(key.second, name);
  std::unique_ptr<VydProject> project;
  // A callback that uses polling gets the polling variant of the project.
  if (callback->usesPolling())
    project = std::make_unique<VydProjectPoll>(this, name, key.second, callback);
  else
    project = std::make_unique<VydProject>(this, name, key.second, callback);
  VydProject *raw = project.get();
  projects.emplace(std::move(key), std::move(project));
  // The map keeps ownership; the caller gets a pointer that stays valid until the root is
  // destroyed.
  return raw;
}
