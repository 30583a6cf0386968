// The updater library's lock, event and log formatting next to the standard library's
// recursive mutex, condition variable and snprintf.
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyMutex.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

static void BM_VyMutexLockUnlock(benchmark::State &state)
{
  static VyMutex m;
  for (auto _ : state)
  {
    VyMutexLock lock(m);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VyMutexLockUnlock)->ThreadRange(1, 4);

static void BM_StdRecursiveMutexLockUnlock(benchmark::State &state)
{
  static std::recursive_mutex m;
  for (auto _ : state)
  {
    std::lock_guard<std::recursive_mutex> lock(m);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StdRecursiveMutexLockUnlock)->ThreadRange(1, 4);

static void BM_VyEventSetWaitReset(benchmark::State &state)
{
  VyEvent e;
  for (auto _ : state)
  {
    e.set();
    benchmark::DoNotOptimize(e.wait(0));
    e.reset();
  }
}
BENCHMARK(BM_VyEventSetWaitReset);

static void BM_StdConditionSetWaitReset(benchmark::State &state)
{
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  for (auto _ : state)
  {
    {
      std::lock_guard<std::mutex> g(m);
      flag = true;
      cv.notify_all();
    }
    {
      std::unique_lock<std::mutex> g(m);
      benchmark::DoNotOptimize(cv.wait_for(g, std::chrono::milliseconds(0), [&] { return flag; }));
    }
    std::lock_guard<std::mutex> g(m);
    flag = false;
  }
}
BENCHMARK(BM_StdConditionSetWaitReset);

static void null_sink(const char *text) { benchmark::DoNotOptimize(text); }

static void BM_VyLogLine(benchmark::State &state)
{
  vy_log_sink_newline = false;
  VyLogSink old = vy_log_set_sink(&null_sink);
  for (auto _ : state)
    vy_log("Thread \"%s\" (posix name \"%s\") started %d", "Periodic version check", "Periodic versio", 42);
  vy_log_set_sink(old);
}
BENCHMARK(BM_VyLogLine);

static void BM_SnprintfLine(benchmark::State &state)
{
  char buf[256];
  for (auto _ : state)
  {
    snprintf(buf, sizeof(buf), "Thread \"%s\" (posix name \"%s\") started %d", "Periodic version check",
             "Periodic versio", 42);
    null_sink(buf);
  }
}
BENCHMARK(BM_SnprintfLine);

static void BM_VyLogJsonMasked(benchmark::State &state)
{
  std::string body = R"({"status":"OK","login":"someone@example.com","token":"0123456789abcdef","jwt":"a.b.c",)";
  while (body.size() < 1000)
    body += R"("field":"value",)";
  body += "\"end\":1}";
  VyLogSink old = vy_log_set_sink(&null_sink);
  for (auto _ : state)
    vy_log_json(body.data(), uint32_t(body.size()), vy_log_credential_keys, vy_log_credential_key_count);
  vy_log_set_sink(old);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_VyLogJsonMasked);

BENCHMARK_MAIN();
