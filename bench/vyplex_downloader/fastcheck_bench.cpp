// The fast check of a 100k-file installed game (size and time of every file, with the
// manifest already loaded, as a repeated check finds it), side by side with
// `find -printf '%s %T@'` listing size and time of every file of the same tree.
#include "benchScratch.h"
#include "tests/support/manifestFixture.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydProject.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
constexpr int kFiles = 100000;
constexpr int kFolders = 200;

// Spreads the files over 200 folders of 7 subfolders each; i = 10 gives
// "content/folder10/sub3/file_10.bin", and every third index (i = 0, 3, 6 and so on) ends in
// ".dat" instead of ".bin".
std::string file_path(int i)
{
  return "content/folder" + std::to_string(i % kFolders) + "/sub" + std::to_string(i % 7) + "/file_" +
         std::to_string(i) + (i % 3 ? ".bin" : ".dat");
}

// The installed game: made once, removed at exit.
struct Install
{
  // Built once, on the first call to install(), and then shared by both benchmarks; ok stays false
  // if the game can't be written, and each benchmark then skips.
  Install()
  {
    root = bench_scratch::make_folder("vyd_fastcheck_").string();
    VydFixture fx;
    fx.hashPieces = false;
    fx.pieceLength = 4 * 1024 * 1024;
    fx.files.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i)
    {
      VydFixtureFile f;
      f.path = file_path(i);
      // Sizes run from 1 to 2000 bytes; i = 1 gives 1 + 7919 % 2000 = 1920, and the largest
      // product, 99999 * 7919, still fits in an int.
      f.size = 1 + (i * 7919) % 2000;
      // Each file gets its own modification time, one second after the one before.
      f.mtime = 1700000000 + i;
      fx.files.push_back(std::move(f));
    }
    // The manifest goes inside the game folder, the same path that folder() returns.
    ok = vyd_fixture_write(fx, VyPath(root).join("game"), VyPath(root).join("game/game.vyp"));
  }
  ~Install() { bench_scratch::remove_scratch(root); }
  std::string folder() const { return root + "/game"; }

  std::string root;
  bool ok = false;
};

const Install &install()
{
  static Install i;
  return i;
}

// Sets done when a check ends, the project stops or an error comes in, so the benchmark thread can
// wait on a single event.
class DoneCallback final : public IVyplex2DownloaderProjectCB
{
public:
  void onStatus(int32_t, int32_t) override {}
  void onProgress(float) override {}
  void onNetStatus(const VydNetStatus *) override {}
  void onPackComplete(const char *) override {}
  void onTerminated() override { done.set(); }
  void onBrokenFiles(IVyplex2Strings *files) override
  {
    broken = files->size();
    done.set();
  }
  void onCheckDone() override
  {
    broken = 0;
    done.set();
  }
  void onDownloadDone() override {}
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t) override { done.set(); }
  void onTorrentPause(bool) override {}
  void onFilesToDownload(IVyplex2Strings *) override {}
  void onFileList(IVyplex2Strings *) override {}
  IVyplex2String *unpackFile(const char *, const char *, int32_t) override { return nullptr; }
  bool usesPolling() override { return false; }

  VyEvent done;
  // Starts at the largest value, so it stays nonzero when no check ever reports, and the benchmark
  // then flags broken files.
  uint32_t broken = ~0u;
};

void BM_FastCheck_100k(benchmark::State &state)
{
  vy_log_set_sink(nullptr);
  if (!install().ok)
  {
    state.SkipWithError("couldn't write the game folder");
    return;
  }
  DoneCallback cb;
  VydProject project(nullptr, "game", VyPath(install().folder()), &cb);
  // The first check loads the manifest; the measured ones find it loaded.
  project.check();
  // uint32_t(-1) is the largest timeout this call can take; the wait ends when any of the four
  // handlers sets done.
  cb.done.wait(uint32_t(-1));
  for (auto _ : state)
  {
    // Cleared before each check so that the wait below can't return at once on the previous
    // check's signal.
    cb.done.reset();
    project.check();
    cb.done.wait(uint32_t(-1));
  }
  // Only the outcome of the last check is tested, and only after the timing ends.
  if (cb.broken != 0)
    state.SkipWithError("the check found broken files");
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_FastCheck_100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find_SizeAndTime_100k(benchmark::State &state)
{
  if (!install().ok)
  {
    state.SkipWithError("couldn't write the game folder");
    return;
  }
  // Prints size and modification time per entry, and the output is discarded, so the time covers
  // the tree walk plus starting the shell and find; the folder is quoted for the shell.
  const std::string command = "find '" + install().folder() + "' -printf '%s %T@\\n' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("find failed");
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_Find_SizeAndTime_100k)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
  bench_scratch::guard_signals();
  benchmark::Initialize(&argc, argv);
  // Arguments the library didn't take end the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
