// Reading the ".vyp" manifest of a 100k-file game with 1k tag masks (info-hash
// included), as every start and every check does, side by side with libtorrent loading
// the same file (load_torrent_buffer and torrent_info).
#include "tests/support/manifestFixture.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vypManifest.h"

#include <benchmark/benchmark.h>
#include <libtorrent/load_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <string>
#include <vector>

namespace
{
constexpr int kFiles = 100000;
constexpr int kFolders = 200;

// i = 485 gives "content/folder85/sub2/file_485.bin".
std::string file_path(int i)
{
  return "content/folder" + std::to_string(i % kFolders) + "/sub" + std::to_string(i % 7) + "/file_" +
         std::to_string(i) + (i % 3 ? ".bin" : ".dat");
}

// 50 tags of 20 masks each: whole paths, folder prefixes, name suffixes, plain names
// and a few general patterns, like a real game's platform and pack lists.
const std::vector<uint8_t> &manifest()
{
  // Built once, on the first call, so every benchmark below parses the same bytes.
  static const std::vector<uint8_t> bytes = [] {
    VydFixture fx;
    fx.project = "velkrin";
    fx.version = "2.14.0.3";
    fx.pieceLength = 4 * 1024 * 1024;
    fx.hashPieces = false;
    fx.files.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i)
    {
      VydFixtureFile f;
      f.path = file_path(i);
      // Sizes run from 1000 to 500999 bytes.
      f.size = 1000 + (i * 7919) % 500000;
      f.mtime = 1700000000 + i;
      f.onDisk = false;
      fx.files.push_back(std::move(f));
    }
    int mask = 0;
    // 50 tags of 20 masks give 1000 masks; mask counts across all tags from 0 to 999, and mask % 5
    // picks each one's kind.
    for (int t = 0; t < 50; ++t)
    {
      VydFixtureTag tag;
      tag.name = t == 0 ? "bin" : t == 1 ? "exe" : t == 2 ? "ignorable" : "pack_p" + std::to_string(t);
      // Odd tags put their masks under "mac", even tags under the other key.
      auto &masks = tag.platforms[t % 2 ? "mac" : ""];
      for (int k = 0; k < 20; ++k, ++mask)
      {
        switch (mask % 5)
        {
          // mask 5 picks file 485, a whole path.
          case 0: masks.push_back(file_path(mask * 97 % kFiles)); break;
          case 1: masks.push_back("content/folder" + std::to_string(mask % kFolders) + "/sub" + std::to_string(mask % 7) + "/*"); break;
          // mask 2 gives "*_26.bin".
          case 2: masks.push_back("*_" + std::to_string(mask * 13 % kFiles) + ".bin"); break;
          // mask 3 gives "file_93.dat", a name that exists because 93 % 3 is 0.
          case 3: masks.push_back("file_" + std::to_string(mask * 31 % kFiles) + ".dat"); break;
          case 4:
            masks.push_back(mask % 100 == 4 ? "content/folder1?/sub" + std::to_string(mask % 7) + "/file_*.dat"
                                            : "content/folder" + std::to_string(mask % kFolders) + "/*");
            break;
        }
      }
      fx.tags.push_back(tag);
    }
    VydFixtureOutput out;
    vyd_fixture_build(fx, out);
    return std::vector<uint8_t>(out.manifest.begin(), out.manifest.end());
  }();
  return bytes;
}

// A 1 GiB buffer and 100 million decode tokens, so libtorrent accepts a manifest of this size.
lt::load_torrent_limits limits()
{
  lt::load_torrent_limits l;
  l.max_buffer_size = 1 << 30;
  l.max_decode_tokens = 100000000;
  return l;
}

void BM_VypManifest_Parse(benchmark::State &state)
{
  vy_log_set_sink(nullptr);
  const auto &bytes = manifest();
  size_t files = 0;
  for (auto _ : state)
  {
    VypManifest rec;
    if (!VypManifest::parse(bytes, rec, 0))
      state.SkipWithError("parse failed");
    // The count from the last iteration becomes the files counter.
    files = rec.files.size();
    benchmark::DoNotOptimize(rec.infoHash.data());
  }
  state.counters["files"] = double(files);
  // Throughput is the manifest's size times the number of iterations.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VypManifest_Parse)->Unit(benchmark::kMillisecond);

void BM_VypManifest_ParseKeepPieces(benchmark::State &state)
{
  vy_log_set_sink(nullptr);
  const auto &bytes = manifest();
  for (auto _ : state)
  {
    VypManifest rec;
    // Same parse with keepPieces set; its result isn't checked.
    VypManifest::parse(bytes, rec, VypManifest::keepPieces);
    benchmark::DoNotOptimize(rec.infoHash.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VypManifest_ParseKeepPieces)->Unit(benchmark::kMillisecond);

void BM_Libtorrent_LoadTorrentBuffer(benchmark::State &state)
{
  const auto &bytes = manifest();
  const auto cfg = limits();
  for (auto _ : state)
  {
    lt::add_torrent_params p =
      lt::load_torrent_buffer(lt::span<const char>(reinterpret_cast<const char *>(bytes.data()), long(bytes.size())), cfg);
    // A null ti counts as libtorrent refusing the manifest.
    if (!p.ti)
      state.SkipWithError("libtorrent refused the manifest");
    benchmark::DoNotOptimize(p.ti.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libtorrent_LoadTorrentBuffer)->Unit(benchmark::kMillisecond);

void BM_Libtorrent_TorrentInfo(benchmark::State &state)
{
  const auto &bytes = manifest();
  const auto cfg = limits();
  for (auto _ : state)
  {
    lt::torrent_info ti(lt::span<const char>(reinterpret_cast<const char *>(bytes.data()), long(bytes.size())), cfg, lt::from_span);
    benchmark::DoNotOptimize(ti.num_files());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libtorrent_TorrentInfo)->Unit(benchmark::kMillisecond);
} // namespace

// The library supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
