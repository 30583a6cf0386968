// Reading and writing service answers: VyJson / VyJsoner against JsonCpp.
#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyJsoner.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace
{
// A login answer (small) and an item list answer (about 2000 items), both without
// floats so that the writers can produce them too.
std::string make_answer(int items)
{
  std::string s = "{\"status\":\"OK\",\"jwt\":\"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U\","
                  "\"user_id\":123456789,\"nick\":\"Player \\u00e9\\u20ac\",\"tags\":[\"a\",\"b\"],\"items\":[";
  for (int i = 0; i < items; ++i)
  {
    if (i)
      s += ',';
    s += "{\"id\":" + std::to_string(1000 + i) + ",\"name\":\"Item number " + std::to_string(i) +
         "\",\"price\":" + std::to_string(i * 13 % 997) + ",\"owned\":" + (i % 3 ? "false" : "true") +
         ",\"url\":\"https:\\/\\/127.0.0.1\\/items\\/" + std::to_string(i) + "\"}";
  }
  return s + "]}";
}

const std::string &small_answer()
{
  static const std::string s = make_answer(0);
  return s;
}

const std::string &large_answer()
{
  static const std::string s = make_answer(2000);
  return s;
}

const std::string &answer(const benchmark::State &state) { return state.range(0) ? large_answer() : small_answer(); }

void BM_VyJson_Parse(benchmark::State &state)
{
  const std::string &text = answer(state);
  for (auto _ : state)
  {
    VyJson reader;
    if (!reader.parseString(text))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(reader.root["user_id"].getInt());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_VyJson_Parse)->Arg(0)->Arg(1);

void BM_JsonCpp_Parse(benchmark::State &state)
{
  const std::string &text = answer(state);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state)
  {
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root["user_id"].asInt64());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonCpp_Parse)->Arg(0)->Arg(1);

void BM_VyJsoner_Write(benchmark::State &state)
{
  const std::string &text = answer(state);
  VyJsoner coder;
  if (!coder.parseString(text))
    return state.SkipWithError("parse failed");
  for (auto _ : state)
  {
    std::string out;
    coder.write(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_VyJsoner_Write)->Arg(0)->Arg(1);

void BM_JsonCpp_Write(benchmark::State &state)
{
  const std::string &text = answer(state);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  for (auto _ : state)
  {
    std::string out = Json::writeString(writer, root);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonCpp_Write)->Arg(0)->Arg(1);
} // namespace

BENCHMARK_MAIN();
