// vyd_harness: drives one game project through the downloader root from the command
// line, the way the launcher does: opens the project's folder (its manifest "<name>.vyp"
// inside it), then checks or downloads it, printing one progress line a second.
//
//   vyd_harness [options] FOLDER
//     --name NAME        project name (default "game"): the manifest is FOLDER/NAME.vyp
//     --seed URL         an HTTP web seed base (repeatable)
//     --peer HOST:PORT   a peer to connect to (repeatable)
//     --check            check the files instead of downloading
//     --update           update instead of downloading
//     --keep-seeding     stay up seeding after the download until a signal
//     --local            listen on 127.0.0.1 only, no DHT, LSD, UPnP or NAT-PMP
//     --home DIR         the folder that holds the shared-file database
//     --port N           first listen port (0: any free port)
//
// SIGUSR1 pauses the download, the next SIGUSR1 resumes it ("paused" / "resumed" lines).
// SIGINT or SIGTERM stops the action (the torrent is paused, resume data saved) and
// exits with 130. Exit 0 when the download is done, 2 on a project error, 1 on misuse.
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/iVyplex2DownloaderProject.h"
#include "vyplex/downloader/vydNetStatus.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<bool> interrupted{false};
std::atomic<int> pauseToggles{0};

void on_signal(int) { interrupted = true; }
void on_pause_signal(int) { pauseToggles += 1; }

struct Reporter final : IVyplex2DownloaderProjectCB
{
  std::atomic<bool> done{false}, ended{false}, checked{false};
  int32_t error = -1;
  int32_t state = 0;
  float percent = 0;
  VydNetStatus net;
  int broken = -1;

  void onStatus(int32_t s, int32_t) override
  {
    // Each phase (check, download) reports its own progress from 0; a finished or
    // seeding game is whole.
    if (s != state && (s == 1 || s == 4))
      percent = 0;
    if (s == 5 || s == 6)
      percent = 100;
    state = s;
  }
  void onProgress(float p) override { percent = p; }
  void onNetStatus(const VydNetStatus *s) override { net = *s; }
  void onPackComplete(const char *pack) override { std::printf("pack %s complete\n", pack); }
  void onTerminated() override { ended = true; }
  void onBrokenFiles(IVyplex2Strings *files) override
  {
    broken = files ? int(files->size()) : 0;
    for (uint32_t i = 0; files && i < files->size(); ++i)
      std::printf("broken %s\n", files->get(i));
  }
  void onCheckDone() override { checked = true; }
  void onDownloadDone() override { done = true; }
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t code) override { error = code; }
  void onTorrentPause(bool paused) override
  {
    std::printf("%s\n", paused ? "paused" : "resumed");
    std::fflush(stdout);
  }
  void onFilesToDownload(IVyplex2Strings *files) override
  {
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

std::string rate(int64_t bytesPerSecond)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f MB/s", double(bytesPerSecond) / 1048576.0);
  return buf;
}

int usage()
{
  std::fprintf(stderr, "usage: vyd_harness [--name NAME] [--seed URL]... [--peer HOST:PORT]... [--check|--update] "
                       "[--keep-seeding] [--local] [--home DIR] [--port N] FOLDER\n");
  return 1;
}
} // namespace

int main(int argc, char **argv)
{
  std::string name = "game", folder, home;
  std::vector<std::string> seeds, peers;
  bool check = false, update = false, keep = false, local = false;
  int port = -1;
  for (int i = 1; i < argc; ++i)
  {
    std::string a = argv[i];
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    if (a == "--name" && (v = value()))
      name = v;
    else if (a == "--seed" && (v = value()))
      seeds.push_back(v);
    else if (a == "--peer" && (v = value()))
      peers.push_back(v);
    else if (a == "--home" && (v = value()))
      home = v;
    else if (a == "--port" && (v = value()))
      port = std::atoi(v);
    else if (a == "--check")
      check = true;
    else if (a == "--update")
      update = true;
    else if (a == "--keep-seeding")
      keep = true;
    else if (a == "--local")
      local = true;
    else if (!a.empty() && a[0] != '-' && folder.empty())
      folder = a;
    else
      return usage();
  }
  if (folder.empty())
    return usage();
  if (std::getenv("VYD_HARNESS_LOG"))
    vy_log_set_sink([](const char *line) { std::fprintf(stderr, "%s\n", line); });

  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction pa{};
  pa.sa_handler = on_pause_signal;
  sigaction(SIGUSR1, &pa, nullptr);

  IVyplex2Downloader *loader = vyd_create_loader(local, home.empty() ? nullptr : home.c_str());
  if (port >= 0)
    loader->setPortRange(port, port);
  for (const auto &s : seeds)
    loader->addHttpSeed(s.c_str(), 1);
  for (const auto &p : peers)
  {
    auto colon = p.rfind(':');
    if (colon == std::string::npos)
      return usage();
    loader->addForcedPeer(p.substr(0, colon).c_str(), std::atoi(p.c_str() + colon + 1));
  }
  Reporter reporter;
  IVyplex2DownloaderProject *project = loader->openProject(name.c_str(), folder.c_str(), &reporter);
  if (!project)
  {
    std::fprintf(stderr, "could not open %s\n", folder.c_str());
    loader->release();
    return 1;
  }
  if (check)
    project->check();
  else if (update)
    project->update();
  else
    project->download();

  int rc = 0;
  const auto started = std::chrono::steady_clock::now();
  auto next = started;
  bool stopping = false;
  int togglesSeen = 0;
  for (;;)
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
    if (interrupted && !stopping)
    {
      std::printf("stopping\n");
      std::fflush(stdout);
      project->stop();
      stopping = true;
      rc = 130;
    }
    if (reporter.error >= 0 && !stopping)
    {
      std::printf("error %d %s\n", reporter.error, project->getErrorText());
      project->stop();
      stopping = true;
      rc = 2;
    }
    if (!stopping && ((reporter.done && !keep && reporter.state == 6) || (check && reporter.checked)))
    {
      project->stop();
      stopping = true;
      rc = check && reporter.broken > 0 ? 3 : 0;
    }
    if (reporter.ended)
      break;
    // An action this library does not build reports nothing at all.
    if (!stopping && reporter.state == 0 && std::chrono::steady_clock::now() - started > std::chrono::seconds(10))
    {
      std::fprintf(stderr, "the action did not start\n");
      rc = 1;
      break;
    }
    if (std::chrono::steady_clock::now() >= next)
    {
      next += std::chrono::seconds(1);
      const VydNetStatus &n = reporter.net;
      std::printf("%-11s %5.1f%%  down %s (p2p %s, http %s)  up %s  peers %d  seeds %d\n", state_name(reporter.state),
        double(reporter.percent), rate(n.p2pRate + n.httpRate).c_str(), rate(n.p2pRate).c_str(),
        rate(n.httpRate).c_str(), rate(n.uploadRate).c_str(), n.p2pPeers, n.httpSeeds);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (reporter.done)
    std::printf("done\n");
  std::fflush(stdout);
  loader->release();
  return rc;
}
