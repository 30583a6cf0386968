// Script math values: Point3 arithmetic (sum, scale, cross and dot products) and TMatrix
// transforms of Point3, run by a script over the math classes. math_lua_reference.sh runs the
// same loops in Lua 5.4 with tables and plain Lua functions, the outside reference; the report
// gives the ratio pivon / Lua of the two times.
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvBindMath.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace
{
constexpr int ITERATIONS = 100000;

struct MathVm
{
  MathVm()
  {
    PivonVM::init(0);
    register_math_script_api();
  }
  ~MathVm() { PivonVM::shutdown(); }
  static PivonObject compile(const std::string &text)
  {
    PivonObject c;
    if (!PivonVM::compileText(text.c_str(), c, "bench"))
      abort();
    return c;
  }
};

const std::string POINT3_LOOP = "local a = Point3(1, 2, 3), b = Point3(0.5, 0.25, 2), s = 0.0\n"
                                "for (local i = 0; i < " +
                                std::to_string(ITERATIONS) +
                                "; i++) {\n"
                                "  local c = (a + b) * 0.5\n"
                                "  local d = c % b\n"
                                "  s += d * a\n"
                                "}\n"
                                "return s";

const std::string TMATRIX_LOOP = "local m = TMatrix(Point3(0, 1, 0), Point3(-1, 0, 0), Point3(0, 0, 1), Point3(1, 2, 3))\n"
                                 "local p = Point3(1, 1, 1), s = 0.0\n"
                                 "for (local i = 0; i < " +
                                 std::to_string(ITERATIONS) +
                                 "; i++) {\n"
                                 "  local q = m * p\n"
                                 "  local r = m % q\n"
                                 "  s += r.x\n"
                                 "}\n"
                                 "return s";

void run_loop(benchmark::State &state, const std::string &text)
{
  MathVm vm;
  PivonObject closure = MathVm::compile(text);
  for (auto _ : state)
  {
    auto t0 = std::chrono::steady_clock::now();
    PivonObject res;
    if (!PivonVM::runClosure(closure, res))
      abort();
    benchmark::DoNotOptimize(res.asFloat());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_ScriptPoint3Arithmetic(benchmark::State &state) { run_loop(state, POINT3_LOOP); }
BENCHMARK(BM_ScriptPoint3Arithmetic)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ScriptTMatrixTransforms(benchmark::State &state) { run_loop(state, TMATRIX_LOOP); }
BENCHMARK(BM_ScriptTMatrixTransforms)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
