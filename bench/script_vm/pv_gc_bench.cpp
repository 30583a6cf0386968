// Cycle collector: freeing 100000 two-table cycles, and marking a list of a million nested
// tables that stays reachable. The same heaps built in lua5.4 and collected with a full
// collection are timed by bench/script_vm/lua_gc_reference.sh for a side-by-side ratio.
#include "script_vm/pvGarbageCollector.h"
#include "script_vm/pvVM.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_CollectCycles100k(benchmark::State &state)
{
  PVVM *v = pv_open(1024);
  {
    PVObjectPtr key(v->NewString("o"));
    for (auto _ : state)
    {
      state.PauseTiming();
      for (int i = 0; i < 100000; i++)
      {
        PVObjectPtr a(PVTable::Create(v->_ss, 0)), b(PVTable::Create(v->_ss, 0));
        a._unVal.pTable->NewSlot(key, b);
        b._unVal.pTable->NewSlot(key, a);
      }
      state.ResumeTiming();
      benchmark::DoNotOptimize(pv_collectgarbage(v));
    }
  }
  pv_close(v);
}

void BM_MarkNestedList1M(benchmark::State &state)
{
  PVVM *v = pv_open(1024);
  {
    PVObjectPtr key(v->NewString("next"));
    PVObjectPtr head;
    for (int i = 0; i < 1000000; i++)
    {
      PVObjectPtr t(PVTable::Create(v->_ss, 0));
      t._unVal.pTable->NewSlot(key, head);
      head = t;
    }
    v->_roottable._unVal.pTable->NewSlot(PVObjectPtr(v->NewString("list")), head);
    head.Null();
    for (auto _ : state)
      benchmark::DoNotOptimize(pv_collectgarbage(v));
    v->_roottable._unVal.pTable->Clear();
  }
  pv_close(v);
}
} // namespace

BENCHMARK(BM_CollectCycles100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkNestedList1M)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
