// vyd_harness: drives one game project through the downloader root from the command
// line, the way the launcher does: opens the project's folder (its manifest "<name>.vyp"
// inside it), then checks, downloads or updates it, printing one progress line a second
// and a summary at the end. `vyd_harness --help` lists the options, exit codes and
// signals (harnessOptions.cpp).
//
// Every outcome ends the program at once with its exit code: the folder and manifest
// are looked at before anything starts, the seeds are asked for a first byte, a
// download that gets no data is given up after the stall time, and the shutdown after
// the outcome is bounded (a second SIGINT or SIGTERM ends it at once).
#include "tools/vyd_harness/contentCheck.h"
#include "tools/vyd_harness/harnessOptions.h"
#include "tools/vyd_harness/progressLine.h"
#include "tools/vyd_harness/seedProbe.h"
#include "vyplex/base/vyEscapedName.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/iVyplex2DownloaderProject.h"
#include "vyplex/downloader/vydNetStatus.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vypManifest.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

std::atomic<int> stopSignals{0};
std::atomic<int> pauseToggles{0};
// The system's reason of the last failure on a path the library logged (an errno), or
// its own text when the failure was not the system's.
std::atomic<int> reasonErrno{0};
std::mutex reasonMutex;
std::string reasonText;
// Pieces whose data failed the hash check: the seeds sent bytes that are not the game's.
std::atomic<int> hashFailures{0};
bool forwardLog = false;

void on_stop_signal(int)
{
  // The first signal asks for an orderly stop; a second one ends the program at once.
  if (stopSignals.fetch_add(1) >= 1)
  {
    static const char text[] = "forced exit\n";
    if (write(STDOUT_FILENO, text, sizeof text - 1) < 0)
    {
    }
    _exit(kExitInterrupted);
  }
}

void on_pause_signal(int) { pauseToggles += 1; }

void set_reason(int e, const std::string &text)
{
  std::lock_guard<std::mutex> lock(reasonMutex);
  reasonErrno = e;
  reasonText = text;
}

// The library's log: why an access or disk error happened is taken from it (the project's
// error text holds only the path): the system's reason of a file error, or the line of a
// failure on a path, "Error %d, errno %d (%s): %s", whose reason (what stands in the way and
// the system's reason) holds no closing parenthesis. With VYD_HARNESS_LOG set every line
// goes to stderr.
void log_sink(const char *line)
{
  int e = 0, code = 0, reasonAt = 0;
  static const char otherKind[] = "The file error is not the system's: ";
  if (std::sscanf(line, "Error %d, errno %d (%n", &code, &e, &reasonAt) == 2 && reasonAt > 0)
  {
    const char *reason = line + reasonAt;
    const char *end = std::strstr(reason, "): ");
    set_reason(e, end ? std::string(reason, size_t(end - reason)) : std::string());
  }
  else if (std::sscanf(line, "File system error %d", &e) == 1)
    set_reason(e, std::string());
  // The value just logged is of another category: no errno, the library's text says it.
  else if (std::strncmp(line, otherKind, sizeof otherKind - 1) == 0)
    set_reason(0, line + sizeof otherKind - 1);
  // The torrent library's account of a piece whose data did not match its hash.
  else if (std::strncmp(line, "LT: ", 4) == 0 && std::strstr(line, " hash for piece ") && std::strstr(line, " failed"))
    hashFailures += 1;
  if (forwardLog && std::strcmp(line, "\n") != 0)
    std::fprintf(stderr, "%s\n", line);
}

struct Reporter final : IVyplex2DownloaderProjectCB
{
  bool anything = false, done = false, ended = false, checkReported = false, paused = false, haveNet = false;
  // Set once the summary is out: the shutdown's own pause is not the user's news.
  bool summarised = false;
  int32_t error = -1;
  int32_t state = 0;
  float percent = 0;
  VydNetStatus net;
  std::set<std::string> broken;

  void onStatus(int32_t s, int32_t) override
  {
    // The project reports "unknown" when it is made, before any action.
    if (s != VY2_STATE_UNKNOWN)
      anything = true;
    // Each phase (check, download) reports its own progress from 0; a finished or
    // seeding game is whole.
    if (s != state && (s == VY2_STATE_CHECKING || s == VY2_STATE_DOWNLOADING))
      percent = 0;
    if (s == VY2_STATE_DONE || s == VY2_STATE_SEEDING)
      percent = 100;
    state = s;
  }
  void onProgress(float p) override
  {
    anything = true;
    percent = p;
  }
  void onNetStatus(const VydNetStatus *s) override
  {
    anything = true;
    haveNet = true;
    net = *s;
  }
  void onPackComplete(const char *pack) override { std::printf("pack %s complete\n", pack); }
  void onTerminated() override { ended = true; }
  void onBrokenFiles(IVyplex2Strings *files) override
  {
    anything = true;
    checkReported = true;
    for (uint32_t i = 0; files && i < files->size(); ++i)
      broken.insert(files->get(i));
  }
  void onCheckDone() override
  {
    anything = true;
    checkReported = true;
  }
  void onDownloadDone() override { done = true; }
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t code) override { error = code; }
  void onTorrentPause(bool p) override
  {
    paused = p;
    if (!summarised)
      std::printf("%s\n", p ? "paused" : "resumed");
  }
  void onFilesToDownload(IVyplex2Strings *files) override
  {
    anything = true;
    std::printf("files to download: %u\n", files ? files->size() : 0);
  }
  void onFileList(IVyplex2Strings *) override {}
  IVyplex2String *unpackFile(const char *, const char *, int32_t) override { return nullptr; }
  bool usesPolling() override { return true; }
};

const char *state_name(int32_t s)
{
  static const char *const names[] = {"unknown", "checking", "preparing", "copying", "downloading", "done", "seeding"};
  return s >= 0 && s <= 6 ? names[s] : "other";
}

const char *error_name(int32_t code)
{
  static const char *const names[] = {"unknown error", "access denied", "not enough space", "the game is running",
    "manifest refused", "disk error", "archive unpacking failed", "file locked", "network error",
    "manifest not accessible", "no manifest downloaded"};
  return code >= 0 && code <= 10 ? names[code] : "error";
}

// "error 5 (disk error): cannot write /x/y: Permission denied", "error 1 (access denied):
// cannot write /x/y: a link stands where the game file belongs: Too many levels of symbolic
// links". The project's error text shows its path escaped already.
std::string error_line(int32_t code, const std::string &text, const VyPath &manifest)
{
  std::string line = "error " + std::to_string(code) + " (" + error_name(code) + ")";
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(reasonMutex);
    const int e = reasonErrno.load();
    reason = !reasonText.empty() ? reasonText : e != 0 ? std::strerror(e) : std::string();
  }
  if (!text.empty() && !reason.empty())
    line += ": cannot write " + text + ": " + reason;
  else if (!text.empty())
    line += ": " + text;
  else if (code == VY2_ERROR_VYP || code == VY2_ERROR_VYP_ACCESS)
    line += ": the downloader cannot use " + vy_escaped_name(manifest.str());
  return line;
}

// Ends the program once the shutdown after an outcome has taken longer than it may.
class ShutdownGuard
{
public:
  ShutdownGuard(int code, std::chrono::seconds limit) :
    thread_([this, code, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return over_; }))
      {
        std::fprintf(stderr, "vyd_harness: the shutdown takes too long, leaving now\n");
        std::fflush(stdout);
        _exit(code);
      }
    })
  {
  }
  ~ShutdownGuard()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool over_ = false;
  std::thread thread_;
};

// The wall time since the last look in which this process (all its threads: the
// downloader's work runs on them) used less than a tenth of a processor.
class ProcessIdleClock
{
public:
  ProcessIdleClock() : wall_(Clock::now()), cpu_(cpu_now()) {}
  Clock::duration idleSince()
  {
    const auto wall = Clock::now();
    const auto cpu = cpu_now();
    const Clock::duration passed = wall - wall_;
    const bool idle = (cpu - cpu_) * 10 < passed;
    wall_ = wall;
    cpu_ = cpu;
    return idle ? passed : Clock::duration{};
  }

private:
  static Clock::duration cpu_now()
  {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
  }
  Clock::time_point wall_;
  Clock::duration cpu_;
};

int fail(int code, const std::string &message)
{
  std::fflush(stdout);
  std::fprintf(stderr, "vyd_harness: %s\n", message.c_str());
  return code;
}

// Reads the manifest the way the project will; the reason when it cannot be used.
int load_manifest(const VyPath &path, std::vector<uint8_t> &bytes, VypManifest &manifest, std::string &message)
{
  const std::string shown = vy_escaped_name(path.str());
  // Refused before reading: a FIFO or device would block or never end (/dev/zero), and a
  // file past the manifest size cap is not one the downloader would take.
  switch (vy_read_regular_file(path, kVydMaxManifestBytes, bytes))
  {
    case VyReadResult::ok: break;
    case VyReadResult::notRegular: message = "not a regular file: " + shown; return kExitManifest;
    case VyReadResult::tooLarge:
      message = "larger than the manifest size cap of " + std::to_string(kVydMaxManifestBytes) + " bytes: " + shown;
      return kExitManifest;
    case VyReadResult::failed:
      message = errno == ENOENT ? "manifest not found: " + shown : "cannot read " + shown + ": " + std::strerror(errno);
      return kExitManifest;
  }
  // A stop signal ends the reading of a large manifest (the caller sees the signal). The
  // reader keeps why it refuses a manifest (the entry and what is wrong with it): that
  // reason is the harness's message too.
  const bool parsed = VypManifest::parse(bytes, manifest, 0, [] { return stopSignals > 0; });
  const std::string &reason = manifest.error;
  if (!parsed)
  {
    if (stopSignals > 0)
      return kExitInterrupted;
    message = "not a valid manifest (" + (reason.empty() ? std::string("truncated or damaged") : reason) + "): " + shown;
    return kExitManifest;
  }
  if (manifest.project.empty() || manifest.version.empty())
  {
    message = "not a valid manifest (no project or version): " + shown;
    return kExitManifest;
  }
  return kExitDone;
}
} // namespace

int main(int argc, char **argv)
{
  HarnessOptions opt;
  std::string problem;
  if (!harness_parse_options(argc, argv, opt, problem))
  {
    std::fprintf(stderr, "vyd_harness: %s (see vyd_harness --help)\n", problem.c_str());
    return kExitMisuse;
  }
  if (opt.help)
  {
    std::fputs(harness_help_text(), stdout);
    return kExitDone;
  }
  // Lines reach a pipe as they are printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  forwardLog = std::getenv("VYD_HARNESS_LOG") != nullptr;
  vy_log_set_sink(log_sink);

  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction pa{};
  pa.sa_handler = on_pause_signal;
  sigaction(SIGUSR1, &pa, nullptr);

  // The folder and its manifest, before anything starts.
  const VyPath folder(opt.folder);
  if (!vy_is_folder(folder))
    return fail(kExitManifest, "project folder not found: " + vy_escaped_name(folder.str()));
  const VyPath manifestPath = vyd_manifest_path(folder, opt.name);
  std::vector<uint8_t> manifestBytes;
  VypManifest manifest;
  if (const int code = load_manifest(manifestPath, manifestBytes, manifest, problem))
  {
    if (code != kExitInterrupted)
      return fail(code, problem);
    std::printf("stopping\n");
    std::fflush(stdout);
    return kExitInterrupted;
  }
  int64_t gameBytes = 0;
  for (const auto &e : manifest.files)
    if (!e.inPack)
      gameBytes += e.size;

  // The seeds: a first byte from each, so that a dead one is known with its reason.
  int seedExit = kExitDone;
  std::string seedReasons;
  if (!opt.check && !opt.seeds.empty())
  {
    // All at once, and a stop signal ends them at once.
    const std::vector<SeedProbe> probes = harness_probe_seeds(
      opt.seeds, manifestBytes, manifest.project, manifest.version, [] { return stopSignals > 0; });
    if (stopSignals > 0)
    {
      std::printf("stopping\n");
      std::fflush(stdout);
      return kExitInterrupted;
    }
    bool anyOk = probes.empty(), allHttp = true;
    for (const SeedProbe &p : probes)
    {
      if (p.ok)
      {
        anyOk = true;
        continue;
      }
      std::fprintf(stderr, "vyd_harness: seed %s: %s\n", p.seed.c_str(), p.reason.c_str());
      allHttp = allHttp && p.httpError;
      seedReasons += (seedReasons.empty() ? "" : "; ") + p.seed + ": " + p.reason;
    }
    if (!anyOk && opt.peers.empty())
      seedExit = allHttp ? kExitSeedRefused : kExitSeedDown;
  }
  if (stopSignals > 0)
    return kExitInterrupted;

  IVyplex2Downloader *loader = vyd_create_loader(opt.local, opt.home.empty() ? nullptr : opt.home.c_str());
  if (opt.port >= 0)
    loader->setPortRange(opt.port, opt.port);
  for (const auto &s : opt.seeds)
    loader->addHttpSeed(s.c_str(), 1);
  for (const auto &[host, port] : opt.peers)
    loader->addForcedPeer(host.c_str(), port);
  Reporter reporter;
  IVyplex2DownloaderProject *project = loader->openProject(opt.name.c_str(), folder.c_str(), &reporter);
  if (!project)
  {
    loader->release();
    return fail(kExitManifest, "cannot open project " + vy_escaped_name(opt.name) + " in " + vy_escaped_name(folder.str()));
  }
  if (opt.check)
    project->check();
  else if (opt.update)
    project->update();
  else
    project->download();

  int rc = kExitDone;
  bool decided = false;
  auto decide = [&](int code) {
    rc = code;
    decided = true;
  };
  const auto started = Clock::now();
  ProcessIdleClock startClock;
  Clock::duration idleBeforeStart{};
  auto nextLine = started;
  int togglesSeen = 0;
  std::unique_ptr<ContentCheck> content;
  auto contentStarted = started;
  int64_t lastDone = -1;
  auto lastDoneAt = started;
  const bool downloading = !opt.check;
  while (!decided)
  {
    for (; togglesSeen < pauseToggles; ++togglesSeen)
    {
      if (project->isPaused())
        project->resume();
      else
        project->pause();
    }
    while (project->poll())
    {
    }
    const auto now = Clock::now();
    const bool paused = reporter.paused || (reporter.haveNet && reporter.net.paused);
    if (stopSignals > 0)
    {
      std::printf("stopping\n");
      decide(kExitInterrupted);
      break;
    }
    if (reporter.error >= 0)
    {
      std::printf("%s\n", error_line(reporter.error, project->getErrorText(), manifestPath).c_str());
      decide(kExitProjectError);
      break;
    }
    if (downloading && reporter.done && !opt.keepSeeding && reporter.state == VY2_STATE_SEEDING)
    {
      std::printf("done\n");
      decide(kExitDone);
      break;
    }
    if (reporter.ended)
    {
      std::printf("the action stopped before its end\n");
      decide(kExitProjectError);
      break;
    }
    if (opt.check && reporter.checkReported && !content)
    {
      content = std::make_unique<ContentCheck>(manifest, folder, reporter.broken);
      contentStarted = now;
    }
    if (content && !content->step(8u << 20))
    {
      for (const auto &[path, reason] : content->broken())
        reporter.broken.insert(path + " (" + reason + ")");
      for (const std::string &path : reporter.broken)
        std::printf("broken %s\n", vy_escaped_name(path).c_str());
      decide(reporter.broken.empty() ? kExitDone : kExitBroken);
      break;
    }
    // A download that needs data and cannot get any.
    if (downloading && reporter.state == VY2_STATE_DOWNLOADING && reporter.haveNet && reporter.net.remaining > 0 && !paused)
    {
      if (seedExit != kExitDone)
      {
        std::printf("no seed can deliver the game: %s\n", seedReasons.c_str());
        decide(seedExit);
        break;
      }
      const int64_t done = reporter.net.wanted - reporter.net.remaining;
      if (done != lastDone)
      {
        lastDone = done;
        lastDoneAt = now;
      }
      else if (now - lastDoneAt > std::chrono::seconds(opt.stallSeconds))
      {
        if (const int failed = hashFailures.load())
        {
          // Data came, but none of it was the game's.
          std::printf("the seeds sent bad data: %d pieces failed their hash check\n", failed);
          decide(kExitBadData);
          break;
        }
        std::printf("no data came for %d s%s%s\n", opt.stallSeconds, seedReasons.empty() ? "" : ": ", seedReasons.c_str());
        decide(kExitSeedDown);
        break;
      }
    }
    else
      lastDoneAt = now;
    // An action this library does not build reports nothing at all. Until the download
    // reports, only the time in which the downloader does no work counts: while it reads
    // a large manifest or the shared-file database reads another project's, the action
    // could not start yet.
    if (downloading && !reporter.anything)
      idleBeforeStart += startClock.idleSince();
    if (downloading && !reporter.anything && idleBeforeStart > std::chrono::seconds(opt.startSeconds))
    {
      std::printf("the action did not start\n");
      decide(kExitProjectError);
      break;
    }
    if (now >= nextLine)
    {
      nextLine += std::chrono::seconds(1);
      ProgressView v;
      v.paused = paused;
      if (content)
      {
        v.state = "verifying";
        v.haveBytes = true;
        v.done = int64_t(content->bytesDone());
        v.total = int64_t(content->bytesTotal());
        const double seconds = std::chrono::duration<double>(now - contentStarted).count();
        v.rate = seconds > 0 ? int64_t(double(v.done) / seconds) : 0;
      }
      else
      {
        v.state = state_name(reporter.state);
        v.percent = reporter.percent;
        const bool bytes = reporter.state == VY2_STATE_DOWNLOADING || reporter.state == VY2_STATE_DONE ||
                           reporter.state == VY2_STATE_SEEDING;
        if (bytes && reporter.haveNet)
        {
          const VydNetStatus &n = reporter.net;
          v.haveBytes = true;
          v.done = n.wanted - n.remaining;
          v.total = n.wanted;
          v.rate = n.p2pRate + n.httpRate;
          v.peers = n.p2pPeers;
          v.seeds = n.httpSeeds;
        }
        else if (reporter.state == VY2_STATE_DOWNLOADING)
          // The library counts a resumed download from 0%: the whole game's share is
          // shown once the first byte counts arrive.
          v.percent = 0;
      }
      std::printf("%s\n", harness_progress_line(v).c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(content ? 0 : 50));
  }

  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // The byte counts as they stand now: the last once-a-second report may be up to a
  // second old (a small game is fetched before the first one).
  if (downloading)
  {
    VydNetStatus fresh;
    if (project->getNetStatus(&fresh))
    {
      reporter.net = fresh;
      reporter.haveNet = true;
    }
  }
  reporter.summarised = true;
  if (content)
    std::printf("summary: %s checked in %s, %zu files to repair\n", harness_size(int64_t(content->bytesDone())).c_str(),
      harness_duration(int64_t(seconds + 0.5)).c_str(), reporter.broken.size());
  else if (downloading)
    std::printf("%s\n",
      harness_summary(reporter.haveNet ? reporter.net.wanted : gameBytes, reporter.haveNet ? reporter.net.downloaded : 0,
        seconds)
        .c_str());

  // The shutdown: the action stops (a download pauses its torrent and keeps its resume
  // data), then the downloader closes; bounded, and a second signal cuts it short.
  {
    ShutdownGuard guard(rc, std::chrono::seconds(30));
    project->stop();
    while (!reporter.ended && project->getState() != VY2_STATE_UNKNOWN)
    {
      while (project->poll())
      {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    loader->release();
  }
  std::fflush(stdout);
  // Stopped by a signal: the downloader has shut down and kept what it must; freeing the
  // harness's own copy of a manifest of a million files would only delay the exit.
  if (rc == kExitInterrupted)
  {
    std::fflush(stderr);
    std::_Exit(rc);
  }
  return rc;
}
