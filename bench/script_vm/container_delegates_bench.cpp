// Array methods of the default delegate against Lua 5.4 (lua5.4, run as a separate process)
// doing the same work: build an array of 20000 integers by appending, sort it, map and filter
// it through script callbacks, and sort the result with a descending compare function. Lua
// has no map or filter, so its script uses two small helper functions that call the callback
// per element. Each side times only its own work loop (Lua with os.clock in its process), so
// process start-up is left out.
#include "script_vm/pvApiCall.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
const char *const kOurs = R"(
local a = []
for (local i = 0; i < 20000; i++)
  a.append((i * 7919) % 20011)
a.sort()
local b = a.map(@(x) x * 2).filter(@(x) x % 3 == 0)
b.sort(@(x, y) y <=> x)
return b.len()
)";

const char *const kLua = R"(
local function map(t, f) local r = {} for i = 1, #t do r[i] = f(t[i]) end return r end
local function filter(t, f) local r = {} for i = 1, #t do if f(t[i]) then r[#r + 1] = t[i] end end return r end
local function work()
  local a = {}
  for i = 0, 19999 do a[#a + 1] = (i * 7919) % 20011 end
  table.sort(a)
  local b = filter(map(a, function(x) return x * 2 end), function(x) return x % 3 == 0 end)
  table.sort(b, function(x, y) return y < x end)
  return #b
end
work()
local n = tonumber(arg[1])
local t0 = os.clock()
for _ = 1, n do work() end
io.write(string.format("%.9f %d", (os.clock() - t0) / n, work()))
)";

void BM_Ours(benchmark::State &state)
{
  PVVM *v = pv_open(1024);
  if (pv_compilebuffer(v, kOurs, PVInteger(strlen(kOurs)), "bench", 0) != PV_OK)
  {
    state.SkipWithError("compile failed");
    pv_close(v);
    return;
  }
  PVInteger count = 0;
  for (auto _ : state)
  {
    pv_push(v, -1);
    pv_pushroottable(v);
    if (pv_call(v, 1, 1, 0) != PV_OK)
    {
      state.SkipWithError("run failed");
      break;
    }
    pv_getinteger(v, -1, &count);
    pv_pop(v, 1);
  }
  state.counters["result"] = double(count);
  pv_close(v);
}
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);

void BM_Lua54(benchmark::State &state)
{
  char path[] = "/tmp/bench_delegates_XXXXXX.lua";
  int fd = mkstemps(path, 4);
  if (fd < 0)
  {
    state.SkipWithError("no temporary file");
    return;
  }
  FILE *f = fdopen(fd, "w");
  fputs(kLua, f);
  fclose(f);
  double per_run = 0;
  long result = 0;
  for (auto _ : state)
  {
    std::string cmd = std::string("lua5.4 ") + path + " 5";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p || fscanf(p, "%lf %ld", &per_run, &result) != 2)
    {
      if (p)
        pclose(p);
      state.SkipWithError("lua5.4 did not run");
      break;
    }
    pclose(p);
    state.SetIterationTime(per_run);
  }
  remove(path);
  state.counters["result"] = double(result);
}
BENCHMARK(BM_Lua54)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
