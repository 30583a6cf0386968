// Closures, outer cells, exception traps, foreach and method calls on class instances, as
// whole scripts. bench/script_vm/lua_reference.sh times equivalent Lua programs for the
// side-by-side ratios.
#include "script_vm/pvCompiler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
PVObjectPtr compile(PVVM *v, const char *src)
{
  PVObjectPtr proto;
  if (!pv_compile_buffer(v, src, int64_t(strlen(src)), "bench.nut", proto, false))
    abort();
  return proto;
}

void run_script(benchmark::State &state, const char *src)
{
  PVVM *v = pv_open(1024);
  {
    PVObjectPtr proto = compile(v, src);
    for (auto _ : state)
    {
      PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
      PVObjectPtr clo(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root)), res;
      int64_t base = v->_top;
      v->Push(v->_roottable);
      if (!v->Call(clo, 1, base, res, false))
        abort();
      v->Pop();
      benchmark::DoNotOptimize(res._unVal.nInteger);
    }
  }
  v->_roottable._unVal.pTable->Clear();
  pv_close(v);
}

// 1e7 calls of a closure that increments a captured local.
void BM_ClosureCounter1e7(benchmark::State &state)
{
  run_script(state, "local function counter() { local c = 0; return function() { c++; return c } }\n"
                    "local f = counter(), r = 0\n"
                    "for (local i = 0; i < 10000000; i++) r = f()\n"
                    "return r");
}

// 1e6 errors thrown in a called function and caught by a trap in the loop.
void BM_TryCatch1e6(benchmark::State &state)
{
  run_script(state, "local function fail(i) { throw i }\n"
                    "local n = 0\n"
                    "for (local i = 0; i < 1000000; i++) { try { fail(i) } catch (e) { n += e & 1 } }\n"
                    "return n");
}

// foreach over a 1e6-element array, ten times.
void BM_ForeachArray1e7(benchmark::State &state)
{
  run_script(state, "local a = array(1000000, 1), s = 0\n"
                    "for (local k = 0; k < 10; k++) foreach (i, v in a) s += v\n"
                    "return s");
}

// 1e7 method calls on an instance, each reading and writing a field.
void BM_MethodCalls1e7(benchmark::State &state)
{
  run_script(state, "class Acc { total = 0; function add(x) { total += x; return total } }\n"
                    "local a = Acc(), r = 0\n"
                    "for (local i = 0; i < 10000000; i++) r = a.add(1)\n"
                    "return r");
}
} // namespace

BENCHMARK(BM_ClosureCounter1e7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TryCatch1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForeachArray1e7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodCalls1e7)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
