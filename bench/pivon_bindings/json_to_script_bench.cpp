// JSON text to a script table (the JSON bridge: JsonCpp's reader, then the conversion into
// script tables and arrays) against RapidJSON's DOM parse of the same text, for a service
// answer of about 12 MB (an item list with floats, nested objects and strings).
// The counter "ratio" is ours / RapidJSON, best of interleaved runs.
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvJsonBridge.h"
#include "bench/benchCompare.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <rapidjson/document.h>

#include <memory>

#include <string>

namespace
{
std::string make_answer(int items)
{
  std::string s = "{\"status\":\"OK\",\"user_id\":123456789,\"nick\":\"Player \\u00e9\\u20ac\",\"items\":[";
  for (int i = 0; i < items; ++i)
  {
    if (i)
      s += ',';
    s += "{\"id\":" + std::to_string(1000 + i) + ",\"name\":\"Item number " + std::to_string(i) +
         "\",\"price\":" + std::to_string(i * 13 % 997) + "." + std::to_string(i % 100) +
         ",\"owned\":" + (i % 3 ? "false" : "true") + ",\"tags\":[\"a\",\"b\"],\"meta\":{\"w\":" +
         std::to_string(i % 7) + ",\"url\":\"https:\\/\\/127.0.0.1\\/items\\/" + std::to_string(i) + "\"}}";
  }
  return s + "]}";
}

void BM_JsonTextToScriptTable(benchmark::State &state)
{
  static const std::string text = make_answer(int(state.range(0)));
  PivonVM::init(0);
  for (auto _ : state)
  {
    auto [ours, ref] = bench_compare::best_of_interleaved(
      [&] {
        PivonObject t = parse_json_to_script(text.c_str(), text.size());
        benchmark::DoNotOptimize(t.length());
      },
      [&] {
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(d.IsObject());
      },
      3);
    // The share of JsonCpp's own parse (the DOM the bridge converts from).
    double jsoncppOnly = bench_compare::wall_seconds([&] {
      Json::Value root;
      std::string errs;
      std::unique_ptr<Json::CharReader>(Json::CharReaderBuilder().newCharReader())
        ->parse(text.data(), text.data() + text.size(), &root, &errs);
      benchmark::DoNotOptimize(root.size());
    });
    state.SetIterationTime(ours);
    state.counters["jsoncpp_parse_ms"] = jsoncppOnly * 1e3;
    state.counters["rapidjson_ms"] = ref * 1e3;
    state.counters["ratio"] = ours / ref;
  }
  state.counters["MB"] = double(text.size()) / 1e6;
  PivonVM::shutdown();
}
BENCHMARK(BM_JsonTextToScriptTable)->Arg(85000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace

BENCHMARK_MAIN();
