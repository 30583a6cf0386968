// Table set/get with string and integer keys: the VM's table against std::unordered_map.
#include "script_vm/pvVM.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Keys are i × 7919, e.g. i = 3 gives integer 23757 or the string "key_23757"; the map baselines
// use the same values.
constexpr int N = 4096;

// Holds a VM and N keys, either VM strings or integers depending on the flag; the destructor
// releases the keys before closing the VM.
struct VMFixture
{
  PVVM *v = pv_open(1024);
  std::vector<PVObjectPtr> keys;
  explicit VMFixture(bool strings)
  {
    for (int i = 0; i < N; i++)
      keys.push_back(strings ? PVObjectPtr(v->NewString(("key_" + std::to_string(i * 7919)).c_str()))
                             : PVObjectPtr(int64_t(i) * 7919));
  }
  ~VMFixture()
  {
    keys.clear();
    pv_close(v);
  }
};

// Each iteration starts from a new table, inserts N keys and then looks each one up four times;
// the table is released when tp leaves scope at the end of the iteration.
void BM_PVTable_SetGet(benchmark::State &state, bool strings)
{
  VMFixture f(strings);
  for (auto _ : state)
  {
    PVObjectPtr tp(PVTable::Create(f.v->_ss, 0));
    PVTable *t = tp._unVal.pTable;
    for (int i = 0; i < N; i++)
      t->NewSlot(f.keys[i], PVObjectPtr(int64_t(i)));
    int64_t sum = 0;
    PVObjectPtr out;
    for (int r = 0; r < 4; r++)
      for (int i = 0; i < N; i++)
        if (t->Get(f.keys[i], out))
          sum += out._unVal.nInteger;
    benchmark::DoNotOptimize(sum);
  }
  // 5 items per key, one insert and four lookups: 4096 × 5 = 20480 items per iteration.
  state.SetItemsProcessed(state.iterations() * N * 5);
}

// The map is rebuilt from empty in every iteration, matching the VM side.
void BM_StdUnorderedMap_SetGet_String(benchmark::State &state)
{
  std::vector<std::string> keys;
  for (int i = 0; i < N; i++)
    keys.push_back("key_" + std::to_string(i * 7919));
  for (auto _ : state)
  {
    std::unordered_map<std::string, int64_t> m;
    for (int i = 0; i < N; i++)
      m[keys[i]] = i;
    int64_t sum = 0;
    for (int r = 0; r < 4; r++)
      for (int i = 0; i < N; i++)
      {
        auto it = m.find(keys[i]);
        if (it != m.end())
          sum += it->second;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N * 5);
}

void BM_StdUnorderedMap_SetGet_Int(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::unordered_map<int64_t, int64_t> m;
    for (int i = 0; i < N; i++)
      m[int64_t(i) * 7919] = i;
    int64_t sum = 0;
    for (int r = 0; r < 4; r++)
      for (int i = 0; i < N; i++)
      {
        auto it = m.find(int64_t(i) * 7919);
        if (it != m.end())
          sum += it->second;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N * 5);
}
} // namespace

// Each VM run is registered just before the map baseline for the same kind of key, so the pairs
// sit next to each other in the report.
BENCHMARK_CAPTURE(BM_PVTable_SetGet, string_keys, true);
BENCHMARK(BM_StdUnorderedMap_SetGet_String);
BENCHMARK_CAPTURE(BM_PVTable_SetGet, int_keys, false);
BENCHMARK(BM_StdUnorderedMap_SetGet_Int);
BENCHMARK_MAIN();
