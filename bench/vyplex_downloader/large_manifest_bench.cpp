// A game of 300,000 small files (VYD_BENCH_FILES to change the count) installed end to
// end by the download action from a loopback web seed into an empty folder: the
// manifest's parse, the torrent's add and the whole install are timed. Side by side:
// libtorrent on its own parsing the same manifest bytes (torrent_info with limits fit
// for its size) and adding the torrent to a bare session.
//
// The manifest is over the library's default decode limits; before the downloader set
// the limits from the manifest's size, such a game could not be installed at all.
#include "bench/benchCompare.h"
#include "benchScratch.h"
#include "tests/support/manifestFixture.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/iVyplex2DownloaderProject.h"
#include "vyplex/downloader/vydLoadLimits.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vypManifest.h"
#include "webSeedServer.h"

#include <benchmark/benchmark.h>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Records how a download ended: done comes from onDownloadDone, error stays -1 until onError sets
// it, and ended comes from onTerminated; all three are atomic because install() polls them while
// the handlers set them.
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

// When the action's log lines of interest appear (first time each).
struct Marks
{
  std::mutex mutex;
  Clock::time_point parseStart, parseEnd, addStart, addEnd;
  bool haveParseStart = false, haveParseEnd = false, haveAddStart = false, haveAddEnd = false;

  // Clears only the flags; the old time points stay but are ignored until a new line sets them
  // again.
  void reset()
  {
    std::lock_guard<std::mutex> lock(mutex);
    haveParseStart = haveParseEnd = haveAddStart = haveAddEnd = false;
  }
  // Compares only strlen(prefix) characters, so "Parsing x.vyp" matches "Parsing ".
  static bool starts(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
  void line(const char *text)
  {
    // Read before taking the lock, so time spent waiting on the mutex isn't added to the mark.
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps the first time of each kind; later lines with the same prefix leave it unchanged.
    auto mark = [&](bool &have, Clock::time_point &at) {
      if (!have)
      {
        have = true;
        at = now;
      }
    };
    // The parse is bounded by "Parsing " and ".vyp parsed for"; the add runs from either resume
    // line to the first "HTTP seed " or "Using " line.
    if (starts(text, "Parsing "))
      mark(haveParseStart, parseStart);
    else if (starts(text, ".vyp parsed for"))
      mark(haveParseEnd, parseEnd);
    else if (starts(text, "Resume info with manually checked files used") || starts(text, "Resume data used"))
      mark(haveAddStart, addStart);
    else if (starts(text, "HTTP seed ") || starts(text, "Using "))
      mark(haveAddEnd, addEnd);
  }
};

// The log sink lambda captures nothing, so it reaches the marks through this global.
Marks marks;

struct Setup
{
  std::filesystem::path root;
  VyPath seedRoot;
  std::string manifest;
  // Replaced by VYD_BENCH_FILES when that is set.
  int files = 300000;
  std::unique_ptr<testsupport::WebSeedServer> server;
  bool ready = false;

  Setup()
  {
    // Every log line goes through marks.line, during setup as well as during the installs.
    vy_log_set_sink([](const char *text) { marks.line(text); });
    vy_log_sink_newline = false;
    if (const char *n = std::getenv("VYD_BENCH_FILES"))
      files = std::atoi(n);
    root = bench_scratch::make_folder("vyd_large_manifest_bench_");
    std::filesystem::create_directories(root);
    seedRoot = VyPath((root / "seed").string());
    VydFixture fx;
    fx.project = "bench";
    fx.version = "1.0";
    fx.name = "bench";
    fx.pieceLength = 256 * 1024;
    fx.files.reserve(size_t(files));
    for (int i = 0; i < files; ++i)
    {
      VydFixtureFile f;
      // i = 12345 gives "content/set12/part5/f12345.bin": 1000 files per set, spread over 10 part
      // folders.
      f.path = "content/set" + std::to_string(i / 1000) + "/part" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin";
      // Each file is 64 to 127 bytes; i = 70 gives 64 + 6 = 70.
      f.size = 64 + i % 64;
      f.mtime = 1700000000;
      fx.files.push_back(std::move(f));
    }
    VydFixtureOutput out;
    // Files are written under bench/1.0/bench below the seed root, and the manifest to m.vyp; if
    // that fails, ready stays false and no server starts.
    if (!vyd_fixture_write(fx, seedRoot.join("bench").join("1.0").join("bench"), VyPath((root / "m.vyp").string()), &out))
      return;
    // Kept in memory: each install writes it into its fresh folder, and the parse benchmark reads
    // it directly.
    manifest = out.manifest;
    server = std::make_unique<testsupport::WebSeedServer>(seedRoot.str());
    // ready is true only when the fixture was written and the server also started.
    ready = server->start();
    std::printf("%d files, manifest %.1f MB\n", files, double(manifest.size()) / 1048576.0);
  }

  ~Setup()
  {
    // The server is stopped before the folder it serves is removed.
    server.reset();
    bench_scratch::remove_scratch(root);
  }

  // The download action of a fresh loader into an empty folder; false on failure.
  bool install()
  {
    auto target = root / "ours";
    // Removes the previous run's folder so that every install starts empty.
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target / "bench");
    VyPath folder((target / "bench").string());
    // Puts the manifest at the project's manifest path inside the folder that openProject gets
    // below.
    vy_write_string_file(vyd_manifest_path(folder, "bench"), manifest);
    IVyplex2Downloader *loader = vyd_create_loader(true, (target / "home").c_str());
    loader->setPortRange(0, 0);
    // The seed's root URL serves seedRoot, under which the files sit at bench/1.0/bench.
    loader->addHttpSeed(server->url("/").c_str(), 1);
    Done cb;
    // Reset right before the project opens; because only the first line of each kind counts, lines
    // left from an earlier run would otherwise block the new marks.
    marks.reset();
    IVyplex2DownloaderProject *project = loader->openProject("bench", folder.c_str(), &cb);
    project->download();
    // Polls every 5 ms, with no time limit, until the download is done, an error code of 0 or more
    // arrives, or the project ends.
    while (!cb.done && cb.error < 0 && !cb.ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    project->stop();
    loader->release();
    // An error or an end without done gives false.
    return cb.done;
  }
};

Setup *setup = nullptr;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_LargeManifestParseVsLibtorrent(benchmark::State &state)
{
  // A byte copy for VypManifest::parse; torrent_info below reads the string directly.
  const std::vector<uint8_t> bytes(setup->manifest.begin(), setup->manifest.end());
  double ours = 0, theirs = 0;
  for (auto _ : state)
  {
    // Both lambdas parse the same bytes; a and b come back as the times for ours and libtorrent's.
    auto [a, b] = bench_compare::best_of_interleaved(
      [&] {
        VypManifest m;
        benchmark::DoNotOptimize(VypManifest::parse(bytes, m, 0));
      },
      [&] {
        // Takes the limits the downloader derives from the manifest's size, so both sides accept
        // the same bytes.
        lt::torrent_info ti(lt::span<const char>(setup->manifest.data(), std::ptrdiff_t(setup->manifest.size())),
          vyd_load_limits(setup->manifest.size()), lt::from_span);
        benchmark::DoNotOptimize(ti.num_files());
      },
      3);
    ours = a;
    theirs = b;
    // Under manual time, the reported time is ours alone; libtorrent's time shows only in the
    // counters.
    state.SetIterationTime(a);
  }
  state.counters["ours_s"] = ours;
  state.counters["libtorrent_s"] = theirs;
  // Above 1 means our parse is slower: 0.6 s against 0.4 s gives 1.5.
  state.counters["ratio"] = ours / theirs;
  std::printf("manifest parse: ours %.3f s, libtorrent torrent_info %.3f s, ratio %.2f\n", ours, theirs, ours / theirs);
}
// Runs once; the reported time is the one given to SetIterationTime.
BENCHMARK(BM_LargeManifestParseVsLibtorrent)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LargeManifestInstall(benchmark::State &state)
{
  if (!setup->ready)
  {
    state.SkipWithError("seed did not start");
    return;
  }
  // libtorrent alone: parse the same bytes and add the torrent, paused, to a bare session.
  lt::settings_pack pack;
  // Port 0 lets the system choose one; with DHT, LSD, UPnP and NAT-PMP off, the bare session has
  // no outside discovery to start.
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  double bareAdd = 0;
  {
    lt::session bare(pack);
    // Timed from building torrent_info until status() returns.
    const Clock::time_point t0 = Clock::now();
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(setup->manifest.data(), std::ptrdiff_t(setup->manifest.size())),
      vyd_load_limits(setup->manifest.size()), lt::from_span);
    p.save_path = (setup->root / "bare").string();
    // Added paused, so the add doesn't start a download.
    p.flags = lt::torrent_flags::paused;
    lt::torrent_handle h = bare.add_torrent(std::move(p));
    // status() waits for the session's answer, so the time includes the session handling the add,
    // not just queueing it.
    h.status();
    // Taken before the session goes out of scope, so its shutdown isn't counted.
    bareAdd = seconds(t0, Clock::now());
  }
  bool ok = true;
  double total = 0;
  for (auto _ : state)
  {
    // Wall time of a whole install, from creating the loader to stop and release.
    total = bench_compare::wall_seconds([&] { ok = setup->install(); });
    state.SetIterationTime(total);
  }
  if (!ok)
  {
    state.SkipWithError("the install failed");
    return;
  }
  // Locked because the log sink may still be writing marks from other threads.
  std::lock_guard<std::mutex> lock(marks.mutex);
  // Each is -1 when one of its two log lines never appeared.
  const double parse = marks.haveParseStart && marks.haveParseEnd ? seconds(marks.parseStart, marks.parseEnd) : -1;
  const double add = marks.haveAddStart && marks.haveAddEnd ? seconds(marks.addStart, marks.addEnd) : -1;
  state.counters["parse_s"] = parse;
  state.counters["add_s"] = add;
  state.counters["install_s"] = total;
  state.counters["libtorrent_parse_add_s"] = bareAdd;
  std::printf("install of %d files: manifest parse %.3f s, torrent add %.3f s (libtorrent alone, parse and add: %.3f s), "
              "whole install %.1f s\n",
    setup->files, parse, add, bareAdd, total);
}
BENCHMARK(BM_LargeManifestInstall)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

int main(int argc, char **argv)
{
  bench_scratch::guard_signals();
  benchmark::Initialize(&argc, argv);
  // Built after argument parsing and before any benchmark runs, so every benchmark shares one
  // fixture and one server; it is destroyed when main returns, after Shutdown.
  Setup s;
  setup = &s;
  benchmark::RunSpecifiedBenchmarks();
  setup = nullptr;
  benchmark::Shutdown();
  return 0;
}
