// Engine log lines per second against the plain C library doing the same work:
// snprintf of the same prefix and message, then fwrite, to the same kind of destination.
// Run: bench_log_bench [--benchmark_filter=...]; lines go to /dev/null.
// A line longer than the 8192-byte stack buffer is formatted into the thread's long-line
// buffer; only a line longer than any before it on that thread is cut and formatted again.
#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "bench/benchCompare.h"
#include <benchmark/benchmark.h>
#include <mutex>
#include <stdio.h>
#include <string>

namespace
{

FILE *null_file()
{
  static FILE *f = [] {
    FILE *nf = fopen("/dev/null", "wb");
    setvbuf(nf, nullptr, _IOFBF, 131072);
    return nf;
  }();
  return f;
}

void route_log_to_dev_null()
{
  static std::once_flag once;
  std::call_once(once, [] {
    time_init();
    LogFileHooks hooks;
    hooks.open_lazy = [](int index) {
      log_handles[index] = log_handle_from_file(null_file());
      return true;
    };
    log_set_file_hooks(hooks);
  });
}

void BM_LogMessageRecords(benchmark::State &state)
{
  route_log_to_dev_null();
  int64_t i = 0;
  for (auto _ : state)
  {
    auto a = fmt_args(i++, "texture.dds", 2.5);
    log_message(LOGLEVEL_DEBUG, "frame %d loaded %s in %.2f ms", a.data(), int(a.size()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LogMessageCArgs(benchmark::State &state)
{
  route_log_to_dev_null();
  int i = 0;
  for (auto _ : state)
    debug("frame %d loaded %s in %.2f ms", i++, "texture.dds", 2.5);
  state.SetItemsProcessed(state.iterations());
}

// The same line built by hand: time stamp, tag, message, newline; one fwrite under a lock.
void BM_SnprintfFwrite(benchmark::State &state)
{
  route_log_to_dev_null();
  static std::mutex m;
  int i = 0;
  for (auto _ : state)
  {
    char buf[8192];
    int t = getCurTime();
    int n = snprintf(buf, sizeof(buf), "%3d.%02d %c%c%c%c ", t / 1000, (t % 1000) / 10, '[', 'D', ']', ' ');
    n += snprintf(buf + n, sizeof(buf) - size_t(n), "frame %d loaded %s in %.2f ms", i++, "texture.dds", 2.5);
    buf[n++] = '\n';
    std::lock_guard<std::mutex> l(m);
    fwrite(buf, 1, size_t(n), null_file());
  }
  state.SetItemsProcessed(state.iterations());
}

// Messages longer than the stack buffer take the heap path.
void snprintf_fwrite_long(const std::string &payload)
{
  static std::mutex m;
  std::string line(payload.size() + 32, '\0');
  int t = getCurTime();
  int n = snprintf(line.data(), line.size(), "%3d.%02d [D]  %s\n", t / 1000, (t % 1000) / 10, payload.c_str());
  std::lock_guard<std::mutex> l(m);
  fwrite(line.data(), 1, size_t(n), null_file());
}

void BM_LogMessageLong(benchmark::State &state)
{
  route_log_to_dev_null();
  std::string payload(size_t(state.range(0)), 'x');
  for (auto _ : state)
    debug("%s", payload.c_str());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  // Against snprintf + fwrite of the same line, best of interleaved batches.
  const auto [a, b] = bench_compare::best_of_interleaved(
    [&] {
      for (int i = 0; i < 200; i++)
        debug("%s", payload.c_str());
    },
    [&] {
      for (int i = 0; i < 200; i++)
        snprintf_fwrite_long(payload);
    },
    200);
  state.counters["vs_snprintf_fwrite"] = a / b;
}

void BM_SnprintfFwriteLong(benchmark::State &state)
{
  route_log_to_dev_null();
  std::string payload(size_t(state.range(0)), 'x');
  for (auto _ : state)
    snprintf_fwrite_long(payload);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Lines filtered out never reach formatting.
void BM_LogMessageFiltered(benchmark::State &state)
{
  route_log_to_dev_null();
  const int32_t deny[] = {LOGLEVEL_DEBUG};
  log_set_filter_lists(nullptr, 0, deny, 1, nullptr, 0);
  int i = 0;
  for (auto _ : state)
    debug("frame %d loaded %s in %.2f ms", i++, "texture.dds", 2.5);
  log_set_filter_lists(nullptr, 0, nullptr, 0, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_LogMessageRecords)->ThreadRange(1, 4);
BENCHMARK(BM_LogMessageCArgs)->ThreadRange(1, 4);
BENCHMARK(BM_SnprintfFwrite)->ThreadRange(1, 4);
BENCHMARK(BM_LogMessageLong)->Arg(200)->Arg(20000);
BENCHMARK(BM_SnprintfFwriteLong)->Arg(200)->Arg(20000);
BENCHMARK(BM_LogMessageFiltered);

BENCHMARK_MAIN();
