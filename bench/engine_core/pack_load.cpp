// Loading a zstd-packed read-only pack image held in memory (header checks, descrambling, one-call
// decompression, directory checks and relocation) against a bare ZSTD_decompress of the same block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>
#include <zstd.h>

#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/vromfsImage.h"
#include "prog/engine2/osApiWrappers/vromfsWriter.h"

namespace
{
// File lengths are 200 + (i * 37) % 4000, so they run from 200 to 4199 bytes; for example i = 1
// gives 237. In each run of 50 bytes, 35 are letters and 15 are the high byte of a linear
// congruential sequence seeded with 7. The data is therefore partly compressible and the same on
// every run. Names are spread over 17 directories.
std::vector<VromfsWriteFile> make_files(int count)
{
  std::vector<VromfsWriteFile> files;
  uint32_t x = 7;
  for (int i = 0; i < count; i++)
  {
    std::string data;
    int len = 200 + (i * 37) % 4000;
    for (int k = 0; k < len; k++)
    {
      x = x * 1664525u + 1013904223u;
      data += (k % 50 < 35) ? char('a' + (k + i) % 26) : char(x >> 24);
    }
    files.push_back({"gamedata/dir" + std::to_string(i % 17) + "/file" + std::to_string(i) + ".blk", data});
  }
  return files;
}

struct Fixture
{
  std::vector<uint8_t> image;
  std::vector<uint8_t> frame; // the block as zstd wrote it (ends not scrambled)
  size_t unpacked = 0;
  // The header fields are read from image bytes 8 and 12. The packed block starts at byte 16, and
  // its length is the packed word masked with VROMFS_PACKED_SIZE_MASK.
  explicit Fixture(int count, VromfsWriteOptions::Packing packing)
  {
    VromfsWriteOptions o;
    o.packing = packing;
    image = vromfs_build_image(make_files(count), o);
    uint32_t packed_word, unpacked_size;
    // memcpy reads both header words in host byte order.
    memcpy(&unpacked_size, image.data() + 8, 4);
    memcpy(&packed_word, image.data() + 12, 4);
    unpacked = unpacked_size;
    frame.assign(image.begin() + 16, image.begin() + 16 + (packed_word & VROMFS_PACKED_SIZE_MASK));
    // Only the ZSTD block goes through vromfs_scramble_zstd_ends; the ZLIB block is used as
    // copied.
    if (packing == VromfsWriteOptions::ZSTD)
      vromfs_scramble_zstd_ends(frame.data(), frame.size());
  }
};

// The loader logs an MD5 line per load; keep the log quiet so the comparison measures the loading.
void quiet_log()
{
  // The static flag installs the filter once per process, although two benchmarks call this
  // function.
  static bool done = false;
  if (!done)
  {
    // LOGLEVEL_DEBUG goes on the deny list, and the other two lists are passed empty.
    int32_t deny[] = {LOGLEVEL_DEBUG};
    log_set_filter_lists(nullptr, 0, deny, 1, nullptr, 0);
    done = true;
  }
}

void BM_LoadVromfsImageZstd(benchmark::State &state)
{
  quiet_log();
  Fixture f(int(state.range(0)), VromfsWriteOptions::ZSTD);
  for (auto _ : state)
  {
    // Each iteration loads a whole image and frees it with the same allocator it was loaded with,
    // so allocation is part of the timed cost.
    VromfsImage *img = load_vromfs_image(f.image.data(), int64_t(f.image.size()), default_allocator);
    benchmark::DoNotOptimize(img);
    default_allocator->free(img);
  }
  // Bytes are counted as the unpacked size, so the loader and the bare decompressor report the
  // same throughput basis.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.unpacked));
}

void BM_BareZstdDecompress(benchmark::State &state)
{
  Fixture f(int(state.range(0)), VromfsWriteOptions::ZSTD);
  // The output buffer is sized once to the unpacked size, outside the timed loop.
  std::vector<uint8_t> out(f.unpacked);
  for (auto _ : state)
  {
    size_t r = ZSTD_decompress(out.data(), out.size(), f.frame.data(), f.frame.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.unpacked));
}

void BM_LoadVromfsImageZlib(benchmark::State &state)
{
  quiet_log();
  Fixture f(int(state.range(0)), VromfsWriteOptions::ZLIB);
  for (auto _ : state)
  {
    VromfsImage *img = load_vromfs_image(f.image.data(), int64_t(f.image.size()), default_allocator);
    benchmark::DoNotOptimize(img);
    default_allocator->free(img);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.unpacked));
}

void BM_BareZlibUncompress(benchmark::State &state)
{
  Fixture f(int(state.range(0)), VromfsWriteOptions::ZLIB);
  std::vector<uint8_t> out(f.unpacked);
  for (auto _ : state)
  {
    // len is reset on every iteration because uncompress overwrites it with the length it
    // produced.
    uLongf len = uLongf(out.size());
    int r = uncompress(out.data(), &len, f.frame.data(), uLong(f.frame.size()));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.unpacked));
}
} // namespace

// The argument is the number of files passed to make_files.
BENCHMARK(BM_LoadVromfsImageZstd)->Arg(50)->Arg(1000);
BENCHMARK(BM_BareZstdDecompress)->Arg(50)->Arg(1000);
BENCHMARK(BM_LoadVromfsImageZlib)->Arg(50)->Arg(1000);
BENCHMARK(BM_BareZlibUncompress)->Arg(50)->Arg(1000);
BENCHMARK_MAIN();
