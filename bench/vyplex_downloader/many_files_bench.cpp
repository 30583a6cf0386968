// Games of many small files installed from a loopback web seed (nginx on 127.0.0.1) by
// the download action, side by side with aria2c fetching the same torrent with the same
// seed as its url-list (same files, same 256 KiB pieces). The games hold 1,000, 10,000,
// 100,000 and 300,000 files of 512 to 1535 bytes; the run with the argument 8 is one game
// of the same bytes as the largest one in 8 files, the cost of the bytes without the
// cost of the files.
//
//   BM_ManyFiles_Ours/N    download() into an empty folder until done, the sync of the
//                          written files included (counter sync_s: that sync alone)
//   BM_ManyFiles_Aria2c/N  aria2c into an empty folder until it exits
// Counters: cpu_s (our whole process, every library thread; aria2c's rusage), us_per_file
// (wall time per file). At the end the medians are printed side by side with the ratios
// the goals are stated in: the time per file flat from 1,000 to 300,000 files, and a
// 100,000-file install within 1.5 times aria2c's time and CPU.
//
// Each game is generated into a scratch folder when first needed and removed at the end.
// Our log goes to a file in the scratch folder (VYD_BENCH_VERBOSE: to stderr). Run
// through bench/compare.sh for interleaved repetitions, or pick games with
// --benchmark_filter (e.g. '/(1000|100000)$').
#include "downloadDone.h"
#include "loopbackTools.h"
#include "tests/support/manifestFixture.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/iVyplex2DownloaderProject.h"
#include "vyplex/downloader/vydLoadLimits.h"
#include "vyplex/downloader/vydSideFiles.h"

#include <benchmark/benchmark.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace bench_loopback;

constexpr int kLargest = 300000;
constexpr int kPieceLength = 256 * 1024;

int64_t file_size(int i) { return 512 + (int64_t(i) * 7919) % 1024; }

struct Sample
{
  double wall = 0, cpu = 0, sync = 0;
};

// The library's log: to a file (as the launcher keeps it), the sync time taken from it.
FILE *logFile = nullptr;
std::atomic<double> lastSync{0};

void log_sink(const char *line)
{
  static const bool verbose = std::getenv("VYD_BENCH_VERBOSE") != nullptr;
  if (verbose)
    std::fputs(line, stderr);
  else if (logFile)
    std::fputs(line, logFile);
  unsigned s = 0, ms = 0;
  if (const char *at = std::strstr(line, "Synced "))
    if (const char *in = std::strstr(at, " in "))
      if (std::sscanf(in, " in %u.%u seconds", &s, &ms) == 2)
        lastSync = lastSync + s + ms / 1000.0;
}

struct Game
{
  std::string project;
  std::string manifest;   // our ".vyp"
  std::string torrent;    // the same torrent with the seed as its url-list, for aria2c
  int files = 0;
  int64_t bytes = 0;
  bool ready = false;
};

struct Setup
{
  std::filesystem::path root;
  std::unique_ptr<Nginx> nginx;
  std::map<int, Game> games;
  std::map<std::string, std::map<int, std::vector<Sample>>> samples;

  Setup()
  {
    vy_log_set_sink(log_sink);
    root = bench_scratch::make_folder("vyd_many_files_bench_");
    std::filesystem::create_directories(root / "seed");
    logFile = std::fopen((root / "ours.log").c_str(), "w");
    nginx = std::make_unique<Nginx>(root / "nginx", (root / "seed").string(), free_port());
  }

  ~Setup()
  {
    nginx.reset();
    if (logFile)
      std::fclose(logFile);
    logFile = nullptr;
    bench_scratch::remove_scratch(root);
  }

  std::string seedUrl() const { return "http://127.0.0.1:" + std::to_string(nginx->port()) + "/"; }

  // The game of `count` files (8: the bytes of the largest game in 8 files), made once.
  Game &game(int count)
  {
    Game &g = games[count];
    if (g.ready || !g.project.empty())
      return g;
    g.project = "g" + std::to_string(count);
    g.files = count;
    VydFixture fx;
    fx.project = g.project;
    fx.version = "1.0";
    fx.name = "game";
    fx.pieceLength = kPieceLength;
    fx.hashPieces = true;
    if (count == 8)
    {
      int64_t total = 0;
      for (int i = 0; i < kLargest; ++i)
        total += file_size(i);
      for (int i = 0; i < 8; ++i)
      {
        VydFixtureFile f;
        f.path = "data/part" + std::to_string(i) + ".pak";
        f.size = total / 8 + (i < total % 8 ? 1 : 0);
        fx.files.push_back(std::move(f));
      }
    }
    else
    {
      fx.files.reserve(size_t(count));
      for (int i = 0; i < count; ++i)
      {
        VydFixtureFile f;
        f.path = "content/set" + std::to_string(i / 1000) + "/part" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin";
        f.size = file_size(i);
        f.mtime = 1700000000;
        fx.files.push_back(std::move(f));
      }
    }
    for (const auto &f : fx.files)
      g.bytes += f.size;
    VydFixtureOutput out;
    const VyPath seedFolder((root / "seed" / g.project / "1.0" / "game").string());
    if (!vyd_fixture_write(fx, seedFolder, VyPath((root / (g.project + ".vyp")).string()), &out))
      return g;
    g.manifest = out.manifest;
    // Decoded with the limits the downloader sets for a manifest of this size (the
    // library's defaults refuse a game of 300,000 files).
    const lt::load_torrent_limits limits = vyd_load_limits(g.manifest.size());
    lt::error_code ec;
    lt::entry e(lt::bdecode(lt::span<const char>(g.manifest.data(), std::ptrdiff_t(g.manifest.size())), ec, nullptr,
      limits.max_decode_depth, limits.max_decode_tokens));
    if (ec)
      return g;
    e["url-list"] = seedUrl() + g.project + "/1.0/";
    lt::bencode(std::back_inserter(g.torrent), e);
    vy_write_string_file(VyPath((root / (g.project + ".torrent")).string()), g.torrent);
    g.ready = true;
    std::fprintf(stderr, "game of %d files, %.1f MiB, manifest %.1f MiB\n", count, double(g.bytes) / 1048576.0,
      double(g.manifest.size()) / 1048576.0);
    return g;
  }

  std::filesystem::path fresh(const char *name)
  {
    auto target = root / name;
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    return target;
  }

  // Ours: the download action of a fresh loader into an empty folder.
  bool ours(const Game &g, Sample &out)
  {
    auto target = fresh("ours");
    std::filesystem::create_directories(target / "game");
    VyPath folder((target / "game").string());
    vy_write_string_file(vyd_manifest_path(folder, "game"), g.manifest);
    lastSync = 0;
    const double cpu0 = process_cpu(), t0 = now_s();
    IVyplex2Downloader *loader = vyd_create_loader(true, (target / "home").c_str());
    loader->setPortRange(0, 0);
    loader->addHttpSeed(seedUrl().c_str(), 1);
    Done cb;
    IVyplex2DownloaderProject *project = loader->openProject("game", folder.c_str(), &cb);
    project->download();
    const bool done = cb.wait();
    out.wall = now_s() - t0;
    project->stop();
    loader->release();
    out.cpu = process_cpu() - cpu0;
    out.sync = lastSync;
    if (logFile)
      std::fflush(logFile);
    return done;
  }

  // aria2c on the same torrent and seed, into an empty folder.
  bool aria(const Game &g, Sample &out)
  {
    auto target = fresh("aria");
    const double t0 = now_s();
    pid_t pid = spawn({"aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
      "--enable-peer-exchange=false", "--seed-time=0", "--file-allocation=none", "--interface=127.0.0.1",
      "--bt-hash-check-seed=false", "--summary-interval=0", "--console-log-level=error", "-d", target.string(),
      (root / (g.project + ".torrent")).string()});
    const bool ok = wait_for(pid, &out.cpu) == 0;
    out.wall = now_s() - t0;
    return ok;
  }
};

Setup *setup = nullptr;

template <class Run>
void measure(benchmark::State &state, const char *tool, Run run)
{
  if (!setup->nginx->up())
    return state.SkipWithError("nginx did not start");
  const int count = int(state.range(0));
  Game &g = setup->game(count);
  if (!g.ready)
    return state.SkipWithError("the game could not be made");
  Sample s;
  bool ok = true;
  for (auto _ : state)
  {
    ok = run(g, s);
    state.SetIterationTime(s.wall);
  }
  if (!ok)
    return state.SkipWithError("the download failed");
  setup->samples[tool][count].push_back(s);
  state.counters["cpu_s"] = s.cpu;
  state.counters["us_per_file"] = s.wall * 1e6 / double(g.files);
  state.counters["sync_s"] = s.sync;
}

void BM_ManyFiles_Ours(benchmark::State &state)
{
  measure(state, "ours", [](const Game &g, Sample &s) { return setup->ours(g, s); });
}
BENCHMARK(BM_ManyFiles_Ours)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(kLargest)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ManyFiles_Aria2c(benchmark::State &state)
{
  measure(state, "aria2c", [](const Game &g, Sample &s) { return setup->aria(g, s); });
}
BENCHMARK(BM_ManyFiles_Aria2c)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(kLargest)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The medians side by side, with the ratios the goals are stated in.
void print_summary()
{
  if (setup->samples.empty())
    return;
  struct Medians
  {
    double wall = 0, cpu = 0, sync = 0;
    size_t runs = 0;
  };
  auto medians = [](const std::vector<Sample> &list) {
    std::vector<double> w, c, s;
    for (const Sample &x : list)
      w.push_back(x.wall), c.push_back(x.cpu), s.push_back(x.sync);
    return Medians{median(w), median(c), median(s), list.size()};
  };
  std::printf("\nmedians (wall and CPU seconds; us/file: wall time per file)\n");
  std::printf("  %8s %9s | %5s %8s %8s %7s %8s | %5s %8s %8s %8s | %10s %9s\n", "files", "MiB", "runs", "ours s",
    "cpu s", "sync s", "us/file", "runs", "aria2c s", "cpu s", "us/file", "time ratio", "cpu ratio");
  double oursFirstPerFile = 0, oursWorstPerFileRatio = 0;
  for (const auto &[count, game] : setup->games)
  {
    const auto o = setup->samples["ours"].find(count);
    const auto a = setup->samples["aria2c"].find(count);
    const bool haveO = o != setup->samples["ours"].end(), haveA = a != setup->samples["aria2c"].end();
    if (!haveO && !haveA)
      continue;
    const Medians mo = haveO ? medians(o->second) : Medians{};
    const Medians ma = haveA ? medians(a->second) : Medians{};
    const double files = double(game.files);
    std::printf("  %8d %9.1f | %5zu %8.2f %8.2f %7.2f %8.1f | %5zu %8.2f %8.2f %8.1f | %10.2f %9.2f\n", count,
      double(game.bytes) / 1048576.0, mo.runs, mo.wall, mo.cpu, mo.sync, mo.wall * 1e6 / files, ma.runs, ma.wall, ma.cpu,
      ma.wall * 1e6 / files, haveO && haveA ? mo.wall / ma.wall : 0.0, haveO && haveA ? mo.cpu / ma.cpu : 0.0);
    if (haveO && count != 8)
    {
      const double perFile = mo.wall / files;
      if (oursFirstPerFile == 0)
        oursFirstPerFile = perFile;
      else
        oursWorstPerFileRatio = std::max(oursWorstPerFileRatio, perFile / oursFirstPerFile);
    }
  }
  if (oursWorstPerFileRatio > 0)
    std::printf("  our time per file, largest ratio to the smallest game's (goal <= 1.5): %.2f\n", oursWorstPerFileRatio);
}
} // namespace

int main(int argc, char **argv)
{
  bench_scratch::guard_signals();
  Setup s;
  setup = &s;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  setup = nullptr;
  return 0;
}
