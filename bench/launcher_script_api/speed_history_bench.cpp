// The game project's download speed history: a day's worth of network reports (more than the
// ring holds) followed by the statistics the launcher asks for (the last minute, and the
// whole download), against the same work on boost::circular_buffer, the standard ring of the
// outside libraries, and against a list with one node per sample.
#include "bench/benchCompare.h"
#include "launcher/script_api/speedHistory.h"

#include <benchmark/benchmark.h>
#include <boost/circular_buffer.hpp>

#include <algorithm>
#include <cstdint>
#include <list>

namespace
{
constexpr uint32_t kReports = 86400;

struct Sample
{
  uint64_t p2p, http;
};

uint64_t run_ours()
{
  SpeedHistory h;
  uint64_t sink = 0;
  for (uint32_t i = 0; i < kReports; ++i)
  {
    h.add(i * 7 % 1000003, i * 13 % 999983);
    if (i % 60 == 59)
      sink += h.avgP2p(60) + h.avgHttp(60);
  }
  return sink + h.avgP2p(0) + h.minP2p(0) + h.maxP2p(0) + h.avgHttp(0) + h.minHttp(0) + h.maxHttp(0);
}

// The same statistics over a container whose newest sample is at the front.
template <class C> uint64_t avg(const C &c, uint64_t Sample::*f, size_t n)
{
  const size_t k = n ? n : c.size();
  uint64_t sum = 0;
  size_t i = 0;
  for (auto it = c.begin(); it != c.end() && i < k; ++it, ++i)
    sum += (*it).*f;
  return k ? sum / k : 0;
}
template <class C> uint64_t extreme(const C &c, uint64_t Sample::*f, bool max)
{
  uint64_t r = c.empty() ? 0 : c.front().*f;
  for (const Sample &s : c)
    r = max ? std::max(r, s.*f) : std::min(r, s.*f);
  return r;
}

template <class C> uint64_t run_container(C &c)
{
  uint64_t sink = 0;
  for (uint32_t i = 0; i < kReports; ++i)
  {
    if (c.size() == SpeedHistory::kCapacity)
      c.pop_back();
    c.push_front(Sample{i * 7 % 1000003, i * 13 % 999983});
    if (i % 60 == 59)
      sink += avg(c, &Sample::p2p, 60) + avg(c, &Sample::http, 60);
  }
  return sink + avg(c, &Sample::p2p, 0) + extreme(c, &Sample::p2p, false) + extreme(c, &Sample::p2p, true) +
         avg(c, &Sample::http, 0) + extreme(c, &Sample::http, false) + extreme(c, &Sample::http, true);
}

uint64_t run_circular()
{
  boost::circular_buffer<Sample> c(SpeedHistory::kCapacity);
  return run_container(c);
}

uint64_t run_list()
{
  std::list<Sample> c;
  return run_container(c);
}

void BM_SpeedHistoryDay(benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(run_ours());
  state.counters["ratio_vs_circular_buffer"] =
    bench_compare::median_ratio_of_interleaved([] { benchmark::DoNotOptimize(run_ours()); }, [] { benchmark::DoNotOptimize(run_circular()); }, 9);
  state.counters["ratio_vs_node_list"] =
    bench_compare::median_ratio_of_interleaved([] { benchmark::DoNotOptimize(run_ours()); }, [] { benchmark::DoNotOptimize(run_list()); }, 9);
}
BENCHMARK(BM_SpeedHistoryDay)->Unit(benchmark::kMillisecond);

void BM_CircularBufferDay(benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(run_circular());
}
BENCHMARK(BM_CircularBufferDay)->Unit(benchmark::kMillisecond);

void BM_NodeListDay(benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(run_list());
}
BENCHMARK(BM_NodeListDay)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
