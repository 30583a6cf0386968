#pragma once
// Side-by-side timing for the bench programs: a ratio counter is only fair when both
// sides run alternately on the same warm process, so the helpers time each side
// several times, interleaved, and keep the best wall time of each.
#include <algorithm>
#include <chrono>
#include <utility>

namespace bench_compare
{
template <typename F>
double wall_seconds(F &&f)
{
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best wall time of each side over `rounds` interleaved runs: {ours, reference}.
template <typename A, typename B>
std::pair<double, double> best_of_interleaved(A &&ours, B &&reference, int rounds)
{
  double a = 1e300, b = 1e300;
  for (int i = 0; i < rounds; i++)
  {
    a = std::min(a, wall_seconds(ours));
    b = std::min(b, wall_seconds(reference));
  }
  return {a, b};
}
} // namespace bench_compare
