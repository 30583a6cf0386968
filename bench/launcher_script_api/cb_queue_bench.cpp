// The script callback queue under its real load pattern: 4 poster threads post heap items while
// the main thread runs and destroys them one at a time, 1e6 items per iteration. The reference
// is the plain alternative: a std::deque of item pointers guarded by a std::mutex, with the same
// items, the same run step and the same destruction.
#include "launcher/script_api/scriptCbQueue.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int POSTERS = 4;
constexpr int ITEMS = 1000000;

int destroyed = 0; // main thread only

struct BenchItem : ScriptCbBase
{
  ~BenchItem() override { destroyed++; }
  void invoke(const PivonObject &) override {}
};

template <class Post, class RunOne>
void run_round(Post post, RunOne runOne)
{
  destroyed = 0;
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < POSTERS; t++)
    posters.emplace_back([&] {
      while (!go.load(std::memory_order_acquire))
        ;
      for (int i = 0; i < ITEMS / POSTERS; i++)
        post(new BenchItem);
    });
  go.store(true, std::memory_order_release);
  while (destroyed < ITEMS)
    runOne();
  for (auto &p : posters)
    p.join();
}

struct VmUp
{
  VmUp()
  {
    record_main_thread();
    PivonVM::init(0);
  }
  ~VmUp() { PivonVM::shutdown(); }
};

void BM_ScriptCbQueue_PostRun(benchmark::State &state)
{
  VmUp vm;
  ScriptCbQueue &q = script_cb_queue();
  for (auto _ : state)
    run_round([&](ScriptCbBase *item) { q.post(item); }, [&] { q.runNext(); });
  state.SetItemsProcessed(int64_t(state.iterations()) * ITEMS);
}
BENCHMARK(BM_ScriptCbQueue_PostRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MutexDeque_PostRun(benchmark::State &state)
{
  VmUp vm;
  std::mutex m;
  std::deque<ScriptCbBase *> dq;
  for (auto _ : state)
    run_round(
      [&](ScriptCbBase *item) {
        std::lock_guard<std::mutex> g(m);
        dq.push_back(item);
      },
      [&] {
        ScriptCbBase *item = nullptr;
        {
          std::lock_guard<std::mutex> g(m);
          if (dq.empty())
            return;
          item = dq.front();
          dq.pop_front();
        }
        run_script_callback(item, item->closure());
        delete item;
        std::lock_guard<std::mutex> g(m);
        benchmark::DoNotOptimize(dq.empty());
      });
  state.SetItemsProcessed(int64_t(state.iterations()) * ITEMS);
}
BENCHMARK(BM_MutexDeque_PostRun)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
