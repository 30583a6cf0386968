// String methods called from scripts, 200000 calls each: placeholder substitution (by index
// and by name), split at a separator, replace, join and integer parsing.
// bench/script_vm/string_methods_reference.lua times the same loops in lua5.4 (its nearest
// built-ins: string.format, gsub, gmatch, table.concat, tonumber) for the side-by-side ratios.
#include "script_vm/pvCompiler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace
{
const char *const programs[] = {
  "local n = 0\nfor (local i = 0; i < 200000; i++) n += \"id {0}: {1} of {2}\".subst(i, \"item\", 7).len()\nreturn n",
  "local t = {name = \"item\", count = 7}\nlocal n = 0\n"
  "for (local i = 0; i < 200000; i++) n += \"{name} x{count}\".subst(t).len()\nreturn n",
  "local n = 0\nfor (local i = 0; i < 200000; i++) foreach (p in \"alpha,beta,,gamma,delta\".split(\",\")) n += 1\n"
  "return n",
  "local n = 0\nfor (local i = 0; i < 200000; i++) n += \"a-b-c-d-e-f-g-h\".replace(\"-\", \"::\").len()\nreturn n",
  "local a = [\"alpha\", \"beta\", \"gamma\", \"delta\"]\nlocal n = 0\n"
  "for (local i = 0; i < 200000; i++) n += \", \".join(a).len()\nreturn n",
  "local n = 0\nfor (local i = 0; i < 200000; i++) n += \"7fff\".tointeger(16)\nreturn n",
};
const char *const labels[] = {"subst_index", "subst_name", "split", "replace", "join", "tointeger16"};

void BM_StringMethods(benchmark::State &state)
{
  state.SetLabel(labels[state.range(0)]);
  PVVM *v = pv_open(1024);
  {
    const char *src = programs[state.range(0)];
    PVObjectPtr proto;
    if (!pv_compile_buffer(v, src, int64_t(strlen(src)), "bench.nut", proto, false))
      abort();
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
  pv_close(v);
}

BENCHMARK(BM_StringMethods)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
