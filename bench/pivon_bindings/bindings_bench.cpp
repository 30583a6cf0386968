// The cost of the host bindings over the bare VM API, side by side:
//   - a script calling a host function through the generated dispatcher vs a hand-written
//     native reading its arguments with the VM API;
//   - a script writing a bound host variable vs a plain table slot;
//   - the host calling a script function through PivonFunction vs pv_call.
// The counter "ratio" is bindings / bare (best of interleaved runs). lua_reference.sh times a
// Lua loop calling a C function (math.max) for the outside reference.
#include "bench/benchCompare.h"
#include "prog/gameLibs/pivon/bindPivon/pivonFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvBoundVar.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeDispatch.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "script_vm/pvApiCall.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
constexpr int CALLS = 100000;

int add(int a, int b) { return a + b; }

PVInteger add_raw(HPIVONVM v)
{
  PVInteger a = 0, b = 0;
  pv_getinteger(v, 2, &a);
  pv_getinteger(v, 3, &b);
  pv_pushinteger(v, a + b);
  return 1;
}

int32_t bound_speed = 0;

struct Vm
{
  Vm()
  {
    PivonVM::init(0);
    PivonObject &root = *PivonVM::rootTable();
    register_native_function<&add>(root, "addBound");
    PivonObject fn;
    CreateFunctionInRoot(fn, &add_raw, "addRaw", "ii");
    PivonObject cfg = PivonVM::newTable();
    root.setSlot("cfg", cfg);
    prepare_bound_var_table(cfg);
    bind_script_var(cfg, "speed", &bound_speed);
    root.setSlot("plain", PivonVM::newTable());
    run("::plain.speed <- 0\n::echo <- function(x) { return x }");
  }
  ~Vm() { PivonVM::shutdown(); }
  static PivonObject compile(const std::string &text)
  {
    PivonObject c;
    if (!PivonVM::compileText(text.c_str(), c, "bench"))
      abort();
    return c;
  }
  static void run(const std::string &text)
  {
    PivonObject res;
    if (!PivonVM::runClosure(compile(text), res))
      abort();
  }
};

std::string loop(const char *body)
{
  return std::string("local s = 0\nfor (local i = 0; i < ") + std::to_string(CALLS) + "; i++) " + body + "\nreturn s";
}

void side_by_side(benchmark::State &state, const PivonObject &ours, const PivonObject &bare)
{
  PivonObject res;
  for (auto _ : state)
  {
    auto [a, b] = bench_compare::best_of_interleaved([&] { PivonVM::runClosure(ours, res); },
      [&] { PivonVM::runClosure(bare, res); }, 3);
    state.SetIterationTime(a);
    state.counters["ratio"] = a / b;
  }
  state.SetItemsProcessed(state.iterations() * CALLS);
}

void BM_ScriptCallsHostFunction(benchmark::State &state)
{
  Vm vm;
  side_by_side(state, Vm::compile(loop("s = addBound(s, 1)")), Vm::compile(loop("s = addRaw(s, 1)")));
}
BENCHMARK(BM_ScriptCallsHostFunction)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ScriptWritesBoundVariable(benchmark::State &state)
{
  Vm vm;
  side_by_side(state, Vm::compile(loop("cfg.speed = i")), Vm::compile(loop("plain.speed = i")));
}
BENCHMARK(BM_ScriptWritesBoundVariable)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ScriptReadsBoundVariable(benchmark::State &state)
{
  Vm vm;
  side_by_side(state, Vm::compile(loop("s += cfg.speed")), Vm::compile(loop("s += plain.speed")));
}
BENCHMARK(BM_ScriptReadsBoundVariable)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HostCallsScriptFunction(benchmark::State &state)
{
  Vm vm;
  PivonObject echo = PivonVM::rootTable()->slotValue("echo");
  PivonFunction<int> f(*PivonVM::rootTable(), echo);
  HPIVONVM v = PivonVM::vm();
  for (auto _ : state)
  {
    auto [a, b] = bench_compare::best_of_interleaved(
      [&] {
        for (int i = 0; i < CALLS; i++)
          benchmark::DoNotOptimize(f(i));
      },
      [&] {
        for (int i = 0; i < CALLS; i++)
        {
          pv_pushobject(v, echo.handle());
          pv_pushroottable(v);
          pv_pushinteger(v, i);
          pv_call(v, 2, true, true);
          PVInteger r = 0;
          pv_getinteger(v, -1, &r);
          benchmark::DoNotOptimize(r);
          pv_pop(v, 2);
        }
      },
      3);
    state.SetIterationTime(a);
    state.counters["ratio"] = a / b;
  }
  state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BM_HostCallsScriptFunction)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
