// A whole game downloaded from a loopback web seed (nginx on 127.0.0.1, started from a
// generated config) by the download action, side by side with aria2c fetching the same
// torrent from the same seed; then the same from a loopback peer (a libtorrent session
// seeding on 127.0.0.2, found by both through a tracker on 127.0.0.1). Prints the
// throughput ratios.
//
// The game (VYD_BENCH_MB megabytes, default 1024, in 1 MiB pieces) is generated into a
// scratch folder at start and removed at the end. Each round installs into an empty
// folder; the rounds of the two tools alternate and the best time of each counts.
#include "bench/benchCompare.h"
#include "tests/support/manifestFixture.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/iVyplex2DownloaderProject.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "webSeedServer.h"

#include <benchmark/benchmark.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace
{
struct Done final : IVyplex2DownloaderProjectCB
{
  std::atomic<bool> done{false}, ended{false};
  std::atomic<int> error{-1};
  void onStatus(int32_t, int32_t) override {}
  void onProgress(float) override {}
  void onNetStatus(const VydNetStatus *) override {}
  void onPackComplete(const char *) override {}
  void onTerminated() override { ended = true; }
  void onBrokenFiles(IVyplex2Strings *) override {}
  void onCheckDone() override {}
  void onDownloadDone() override { done = true; }
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t code) override { error = code; }
  void onTorrentPause(bool) override {}
  void onFilesToDownload(IVyplex2Strings *) override {}
  void onFileList(IVyplex2Strings *) override {}
  IVyplex2String *unpackFile(const char *, const char *, int32_t) override { return nullptr; }
  bool usesPolling() override { return false; }
};

int free_port()
{
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

pid_t spawn(const std::vector<std::string> &args)
{
  pid_t pid = fork();
  if (pid == 0)
  {
    std::vector<char *> argv;
    for (const auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (!std::getenv("VYD_BENCH_VERBOSE"))
    {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid)
{
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Setup
{
  std::filesystem::path root;
  VyPath seedRoot;
  std::string manifest;    // our ".vyp"
  VyPath ariaTorrent;      // the same torrent with a url-list for aria2c
  int64_t bytes = 0;
  int port = 0;
  pid_t nginx = -1;
  bool ready = false;
  // The peer round: a tracker and a seeding session on 127.0.0.2.
  std::unique_ptr<testsupport::WebSeedServer> tracker;
  std::unique_ptr<lt::session> peer;
  VyPath ariaPeerTorrent;
  bool peerReady = false;

  Setup()
  {
    vy_log_set_sink([](const char *) {});
    const char *mb = std::getenv("VYD_BENCH_MB");
    bytes = int64_t(mb ? std::atoll(mb) : 1024) << 20;
    root = std::filesystem::path(vy_unique_temp_path().str());
    std::filesystem::create_directories(root);
    seedRoot = VyPath((root / "seed").string());
    VydFixture fx;
    fx.project = "bench";
    fx.version = "1.0";
    fx.name = "bench";
    fx.pieceLength = 1 << 20;
    fx.hashPieces = true;
    const int files = 8;
    for (int i = 0; i < files; ++i)
    {
      VydFixtureFile f;
      f.path = "data/part" + std::to_string(i) + ".pak";
      f.size = bytes / files;
      fx.files.push_back(f);
    }
    VydFixtureOutput out;
    if (!vyd_fixture_write(fx, seedRoot.join("bench").join("1.0").join("bench"), VyPath((root / "m.vyp").string()), &out))
      return;
    manifest = out.manifest;
    port = free_port();
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/bench/1.0/";
    lt::error_code ec;
    lt::bdecode_node node = lt::bdecode(manifest, ec);
    lt::entry e(node);
    e["url-list"] = base;
    std::string torrent;
    lt::bencode(std::back_inserter(torrent), e);
    ariaTorrent = VyPath((root / "bench.torrent").string());
    vy_write_string_file(ariaTorrent, torrent);

    std::filesystem::create_directories(root / "nginx" / "logs");
    std::ofstream conf(root / "nginx" / "nginx.conf");
    conf << "daemon off;\nworker_processes 2;\npid " << (root / "nginx" / "nginx.pid").string()
         << ";\nerror_log " << (root / "nginx" / "logs" / "error.log").string()
         << ";\nevents { worker_connections 256; }\nhttp {\n access_log off;\n sendfile on;\n server {\n  listen 127.0.0.1:"
         << port << ";\n  root " << seedRoot.str() << ";\n }\n}\n";
    conf.close();
    nginx = spawn({"/usr/sbin/nginx", "-p", (root / "nginx").string(), "-c", (root / "nginx" / "nginx.conf").string()});
    for (int i = 0; i < 100; ++i)
    {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      close(s);
      if (up)
      {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  bool startPeer()
  {
    std::filesystem::create_directories(root / "empty");
    tracker = std::make_unique<testsupport::WebSeedServer>((root / "empty").string());
    if (!tracker->start())
      return false;
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.2:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // A seed that is not the bottleneck: large send buffers for whichever client asks.
    pack.set_int(lt::settings_pack::send_buffer_watermark, 8 << 20);
    pack.set_int(lt::settings_pack::send_buffer_low_watermark, 2 << 20);
    pack.set_int(lt::settings_pack::send_buffer_watermark_factor, 150);
    pack.set_int(lt::settings_pack::alert_mask, 0);
    peer = std::make_unique<lt::session>(lt::session_params(pack));
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(manifest.data(), int(manifest.size()));
    p.save_path = seedRoot.join("bench").join("1.0").str();
    p.flags = lt::torrent_flags::seed_mode;
    lt::torrent_handle h = peer->add_torrent(std::move(p));
    for (int i = 0; i < 600 && !h.status().is_seeding; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tracker->setTrackerPeers({{"127.0.0.2", peer->listen_port()}});
    lt::error_code ec;
    lt::entry e(lt::bdecode(manifest, ec));
    e["announce"] = tracker->url("/announce");
    std::string torrent;
    lt::bencode(std::back_inserter(torrent), e);
    ariaPeerTorrent = VyPath((root / "peer.torrent").string());
    vy_write_string_file(ariaPeerTorrent, torrent);
    return peerReady = h.status().is_seeding;
  }

  ~Setup()
  {
    peer.reset();
    tracker.reset();
    if (nginx > 0)
    {
      kill(nginx, SIGTERM);
      wait_for(nginx);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Ours: the download action of a fresh loader into an empty folder.
  bool ours(bool fromPeer = false)
  {
    auto target = root / "ours";
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target / "bench");
    VyPath folder((target / "bench").string());
    vy_write_string_file(vyd_manifest_path(folder, "bench"), manifest);
    IVyplex2Downloader *loader = vyd_create_loader(true, (target / "home").c_str());
    loader->setPortRange(0, 0);
    if (fromPeer)
    {
      // aria2c speaks BitTorrent over TCP only; so does ours here.
      loader->enableUtp(false);
      const std::string announce = tracker->url("/announce");
      const char *urls[] = {announce.c_str()};
      loader->addTrackers(urls, 1);
    }
    else
      loader->addHttpSeed(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), 1);
    Done cb;
    IVyplex2DownloaderProject *project = loader->openProject("bench", folder.c_str(), &cb);
    project->download();
    while (!cb.done && cb.error < 0 && !cb.ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    project->stop();
    loader->release();
    return cb.done;
  }

  // aria2c on the same torrent and seed, into an empty folder.
  bool aria(bool fromPeer = false)
  {
    auto target = root / "aria";
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    pid_t pid = spawn({"aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
      "--enable-peer-exchange=false", "--seed-time=0", "--file-allocation=none", "--interface=127.0.0.1",
      "--bt-hash-check-seed=false", "--follow-torrent=mem", "--summary-interval=0", "--console-log-level=error",
      "-d", target.string(), fromPeer ? ariaPeerTorrent.str() : ariaTorrent.str()});
    return wait_for(pid) == 0;
  }
};

Setup *setup = nullptr;

void BM_WebSeedDownloadVsAria2(benchmark::State &state)
{
  if (!setup->ready)
  {
    state.SkipWithError("seed did not start");
    return;
  }
  double ours = 0, aria = 0;
  bool ok = true;
  for (auto _ : state)
  {
    auto [a, b] = bench_compare::best_of_interleaved([&] { ok &= setup->ours(); }, [&] { ok &= setup->aria(); }, 2);
    ours = a;
    aria = b;
    state.SetIterationTime(a);
  }
  if (!ok)
    state.SkipWithError("a download failed");
  const double mb = double(setup->bytes) / 1048576.0;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["aria2c_MBps"] = mb / aria;
  state.counters["throughput_ratio"] = aria / ours;
  std::printf("web seed download of %.0f MB: ours %.1f MB/s, aria2c %.1f MB/s, ratio %.2f\n", mb, mb / ours,
    mb / aria, aria / ours);
}
BENCHMARK(BM_WebSeedDownloadVsAria2)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_PeerDownloadVsAria2(benchmark::State &state)
{
  if (!setup->peerReady && !setup->startPeer())
  {
    state.SkipWithError("peer did not start");
    return;
  }
  double ours = 0, aria = 0;
  bool ok = true;
  for (auto _ : state)
  {
    auto [a, b] = bench_compare::best_of_interleaved([&] { ok &= setup->ours(true); }, [&] { ok &= setup->aria(true); }, 2);
    ours = a;
    aria = b;
    state.SetIterationTime(a);
  }
  if (!ok)
    state.SkipWithError("a download failed");
  const double mb = double(setup->bytes) / 1048576.0;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["aria2c_MBps"] = mb / aria;
  state.counters["throughput_ratio"] = aria / ours;
  std::printf("peer download of %.0f MB: ours %.1f MB/s, aria2c %.1f MB/s, ratio %.2f\n", mb, mb / ours, mb / aria,
    aria / ours);
}
BENCHMARK(BM_PeerDownloadVsAria2)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

int main(int argc, char **argv)
{
  Setup s;
  setup = &s;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
