// The type-safe formatter against snprintf on the same formats and values.
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/coreUtil/formatter.h"

#include <benchmark/benchmark.h>

#include "bench/benchCompare.h"

#include <stdio.h>

namespace
{
// Output buffer shared by every benchmark here, so both sides write into the same 256 bytes.
char out[256];

// Ratio of the formatter's time to snprintf's on the same call, from the best of many
// interleaved batches (robust on a loaded machine).
template <typename A, typename B>
void ratio_counter(benchmark::State &state, A &&ours, B &&reference)
{
  // Wraps a call in a batch of 2000, so each timed sample is far longer than the clock's
  // resolution. f is held by reference and used only inside ratio_counter.
  auto batch = [](auto &f) {
    return [&f] {
      for (int i = 0; i < 2000; i++)
        benchmark::DoNotOptimize(f());
    };
  };
  auto a = batch(ours), b = batch(reference);
  // 300 rounds, keeping each side's fastest batch. A ratio below 1 means the formatter is faster.
  const auto [ta, tb] = bench_compare::best_of_interleaved(a, b, 300);
  state.counters["vs_snprintf"] = ta / tb;
}

void BM_Format_Text(benchmark::State &state)
{
  FmtArg args[] = {FmtArg("settings"), FmtArg("blk")};
  // The count 2 passed with args must match the conversions in the format.
  auto ours = [&] { return format_to_buffer(out, sizeof(out), "%s.%s", args, 2); };
  for (auto _ : state)
    benchmark::DoNotOptimize(ours());
  // Runs after the timed loop, so its batches don't affect the reported time.
  ratio_counter(state, ours, [] { return snprintf(out, sizeof(out), "%s.%s", "settings", "blk"); });
}
void BM_Snprintf_Text(benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(snprintf(out, sizeof(out), "%s.%s", "settings", "blk"));
}

void BM_Format_Mixed(benchmark::State &state)
{
  FmtArg args[] = {FmtArg("file"), FmtArg(1234), FmtArg(3.25), FmtArg(255)};
  auto ours = [&] { return format_to_buffer(out, sizeof(out), "%s,%d: value=%.2f flags=%08x", args, 4); };
  for (auto _ : state)
    benchmark::DoNotOptimize(ours());
  ratio_counter(
    state, ours, [] { return snprintf(out, sizeof(out), "%s,%d: value=%.2f flags=%08x", "file", 1234, 3.25, 255); });
}
void BM_Snprintf_Mixed(benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(snprintf(out, sizeof(out), "%s,%d: value=%.2f flags=%08x", "file", 1234, 3.25, 255));
}

void BM_Format_Literal(benchmark::State &state)
{
  FmtArg one(1);
  // Nearly all of this format is literal text, with one conversion at the end.
  auto ours = [&] { return format_to_buffer(out, sizeof(out), "a plain log line without conversions %d", &one, 1); };
  for (auto _ : state)
    benchmark::DoNotOptimize(ours());
  ratio_counter(state, ours, [] { return snprintf(out, sizeof(out), "a plain log line without conversions %d", 1); });
}
void BM_Snprintf_Literal(benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(snprintf(out, sizeof(out), "a plain log line without conversions %d", 1));
}

void BM_Format_Length(benchmark::State &state)
{
  FmtArg args[] = {FmtArg("file"), FmtArg(1234), FmtArg(3.25), FmtArg(255)};
  // format_length only measures the output. The reference is snprintf with a null buffer and size
  // 0, which returns the length it would write.
  auto ours = [&] { return format_length("%s,%d: value=%.2f flags=%08x", args, 4); };
  for (auto _ : state)
    benchmark::DoNotOptimize(ours());
  ratio_counter(state, ours, [] { return snprintf(nullptr, 0, "%s,%d: value=%.2f flags=%08x", "file", 1234, 3.25, 255); });
}
void BM_Snprintf_Length(benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(snprintf(nullptr, 0, "%s,%d: value=%.2f flags=%08x", "file", 1234, 3.25, 255));
}

void BM_Format_Vector(benchmark::State &state)
{
  const float p3[3] = {1.5f, -2.0f, 3.25f};
  // The point is passed as one argument tagged FMT_POINT3 and printed by the %~p3 conversion. The
  // reference spells out a parenthesized three-decimal form by hand.
  FmtArg a = FmtArg::of(FMT_POINT3, p3);
  auto ours = [&] { return format_to_buffer(out, sizeof(out), "pos=%~p3", &a, 1); };
  for (auto _ : state)
    benchmark::DoNotOptimize(ours());
  ratio_counter(state, ours, [&] {
    return snprintf(out, sizeof(out), "pos=(%.3f,%.3f,%.3f)", double(p3[0]), double(p3[1]), double(p3[2]));
  });
}
void BM_Snprintf_Vector(benchmark::State &state)
{
  const float p3[3] = {1.5f, -2.0f, 3.25f};
  for (auto _ : state)
    benchmark::DoNotOptimize(
      snprintf(out, sizeof(out), "pos=(%.3f,%.3f,%.3f)", double(p3[0]), double(p3[1]), double(p3[2])));
}

// String formatting counts first and then formats once into an exact block.
void BM_String_Format(benchmark::State &state)
{
  String s;
  // s is reused across iterations.
  for (auto _ : state)
    benchmark::DoNotOptimize(s.printf(0, "%s/%s.blk", "config", "settings"));
}
void BM_String_Vprintf(benchmark::State &state)
{
  String s;
  // A C-variadic lambda, so the same arguments reach vprintf through a va_list.
  auto run = [&](const char *f, ...) {
    va_list ap;
    va_start(ap, f);
    int r = s.vprintf(0, f, ap);
    va_end(ap);
    return r;
  };
  for (auto _ : state)
    benchmark::DoNotOptimize(run("%s/%s.blk", "config", "settings"));
}
} // namespace

// Each formatter benchmark is registered next to its snprintf twin, so the two appear side by
// side.
BENCHMARK(BM_Format_Text);
BENCHMARK(BM_Snprintf_Text);
BENCHMARK(BM_Format_Mixed);
BENCHMARK(BM_Snprintf_Mixed);
BENCHMARK(BM_Format_Literal);
BENCHMARK(BM_Snprintf_Literal);
BENCHMARK(BM_Format_Length);
BENCHMARK(BM_Snprintf_Length);
BENCHMARK(BM_Format_Vector);
BENCHMARK(BM_Snprintf_Vector);
BENCHMARK(BM_String_Format);
BENCHMARK(BM_String_Vprintf);

BENCHMARK_MAIN();
