// Whole scripts through the compiler and the interpreter: compile time of a large generated
// script, fib(30) and a 1e8-iteration integer loop. bench/script_vm/lua_reference.sh times
// equivalent Lua programs (lua5.4, luac5.4 -p) for the side-by-side ratios.
#include "script_vm/pvCompiler.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// The same program lua_reference.sh writes in Lua: many small functions with locals,
// loops, conditions, tables and calls.
std::string large_script()
{
  std::string s;
  for (int i = 0; i < 2000; i++)
  {
    std::string n = std::to_string(i);
    s += "function f" + n + "(a, b) {\n";
    s += "  local t = {x = a, y = b, z = \"s" + n + "\"}\n";
    s += "  local s = 0\n";
    s += "  for (local i = 0; i < a; i++) {\n";
    s += "    if (i % 2 == 0) s += i * b; else s -= t.x\n";
    s += "  }\n";
    s += "  return s + f" + std::to_string(i > 0 ? i - 1 : 0) + "(a - 1, b)\n";
    s += "}\n";
  }
  return s;
}

PVObjectPtr compile(PVVM *v, const std::string &src)
{
  PVObjectPtr proto;
  if (!pv_compile_buffer(v, src.data(), int64_t(src.size()), "bench.nut", proto, false))
    abort();
  return proto;
}

int64_t run(PVVM *v, const PVObjectPtr &proto)
{
  PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
  PVObjectPtr clo(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root)), res;
  int64_t base = v->_top;
  v->Push(v->_roottable);
  if (!v->Call(clo, 1, base, res, false))
    abort();
  v->Pop();
  return res._unVal.nInteger;
}

void BM_CompileLargeScript(benchmark::State &state)
{
  std::string src = large_script();
  PVVM *v = pv_open(1024);
  for (auto _ : state)
    benchmark::DoNotOptimize(compile(v, src));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
  pv_close(v);
}

void BM_ScriptFib30(benchmark::State &state)
{
  PVVM *v = pv_open(1024);
  {
    PVObjectPtr proto = compile(v, "function fib(n){return n<2?n:fib(n-1)+fib(n-2)} return fib(30)");
    for (auto _ : state)
      benchmark::DoNotOptimize(run(v, proto));
  }
  v->_roottable._unVal.pTable->Clear();
  pv_close(v);
}

void BM_ScriptLoop1e8(benchmark::State &state)
{
  PVVM *v = pv_open(1024);
  {
    PVObjectPtr proto = compile(v, "local s = 0\nfor (local i = 0; i < 100000000; i++) s += i\nreturn s");
    for (auto _ : state)
      benchmark::DoNotOptimize(run(v, proto));
  }
  pv_close(v);
}
} // namespace

BENCHMARK(BM_CompileLargeScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptFib30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptLoop1e8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
