// Memory and asynchronous file streams against the standard library's equivalents.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <malloc.h>
#include <unistd.h>
#include <vector>

#include "bench/benchCompare.h"
#include "prog/engine2/ioSys/asyncWriter.h"
#include "prog/engine2/ioSys/memStreams.h"

namespace
{
const char LINE[] = "  1.23 [D]  a typical log line of moderate length, about eighty bytes long ....\n";
constexpr int LINE_LEN = int(sizeof(LINE) - 1);

// Growth from empty, each iteration: the stream against std::vector<char> on the same
// lines. The heap is kept from trimming and mapping (see main), so neither side pays
// for pages given back and faulted in again on the next iteration.
void BM_DynamicMemSave_Lines(benchmark::State &state)
{
  for (auto _ : state)
  {
    DynamicMemGeneralSaveCB cwr(default_allocator, 0, int(state.range(0)));
    for (int i = 0; i < 10000; i++)
      cwr.write(LINE, LINE_LEN);
    benchmark::DoNotOptimize(cwr.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * LINE_LEN);
}
BENCHMARK(BM_DynamicMemSave_Lines)->Arg(4096)->Arg(65536);

void BM_StdVector_Lines(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::vector<char> v;
    for (int i = 0; i < 10000; i++)
      v.insert(v.end(), LINE, LINE + LINE_LEN);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * LINE_LEN);
}
BENCHMARK(BM_StdVector_Lines);

// Warm: the block is kept from iteration to iteration, only the appends are timed.
void BM_DynamicMemSave_LinesWarm(benchmark::State &state)
{
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 4096);
  auto ours = [&] {
    cwr.resize(0);
    for (int i = 0; i < 10000; i++)
      cwr.write(LINE, LINE_LEN);
    benchmark::DoNotOptimize(cwr.data());
  };
  for (auto _ : state)
    ours();
  state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * LINE_LEN);
  // Against a warm vector on the same lines, best of interleaved passes.
  std::vector<char> v;
  const auto [a, b] = bench_compare::best_of_interleaved(ours,
    [&] {
      v.clear();
      for (int i = 0; i < 10000; i++)
        v.insert(v.end(), LINE, LINE + LINE_LEN);
      benchmark::DoNotOptimize(v.data());
    },
    500);
  state.counters["vs_vector"] = a / b;
}
BENCHMARK(BM_DynamicMemSave_LinesWarm);

void BM_StdVector_LinesWarm(benchmark::State &state)
{
  std::vector<char> v;
  for (auto _ : state)
  {
    v.clear();
    for (int i = 0; i < 10000; i++)
      v.insert(v.end(), LINE, LINE + LINE_LEN);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * LINE_LEN);
}
BENCHMARK(BM_StdVector_LinesWarm);

void BM_OStringStream_Lines(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::ostringstream os;
    for (int i = 0; i < 10000; i++)
      os.write(LINE, LINE_LEN);
    benchmark::DoNotOptimize(os.tellp());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * LINE_LEN);
}
BENCHMARK(BM_OStringStream_Lines);

// Reading 1 MiB in 64-byte pieces through the load stream, against plain memcpy
// from a pointer that walks the same bytes.
void BM_MemLoad_Reads(benchmark::State &state)
{
  std::string data(1 << 20, 'x');
  char buf[64];
  for (auto _ : state)
  {
    InPlaceMemLoadCB crd(data.data(), int(data.size()));
    while (crd.tryRead(buf, sizeof(buf)) > 0)
      benchmark::ClobberMemory();
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_MemLoad_Reads);

void BM_Memcpy_Reads(benchmark::State &state)
{
  std::string data(1 << 20, 'x');
  char buf[64];
  for (auto _ : state)
  {
    const char *p = data.data(), *end = p + data.size();
    while (p < end)
    {
      const size_t n = std::min<size_t>(sizeof(buf), size_t(end - p));
      memcpy(buf, p, n);
      p += n;
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Memcpy_Reads);

std::string temp_path()
{
  char templ[] = "/tmp/velkrin_bench_XXXXXX";
  int fd = mkstemp(templ);
  if (fd >= 0)
    close(fd);
  return templ;
}

void BM_AsyncWriter_Lines(benchmark::State &state)
{
  std::string path = temp_path();
  for (auto _ : state)
  {
    AsyncWriterCB *w = AsyncWriterCB::create(path.c_str(), 131072);
    for (int i = 0; i < 10000; i++)
      w->write(LINE, LINE_LEN);
    delete w;
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * LINE_LEN);
}
BENCHMARK(BM_AsyncWriter_Lines);

void BM_Stdio_Lines(benchmark::State &state)
{
  std::string path = temp_path();
  for (auto _ : state)
  {
    FILE *f = fopen(path.c_str(), "wb");
    for (int i = 0; i < 10000; i++)
      fwrite(LINE, 1, LINE_LEN, f);
    fclose(f);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * LINE_LEN);
}
BENCHMARK(BM_Stdio_Lines);
} // namespace

int main(int argc, char **argv)
{
  // No trimming of the heap top and no separate mappings for the growing blocks.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
