// What a game project does with each event of the downloader: log lines, statistics, calls of
// the action's script closures, and the unpack destinations of the game's bundle parts.
#include "launcher/script_api/downloaderProject.h"

#include "launcher/script_api/launcherDownloader.h"
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/session/statsd.h"
#include "vyplex/session/vySessionResults.h"

#include <cmath>

namespace
{
// The localized text of a key; the key itself when it has no translation.
const char *localized(const char *key)
{
  if (LocTextRef ref = loc_find_key(key, false))
    return loc_key_text(ref);
  return loc_intern_fallback_text(key);
}
} // namespace

// Any known state clears idleEvent; an unknown state sets it only at the end, after the state
// closure is posted, so the shutdown wait sees idle last.
void DownloaderProject::onStatus(int32_t state, int32_t previous)
{
  debug("Downloading state %d", state);
  if (state != VY2_STATE_UNKNOWN)
  {
    idleEvent.reset();
    if (state == VY2_STATE_DOWNLOADING)
    {
      // Entering the downloading state starts a new session: speed history, start time and both
      // byte counters restart from zero.
      speedHistory.clear();
      sessionStart = time(nullptr);
      sessionBytes = 0;
      lastNetDownloaded = 0;
      saveStatus();
      vy_log("%s start", name.c_str());
    }
    else if (state == VY2_STATE_SEEDING)
    {
      // With seeding off, reaching the seeding state resets the downloader, ending its action.
      if (!seeding)
      {
        stopWorker();
        if (libraryProject)
          libraryProject->reset();
      }
      vy_log("%s done", name.c_str());
    }
  }
  // Leaving downloading ends the session. The suffix is .on_done when the new state is done or
  // seeding, and .on_pause otherwise: downloading to unknown reports under "<prefix>.on_pause".
  if (previous == VY2_STATE_DOWNLOADING)
  {
    const int64_t seconds = int64_t(time(nullptr) - sessionStart);
    std::string suffix = ".on_done";
    if (state != VY2_STATE_DONE && state != VY2_STATE_SEEDING)
    {
      suffix = ".on_pause";
      vy_log("%s pause", name.c_str());
    }
    // Sizes and speeds are sent in KiB, the byte values divided by 1024.
    debug("Downloading session finished: time %d sec (%g hours). Downloaded this session %d KiB", int(seconds),
      double(seconds) / 3600.0, int(sessionBytes / 1024));
    const std::string p = statsPrefix + suffix;
    shell_services().statsSend({
      {p + ".session.download.time", seconds, statsd::MetricTiming},
      {p + ".session.download.size", sessionBytes / 1024, statsd::MetricGaugeIncrease},
      {p + ".session.download.speed.p2p.avg", int64_t(speedHistory.avgP2p(0) / 1024), statsd::MetricGaugeIncrease},
      {p + ".session.download.speed.p2p.min", int64_t(speedHistory.minP2p(0) / 1024), statsd::MetricGaugeIncrease},
      {p + ".session.download.speed.p2p.max", int64_t(speedHistory.maxP2p(0) / 1024), statsd::MetricGaugeIncrease},
      {p + ".session.download.speed.http.avg", int64_t(speedHistory.avgHttp(0) / 1024), statsd::MetricGaugeIncrease},
      {p + ".session.download.speed.http.min", int64_t(speedHistory.minHttp(0) / 1024), statsd::MetricGaugeIncrease},
      {p + ".session.download.speed.http.max", int64_t(speedHistory.maxHttp(0) / 1024), statsd::MetricGaugeIncrease},
    });
  }
  if (stateClosure.get())
    project_post(stateClosure, state);
  if (state == VY2_STATE_UNKNOWN)
    idleEvent.set();
}

void DownloaderProject::onProgress(float percent)
{
  // Only whole-percent changes reach the closure: 42.2 and then 42.9 both give 42, so the second
  // call is skipped. A non-finite value or one of magnitude 2e9 or more becomes 0, keeping the
  // int32 conversion in range.
  const float truncated = std::trunc(percent);
  const int32_t value = std::isfinite(truncated) && std::fabs(truncated) < 2.0e9f ? int32_t(truncated) : 0;
  if (value == lastProgress)
    return;
  lastProgress = value;
  project_call(progressClosure, value);
}

void DownloaderProject::onNetStatus(const VydNetStatus *status)
{
  if (!status)
    return;
  // With no downloader object, the state counts as unknown, so no speeds or bytes are recorded.
  const int32_t state = libraryProject ? libraryProject->getState() : VY2_STATE_UNKNOWN;
  if (state == VY2_STATE_DOWNLOADING)
  {
    // Negative rates are clamped to 0 before they enter the history.
    speedHistory.add(uint64_t(std::max<int64_t>(status->p2pRate, 0)), uint64_t(std::max<int64_t>(status->httpRate, 0)));
    // The torrent's own counter: a smaller value means it started again from zero.
    sessionBytes += status->downloaded >= lastNetDownloaded ? status->downloaded - lastNetDownloaded : status->downloaded;
    lastNetDownloaded = status->downloaded;
  }
  // Statistics go out on every 60th report (the 60th, 120th and so on). A pause takes precedence
  // over the downloading and seeding states.
  if (++netStatusCount % 60 == 0)
  {
    std::vector<StatItem> items;
    if (libraryProject && libraryProject->isPaused())
      items.push_back({statsPrefix + ".on_progress.paused.occurences", 1, statsd::MetricCounter});
    else if (state == VY2_STATE_DOWNLOADING)
    {
      items.push_back({statsPrefix + ".on_progress.download.speed.p2p.avg", int64_t(speedHistory.avgP2p(60) / 1024),
        statsd::MetricGaugeIncrease});
      items.push_back({statsPrefix + ".on_progress.download.speed.http.avg", int64_t(speedHistory.avgHttp(60) / 1024),
        statsd::MetricGaugeIncrease});
      items.push_back({statsPrefix + ".on_progress.download.occurences", 1, statsd::MetricCounter});
    }
    else if (state == VY2_STATE_SEEDING)
      items.push_back({statsPrefix + ".on_progress.seed.occurences", 1, statsd::MetricCounter});
    if (!items.empty())
      shell_services().statsSend(items);
  }
  // The status closure is called on every report, whatever the state.
  project_call(statusClosure, *status);
}

void DownloaderProject::onPackComplete(const char *pack)
{
  debug("Content pack %s complete", pack ? pack : "");
  if (!pack || !*pack)
    return;
  saveStatus();
  project_call(packClosure, pack);
}

void DownloaderProject::onTerminated() { debug("Current action has been terminated"); }

void DownloaderProject::onBrokenFiles(IVyplex2Strings *files)
{
  debug("Broken files");
  saveStatus();
  // The check closure hears false first. A check target then gets (true, 0) and ends the handling
  // here, so the failure closure and the uninstall message are skipped.
  project_call_once(checkResultClosure, false);
  if (checkTarget)
  {
    IScriptCall *target = checkTarget;
    checkTarget = nullptr;
    target->deliver(true, 0);
    return;
  }
  if (!files)
    return;
  // A purify also records ACTION_UNINSTALL, so it too shows the uninstall error with the list of
  // files.
  if (actionKind == ACTION_CHECK)
    project_call_once(checkFailedClosure);
  else if (actionKind == ACTION_UNINSTALL)
  {
    String list;
    format_file_list(list, files, localized("vyplex/uninstall_more"));
    const std::string text = std::string(localized("vyplex/uninstall_fail")) + "\n\n" + list.str();
    shell_services().errorMessage(text.c_str(), localized("vyplex/uninstall"));
  }
}

void DownloaderProject::onCheckDone()
{
  debug("Files check done");
  saveStatus();
  if (checkTarget)
  {
    IScriptCall *target = checkTarget;
    checkTarget = nullptr;
    // The target gets (true, 1) here, where broken files give (true, 0) and an error gives (false,
    // 0).
    target->deliver(true, 1);
  }
  project_call_once(checkResultClosure, true);
}

void DownloaderProject::onDownloadDone()
{
  debug("Downloading done");
  saveStatus();
  // Setting both flags after the download ends stops later unpacks from emptying the bundle
  // folders until the next transfer clears them.
  frameworksCleaned = true;
  macosCleaned = true;
  project_call_once(doneClosure);
}

void DownloaderProject::onUninstallDone()
{
  debug("Uninstall done");
  project_call_once(doneClosure);
}

void DownloaderProject::onPurifyDone()
{
  debug("Purify done");
  project_call_once(doneClosure);
}

void DownloaderProject::onError(int32_t code)
{
  debug("An error %d occured", code);
  if (checkTarget)
  {
    IScriptCall *target = checkTarget;
    checkTarget = nullptr;
    target->deliver(false, 0);
  }
  // Cleared as in onDownloadDone, so an unpack after the error does not empty the bundle folders.
  frameworksCleaned = true;
  macosCleaned = true;
  project_call_once(errorClosure, code);
}

void DownloaderProject::onTorrentPause(bool) {}

void DownloaderProject::onFilesToDownload(IVyplex2Strings *) {}

// May run on the downloader's action thread. The set is rebuilt under changedMutex with each
// non-null entry joined to gamePath, and fileListEvent is set only after the lock is released.
void DownloaderProject::onFileList(IVyplex2Strings *files)
{
  {
    std::lock_guard<std::mutex> lock(changedMutex);
    changedFiles.clear();
    for (uint32_t i = 0; files && i < files->size(); ++i)
      if (const char *entry = files->get(i))
        changedFiles.insert(gamePath.join(entry));
  }
  fileListEvent.set();
}

IVyplex2String *DownloaderProject::unpackFile(const char *, const char *entry, int32_t unpackType)
{
  // unpackType indexes this array: 0 Resources, 1 Frameworks, 2 MacOS, 3 _CodeSignature.
  static const char *const kSubFolders[] = {"Contents/Resources", "Contents/Frameworks", "Contents/MacOS", "Contents/_CodeSignature"};
  if (unpackType < 0 || unpackType > 3)
  {
    debug("Unknown unpack type %d", unpackType);
    return nullptr;
  }
  // The entry name comes from a downloaded archive: it must stay inside its bundle folder.
  if (!entry || !vyd_is_safe_relative(entry))
  {
    debug("Refused unpack entry %s", entry ? entry : "");
    return nullptr;
  }
  const VyPath bundle = get_game_bundle_path();
  if (bundle.empty())
    return nullptr;
  const VyPath folder = bundle.join(kSubFolders[unpackType]);
  if (vy_is_folder(folder))
  {
    // Only Frameworks and MacOS are emptied, and each only once per transfer. The first unpack
    // into one of them removes every file found there recursively, then sets its flag. The flag is
    // set even when some deletions fail.
    std::atomic<bool> *cleaned = unpackType == 1 ? &frameworksCleaned : unpackType == 2 ? &macosCleaned : nullptr;
    if (cleaned && !cleaned->load())
    {
      for (const VyPath &file : vy_find_files(folder, "*", true))
      {
        if (vy_delete_file(file))
          debug("Removed obsolete file %s", file.c_str());
        else
          debug("Couldn't delete file %s", file.c_str());
      }
      *cleaned = true;
    }
  }
  else if (!vy_create_folders(folder))
  {
    vy_log("Couldn't create folder %s", folder.c_str());
    return nullptr;
  }
  // vyd_path_inside fills target only when the entry, joined to folder, stays inside folder;
  // otherwise the entry is refused.
  VyPath target;
  if (!vyd_path_inside(folder, entry, target))
  {
    debug("Refused unpack entry %s", entry);
    return nullptr;
  }
  return new VySessionString(target.str());
}
