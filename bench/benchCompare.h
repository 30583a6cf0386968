#pragma once
// Side-by-side timing for the bench programs: a ratio counter is only fair when both
// sides run alternately on the same warm process, so the helpers time each side
// several times, interleaved, and keep the best wall time of each, or the median of
// the per-round ratios. Across benchmarks, bench/compare.sh runs whole benchmarks
// interleaved with repetitions and reports median ratios.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

namespace bench_compare
{
template <typename F>
double wall_seconds(F &&f)
{
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU time of the calling thread: steady where wall time swings with the machine's load.
template <typename F>
double cpu_seconds(F &&f)
{
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  f();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
}

// Best wall time of each side over `rounds` interleaved runs: {ours, reference}. The
// side that goes first alternates from round to round, so neither always runs on the
// caches and heap the other left.
template <typename A, typename B>
std::pair<double, double> best_of_interleaved(A &&ours, B &&reference, int rounds)
{
  double a = 1e300, b = 1e300;
  for (int i = 0; i < rounds; i++)
  {
    if (i % 2 == 0)
    {
      a = std::min(a, wall_seconds(ours));
      b = std::min(b, wall_seconds(reference));
    }
    else
    {
      b = std::min(b, wall_seconds(reference));
      a = std::min(a, wall_seconds(ours));
    }
  }
  return {a, b};
}

// Median over `rounds` rounds of ours / reference, the two timed back to back in each
// round, the side that goes first alternating from round to round. Timed in the calling
// thread's CPU time when both sides run in this thread alone, else (wall = true) in
// wall time.
template <typename A, typename B>
double median_ratio_of_interleaved(A &&ours, B &&reference, int rounds, bool wall = false)
{
  auto time = [wall](auto &&f) { return wall ? wall_seconds(f) : cpu_seconds(f); };
  std::vector<double> ratios;
  for (int i = 0; i < rounds; i++)
  {
    double a, b;
    if (i % 2 == 0)
      a = time(ours), b = time(reference);
    else
      b = time(reference), a = time(ours);
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}
} // namespace bench_compare
