// Reading and writing service answers: VyJson / VyJsoner against RapidJSON (the
// strongest DOM reader at hand) and JsonCpp, on answers from about 200 B to 33 MB.
// Compare the times of one size (the argument is the number of items); bench/compare.sh
// runs them interleaved with repetitions and prints the median ratios.
//
// After each large parse glibc gives the freed heap back to the kernel and faults it in
// again on the next one, for both readers alike. --no-trim (this program's own flag)
// keeps freed memory in the process instead (no trimming, no mapped pieces), so the
// ratio can be read with and without that cost. live_KB is the heap a parsed tree holds.
#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyJsoner.h"

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <cstring>

#include <map>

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

// One answer per item count, made once.
const std::string &answer(const benchmark::State &state)
{
  static std::map<int64_t, std::string> made;
  auto it = made.find(state.range(0));
  if (it == made.end())
    it = made.emplace(state.range(0), make_answer(int(state.range(0)))).first;
  return it->second;
}

// Bytes of heap in use (for the memory a parse result keeps, reported as live_KB).
double heap_kb()
{
  struct mallinfo2 mi = mallinfo2();
  return double(mi.uordblks + mi.hblkhd) / 1e3;
}

// About 200 B, 2.5 KB, 200 KB, 12 MB and 33 MB.
void sizes(benchmark::internal::Benchmark *b) { b->Arg(0)->Arg(20)->Arg(2000)->Arg(120000)->Arg(330000); }

void BM_VyJson_Parse(benchmark::State &state)
{
  const std::string &text = answer(state);
  {
    double before = heap_kb();
    VyJson reader;
    reader.parseString(text);
    state.counters["live_KB"] = heap_kb() - before;
  }
  for (auto _ : state)
  {
    VyJson reader;
    if (!reader.parseString(text))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(reader.root["user_id"].getInt());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_VyJson_Parse)->Apply(sizes);

void BM_RapidJson_Parse(benchmark::State &state)
{
  const std::string &text = answer(state);
  {
    double before = heap_kb();
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    state.counters["live_KB"] = heap_kb() - before;
  }
  for (auto _ : state)
  {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError())
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc["user_id"].GetInt64());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RapidJson_Parse)->Apply(sizes);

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
BENCHMARK(BM_JsonCpp_Parse)->Apply(sizes);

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
BENCHMARK(BM_VyJsoner_Write)->Apply(sizes);

void BM_RapidJson_Write(benchmark::State &state)
{
  const std::string &text = answer(state);
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  for (auto _ : state)
  {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RapidJson_Write)->Apply(sizes);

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
BENCHMARK(BM_JsonCpp_Write)->Apply(sizes);
} // namespace

int main(int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--no-trim") == 0)
    {
      mallopt(M_TRIM_THRESHOLD, -1); // never give the top of the heap back
      mallopt(M_MMAP_THRESHOLD, 32 << 20); // the largest value glibc takes: big pieces come from the heap too
      for (int k = i; k < argc - 1; k++)
        argv[k] = argv[k + 1];
      argc--;
      break;
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
