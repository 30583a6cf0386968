// A whole game downloaded from a loopback web seed (nginx on 127.0.0.1, started from a
// generated config) by the download action, side by side with the same bytes fetched in
// the same run by aria2c (the same torrent with the seed as its url-list) and by curl
// (the game's files straight from the seed into files): the physical reference of the
// machine. Then the same from a loopback peer (a libtorrent session seeding on
// 127.0.0.2, found by ours and aria2c through a tracker on 127.0.0.1).
//
// Each tool is its own benchmark, so Google Benchmark's random interleaving and
// repetitions alternate them (bench/compare.sh does both and prints median ratios):
//   BM_WebSeed_Ours     download() to done, the sync of the written files included
//                       (counter sync_s: that sync alone, from the library's log)
//   BM_WebSeed_Aria2c   aria2c to its exit (counter transfer_s: first request to
//                       "Download complete" in its log, without its shutdown)
//   BM_WebSeed_Curl     one curl process fetching every file of the game
// Each reports cpu_s, the CPU time (user + system) of the tool: our whole process
// (every library thread), the child's rusage for aria2c and curl. At the end the
// program prints the medians side by side.
//
// The game (VYD_BENCH_MB megabytes, default 1024, in 1 MiB pieces, 8 files) is generated
// into a scratch folder at start and removed at the end. Each run installs into an empty
// folder. VYD_BENCH_CPUS (e.g. "2,3") pins the program and the tools it starts to those
// CPUs after nginx has started (nginx keeps every CPU); pinning from outside with
// taskset pins nginx too. VYD_BENCH_PERF_CTL names the control FIFO of a
// `perf record -D -1 --control fifo:...` around the program: profiling is enabled for
// our downloads alone.
#include "downloadDone.h"
#include "loopbackTools.h"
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
#include <ctime>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace bench_loopback;

// Switches a waiting `perf record --control` on or off around our own runs.
void perf_control(const char *command)
{
  static const char *fifo = std::getenv("VYD_BENCH_PERF_CTL");
  if (!fifo)
    return;
  if (FILE *f = std::fopen(fifo, "w"))
  {
    std::fprintf(f, "%s\n", command);
    std::fclose(f);
  }
}

// aria2c's log lines begin "YYYY-MM-DD HH:MM:SS.ffffff": seconds of the day.
bool log_time(const std::string &line, double &t)
{
  int h = 0, m = 0;
  double sec = 0;
  if (line.size() < 26 || std::sscanf(line.c_str() + 11, "%d:%d:%lf", &h, &m, &sec) != 3)
    return false;
  t = h * 3600.0 + m * 60.0 + sec;
  return true;
}

// The transfer alone in aria2c's log: from its first connection to the last "Download
// complete" line (its exit then still fsyncs and waits for its event loop).
double aria_transfer(const std::string &path)
{
  std::ifstream in(path);
  std::string line;
  double first = -1, last = -1, t = 0;
  while (std::getline(in, line))
  {
    if (!log_time(line, t))
      continue;
    if (first < 0 && line.find("Connecting to") != std::string::npos)
      first = t;
    if (line.find("Download complete") != std::string::npos)
      last = t;
  }
  return first >= 0 && last >= first ? last - first : 0;
}

struct Sample
{
  double wall = 0, cpu = 0, extra = 0;
};
std::mutex samplesMutex;
std::map<std::string, std::vector<Sample>> samples;

void record(const std::string &name, const Sample &s)
{
  std::lock_guard<std::mutex> lock(samplesMutex);
  samples[name].push_back(s);
}

// The sync time of the last download: the sum of the library's "Synced" log lines.
std::atomic<double> lastSync{0};

struct Setup
{
  std::filesystem::path root;
  VyPath seedRoot;
  std::string manifest;    // our ".vyp"
  VyPath ariaTorrent;      // the same torrent with a url-list for aria2c
  std::vector<std::string> fileUrls; // every file of the game on the seed, for curl
  int64_t bytes = 0;
  int port = 0;
  std::unique_ptr<Nginx> nginx;
  bool ready = false;
  // The peer round: a tracker and a seeding session on 127.0.0.2.
  std::unique_ptr<testsupport::WebSeedServer> tracker;
  std::unique_ptr<lt::session> peer;
  VyPath ariaPeerTorrent;
  bool peerReady = false;

  Setup()
  {
    vy_log_set_sink([](const char *line) {
      static const bool verbose = std::getenv("VYD_BENCH_VERBOSE") != nullptr;
      if (verbose)
        std::fprintf(stderr, "%s\n", line);
      unsigned s = 0, ms = 0;
      if (const char *at = std::strstr(line, "Synced "))
        if (const char *in = std::strstr(at, " in "))
          if (std::sscanf(in, " in %u.%u seconds", &s, &ms) == 2)
            lastSync = lastSync + s + ms / 1000.0;
    });
    const char *mb = std::getenv("VYD_BENCH_MB");
    bytes = int64_t(mb ? std::atoll(mb) : 1024) << 20;
    root = bench_scratch::make_folder("vyd_download_bench_");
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
    for (const auto &f : fx.files)
      fileUrls.push_back(base + "bench/" + f.path);
    lt::error_code ec;
    lt::bdecode_node node = lt::bdecode(manifest, ec);
    lt::entry e(node);
    e["url-list"] = base;
    std::string torrent;
    lt::bencode(std::back_inserter(torrent), e);
    ariaTorrent = VyPath((root / "bench.torrent").string());
    vy_write_string_file(ariaTorrent, torrent);

    nginx = std::make_unique<Nginx>(root / "nginx", seedRoot.str(), port);
    ready = nginx->up();
    // Pinned from here on: this thread, the threads it starts and the tools it runs.
    if (const char *cpus = std::getenv("VYD_BENCH_CPUS"))
    {
      cpu_set_t set;
      CPU_ZERO(&set);
      std::stringstream list(cpus);
      std::string cpu;
      while (std::getline(list, cpu, ','))
        CPU_SET(std::atoi(cpu.c_str()), &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0)
        std::perror("sched_setaffinity");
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
    nginx.reset();
    bench_scratch::remove_scratch(root);
  }

  std::filesystem::path fresh(const char *name)
  {
    auto target = root / name;
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    return target;
  }

  // Ours: the download action of a fresh loader into an empty folder.
  bool ours(Sample &out, bool fromPeer = false)
  {
    auto target = fresh("ours");
    std::filesystem::create_directories(target / "bench");
    VyPath folder((target / "bench").string());
    vy_write_string_file(vyd_manifest_path(folder, "bench"), manifest);
    lastSync = 0;
    perf_control("enable");
    const double cpu0 = process_cpu(), t0 = now_s();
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
    const bool done = cb.wait();
    out.wall = now_s() - t0;
    project->stop();
    loader->release();
    out.cpu = process_cpu() - cpu0;
    perf_control("disable");
    out.extra = lastSync;
    return done;
  }

  // aria2c on the same torrent and seed, into an empty folder.
  bool aria(Sample &out, bool fromPeer = false)
  {
    auto target = fresh("aria");
    const std::string log = (root / "aria.log").string();
    std::filesystem::remove(log);
    const double t0 = now_s();
    pid_t pid = spawn({"aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
      "--enable-peer-exchange=false", "--seed-time=0", "--file-allocation=none", "--interface=127.0.0.1",
      "--bt-hash-check-seed=false", "--follow-torrent=mem", "--summary-interval=0", "--console-log-level=error",
      "--log=" + log, "--log-level=info", "-d", target.string(), fromPeer ? ariaPeerTorrent.str() : ariaTorrent.str()});
    const bool ok = wait_for(pid, &out.cpu) == 0;
    out.wall = now_s() - t0;
    out.extra = aria_transfer(log);
    return ok;
  }

  // curl fetching every file of the game from the seed into files, one process.
  bool curl(Sample &out)
  {
    auto target = fresh("curl");
    std::vector<std::string> args = {"curl", "-s", "-f"};
    for (size_t i = 0; i < fileUrls.size(); ++i)
    {
      args.push_back("-o");
      args.push_back((target / ("part" + std::to_string(i) + ".pak")).string());
      args.push_back(fileUrls[i]);
    }
    const double t0 = now_s();
    pid_t pid = spawn(args);
    const bool ok = wait_for(pid, &out.cpu) == 0;
    out.wall = now_s() - t0;
    return ok;
  }
};

Setup *setup = nullptr;

// One run of a tool per iteration: its wall time is the benchmark's time.
template <class Run>
void measure(benchmark::State &state, const char *name, const char *extraName, Run run)
{
  Sample s;
  bool ok = true;
  for (auto _ : state)
  {
    ok = run(s);
    state.SetIterationTime(s.wall);
  }
  if (!ok)
  {
    state.SkipWithError("the download failed");
    return;
  }
  record(name, s);
  state.counters["MiBps"] = double(setup->bytes) / 1048576.0 / s.wall;
  state.counters["cpu_s"] = s.cpu;
  if (extraName)
    state.counters[extraName] = s.extra;
}

void BM_WebSeed_Ours(benchmark::State &state)
{
  if (!setup->ready)
    return state.SkipWithError("seed did not start");
  measure(state, "web seed: ours", "sync_s", [](Sample &s) { return setup->ours(s); });
}
BENCHMARK(BM_WebSeed_Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WebSeed_Aria2c(benchmark::State &state)
{
  if (!setup->ready)
    return state.SkipWithError("seed did not start");
  measure(state, "web seed: aria2c", "transfer_s", [](Sample &s) { return setup->aria(s); });
}
BENCHMARK(BM_WebSeed_Aria2c)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WebSeed_Curl(benchmark::State &state)
{
  if (!setup->ready)
    return state.SkipWithError("seed did not start");
  measure(state, "web seed: curl", nullptr, [](Sample &s) { return setup->curl(s); });
}
BENCHMARK(BM_WebSeed_Curl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Peer_Ours(benchmark::State &state)
{
  if (!setup->peerReady && !setup->startPeer())
    return state.SkipWithError("peer did not start");
  measure(state, "peer: ours", "sync_s", [](Sample &s) { return setup->ours(s, true); });
}
BENCHMARK(BM_Peer_Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Peer_Aria2c(benchmark::State &state)
{
  if (!setup->peerReady && !setup->startPeer())
    return state.SkipWithError("peer did not start");
  measure(state, "peer: aria2c", "transfer_s", [](Sample &s) { return setup->aria(s, true); });
}
BENCHMARK(BM_Peer_Aria2c)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The medians of every tool side by side, with the ratios the goal is stated in.
void print_summary()
{
  std::lock_guard<std::mutex> lock(samplesMutex);
  if (samples.empty())
    return;
  const double mib = double(setup->bytes) / 1048576.0;
  std::printf("\n%.0f MiB, medians of each tool's runs:\n", mib);
  std::printf("  %-18s %5s %9s %10s %8s %11s %10s\n", "", "runs", "wall s", "MiB/s", "cpu s", "sync s", "transfer s");
  std::map<std::string, double> wall, cpu, extra;
  for (const auto &[name, list] : samples)
  {
    std::vector<double> w, c, e;
    for (const Sample &s : list)
      w.push_back(s.wall), c.push_back(s.cpu), e.push_back(s.extra);
    wall[name] = median(w), cpu[name] = median(c), extra[name] = median(e);
    const bool ours = name.find("ours") != std::string::npos;
    const bool aria = name.find("aria2c") != std::string::npos;
    std::printf("  %-18s %5zu %9.3f %10.1f %8.3f %11s %10s\n", name.c_str(), list.size(), wall[name], mib / wall[name],
      cpu[name], ours ? std::to_string(extra[name]).substr(0, 5).c_str() : "-",
      aria ? std::to_string(extra[name]).substr(0, 5).c_str() : "-");
  }
  auto ratio = [&](const char *label, double a, double b) {
    if (a > 0 && b > 0)
      std::printf("  %-58s %.2f\n", label, a / b);
  };
  for (const char *kind : {"web seed", "peer"})
  {
    const std::string o = std::string(kind) + ": ours", a = std::string(kind) + ": aria2c", c = std::string(kind) + ": curl";
    if (!wall.count(o))
      continue;
    std::printf(" %s:\n", kind);
    if (wall.count(c))
      ratio("our rate / curl's rate (goal >= 0.5)", wall[c], wall[o]);
    if (wall.count(a))
    {
      ratio("our rate / aria2c's rate to its exit", wall[a], wall[o]);
      ratio("our rate without the sync / aria2c's transfer rate (its log)", extra[a], wall[o] - extra[o]);
      ratio("our CPU time / aria2c's (goal <= 1)", cpu[o], cpu[a]);
    }
    if (wall.count(c))
      ratio("our CPU time / curl's", cpu[o], cpu[c]);
  }
}
} // namespace

int main(int argc, char **argv)
{
  bench_scratch::guard_signals();
  // Listing the benchmarks (bench/compare.sh --check) needs no game.
  const bool listing = std::any_of(argv + 1, argv + argc, [](const char *a) {
    return std::strncmp(a, "--benchmark_list_tests", 22) == 0 && std::strcmp(a, "--benchmark_list_tests=false") != 0;
  });
  std::optional<Setup> s;
  if (!listing)
    setup = &s.emplace();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}
