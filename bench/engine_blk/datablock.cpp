// DataBlock name map and param access against the standard containers a
// hand-written configuration store would use.
#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>
#include "prog/engine2/ioSys/datablk/dataBlock.h"

// The names are distinct because i * 7919 differs for each i; i = 2 gives "param_name_15838".
static std::vector<std::string> make_names(int n)
{
  std::vector<std::string> names;
  for (int i = 0; i < n; i++)
    names.push_back("param_name_" + std::to_string(i * 7919));
  return names;
}

static void BM_NameMapAdd(benchmark::State &state)
{
  const auto names = make_names(int(state.range(0)));
  for (auto _ : state)
  {
    // A fresh block each iteration, so every addNameId call inserts a name not yet in its map.
    DataBlock blk;
    for (const std::string &n : names)
      benchmark::DoNotOptimize(blk.getNameMap()->addNameId(n.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NameMapAdd)->Arg(64)->Arg(1024);

static void BM_UnorderedMapAdd(benchmark::State &state)
{
  const auto names = make_names(int(state.range(0)));
  for (auto _ : state)
  {
    std::unordered_map<std::string, int> m;
    for (const std::string &n : names)
      benchmark::DoNotOptimize(m.emplace(n, int(m.size())).first->second);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnorderedMapAdd)->Arg(64)->Arg(1024);

static void BM_NameMapLookup(benchmark::State &state)
{
  const auto names = make_names(int(state.range(0)));
  // Filled once, before the loop, so every timed lookup is of a name that is present.
  DataBlock blk;
  for (const std::string &n : names)
    blk.getNameMap()->addNameId(n.c_str());
  for (auto _ : state)
    for (const std::string &n : names)
      benchmark::DoNotOptimize(blk.getNameId(n.c_str()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NameMapLookup)->Arg(64)->Arg(1024);

static void BM_UnorderedMapLookup(benchmark::State &state)
{
  const auto names = make_names(int(state.range(0)));
  std::unordered_map<std::string, int> m;
  for (const std::string &n : names)
    m.emplace(n, int(m.size()));
  for (auto _ : state)
    for (const std::string &n : names)
      benchmark::DoNotOptimize(m.find(n));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(64)->Arg(1024);

// A typical settings block: a few dozen params read by name.
static void BM_DataBlockGetIntByName(benchmark::State &state)
{
  const auto names = make_names(32);
  DataBlock blk;
  // 32 int params, each holding its index.
  for (size_t i = 0; i < names.size(); i++)
    blk.addInt(names[i].c_str(), int(i));
  for (auto _ : state)
    for (const std::string &n : names)
      benchmark::DoNotOptimize(blk.getInt(n.c_str(), -1));
  state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}
BENCHMARK(BM_DataBlockGetIntByName);

static void BM_StdMapGetIntByName(benchmark::State &state)
{
  const auto names = make_names(32);
  std::map<std::string, int> m;
  for (size_t i = 0; i < names.size(); i++)
    m.emplace(names[i], int(i));
  for (auto _ : state)
    for (const std::string &n : names)
    {
      auto it = m.find(n);
      // -1 mirrors the default the DataBlock side passes for a missing name.
      benchmark::DoNotOptimize(it == m.end() ? -1 : it->second);
    }
  state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}
BENCHMARK(BM_StdMapGetIntByName);

// Building a tree of mixed params and copying it.
static void BM_DataBlockBuildAndCopy(benchmark::State &state)
{
  const auto names = make_names(16);
  for (auto _ : state)
  {
    DataBlock root;
    for (int b = 0; b < 16; b++)
    {
      DataBlock *c = root.addNewBlock(names[b].c_str());
      c->addInt("i", b);
      c->addStr("s", "some text value");
      c->addPoint3("p", {1, 2, 3});
      c->addInt64("l", 1LL << 40);
    }
    // copy gets an explicit allocator and name-map setting. setFrom copies root's 16 children into
    // it, and both trees are destroyed at the end of each iteration.
    DataBlock copy(default_allocator, blk_default_name_map_bits);
    copy.setFrom(&root);
    benchmark::DoNotOptimize(copy.blockCount());
  }
}
BENCHMARK(BM_DataBlockBuildAndCopy);

BENCHMARK_MAIN();
