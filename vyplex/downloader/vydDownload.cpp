#include "vyplex/downloader/vydDownload.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/downloader/vydFastResume.h"
#include "vyplex/downloader/vydFileError.h"
#include "vyplex/downloader/vydGameFileCheck.h"
#include "vyplex/downloader/vydLoadLimits.h"
#include "vyplex/downloader/vydLoader.h"
#include "vyplex/downloader/vydDownloadStats.h"
#include "vyplex/downloader/vydPeerBalancer.h"
#include "vyplex/downloader/vydPeerRecord.h"
#include "vyplex/downloader/vydPeersInfo.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vydStoppableJob.h"
#include "vyplex/downloader/vydStrings.h"
#include "vyplex/downloader/vydSyncFiles.h"
#include "vyplex/downloader/vydTorrentPath.h"
#include "vyplex/downloader/vydTorrentSeeds.h"
#include "vyplex/downloader/vydUnpack.h"

#include <algorithm>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
// The span in which the pieces read once stand for every pack check (presentPieces):
// opened by a take of alerts or a listing of the files to fetch, whichever comes first;
// each opening drops what was read before it.
class PiecesScope
{
public:
  PiecesScope(bool &scope, bool &valid) : scope_(scope), valid_(valid), outer_(!scope)
  {
    scope_ = true;
    valid_ = false;
  }
  ~PiecesScope()
  {
    if (outer_)
    {
      scope_ = false;
      valid_ = false;
    }
  }
  PiecesScope(const PiecesScope &) = delete;
  PiecesScope &operator=(const PiecesScope &) = delete;

private:
  bool &scope_;
  bool &valid_;
  const bool outer_;
};

uint32_t now_ms()
{
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::steady_clock::now().time_since_epoch()).count());
}

void log_waited(const char *format, uint32_t start)
{
  uint32_t elapsed = now_ms() - start;
  vy_log(format, elapsed / 1000, elapsed % 1000);
}

const char *error_event(int32_t code)
{
  static const char *const names[] = {"error.unknown", "error.access", "error.space", "error.running", "error.vyp",
    "error.disk", "error.unzip", "error.locked", "error.network"};
  return code >= 0 && code <= 8 ? names[code] : nullptr;
}

const char *const kTrackerListNames[3] = {"global", "local", "seeder"};

// Alerts handled between two pops of the session's alerts within one take.
constexpr size_t kPumpEvery = 256;
} // namespace

VydProject::Download::Download(VydProject *p, VydStorage *s) : Download(p, s, "Files download") {}

VydProject::Download::Download(VydProject *p, VydStorage *s, const std::string &n) : Action(p, n), storage(s), housekeeping(p, selected, &stopEvent, s)
{
}

VydProject::Download::~Download()
{
  tick.stop();
  if (registered)
    project->loader->alertRouter.unregisterTorrent(handle);
  if (balancer || seeds)
    project->loader->seedRegistry.releaseOwner(this);
}

void *VydProject::Download::queryType(int32_t id)
{
  return id == kVydTypeDownload ? static_cast<VydDownloadInfo *>(this) : nullptr;
}

bool VydProject::Download::init()
{
  if (!Action::init())
    return false;
  const VypManifest &m = project->manifest;
  if (m.project.empty() || m.version.empty())
  {
    vy_log("Couldn't get project or version from %s", project->vypPath.c_str());
    return false;
  }
  // The torrent description: read, built by the library, kept as built and mapped into
  // the project folder. For a game of a million files that takes seconds inside calls the
  // library cannot interrupt, so it is done on a thread of its own and a stop ends the
  // wait at once (the job then finishes by itself and its result is dropped).
  struct Built
  {
    bool readFailed = false;
    std::string error;
    std::shared_ptr<lt::torrent_info> info;
    std::shared_ptr<const lt::torrent_info> original;
    lt::file_storage files;
  };
  auto built = std::make_shared<Built>();
  const VyPath path = project->vypPath, folder = project->folder;
  const bool finished = vyd_run_stoppable([built, path, folder] {
    std::vector<uint8_t> bytes;
    // Read as the project read it: a FIFO put in the manifest's place is not waited on.
    if (vy_read_regular_file(path, kVydMaxManifestBytes, bytes) != VyReadResult::ok)
    {
      built->readFailed = true;
      return;
    }
    // Limits from the manifest's own size, so that a game of hundreds of thousands of
    // files is not refused by the library's default item count.
    try
    {
      built->info = std::make_shared<lt::torrent_info>(lt::span<const char>(reinterpret_cast<const char *>(bytes.data()),
        std::ptrdiff_t(bytes.size())), vyd_load_limits(bytes.size()), lt::from_span);
    }
    catch (const lt::system_error &e)
    {
      built->error = e.code().message();
      return;
    }
    catch (const std::exception &e)
    {
      built->error = e.what();
      return;
    }
    built->original = std::make_shared<lt::torrent_info>(*built->info);
    built->files = vyd_map_torrent_files(*built->original, folder);
    built->info->remap_files(built->files);
  }, &stopEvent);
  if (!finished)
    return false;
  if (built->readFailed)
  {
    vy_log("Couldn't read file %s", project->vypPath.c_str());
    return false;
  }
  if (!built->error.empty() || !built->info)
  {
    vy_log("LT error: %s", built->error.c_str());
    torrentInfo.reset();
    return false;
  }
  originalInfo = built->original;
  torrentInfo = built->info;
  fileStorage = std::move(built->files);
  return true;
}

void VydProject::Download::mapFiles()
{
  // orig_files() is the list the torrent was built with; web seed requests keep using
  // it, so the URLs carry the original names whatever the files are mapped to here.
  fileStorage = vyd_map_torrent_files(*originalInfo, project->folder);
}

lt::torrent_handle VydProject::Download::currentHandle()
{
  std::lock_guard<std::mutex> lock(handleMutex);
  return handle;
}

lt::torrent_status VydProject::Download::readStatus(lt::status_flags_t flags)
{
  try
  {
    return currentHandle().status(flags);
  }
  catch (const std::exception &)
  {
    return lt::torrent_status();
  }
}

bool VydProject::Download::getResumeData(std::vector<char> &out)
{
  VydResumeSource source{project->folder, originalInfo, fileStorage, &project->manifest, &stopEvent, nullptr, 0};
  return vyd_read_resume_file(out, project->vypPath, source, selected, housekeeping.copiedFiles());
}

void VydProject::Download::buildFilePriorities(std::vector<lt::download_priority_t> &out)
{
  const auto indices = vyd_manifest_indices(fileStorage);
  out.assign(size_t(fileStorage.num_files()), lt::dont_download);
  for (size_t i = 0; i < indices.size(); ++i)
    if (indices[i] >= 0 && size_t(indices[i]) < selected.size() && selected[size_t(indices[i])])
      out[i] = lt::default_priority;
}

bool VydProject::Download::startTorrent()
{
  if (!seedMode && !checkReady())
  {
    reportError(VY2_ERROR_RUNNING);
    return false;
  }
  if (stopEvent.isSet())
    return false;
  // A manifest that lists none of its torrent's files (a one-file torrent in the second
  // format reads with an empty file list) says nothing of where the data goes.
  if (project->manifest.files.empty() && originalInfo && originalInfo->total_size() > 0)
  {
    vy_log("Manifest %s lists none of the files of its torrent", project->vypPath.c_str());
    VydPathError failure;
    failure.note(project->vypPath, 0);
    reportPathError(VY2_ERROR_VYP, failure);
    return false;
  }
  // The torrent's disk I/O writes through no link and no file of several names: those on
  // the way to its files are replaced, so that it can write them. Done first: the
  // preparation below changes files too.
  const std::vector<VyPath> paths = torrentFilePaths();
  // A stop during the preparation ends it between steps and inside their loops over the
  // files: a game of many files takes seconds here.
  if (!housekeeping.replaceLinks(paths))
  {
    if (!stopEvent.isSet())
      reportPathError(VY2_ERROR_ACCESS_RIGHTS, housekeeping.refusal());
    return false;
  }
  housekeeping.prepareFiles(paths);
  if (stopEvent.isSet())
    return false;
  VydLoader *loader = project->loader;
  lt::add_torrent_params params;
  VydResumeSource source{project->folder, originalInfo, fileStorage, &project->manifest, &stopEvent,
    [this](float percent) { project->onProgress(percent); }, 0};
  std::vector<char> resume;
  std::string error;
  bool haveResume = getResumeData(resume) && vyd_resume_params(resume, *originalInfo, params, error);
  if (stopEvent.isSet())
    return false;
  startPiecesKnown = haveResume;
  if (haveResume)
    vy_log("Resume data used");
  else
  {
    project->setState(VY2_STATE_CHECKING, false);
    VydPieceSet pieces;
    if (!vyd_check_files(source, selected, pieces))
    {
      vy_log("Couldn't check files");
      return false;
    }
    VydResumeLimits limits;
    limits.uploadLimit = int32_t(loader->uploadLimit);
    limits.downloadLimit = int32_t(loader->downloadLimit);
    // The checked pieces go to the parameters as they are (encoding resume data and reading
    // it back took seconds for a game of a million files, and no stop could end either).
    vyd_check_resume_params(pieces, limits, params);
    vy_log("Resume info with manually checked files used");
    startPiecesKnown = true;
    if (stopEvent.isSet())
      return false;
  }
  params.ti = torrentInfo;
  params.save_path = project->folder.getParent().str();
  params.storage_mode = lt::storage_mode_sparse;
  // Explicit flags: added paused, nothing the library would turn on by default
  // (auto-managed, IP filter, update subscription), and a torrent the session already
  // has (another project with the same manifest) is an error, not a shared handle.
  params.flags = lt::torrent_flags::paused | lt::torrent_flags::duplicate_is_error;
  // Forced seeding: the files are taken as complete and each piece is verified the
  // first time a peer asks for it.
  // The library leaves seed mode when the add parameters carry a piece list, so the
  // (empty) list of the prepared data is dropped.
  startPieces = params.have_pieces;
  if (seedMode)
  {
    startPiecesKnown = false;
    params.have_pieces.clear();
    params.verified_pieces.clear();
    params.flags |= lt::torrent_flags::seed_mode;
  }
  buildFilePriorities(params.file_priorities);
  lt::torrent_handle added;
  try
  {
    lt::error_code ec;
    added = loader->getSession()->add_torrent(std::move(params), ec);
    if (ec)
    {
      vy_log("LT error: %s", ec.message().c_str());
      // The launcher learns why the download ended before it hears that it ended.
      reportError(VY2_ERROR_UNKNOWN);
      return false;
    }
  }
  catch (const std::exception &e)
  {
    vy_log("Couldn't init libtorrent session: %s", e.what());
    reportError(VY2_ERROR_UNKNOWN);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(handleMutex);
    handle = added;
  }
  loader->alertRouter.registerTorrent(handle);
  registered = true;
  skipUnselectedFiles();
  for (const auto &[pack, priority] : project->packPriorities)
    setPackPriority(pack, priority);
  handle.set_flags(lt::torrent_flags::sequential_download);

  const VypManifest &m = project->manifest;
  seeds = std::make_unique<VydTorrentSeeds>(handle);
  VydTorrentSeeds *torrentSeeds = seeds.get();
  const VydLoader::TorrentSettings rootSettings = loader->torrentSettings();
  stats = std::make_unique<VydDownloadStats>([torrentSeeds](const std::string &url) { torrentSeeds->addTracker(url); },
    rootSettings.seederTrackers, rootSettings.statsdPrefix);
  balancer = std::make_unique<VydPeerBalancer>(*seeds, loader->seedRegistry, m.project, m.version,
    VydBalancerSettings::fromRoot(rootSettings.minimumSpeed, rootSettings.desiredSpeed, rootSettings.downloadLimit,
      uint32_t(rootSettings.foreignCdnTimeout), uint32_t(rootSettings.highbandCheckTime)),
    this);
  for (int i = 0; i < 4; ++i)
  {
    std::string url = loader->seedRegistry.takeSeed(m.project, m.version, this);
    if (url.empty())
    {
      if (i == 0)
      {
        url = loader->seedRegistry.takeHighband(m.project, m.version, this);
        if (!url.empty())
        {
          seeds->addWebSeed(url);
          vy_log("Highband HTTP seed %s added due to lack of casual seeds", url.c_str());
        }
      }
      break;
    }
    seeds->addWebSeed(url);
    vy_log("HTTP seed %s added", url.c_str());
  }
  globalTrackersAdded = !rootSettings.localTrackers;
  addTrackers(globalTrackersAdded ? 0 : 1);
  connectForcedPeers(rootSettings.forcedPeers);
  // A link put in place since the first look (the hand check and the add take a while)
  // is found here, while the torrent is still paused: a paused torrent has written
  // nothing yet.
  if (!housekeeping.replaceLinks(paths))
  {
    // A stop in the middle of the look is no refusal.
    const bool refused = !stopEvent.isSet();
    removeTorrent();
    if (refused)
      reportPathError(VY2_ERROR_ACCESS_RIGHTS, housekeeping.refusal());
    return false;
  }
  awaitResumedState = true;
  handle.resume();
  return true;
}

void VydProject::Download::run()
{
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->setState(VY2_STATE_PREPARING, false);
  if (!startTorrent())
  {
    project->onTerminated();
    return;
  }
  tick.start(50);
  VyTimer second;
  second.start(1000);
  int stall = 0;
  for (;;)
  {
    if (stopEvent.isSet())
    {
      stopped();
      break;
    }
    if (pauseRequested.isSet())
    {
      pauseRequested.reset();
      pauseTorrent(true);
    }
    processAlerts();
    if (stopEvent.isSet())
    {
      stopped();
      break;
    }
    if (awaitResumedState && torrentResumed.isSet() && handle.is_valid())
    {
      awaitResumedState = false;
      lt::torrent_status st = readStatus({});
      // The state just read may be ahead of the state changes still queued for this
      // action (on a busy machine a fast seed can finish the torrent in between). Every
      // change up to that state was queued before the read: they are handled first, and
      // when the library reported any change itself, its own alerts carry the state on; a
      // change built here would come after them and be stale (a torrent already done
      // would be announced as downloading again).
      processAlerts();
      if (stopEvent.isSet())
      {
        stopped();
        break;
      }
      if (stateChangeSeen)
        torrentResumed.reset();
      else if (st.state != lt::torrent_status::checking_resume_data)
      {
        torrentResumed.reset();
        VydAlertCopy change;
        change.type = lt::state_changed_alert::alert_type;
        change.handle = handle;
        change.newState = int(st.state);
        change.previousState = stateBeforeResume();
        handleAlert(change);
      }
    }
    if (stopEvent.isSet())
    {
      stopped();
      break;
    }
    if (second.checkFired() && handle.is_valid())
    {
      lt::torrent_status st = readStatus(lt::torrent_handle::query_accurate_download_counters);
      const int s = int(st.state);
      if (s == lt::torrent_status::checking_files)
      {
        if (stopEvent.isSet())
        {
          stopped();
          break;
        }
        project->onProgress(st.progress * 100);
      }
      if (s == lt::torrent_status::downloading)
        project->onProgress(downloadProgress(st) * 100);
      if (s == lt::torrent_status::downloading || s == lt::torrent_status::finished ||
          s == lt::torrent_status::seeding)
      {
        updateNetStatus(st);
        if (stopEvent.isSet())
        {
          stopped();
          break;
        }
        VydNetStatus copy;
        {
          std::lock_guard<std::mutex> lock(netMutex);
          copy = netStatus;
        }
        project->onNetStatus(&copy);
      }
      // Once a second: the balancer steers the web seeds and the statistics report on the
      // same measurement.
      if (balancer && seeds)
      {
        const VydTickRates rates = seeds->measure();
        balancer->tick(rates);
        if (stats)
          stats->tick(rates);
      }
      if (project->getState() == VY2_STATE_DOWNLOADING &&
          (s == lt::torrent_status::finished || s == lt::torrent_status::seeding))
        ++stall;
      if (stall >= 6)
      {
        vy_log("Torrent is finished but we still treat it as downloading");
        downloadSeen = false;
        VydAlertCopy change;
        change.type = lt::state_changed_alert::alert_type;
        change.handle = handle;
        change.newState = lt::torrent_status::finished;
        change.previousState = lt::torrent_status::downloading;
        handleAlert(change);
        change.newState = lt::torrent_status::seeding;
        change.previousState = lt::torrent_status::finished;
        handleAlert(change);
        stall = 0;
      }
    }
    if (stopEvent.isSet())
    {
      stopped();
      break;
    }
    tick.wait(uint32_t(-1));
  }
  second.stop();
}

float VydProject::Download::downloadProgress(const lt::torrent_status &st) const
{
  const int64_t n = bytesToDownload;
  const int64_t r = st.total_wanted - st.total_wanted_done;
  if (n == 0 || r == 0)
    return 1.0f;
  // The library's counters can pass each other for a moment (blocks of partly done pieces
  // counted with the padding): the progress still stays between 0 and 1.
  return std::clamp(float(n - r) / float(n), 0.0f, 1.0f);
}

void VydProject::Download::updateNetStatus(const lt::torrent_status &st)
{
  const lt::torrent_handle h = currentHandle();
  auto info = h.torrent_file();
  if (!info)
  {
    vy_log("No torrent info found");
    return;
  }
  VydNetStatus n;
  {
    std::lock_guard<std::mutex> lock(netMutex);
    n = netStatus;
  }
  n.progress = st.state == lt::torrent_status::downloading ? downloadProgress(st) : st.progress;
  n.totalSize = info->total_size();
  n.remaining = st.total_wanted - st.total_wanted_done;
  n.wanted = st.total_wanted;
  n.downloaded = st.total_payload_download;
  n.uploaded = st.total_payload_upload;
  n.peers = st.num_peers;
  n.activeTime = int64_t(std::chrono::duration_cast<std::chrono::seconds>(st.active_duration).count());
  n.finishedTime = int64_t(std::chrono::duration_cast<std::chrono::seconds>(st.finished_duration).count());
  n.seedingTime = int64_t(std::chrono::duration_cast<std::chrono::seconds>(st.seeding_duration).count());
  n.paused = bool(st.flags & lt::torrent_flags::paused);
  std::vector<lt::peer_info> peers;
  try
  {
    h.get_peer_info(peers);
  }
  catch (const std::exception &)
  {
  }
  n.p2pPeers = n.httpSeeds = 0;
  n.uploadRate = n.p2pRate = n.httpRate = 0;
  for (const auto &p : peers)
  {
    n.uploadRate += p.payload_up_speed;
    if (p.connection_type == lt::peer_info::web_seed || p.connection_type == lt::peer_info::http_seed)
    {
      ++n.httpSeeds;
      n.httpRate += p.payload_down_speed;
    }
    else
    {
      ++n.p2pPeers;
      n.p2pRate += p.payload_down_speed;
    }
  }
  const int64_t rate = n.p2pRate + n.httpRate;
  n.eta = peers.empty() || rate <= 0 ? -1 : int64_t(uint64_t(n.remaining) / uint64_t(rate));
  std::lock_guard<std::mutex> lock(netMutex);
  netStatus = n;
}

void VydProject::Download::getNetStatus(VydNetStatus &out)
{
  const lt::torrent_handle h = currentHandle();
  if (h.is_valid())
  {
    lt::torrent_status st = readStatus(lt::status_flags_t::all());
    if (st.state == lt::torrent_status::downloading || st.state == lt::torrent_status::finished ||
        st.state == lt::torrent_status::seeding)
      updateNetStatus(st);
  }
  std::lock_guard<std::mutex> lock(netMutex);
  out = netStatus;
}

IVyplex2DownloaderPeers *VydProject::Download::getPeers()
{
  const lt::torrent_handle h = currentHandle();
  if (!h.is_valid())
    return nullptr;
  std::vector<lt::peer_info> peers;
  try
  {
    h.get_peer_info(peers);
  }
  catch (const std::exception &)
  {
    return nullptr;
  }
  auto *list = new VydPeersInfo();
  for (const auto &p : peers)
  {
    VydPeerRecord r;
    vyd_fill_peer_record(r, p);
    list->records.push_back(r);
  }
  return list;
}

void VydProject::Download::pauseTorrent(bool wait)
{
  vy_log("Pausing torrent...");
  if (!handle.is_valid())
  {
    vy_log("Torrent handle invalid, nothing to pause");
    pauseSettled.set();
    return;
  }
  lt::torrent_status st = readStatus(lt::status_flags_t::all());
  if (st.flags & lt::torrent_flags::paused)
  {
    vy_log("Torrent is already paused");
    pauseSettled.set();
    return;
  }
  if (st.state != lt::torrent_status::downloading)
  {
    vy_log("Torrent isn't downloading, nothing to pause");
    pauseSettled.set();
    return;
  }
  pauseSettled.reset();
  handle.unset_flags(lt::torrent_flags::auto_managed);
  handle.pause();
  if (!wait)
    return;
  uint32_t start = now_ms();
  // Bounded also when not stopping: a paused alert the library dropped must not hang
  // the action; after the bound the status says whether the torrent is paused.
  while (!waitForEvent(pauseSettled, confirmWaitMs))
  {
    if (readStatus({}).flags & lt::torrent_flags::paused || stopEvent.isSet() || !handle.is_valid())
    {
      if (!pauseSettled.isSet())
        vy_log("Torrent haven't become paused for reasonable time");
      pauseSettled.set();
      break;
    }
  }
  log_waited("Waited %u.%03u seconds for pause", start);
}

void VydProject::Download::pause() { pauseRequested.set(); }

void VydProject::Download::resume()
{
  const lt::torrent_handle h = currentHandle();
  pauseRequested.reset();
  if (h.is_valid())
    h.resume();
}

bool VydProject::Download::isPaused()
{
  const lt::torrent_handle h = currentHandle();
  if (!h.is_valid())
    return false;
  return bool(readStatus(lt::status_flags_t::all()).flags & lt::torrent_flags::paused);
}

void VydProject::Download::stopped()
{
  removeTorrent();
  Action::stopped();
}

void VydProject::Download::removeTorrent()
{
  if (!handle.is_valid())
    return;
  pauseTorrent(true);
  lt::torrent_status st = readStatus(lt::status_flags_t::all());
  if (st.state == lt::torrent_status::downloading)
    saveResumeData(true);
  vy_log("Removing torrent from session...");
  torrentRemoved.reset();
  project->loader->getSession()->remove_torrent(handle, {});
  vy_log("Waiting for complete torrent stop...");
  uint32_t start = now_ms();
  if (waitForEvent(torrentRemoved, confirmWaitMs))
    vy_log("Torrent removed");
  else
  {
    vy_log("Torrent haven't removed for reasonable time");
    torrentRemoved.set();
  }
  log_waited("Waited %u.%03u seconds for torrent stop", start);
}

void VydProject::Download::saveResumeData(bool wait)
{
  vy_log("Saving resume data...");
  if (!handle.is_valid())
  {
    vy_log("Torrent handle invalid, nothing to resume");
    resumeSaved.set();
    return;
  }
  if (!handle.need_save_resume_data())
  {
    vy_log("Torrent have no reason to save resume data");
    resumeSaved.set();
    return;
  }
  resumeSaved.reset();
  handle.save_resume_data(lt::torrent_handle::flush_disk_cache);
  if (!wait)
    return;
  uint32_t start = now_ms();
  if (!waitForEvent(resumeSaved, confirmWaitMs))
  {
    vy_log("Torrent haven't generated resume info for reasonable time");
    resumeSaved.set();
  }
  log_waited("Waited %u.%03u seconds for resume", start);
}

bool VydProject::Download::waitForEvent(VyEvent &event, int32_t timeoutMs)
{
  const uint32_t start = now_ms();
  for (;;)
  {
    if (timeoutMs >= 0 && now_ms() - start >= uint32_t(timeoutMs))
      return event.isSet();
    processAlerts();
    if (event.isSet())
      return true;
    tick.wait(100);
  }
}

void VydProject::Download::processAlerts()
{
  VydLoader *loader = project->loader;
  if (!loader->hasSession())
    return;
  loader->alertRouter.pump(*loader->getSession());
  if (!registered)
    return;
  std::vector<VydAlertCopy> taken = loader->alertRouter.take(handle);
  if (taken.empty())
    return;
  // A take (nested ones too) makes the pieces read before it stale.
  PiecesScope scope(piecesReadScope, piecesReadValid);
  size_t handled = 0;
  for (const VydAlertCopy &a : taken)
  {
    // The session keeps a bounded number of alerts and drops what comes beyond it: while
    // a long take is handled (a game of many small files completes thousands of files a
    // second), what came meanwhile is moved into the router's queues, to be taken next.
    if (++handled % kPumpEvery == 0 && loader->hasSession())
      loader->alertRouter.pump(*loader->getSession());
    if (!a.quiet)
      vy_log("LT: %s", a.message.c_str());
    if (a.type == lt::state_changed_alert::alert_type)
      stateChangeSeen = true;
    handleAlert(a);
  }
}

void VydProject::Download::handleAlert(const VydAlertCopy &a)
{
  switch (a.type)
  {
  case lt::torrent_removed_alert::alert_type:
    torrentRemoved.set();
    return;
  case lt::save_resume_data_alert::alert_type:
    if (stopEvent.isSet() && resumeSaved.isSet())
      return;
    if (a.resume)
    {
      writeResumeFile(*a.resume);
      lastResume = a.resume;
    }
    resumeSaved.set();
    return;
  case lt::file_error_alert::alert_type:
    // Also while stopping. Resume data written before this error may count blocks whose
    // writes were still pending and have failed since: it is written again without the
    // partly done pieces. The error itself is handled below.
    if (!writesFailed)
    {
      writesFailed = true;
      if (lastResume && !lastResume->unfinished_pieces.empty() && vy_exists(vyd_resume_path(project->vypPath)))
        writeResumeFile(*lastResume);
    }
    break;
  case lt::url_seed_alert::alert_type:
  case lt::peer_error_alert::alert_type:
  case lt::peer_disconnected_alert::alert_type:
  {
    if (a.source.empty())
      return;
    // The net status carries the last reason a source gave, for a launcher that has to say
    // why nothing arrives. A connection to a web seed is named by the seed's URL.
    std::string source = a.source;
    if (a.sourcePort)
    {
      source += ":" + std::to_string(a.sourcePort);
      const lt::torrent_handle h = currentHandle();
      for (const std::string &url : h.is_valid() ? h.url_seeds() : std::set<std::string>())
        if (vy_url_host(url) == a.source &&
            vy_url_port(url, vy_url_scheme(url) == "https" ? 443 : 80) == uint32_t(a.sourcePort))
        {
          source = url;
          break;
        }
    }
    const std::string reason = source + ": " + a.errorMessage;
    std::lock_guard<std::mutex> lock(netMutex);
    vyd_copy_text_field(netStatus.sourceError, sizeof netStatus.sourceError, reason.data(), reason.size());
    return;
  }
  case lt::torrent_paused_alert::alert_type:
    vy_log("Torrent paused");
    pauseSettled.set();
    project->onTorrentPause(true);
    return;
  default:
    break;
  }
  if (stopEvent.isSet())
  {
    vy_log("LT message skipped due to action stop");
    return;
  }
  if (a.type == lt::state_changed_alert::alert_type)
  {
    const int s = a.newState;
    const int p = a.previousState;
    if (seedMode && s != lt::torrent_status::finished && s != lt::torrent_status::seeding)
      return;
    if (s == lt::torrent_status::downloading && downloadSeen)
    {
      // The state the loop reads after the first resume and the library's own change
      // can both say downloading: the files to fetch are announced once.
    }
    else if (s == lt::torrent_status::downloading)
    {
      downloadSeen = true;
      announceFilesToUpdate();
      lt::torrent_status st = readStatus(lt::torrent_handle::query_accurate_download_counters);
      bytesToDownload = st.total_wanted - st.total_wanted_done;
      // A stop during the look (a game of many files takes a while) refuses nothing.
      if (!housekeeping.checkWritePermissions(torrentFilePaths()) && !stopEvent.isSet())
      {
        pauseTorrent(true);
        reportPathError(VY2_ERROR_ACCESS_RIGHTS, housekeeping.refusal());
        stopEvent.set();
      }
    }
    else if (s == lt::torrent_status::seeding)
    {
      // Whatever came before it: the seeding state is reached only through the finished
      // one, so a download reports it after its final steps and its done event (the
      // launcher ends a download at that state).
      if (!finishSeen)
      {
        vy_log("Torrent become seeding before finished");
        downloadSeen = false;
        VydAlertCopy change = a;
        change.newState = lt::torrent_status::finished;
        handleAlert(change);
        return;
      }
      if (!(complete && !seedMode))
        project->setState(VY2_STATE_SEEDING, false);
      return;
    }
    else if (s == lt::torrent_status::finished)
    {
      if (finishSeen)
        return;
      finishSeen = true;
      if (p == lt::torrent_status::downloading)
        project->onProgress(100);
      if (seedMode)
        downloadSeen = false;
      else
      {
        vy_log("Download complete, doing final steps");
        complete = true;
        if (downloadSeen)
        {
          vy_log("Flushing cache...");
          if (handle.is_valid())
            handle.flush_cache();
          else
            vy_log("Torrent handle invalid, nothing to flush");
        }
        else
        {
          // The final steps run now and end in the seeding state: done is said first. A
          // torrent with nothing selected stays finished and never reports seeding itself.
          downloadSeen = false;
          project->setState(VY2_STATE_DONE, false);
          finishPacks();
          return;
        }
        downloadSeen = false;
      }
    }
    int32_t mapped = VY2_STATE_PREPARING;
    switch (s)
    {
    case lt::torrent_status::checking_files: mapped = VY2_STATE_CHECKING; break;
    case lt::torrent_status::downloading_metadata:
    case lt::torrent_status::downloading: mapped = VY2_STATE_DOWNLOADING; break;
    case lt::torrent_status::finished: mapped = VY2_STATE_DONE; break;
    case lt::torrent_status::seeding: mapped = VY2_STATE_SEEDING; break;
    default: break;
    }
    project->setState(mapped, false);
    if (seedMode && s == lt::torrent_status::finished)
      project->setState(VY2_STATE_SEEDING, false);
    return;
  }
  switch (a.type)
  {
  case lt::cache_flushed_alert::alert_type:
    vy_log("Cache flushed due to %s", complete ? "torrent complete" : "pack complete");
    finishPacks();
    return;
  case lt::save_resume_data_failed_alert::alert_type:
    vy_log("Couldn't get resume info");
    removeResumeFile(true);
    resumeSaved.set();
    return;
  case lt::fastresume_rejected_alert::alert_type:
    vy_log("Resume info rejected due to: %s", a.errorMessage.c_str());
    // The library checks the files itself: what it finds is what was there.
    startPiecesKnown = false;
    seedMode = false;
    removeResumeFile(false);
    return;
  case lt::torrent_resumed_alert::alert_type:
    vy_log("Torrent resumed");
    torrentResumed.set();
    pauseSettled.set();
    project->onTorrentPause(false);
    return;
  case lt::file_completed_alert::alert_type:
    if (!seedMode)
    {
      // A file the torrent has just written goes to the disk while the rest comes in.
      if (downloadSeen && a.fileIndex >= 0 && a.fileIndex < fileStorage.num_files() &&
          !fileStorage.pad_file_at(lt::file_index_t(a.fileIndex)))
        vyd_start_writeback(project->folder.getParent().join(fileStorage.file_path(lt::file_index_t(a.fileIndex))));
      onFileCompleted(a.fileIndex, !downloadSeen);
    }
    return;
  case lt::tracker_reply_alert::alert_type:
  case lt::tracker_error_alert::alert_type:
  case lt::tracker_warning_alert::alert_type:
    if (!globalTrackersAdded)
    {
      globalTrackersAdded = true;
      addTrackers(0);
    }
    return;
  case lt::file_error_alert::alert_type:
  {
    resumeSaved.set();
    pauseSettled.set();
    vy_log("File system error %d", a.errorValue);
    // A value of another category than the system's is no errno: its text says what it is.
    if (a.errorKind != VydFileErrorKind::errnoValue)
      vy_log("The file error is not the system's: %s", a.errorMessage.c_str());
    // The failed call is named too: the same errno means different things for different calls.
    vy_log("Failed file operation: %s", lt::operation_name(a.fileOperation));
    const int error = a.errorKind == VydFileErrorKind::errnoValue ? a.errorValue : 0;
    const VyPath file(a.fileName);
    VydPathError failure;
    failure.note(file, error, obstacleAt(file, error));
    const int32_t code = vyd_file_error_code(a.errorKind, a.errorValue, a.fileOperation, vyd_file_size_limited());
    // The file named replaces whatever the text held (none named: nothing).
    project->errorText.clear();
    vyd_note_path_error(code, failure, project->errorText);
    if (error == EMFILE)
      for (const std::string &line : vyd_descriptor_report())
        vy_log("%s", line.c_str());
    reportError(code);
    stopEvent.set();
    return;
  }
  default:
    return;
  }
}

void VydProject::Download::reportPathError(int32_t code, const VydPathError &failure)
{
  // The path goes where a file error puts its file (the project's error text, which the
  // launcher shows); why, which the error code does not carry, to the log.
  vyd_note_path_error(code, failure, project->errorText);
  reportError(code);
}

VydObstacle VydProject::Download::obstacleAt(const VyPath &file, int error)
{
  // Only what a thing standing in the way makes the system answer is looked into.
  if (error != ELOOP && error != EMLINK && error != EINVAL && error != ENOTDIR && error != EISDIR && error != ENXIO)
    return VydObstacle::none;
  const std::string &text = file.str();
  const std::string &base = project->folder.str();
  if (text.size() > base.size() + 1 && text.compare(0, base.size(), base) == 0 && text[base.size()] == '/')
  {
    VydPathError look;
    VydGameFileCheck(project->folder).check(text.substr(base.size() + 1), -1, look);
    if (look.obstacle != VydObstacle::none && look.obstacle != VydObstacle::wrongSize)
      return look.obstacle;
  }
  // Gone again since: what the disk I/O refuses with these answers.
  return error == ELOOP ? VydObstacle::link : error == EMLINK ? VydObstacle::hardLink : VydObstacle::none;
}

bool VydProject::Download::filesWhole()
{
  const auto &entries = project->manifest.files;
  VydGameFileCheck files(project->folder);
  VydPathError failure;
  for (size_t i = 0; i < entries.size(); ++i)
  {
    if (i % kVypStopEvery == 0 && stopEvent.isSet())
      return false;
    if (i >= selected.size() || !selected[i] || files.check(entries[i].path.str(), entries[i].size, failure))
      continue;
    // A link or a file of another name put in place after a file was written leaves the
    // written data elsewhere than its path says; a file of another size or kind is not
    // the game's. Either way the download is not done.
    const bool moved = failure.obstacle != VydObstacle::wrongSize && failure.obstacle != VydObstacle::none;
    reportPathError(moved ? VY2_ERROR_ACCESS_RIGHTS : VY2_ERROR_DISK, failure);
    stopEvent.set();
    return false;
  }
  return true;
}

void VydProject::Download::reportError(int32_t code)
{
  // No statistics plugin is attached by this library yet: the code goes to the project.
  if (!error_event(code))
    vy_log("Error code %d is out of metrics name range", code);
  project->setError(code);
}

size_t VydProject::Download::manifestIndexOf(int t)
{
  const int n = fileStorage.num_files();
  if (t < 0 || t > n)
  {
    vy_log("Wrong torrent file index %d", t);
    return 0;
  }
  // Counted once for the whole list: every completed file asks, and games have
  // hundreds of thousands of them.
  if (nonPadBefore.size() != size_t(n) + 1)
  {
    nonPadBefore.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i)
      nonPadBefore[size_t(i) + 1] = nonPadBefore[size_t(i)] + (fileStorage.pad_file_at(lt::file_index_t(i)) ? 0 : 1);
  }
  return nonPadBefore[size_t(t)];
}

int VydProject::Download::torrentIndexOf(size_t m)
{
  if (m >= project->manifest.files.size())
  {
    vy_log("Wrong torrent file index %zu", m);
    return 0;
  }
  // Counted once for the whole list, like manifestIndexOf.
  if (torrentOfEntry.size() != project->manifest.files.size())
  {
    torrentOfEntry.assign(project->manifest.files.size(), -1);
    size_t count = 0;
    for (int i = 0; i < fileStorage.num_files() && count < torrentOfEntry.size(); ++i)
      if (!fileStorage.pad_file_at(lt::file_index_t(i)))
        torrentOfEntry[count++] = i;
  }
  if (torrentOfEntry[m] < 0)
  {
    vy_log("End of storage files list reached");
    return 0;
  }
  return torrentOfEntry[m];
}

void VydProject::Download::skipUnselectedFiles()
{
  // One read and at most one write of the whole priority list, and the manifest index
  // of every file at once: a game of hundreds of thousands of files is not walked
  // call by call through the library's thread.
  const int n = fileStorage.num_files();
  std::lock_guard<std::mutex> lock(priorityMutex);
  std::vector<lt::download_priority_t> priorities = handle.get_file_priorities();
  priorities.resize(size_t(n), lt::default_priority);
  const std::vector<int> indices = vyd_manifest_indices(fileStorage);
  bool changed = false;
  for (int i = 0; i < n && !stopEvent.isSet(); ++i)
  {
    lt::file_index_t f(i);
    if (priorities[size_t(i)] == lt::dont_download || fileStorage.pad_file_at(f))
      continue;
    const int m = indices[size_t(i)];
    if (m >= 0 && size_t(m) < selected.size() && selected[size_t(m)])
      continue;
    priorities[size_t(i)] = lt::dont_download;
    changed = true;
    if (i + 1 < n && fileStorage.pad_file_at(lt::file_index_t(i + 1)) && fileStorage.file_size(f) > 0)
    {
      lt::peer_request last = fileStorage.map_file(f, fileStorage.file_size(f) - 1, 1);
      auto slices = fileStorage.map_block(last.piece, 0, fileStorage.piece_size(last.piece));
      if (slices.size() == 2)
      {
        priorities[size_t(i + 1)] = lt::dont_download;
        ++i;
      }
    }
  }
  if (changed)
    handle.prioritize_files(priorities);
}

void VydProject::Download::setPackPriority(const std::string &pack, int32_t priority)
{
  const lt::torrent_handle h = currentHandle();
  if (pack == "-" && project->strictTags)
    return;
  uint32_t p = std::min<uint32_t>(uint32_t(priority), 7);
  if (stopEvent.isSet() || !h.is_valid())
    return;
  vy_log("Setting priority %u for pack %s...", p, pack.c_str());
  std::set<VyPath, VyPathLessNoCase> paths;
  const std::string tag = "pack_" + pack;
  const VyPath top = project->folder.getName();
  for (const auto &e : project->manifest.files)
    if ((pack == "-" && !e.inPack) || (pack != "-" && e.inPack && VypManifest::hasTag(e.tags, tag)))
      paths.insert(top.join(e.path.str()));
  // The whole list is read and written back once: the library works out the piece
  // priorities again after every change, so one change per file would cost a pass over
  // the torrent per file. Two such read-and-writes never overlap.
  std::lock_guard<std::mutex> lock(priorityMutex);
  std::vector<lt::download_priority_t> priorities;
  try
  {
    priorities = h.get_file_priorities();
  }
  catch (const std::exception &)
  {
    return;
  }
  priorities.resize(size_t(fileStorage.num_files()), lt::default_priority);
  bool changed = false;
  for (int i = 0; i < fileStorage.num_files() && !stopEvent.isSet(); ++i)
  {
    lt::file_index_t f(i);
    if (fileStorage.pad_file_at(f))
      continue;
    VyPath path(fileStorage.file_path(f));
    if (paths.count(path))
    {
      priorities[size_t(i)] = lt::download_priority_t(uint8_t(p));
      changed = true;
      vy_log("File %s priority set to %u", path.c_str(), p);
    }
  }
  if (!changed)
    return;
  try
  {
    h.prioritize_files(priorities);
  }
  catch (const std::exception &)
  {
  }
}

void VydProject::Download::connectForcedPeers(const Peers &peers)
{
  const lt::torrent_handle h = currentHandle();
  if (!h.is_valid())
    return;
  for (const auto &[host, port] : peers)
  {
    lt::error_code ec;
    auto address = lt::make_address(host, ec);
    if (ec)
      continue;
    vy_log("Forced peer %s:%d", address.to_string().c_str(), int(port));
    h.connect_peer(lt::tcp::endpoint(address, port), {}, {});
  }
}

void VydProject::Download::addPeer(const Peers &peers)
{
  const lt::torrent_handle h = currentHandle();
  if (h.is_valid() && readStatus(lt::status_flags_t::all()).state == lt::torrent_status::downloading)
    connectForcedPeers(peers);
}

void VydProject::Download::addTrackers(int list)
{
  if (list < 0 || list >= 3)
    return;
  const std::set<std::string> urls = project->loader->trackerList(list);
  for (const auto &url : urls)
  {
    vy_log("Using %s tracker %s", kTrackerListNames[list], url.c_str());
    handle.add_tracker(lt::announce_entry(url));
  }
}

const lt::typed_bitfield<lt::piece_index_t> &VydProject::Download::presentPieces()
{
  if (piecesReadScope && piecesReadValid)
    return piecesRead;
  piecesRead = readStatus(lt::torrent_handle::query_pieces).pieces;
  piecesReadValid = piecesReadScope;
  return piecesRead;
}

void VydProject::Download::onFileCompleted(int t, bool checked)
{
  if (t < 0 || t >= fileStorage.num_files() || fileStorage.pad_file_at(lt::file_index_t(t)))
    return;
  size_t m = manifestIndexOf(t);
  auto &files = project->manifest.files;
  if (m >= files.size() || m >= selected.size() || !selected[m])
    return;
  auto &entry = files[m];
  if (entry.state == VypManifest::stateDone)
  {
    vy_log("File %s already done", entry.path.c_str());
    return;
  }
  entry.state = VypManifest::stateDone;
  vy_log(checked ? "File %s checked" : "File %s complete", entry.path.c_str());
  std::vector<std::string> candidates;
  if (entry.inPack)
  {
    for (const auto &tag : entry.tags)
      if (tag.size() > 5 && strncasecmp(tag.c_str(), "pack_", 5) == 0 && !finishedPacks.count(tag.substr(5)))
        candidates.push_back(tag.substr(5));
  }
  else if (!finishedPacks.count("-"))
    candidates.push_back("-");
  if (stopEvent.isSet() || candidates.empty())
    return;
  // In name order, each once.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // The files of a pack are listed once per download, when one of them first completes.
  for (const auto &pack : candidates)
  {
    if (packPieces.known(pack))
      continue;
    std::vector<int> list;
    if (pack == "-")
    {
      for (size_t i = 0; i < files.size(); ++i)
        if (!files[i].inPack)
          list.push_back(torrentIndexOf(i));
    }
    else
    {
      auto it = project->manifest.tagFiles.find("pack_" + pack);
      if (it != project->manifest.tagFiles.end())
        for (uint64_t i : it->second)
          list.push_back(torrentIndexOf(size_t(i)));
    }
    packPieces.addPack(pack, fileStorage, list);
  }
  if (stopEvent.isSet())
    return;
  const lt::typed_bitfield<lt::piece_index_t> &have = presentPieces();
  const bool wasEmpty = pendingPacks.empty();
  PackSet &target = (pendingPacks.empty() || complete) ? pendingPacks : packsDoneDuringFlush;
  for (const auto &pack : candidates)
  {
    const bool done = packPieces.complete(pack, have);
    if (stopEvent.isSet())
      return;
    if (done && !target.count(pack) && !pendingPacks.count(pack))
    {
      vy_log("Pack %s complete", pack.c_str());
      target.insert(pack);
    }
  }
  if (wasEmpty && !pendingPacks.empty() && !complete)
  {
    if (checked)
    {
      vy_log("Pack complete during files check or resume, cache flush skipped");
      finishPacks();
    }
    else
    {
      vy_log("Need to flush cache due to pack complete");
      vy_log("Flushing cache...");
      if (handle.is_valid())
        handle.flush_cache();
      else
        vy_log("Torrent handle invalid, nothing to flush");
    }
  }
}

void VydProject::Download::finishPacks()
{
  std::vector<std::string> done;
  if (!pendingPacks.empty() || complete)
  {
    if (complete && !packsDoneDuringFlush.empty())
    {
      pendingPacks.insert(packsDoneDuringFlush.begin(), packsDoneDuringFlush.end());
      packsDoneDuringFlush.clear();
    }
    if (!complete || !pendingPacks.empty())
      vy_log("%zu packs was marked as done: %s", pendingPacks.size(),
        vy_join_set(std::set<std::string>(pendingPacks.begin(), pendingPacks.end()), ", ").c_str());
    bool failed = false;
    for (const auto &pack : pendingPacks)
    {
      if (stopEvent.isSet())
        return;
      finishedPacks.insert(pack);
      if (!finishPack(pack))
      {
        vy_log("Could not complete pack %s post-download action", pack.c_str());
        failed = true;
        break;
      }
      done.push_back(pack);
    }
    pendingPacks.clear();
    if (failed)
      return;
    if (complete)
    {
      if (stopEvent.isSet())
        return;
      complete = false;
      finishTorrent();
      // A download that failed its final steps for good is not seeding.
      if (stopEvent.isSet())
        return;
      project->setState(VY2_STATE_SEEDING, false);
    }
  }
  for (const auto &pack : done)
  {
    if (stopEvent.isSet())
      return;
    project->onPackComplete(pack);
  }
  if (!packsDoneDuringFlush.empty())
  {
    vy_log("%zu packs was done during cache flush: %s", packsDoneDuringFlush.size(),
      vy_join_set(std::set<std::string>(packsDoneDuringFlush.begin(), packsDoneDuringFlush.end()), ", ").c_str());
    vy_log("Need to flush cache due to pack complete during previous cache flush");
    pendingPacks = packsDoneDuringFlush;
    packsDoneDuringFlush.clear();
    vy_log("Flushing cache...");
    if (handle.is_valid())
      handle.flush_cache();
    else
      vy_log("Torrent handle invalid, nothing to flush");
  }
}

bool VydProject::Download::finishPack(const std::string &pack)
{
  vy_log("Doing final steps for pack %s", pack.c_str());
  auto &files = project->manifest.files;
  const std::string tag = "pack_" + pack;
  auto member = [&](const VypManifest::Entry &e) {
    return pack == "-" ? (!e.inPack || VypManifest::hasTag(e.tags, tag)) : (e.inPack && VypManifest::hasTag(e.tags, tag));
  };
  // The pack's data reaches the disk before its files get their times and it is said done.
  std::vector<size_t> members;
  for (size_t i = 0; i < files.size(); ++i)
    if (member(files[i]))
      members.push_back(i);
  if (!syncWrittenFiles(members))
    return false;
  for (size_t i : members)
  {
    if (stopEvent.isSet())
      return false;
    auto &e = files[i];
    e.state = VypManifest::stateDone;
    housekeeping.restoreFileTime(i, project->folder.join(e.path.str()));
    if (stopEvent.isSet())
      return false;
    if (e.unpack && i < selected.size() && selected[i])
    {
      if (!unpackArchive(project->folder.join(e.path.str()), e.unpackType) && !stopEvent.isSet())
      {
        reportError(unpackErrorCode);
        if (!e.ignorable)
          return false;
      }
    }
  }
  if (pack != "-" && !project->packRequestsFolder.str().empty())
  {
    VyPath ver = vyd_pack_version_path(project->packRequestsFolder, pack);
    if (vy_write_string_file(ver, project->manifest.version))
      vy_log("Version file %s updated", ver.c_str());
    else
      vy_log("Couldn't save file %s", ver.c_str());
  }
  return true;
}

void VydProject::Download::finishTorrent()
{
  vy_log("Torrent complete");
  if (!finishInstall())
  {
    vy_log("Could not complete torrent post-download action");
    return;
  }
  if (stopEvent.isSet())
    return;
  auto &files = project->manifest.files;
  for (size_t i = 0; i < files.size(); ++i)
    files[i].state = i < selected.size() && selected[i] ? VypManifest::stateDone : VypManifest::stateNotSelected;
  if (!stopEvent.isSet())
  {
    project->onProgress(100);
    project->onDownloadDone();
  }
}

bool VydProject::Download::finishInstall()
{
  // Done is said only of a whole game: every selected file a regular file of one name and
  // of its entry's size, reached through no link (the steps below go by path).
  if (!filesWhole())
    return false;
  // Everything written reaches the disk before the resume data goes and done is said: a
  // power cut afterwards cannot leave files the fast check takes for complete.
  {
    std::vector<size_t> entries;
    for (size_t i = 0; i < project->manifest.files.size(); ++i)
      entries.push_back(i);
    if (!syncWrittenFiles(entries))
      return false;
  }
  removeResumeFile(true);
  if (stopEvent.isSet())
    return false;
  if (!checkReady())
  {
    reportError(VY2_ERROR_RUNNING);
    return false;
  }
  auto &files = project->manifest.files;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (stopEvent.isSet())
      return false;
    if (i >= selected.size() || !selected[i])
      continue;
    housekeeping.restoreFileTime(i, project->folder.join(files[i].path.str()));
    if (stopEvent.isSet())
      return false;
    if (files[i].unpack && !unpackArchive(project->folder.join(files[i].path.str()), files[i].unpackType) &&
        !stopEvent.isSet())
    {
      reportError(unpackErrorCode);
      if (!files[i].ignorable)
        return false;
    }
  }
  if (!project->packRequestsFolder.str().empty())
  {
    for (const auto &pack : project->enabledPacks)
    {
      VyPath ver = vyd_pack_version_path(project->packRequestsFolder, pack);
      if (!project->manifest.packs.count(pack))
      {
        vy_log("Pack %s isn't presented in %s", pack.c_str(), project->vypPath.c_str());
        if (vy_exists(ver))
        {
          if (vy_delete_file(ver))
            vy_log("File %s has been removed", ver.c_str());
          else
            vy_log("Couldn't remove file %s", ver.c_str());
        }
      }
      else if (vy_write_string_file(ver, project->manifest.version))
        vy_log("Version file %s updated", ver.c_str());
      else
        vy_log("Couldn't save file %s", ver.c_str());
    }
  }
  housekeeping.cleanObsolete();
  vyd_remove_update_list(project->vypPath);
  return true;
}

VydStrings *VydProject::Download::listFilesToUpdate()
{
  auto *list = new VydStrings();
  lt::torrent_status st = readStatus(lt::torrent_handle::query_pieces);
  PiecesScope scope(piecesReadScope, piecesReadValid);
  piecesRead = st.pieces;
  piecesReadValid = true;
  int64_t total = 0, present = 0;
  const int64_t pieceLength = fileStorage.piece_length();
  const std::vector<lt::download_priority_t> priorities = handle.get_file_priorities();
  const std::vector<int> indices = vyd_manifest_indices(fileStorage);
  for (int i = 0; i < fileStorage.num_files(); ++i)
  {
    lt::file_index_t f(i);
    if (fileStorage.pad_file_at(f) || (size_t(i) < priorities.size() && priorities[size_t(i)] == lt::dont_download))
      continue;
    int first = 0, last = 0;
    bool whole = true;
    if (vyd_file_pieces(fileStorage, i, fileStorage.file_size(f), first, last))
    {
      for (int p = first; p <= last; ++p)
      {
        int64_t count = p == last && fileStorage.file_size(f) % pieceLength ? fileStorage.file_size(f) % pieceLength : pieceLength;
        total += count;
        const lt::typed_bitfield<lt::piece_index_t> &known = startPiecesKnown ? startPieces : st.pieces;
        bool have = p < known.size() && known[lt::piece_index_t(p)];
        if (have)
          present += count;
        else
          whole = false;
      }
    }
    if (stopEvent.isSet())
    {
      list->release();
      return nullptr;
    }
    if (whole)
      onFileCompleted(i, false);
    else
    {
      VyPath rel = vyd_torrent_relative_path(fileStorage, f);
      vy_log("Update file %s", rel.c_str());
      list->items.push_back(rel.str());
      const int m = indices[size_t(i)];
      if (m >= 0 && size_t(m) < project->manifest.files.size())
        project->manifest.files[size_t(m)].state = VypManifest::stateNeedsUpdate;
    }
    if (stopEvent.isSet())
    {
      list->release();
      return nullptr;
    }
  }
  if (!list->items.empty())
  {
    vy_log("Total %u files to update", unsigned(list->items.size()));
    vy_log("Will download %s of total %s", vy_format_size(total - present, "GB", "MB", "KB", "B").c_str(),
      vy_format_size(total, "GB", "MB", "KB", "B").c_str());
  }
  return list;
}

void VydProject::Download::announceFilesToUpdate()
{
  VydStrings *list = listFilesToUpdate();
  if (!list)
    return;
  if (stopEvent.isSet())
  {
    list->release();
    return;
  }
  vyd_write_update_list(project->vypPath, *list);
  if (stopEvent.isSet())
  {
    list->release();
    return;
  }
  project->onFilesToDownload(list);
}

bool VydProject::Download::unpackEntry(zip_file_t *entry, const VyPath &destination, const zip_stat_t &st,
  int32_t unpackType)
{
  if (collectedPaths)
  {
    collectedPaths->insert(destination.relativeTo(project->folder));
    return true;
  }
  if (uint64_t(st.size) < vy_free_space(project->folder))
    return vyd_unpack_member(entry, project->folder, destination, int64_t(st.size), int64_t(st.mtime), unpackType == 2, &stopEvent);
  unpackErrorCode = VY2_ERROR_SPACE;
  return false;
}

bool VydProject::Download::copiedEntry(size_t entry) const
{
  const std::vector<uint8_t> &copied = housekeeping.copiedFiles();
  return entry < copied.size() && copied[entry];
}

bool VydProject::Download::syncWrittenFiles(const std::vector<size_t> &entries)
{
  const auto &files = project->manifest.files;
  std::vector<VyPath> written;
  for (size_t i : entries)
  {
    if (i >= files.size() || i >= selected.size() || !selected[i])
      continue;
    const VypManifest::Entry &e = files[i];
    VyPath path = project->folder.join(e.path.str());
    // A file that already has the manifest's time was complete before this download
    // touched it (the times are set only after a sync), unless this action copied it in.
    if (e.mtime != 0 && vy_file_mtime(path) == e.mtime && !copiedEntry(i))
      continue;
    written.push_back(std::move(path));
  }
  VydPathError failure;
  if (written.empty() || vyd_sync_files(written, project->folder, &failure))
    return true;
  reportPathError(VY2_ERROR_DISK, failure);
  return false;
}

void VydProject::Download::removeResumeFile(bool message) { vyd_remove_resume_file(project->vypPath, message); }

void VydProject::Download::writeResumeFile(const lt::add_torrent_params &params)
{
  try
  {
    if (writesFailed && !params.unfinished_pieces.empty())
    {
      lt::add_torrent_params whole = params;
      whole.unfinished_pieces.clear();
      vy_log("Partly downloaded pieces left out of resume info after a failed write");
      vyd_write_resume_file(project->vypPath, whole, &fileStorage);
    }
    else
      vyd_write_resume_file(project->vypPath, params, &fileStorage);
  }
  catch (const std::exception &e)
  {
    vy_log("LT error: %s", e.what());
  }
}

std::vector<VyPath> VydProject::Download::torrentFilePaths()
{
  const VyPath root = project->folder.getParent();
  std::vector<VyPath> out;
  out.reserve(size_t(fileStorage.num_files()));
  for (int i = 0; i < fileStorage.num_files(); ++i)
  {
    // A game of a million files takes a while: a stopped action gets the paths so far
    // (its callers ask the stop before they use them).
    if (size_t(i) % kVypStopEvery == 0 && stopEvent.isSet())
      break;
    out.push_back(root.join(fileStorage.file_path(lt::file_index_t(i))));
  }
  return out;
}

// ---- descriptor dump ---------------------------------------------------------------

namespace
{
struct SocketPorts
{
  int local = 0;
  int remote = 0;
};

// inode -> ports of every TCP socket in /proc/net/tcp and tcp6.
std::map<unsigned long, SocketPorts> tcp_sockets()
{
  std::map<unsigned long, SocketPorts> out;
  for (const char *file : {"/proc/net/tcp", "/proc/net/tcp6"})
  {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
    {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode))
        continue;
      auto port = [](const std::string &address) {
        auto colon = address.rfind(':');
        return colon == std::string::npos ? 0 : int(std::stoul(address.substr(colon + 1), nullptr, 16));
      };
      out[inode] = {port(local), port(remote)};
    }
  }
  return out;
}
} // namespace

std::vector<std::string> vyd_descriptor_report()
{
  std::vector<std::string> lines;
  std::vector<std::string> targets;
  DIR *dir = opendir("/proc/self/fd");
  if (!dir)
    return lines;
  const int own = dirfd(dir);
  while (dirent *d = readdir(dir))
  {
    if (d->d_name[0] == '.' || atoi(d->d_name) == own)
      continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + d->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    targets.push_back(n > 0 ? std::string(target, size_t(n)) : std::string());
  }
  closedir(dir);
  char buf[128];
  // One descriptor list entry is 8 bytes on the platform the messages come from.
  std::snprintf(buf, sizeof buf, "Too many open files (%d files)", int(targets.size()));
  lines.push_back(buf);
  auto sockets = tcp_sockets();
  for (const std::string &t : targets)
  {
    if (t.rfind("socket:[", 0) == 0)
    {
      unsigned long inode = std::strtoul(t.c_str() + 8, nullptr, 10);
      auto it = sockets.find(inode);
      if (it == sockets.end())
        lines.push_back("Socket");
      else if (it->second.remote != 0)
      {
        std::snprintf(buf, sizeof buf, "Connected socket from port %d to port %d", it->second.local, it->second.remote);
        lines.push_back(buf);
      }
      else
      {
        std::snprintf(buf, sizeof buf, "Listening socket on port %d", it->second.local);
        lines.push_back(buf);
      }
    }
    else if (!t.empty() && t[0] == '/')
      lines.push_back("File " + t);
    else
    {
      // The descriptor kinds of the original diagnostic: 5 queue, 6 pipe, 3 anything else.
      int kind = t.rfind("pipe:", 0) == 0 ? 6 : t.rfind("anon_inode:", 0) == 0 ? 5 : 3;
      std::snprintf(buf, sizeof buf, "Other type %d", kind);
      lines.push_back(buf);
    }
  }
  return lines;
}
