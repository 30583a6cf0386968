// Patching a large game install whose update keeps 90% of the pack data, against copying the
// same bytes with `cp --reflink=never` (the cheapest way to lay down a full new copy).
//
// The install is 7 resource packs and 1 texture pack of equal size, VELKRIN_PATCH_BENCH_MB in
// all (default 512 MB), made of 1 MB items; the update replaces every tenth item of each pack
// with a new one (new name, new bytes), so the patcher copies 90% of the bytes and leaves the
// rest for the download. Both sides read a warm page cache and write new files into the same
// file system (the temporary folder: "TMPDIR", else /tmp). Before each patch the old install is
// hard-linked into a fresh folder (the patcher never changes a pack in place: it writes the new
// pack beside the old one and renames it over, so the pristine files stay as they were); that
// preparation and the removal of earlier output are outside the timing. Times are wall times
// (cp is another process). BM_PatchVsCp reports the median ratio of interleaved rounds as
// "vs_cp"; bench/compare.sh can also pair BM_PatchInstall=BM_CpReflinkNever with -t real.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/benchCompare.h"
#include "launcher/shell/gameResPatcher/gameResPatcher.h"
#include "tests/support/grpFixture.h"

namespace fs = std::filesystem;

namespace
{
constexpr int PACKS = 8;
constexpr size_t ITEM = 1 << 20;

std::string item_bytes(uint64_t seed, size_t n)
{
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i + 8 <= n; i += 8)
  {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    memcpy(&s[i], &x, 8);
  }
  return s;
}

void write_file(const fs::path &p, const std::string &bytes)
{
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

struct Install
{
  fs::path base;
  fs::path pristine; // the old install: <pristine>/res/...
  std::vector<uint8_t> newImage;
  int64_t bytes = 0;
  bool ok = false;

  Install()
  {
    const char *mb_env = getenv("VELKRIN_PATCH_BENCH_MB");
    const size_t total_mb = mb_env && atoi(mb_env) > 0 ? size_t(atoi(mb_env)) : 512;
    const size_t items = std::max<size_t>(10, total_mb / PACKS);
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velkrin_patch_bench_XXXXXX";
    if (!mkdtemp(templ.data()))
      return;
    base = templ;
    pristine = base / "pristine";
    fs::create_directories(pristine / "res");

    std::vector<grp_fixture::ListedPack> oldList, newList;
    for (int k = 0; k < PACKS; k++)
    {
      const bool texture = k == PACKS - 1;
      const std::string name = texture ? "tex.dxp.bin" : "pack" + std::to_string(k) + ".grp";
      std::vector<grp_fixture::Resource> oldRes, newRes;
      std::vector<grp_fixture::Texture> oldTex, newTex;
      for (size_t i = 0; i < items; i++)
      {
        const uint64_t seed = uint64_t(k) * 100000 + i;
        const std::string item = "item" + std::to_string(k) + "_" + std::to_string(i);
        const bool changed = i % 10 == 9;
        const std::string newItem = changed ? item + "_v2" : item;
        if (texture)
        {
          // Texture data a little short of 1 MB, so that the alignment fill between them counts.
          oldTex.push_back({item, 7, 256, 256, item_bytes(seed, ITEM - 4)});
          newTex.push_back({newItem, 7, 256, 256, changed ? item_bytes(seed + 77777, ITEM - 4) : oldTex.back().data});
        }
        else
        {
          oldRes.push_back({item, item_bytes(seed, ITEM)});
          newRes.push_back({newItem, changed ? item_bytes(seed + 77777, ITEM) : oldRes.back().data});
        }
      }
      grp_fixture::Pack oldPack = texture ? grp_fixture::make_dxp_pack(oldTex) : grp_fixture::make_grp_pack(oldRes);
      grp_fixture::Pack newPack = texture ? grp_fixture::make_dxp_pack(newTex) : grp_fixture::make_grp_pack(newRes);
      write_file(pristine / "res" / name, oldPack.bytes);
      oldList.push_back({name, texture, oldPack.headCopy()});
      newList.push_back({name, texture, newPack.headCopy()});
      bytes += int64_t(newPack.bytes.size());
    }
    std::vector<uint8_t> oldImage = grp_fixture::make_pack_image(oldList, "res/");
    write_file(pristine / "res/grp_hdr.vromfs.bin", std::string(oldImage.begin(), oldImage.end()));
    newImage = grp_fixture::make_pack_image(newList, "res/");
    ok = true;
  }
  ~Install()
  {
    std::error_code ec;
    if (!base.empty())
      fs::remove_all(base, ec);
  }

  // A fresh old install in <base>/work, hard-linked to the pristine files.
  fs::path prepareWork()
  {
    const fs::path work = base / "work";
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work / "res");
    for (const auto &e : fs::directory_iterator(pristine / "res"))
      fs::create_hard_link(e.path(), work / "res" / e.path().filename());
    return work;
  }
  fs::path prepareCopy()
  {
    const fs::path dest = base / "copy";
    std::error_code ec;
    fs::remove_all(dest, ec);
    return dest;
  }
  int patch(const fs::path &work)
  {
    return patch_update_game_resources(work.c_str(), newImage.data(), int(newImage.size()), "res", nullptr, false,
      "grp_hdr.vromfs.bin", "resPacks.blk");
  }
  bool copy(const fs::path &dest)
  {
    const std::string cmd = "cp --reflink=never -r '" + (pristine / "res").string() + "' '" + dest.string() + "'";
    return system(cmd.c_str()) == 0;
  }
};

Install &install()
{
  static Install i;
  return i;
}

// Writes every file under the folder through to the disk (fdatasync), as a reader who wants
// the bytes to be there must.
void flush_folder(const fs::path &dir)
{
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
    {
      int fd = open(e.path().c_str(), O_RDONLY);
      if (fd >= 0)
      {
        fdatasync(fd);
        close(fd);
      }
    }
}

void BM_PatchInstall(benchmark::State &state)
{
  Install &in = install();
  if (!in.ok)
    return state.SkipWithError("cannot make the install");
  int result = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    fs::path work = in.prepareWork();
    state.ResumeTiming();
    result = in.patch(work);
    if (state.range(0))
      flush_folder(work);
  }
  state.counters["reuse_percent"] = result;
  state.SetBytesProcessed(int64_t(state.iterations()) * in.bytes);
}

void BM_CpReflinkNever(benchmark::State &state)
{
  Install &in = install();
  if (!in.ok)
    return state.SkipWithError("cannot make the install");
  for (auto _ : state)
  {
    state.PauseTiming();
    fs::path dest = in.prepareCopy();
    state.ResumeTiming();
    if (!in.copy(dest))
      return state.SkipWithError("cp failed");
    if (state.range(0))
      flush_folder(dest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * in.bytes);
}

// Interleaved rounds, each side timed alone after its preparation; the median of the ratios.
void BM_PatchVsCp(benchmark::State &state)
{
  Install &in = install();
  if (!in.ok)
    return state.SkipWithError("cannot make the install");
  std::vector<double> ratios, patchTimes, copyTimes;
  int round = 0;
  for (auto _ : state)
  {
    // The side that goes first alternates from round to round.
    double p = 0, c = 0;
    for (int side = 0; side < 2; side++)
      if ((side + round) % 2 == 0)
      {
        fs::path work = in.prepareWork();
        p = bench_compare::wall_seconds([&] { in.patch(work); });
      }
      else
      {
        fs::path dest = in.prepareCopy();
        c = bench_compare::wall_seconds([&] { in.copy(dest); });
      }
    round++;
    ratios.push_back(p / c);
    patchTimes.push_back(p);
    copyTimes.push_back(c);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  state.counters["vs_cp"] = median(ratios);
  state.counters["patch_ms"] = median(patchTimes) * 1000;
  state.counters["cp_ms"] = median(copyTimes) * 1000;
}
} // namespace

// Argument 0: the written data may stay in the page cache; 1: it is on the disk when the time stops.
BENCHMARK(BM_PatchInstall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CpReflinkNever)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PatchVsCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

BENCHMARK_MAIN();
