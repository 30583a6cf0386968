// Loading one large configuration tree from its binary form and from its text
// form, writing the binary form, and JsonCpp and RapidJSON parsing the same content
// as JSON (the size sweep up to 33 MB, with ratios, is in blk_text_load).
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <rapidjson/document.h>
#include <memory>
#include <string>
#include <vector>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"

namespace
{
// blocks x params: mixed ints, reals, strings (half of them repeated), points and bools.
void build_tree(DataBlock &root, Json::Value &json, int blocks, int params)
{
  // Builds the DataBlock tree and its JSON twin in one pass, so every load and parse benchmark
  // reads the same values. Block names cycle through 40 names: with 100 blocks, block_0 is used by
  // blocks 0, 40 and 80.
  for (int b = 0; b < blocks; b++)
  {
    const std::string bname = "block_" + std::to_string(b % 40);
    DataBlock *blk = root.addNewBlock(bname.c_str());
    Json::Value jb(Json::objectValue);
    for (int p = 0; p < params; p++)
    {
      const std::string name = "param_" + std::to_string(p);
      // p % 5 picks the type, so each 50-param block gets 10 params of each of the five types.
      switch (p % 5)
      {
        case 0:
          blk->addInt(name.c_str(), b * p);
          jb[name] = b * p;
          break;
        case 1:
          blk->addReal(name.c_str(), float(p) * 0.25f);
          jb[name] = double(p) * 0.25;
          break;
        case 2:
        {
          // Only p = 2, 7, 12, ... reach here. Even p gives a per-block string (b = 3, p = 2 gives
          // "text of block 3 2"); odd p gives a string every block shares ("shared text value 7").
          const std::string s = (p % 2 ? "shared text value " : "text of block " + std::to_string(b) + " ") + std::to_string(p);
          blk->addStr(name.c_str(), s.c_str());
          jb[name] = s;
          break;
        }
        case 3:
        {
          blk->addPoint3(name.c_str(), Point3{float(b), float(p), 1.5f});
          Json::Value a(Json::arrayValue);
          a.append(double(b)), a.append(double(p)), a.append(1.5);
          jb[name] = a;
          break;
        }
        default:
          blk->addBool(name.c_str(), (b + p) % 2 == 0);
          jb[name] = (b + p) % 2 == 0;
          break;
      }
    }
    // JsonCpp turns a missing member into null and append makes it an array, so every block of the
    // same name lands in one array under that name, in block order.
    json[bname].append(jb);
  }
}

// One tree in three serialized forms, built once per block count and kept for the life of the
// process.
struct Fixture
{
  DataBlock tree;
  Json::Value json{Json::objectValue};
  std::string binary, text, jsonText;

  explicit Fixture(int blocks)
  {
    build_tree(tree, json, blocks, 50);
    DynamicMemGeneralSaveCB bin(default_allocator);
    tree.saveToBinaryStream(bin, true);
    // The bytes are copied into strings so the stream can be dropped, and later loads read from
    // plain memory.
    binary.assign(bin.data(), size_t(bin.size()));
    DynamicMemGeneralSaveCB txt(default_allocator);
    tree.saveToTextStream(txt);
    text.assign(txt.data(), size_t(txt.size()));
    jsonText = Json::FastWriter().write(json);
  }
};

// All five benchmarks share the fixtures. One is reused when its tree reports `blocks` children;
// otherwise a new one is built. The vector holds unique_ptrs, so references already handed out
// stay valid when it grows.
const Fixture &fixture(int blocks)
{
  static std::vector<std::unique_ptr<Fixture>> all;
  for (auto &f : all)
    if (f->tree.blockCount() == blocks)
      return *f;
  all.push_back(std::make_unique<Fixture>(blocks));
  return *all.back();
}

void load_bench(benchmark::State &state, const std::string &bytes)
{
  for (auto _ : state)
  {
    // A fresh DataBlock each iteration, so every load starts from an empty tree and the tree's
    // teardown is timed too.
    DataBlock b;
    InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
    if (!b.loadFromStream(cb, "bench", int(bytes.size())))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(b.paramCount());
  }
  // Counted as input bytes, so binary and text rates are each per byte of their own form.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
} // namespace

static void BM_BlkLoadBinary(benchmark::State &state) { load_bench(state, fixture(int(state.range(0))).binary); }
BENCHMARK(BM_BlkLoadBinary)->Arg(100)->Arg(1000);

static void BM_BlkLoadText(benchmark::State &state) { load_bench(state, fixture(int(state.range(0))).text); }
BENCHMARK(BM_BlkLoadText)->Arg(100)->Arg(1000);

static void BM_BlkSaveBinary(benchmark::State &state)
{
  const Fixture &f = fixture(int(state.range(0)));
  for (auto _ : state)
  {
    DynamicMemGeneralSaveCB cb(default_allocator, int(f.binary.size()) + 4096);
    f.tree.saveToBinaryStream(cb, true);
    benchmark::DoNotOptimize(cb.size());
  }
  // Each iteration writes the same tree, so the saved fixture size stands for the bytes written.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.binary.size()));
}
BENCHMARK(BM_BlkSaveBinary)->Arg(100)->Arg(1000);

static void BM_JsonCppParseSameContent(benchmark::State &state)
{
  const Fixture &f = fixture(int(state.range(0)));
  Json::CharReaderBuilder builder;
  // The reader is made once, outside the loop, so only parsing is timed.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state)
  {
    Json::Value v;
    std::string err;
    if (!reader->parse(f.jsonText.data(), f.jsonText.data() + f.jsonText.size(), &v, &err))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.jsonText.size()));
}
BENCHMARK(BM_JsonCppParseSameContent)->Arg(100)->Arg(1000);

static void BM_RapidJsonParseSameContent(benchmark::State &state)
{
  const Fixture &f = fixture(int(state.range(0)));
  for (auto _ : state)
  {
    rapidjson::Document doc;
    doc.Parse(f.jsonText.data(), f.jsonText.size());
    if (doc.HasParseError())
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.jsonText.size()));
}
BENCHMARK(BM_RapidJsonParseSameContent)->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
