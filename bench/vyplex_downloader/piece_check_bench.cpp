// The piece hash check of an installed game (every selected file read and hashed piece
// by piece on every core, as a download does before it starts) side by side with
// OpenSSL SHA-1 on every core over the same bytes, already mapped in memory. Prints the
// ratio of the two rates at the end.
//
// The game (about 320 MB in files of 64 KiB to 16 MiB, 1 MiB pieces, pad files) is
// generated into a scratch folder at start and removed at the end.
#include "benchScratch.h"
#include "tests/support/manifestFixture.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydFastResume.h"
#include "vyplex/downloader/vydPieceChecker.h"

#include <benchmark/benchmark.h>
#include <libtorrent/torrent_info.hpp>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kPieceLength = 1 << 20;

struct Game
{
  VyPath root;
  VyPath folder;
  VyPath manifestPath;
  VypManifest manifest;
  VydResumeSource source;
  int64_t bytes = 0;
  bool ready = false;

  Game()
  {
    root = VyPath(bench_scratch::make_folder("vyd_piece_check_bench_").string());
    folder = root.join("game");
    manifestPath = root.join("game.vyp");
    VydFixture fx;
    fx.pieceLength = kPieceLength;
    fx.padFiles = true;
    // Sizes from 64 KiB to 16 MiB, the mix of a game's packs and loose files.
    const int64_t sizes[] = {16 << 20, 64 << 10, 3 << 20, 9 << 20, 700 << 10, 12 << 20, 5 << 20, 200 << 10};
    for (int i = 0; bytes < (int64_t(320) << 20); ++i)
    {
      VydFixtureFile f;
      f.path = "content/pack" + std::to_string(i % 6) + "/file_" + std::to_string(i) + ".bin";
      f.size = sizes[i % 8] + i * 4099;
      bytes += f.size;
      fx.files.push_back(std::move(f));
    }
    if (!vy_create_folders(root) || !vyd_fixture_write(fx, folder, manifestPath))
      return;
    std::vector<uint8_t> raw;
    if (!vy_read_file(manifestPath, raw) || !VypManifest::load(manifestPath, manifest, VypManifest::keepPieces))
      return;
    auto info = std::make_shared<lt::torrent_info>(
      lt::span<const char>(reinterpret_cast<const char *>(raw.data()), std::ptrdiff_t(raw.size())), lt::from_span);
    source.folder = folder;
    source.files = vyd_map_torrent_files(*info, folder);
    source.torrent = info;
    source.manifest = &manifest;
    ready = true;
  }
  ~Game() { bench_scratch::remove_scratch(root.str()); }
};

Game &game()
{
  static Game g;
  return g;
}

void BM_PieceCheck_EveryCore(benchmark::State &state)
{
  vy_log_set_sink(nullptr);
  Game &g = game();
  if (!g.ready)
  {
    state.SkipWithError("could not install the game");
    return;
  }
  const std::vector<uint8_t> all(g.manifest.files.size(), 1);
  VydResumeSource source = g.source;
  source.threads = unsigned(state.range(0));
  for (auto _ : state)
  {
    VydPieceSet pieces;
    if (!vyd_check_files(source, all, pieces) || pieces.count() != g.source.torrent->num_pieces())
      state.SkipWithError("a piece did not verify");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g.bytes);
  state.counters["threads"] = double(source.threads ? source.threads : std::thread::hardware_concurrency());
}
// Argument: threads (0: every core, as the download runs it; 1: the cost per core).
BENCHMARK(BM_PieceCheck_EveryCore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same files mapped into memory once (pages populated); every core takes
// piece-sized blocks of them and hashes them with its own EVP context.
struct Mapped
{
  struct Block
  {
    const uint8_t *data;
    size_t size;
  };
  std::vector<std::pair<void *, size_t>> maps;
  std::vector<Block> blocks;

  Mapped()
  {
    Game &g = game();
    for (const VypManifest::Entry &e : g.manifest.files)
    {
      const int fd = open(g.folder.join(e.path.str()).c_str(), O_RDONLY);
      if (fd < 0)
        continue;
      void *p = mmap(nullptr, size_t(e.size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      close(fd);
      if (p == MAP_FAILED)
        continue;
      maps.emplace_back(p, size_t(e.size));
      for (size_t off = 0; off < size_t(e.size); off += kPieceLength)
        blocks.push_back({static_cast<const uint8_t *>(p) + off, std::min(size_t(kPieceLength), size_t(e.size) - off)});
    }
  }
  ~Mapped()
  {
    for (auto &[p, size] : maps)
      munmap(p, size);
  }

  void hashAll(unsigned threads) const
  {
    const EVP_MD *md = vyd_sha1_md();
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        for (size_t b; (b = next.fetch_add(1)) < blocks.size();)
        {
          EVP_DigestInit_ex(ctx, md, nullptr);
          EVP_DigestUpdate(ctx, blocks[b].data, blocks[b].size);
          EVP_DigestFinal_ex(ctx, digest, &len);
          benchmark::DoNotOptimize(digest[0]);
        }
        EVP_MD_CTX_free(ctx);
      });
    for (std::thread &t : pool)
      t.join();
  }
};

const Mapped &mapped()
{
  static Mapped m;
  return m;
}

unsigned thread_count(int64_t arg) { return arg ? unsigned(arg) : std::max(1u, std::thread::hardware_concurrency()); }

void BM_OpenSSL_Sha1_EveryCore(benchmark::State &state)
{
  Game &g = game();
  if (!g.ready)
  {
    state.SkipWithError("could not install the game");
    return;
  }
  const Mapped &m = mapped();
  const unsigned threads = thread_count(state.range(0));
  for (auto _ : state)
    m.hashAll(threads);
  state.SetBytesProcessed(int64_t(state.iterations()) * g.bytes);
  state.counters["threads"] = double(threads);
}
BENCHMARK(BM_OpenSSL_Sha1_EveryCore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Both passes one after the other in every iteration: on a machine that others load,
// the median of the per-iteration ratios is steadier than two separate rates.
void BM_Paired_Ratio(benchmark::State &state)
{
  vy_log_set_sink(nullptr);
  Game &g = game();
  if (!g.ready)
  {
    state.SkipWithError("could not install the game");
    return;
  }
  const Mapped &m = mapped();
  const unsigned threads = thread_count(state.range(0));
  VydResumeSource source = g.source;
  source.threads = threads;
  const std::vector<uint8_t> all(g.manifest.files.size(), 1);
  std::vector<double> ratios;
  for (auto _ : state)
  {
    const auto t0 = std::chrono::steady_clock::now();
    VydPieceSet pieces;
    if (!vyd_check_files(source, all, pieces) || pieces.count() != g.source.torrent->num_pieces())
      state.SkipWithError("a piece did not verify");
    const auto t1 = std::chrono::steady_clock::now();
    m.hashAll(threads);
    const auto t2 = std::chrono::steady_clock::now();
    ratios.push_back(std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters["threads"] = double(threads);
}
BENCHMARK(BM_Paired_Ratio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6.0);

// Console output as usual, and the rate of every benchmark kept for the ratio.
class RateReporter : public benchmark::ConsoleReporter
{
public:
  void ReportRuns(const std::vector<Run> &runs) override
  {
    for (const Run &r : runs)
    {
      for (const char *key : {"bytes_per_second", "ratio_median"})
      {
        auto it = r.counters.find(key);
        if (it != r.counters.end() && !r.error_occurred)
          rates[r.benchmark_name() + "#" + key] = double(it->second);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};
} // namespace

int main(int argc, char **argv)
{
  bench_scratch::guard_signals();
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](const std::string &prefix) {
    const std::string key = prefix.rfind("BM_Paired", 0) == 0 ? "#ratio_median" : "#bytes_per_second";
    for (const auto &[name, value] : reporter.rates)
      if (name.rfind(prefix, 0) == 0 && name.size() >= key.size() && name.compare(name.size() - key.size(), key.size(), key) == 0)
        return value;
    return 0.0;
  };
  for (const char *arg : {"0", "1"})
  {
    const std::string where = *arg == '0' ? "every core" : "one core";
    const double own = rate(std::string("BM_PieceCheck_EveryCore/") + arg + "/");
    const double ssl = rate(std::string("BM_OpenSSL_Sha1_EveryCore/") + arg + "/");
    const double paired = rate(std::string("BM_Paired_Ratio/") + arg + "/");
    if (own > 0 && ssl > 0)
      std::printf("piece hash check / OpenSSL SHA-1 on %s: %.2fx separately (%.0f vs %.0f MB/s), %.2fx paired median"
                  " (%lld MB game)\n",
        where.c_str(), own / ssl, own / 1e6, ssl / 1e6, paired, (long long)(game().bytes >> 20));
  }
  benchmark::Shutdown();
  return 0;
}
