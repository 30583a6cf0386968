// Loading a large BLK text into a DataBlock, against JsonCpp parsing the same tree
// written as JSON (throughput in bytes of text per second), plus the BLK writer.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <memory>
#include <string>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"

namespace
{
// A tree of about `blocks` blocks with a mix of param types, as configuration files have.
void fill_tree(DataBlock &root, int blocks)
{
  for (int b = 0; b < blocks; b++)
  {
    DataBlock *blk = root.addNewBlock(("entity_" + std::to_string(b)).c_str());
    blk->addStr("name", ("object name number " + std::to_string(b)).c_str());
    blk->addStr("path", "content/models/some_folder/model.dds");
    blk->addInt("id", b * 37);
    blk->addInt("flags", 0x1F);
    blk->addReal("scale", 1.25f + float(b % 10));
    blk->addBool("enabled", b % 2 == 0);
    blk->addPoint3("pos", Point3{float(b), 2.5f, -3.75f});
    blk->addPoint2("uv", Point2{0.5f, 0.25f});
    blk->addE3dcolor("color", E3DCOLOR{0xFF8040C0u});
    blk->addInt64("stamp", 1700000000000LL + b);
    DataBlock *sub = blk->addNewBlock("physics");
    sub->addReal("mass", 10.5f);
    sub->addStr("material", "steel");
    sub->addIPoint2("cell", IPoint2{b % 64, b / 64});
  }
}

Json::Value params_to_json(const DataBlock &b)
{
  Json::Value v(Json::objectValue);
  for (int i = 0; i < b.paramCount(); i++)
  {
    const char *n = b.getName(b.getParamNameId(i));
    switch (b.getParamType(i))
    {
      case TYPE_STRING: v[n] = b.getStrByIndex(i); break;
      case TYPE_INT: v[n] = b.getIntByIndex(i); break;
      case TYPE_REAL: v[n] = b.getRealByIndex(i); break;
      case TYPE_BOOL: v[n] = b.getBoolByIndex(i); break;
      case TYPE_E3DCOLOR: v[n] = b.getE3dcolorByIndex(i).u; break;
      case TYPE_INT64: v[n] = Json::Int64(b.getInt64ByIndex(i)); break;
      case TYPE_POINT2:
      {
        Point2 p = b.getPoint2ByIndex(i);
        v[n].append(p.x), v[n].append(p.y);
        break;
      }
      case TYPE_POINT3:
      {
        Point3 p = b.getPoint3ByIndex(i);
        v[n].append(p.x), v[n].append(p.y), v[n].append(p.z);
        break;
      }
      case TYPE_IPOINT2:
      {
        IPoint2 p = b.getIPoint2ByIndex(i);
        v[n].append(p.x), v[n].append(p.y);
        break;
      }
      default: break;
    }
  }
  for (int i = 0; i < b.blockCount(); i++)
    v[b.getBlock(i)->getBlockName()] = params_to_json(*b.getBlock(i));
  return v;
}

struct Texts
{
  std::string blk, json;
  Texts(int blocks)
  {
    DataBlock root;
    fill_tree(root, blocks);
    DynamicMemGeneralSaveCB cb(default_allocator);
    root.writeText(cb, 0);
    blk.assign(cb.data(), size_t(cb.size()));
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    json = Json::writeString(w, params_to_json(root));
  }
};

const Texts &texts(int blocks)
{
  static std::unique_ptr<Texts> t;
  static int made = -1;
  if (made != blocks)
    t = std::make_unique<Texts>(blocks), made = blocks;
  return *t;
}

void BM_BlkTextLoad(benchmark::State &state)
{
  const std::string &text = texts(int(state.range(0))).blk;
  for (auto _ : state)
  {
    DataBlock blk;
    if (!blk.loadFromText(text.data(), int(text.size()), "bench.blk"))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(blk.blockCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["text_bytes"] = double(text.size());
}
BENCHMARK(BM_BlkTextLoad)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_JsonCppParse(benchmark::State &state)
{
  const std::string &text = texts(int(state.range(0))).json;
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  for (auto _ : state)
  {
    Json::Value v;
    std::string err;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &err))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["text_bytes"] = double(text.size());
}
BENCHMARK(BM_JsonCppParse)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_BlkTextWrite(benchmark::State &state)
{
  DataBlock root;
  fill_tree(root, int(state.range(0)));
  int64_t bytes = 0;
  for (auto _ : state)
  {
    DynamicMemGeneralSaveCB cb(default_allocator, 1 << 20);
    root.writeText(cb, 0);
    bytes += cb.size();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BlkTextWrite)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_JsonCppWrite(benchmark::State &state)
{
  DataBlock root;
  fill_tree(root, int(state.range(0)));
  const Json::Value v = params_to_json(root);
  Json::StreamWriterBuilder w;
  w["indentation"] = "  ";
  int64_t bytes = 0;
  for (auto _ : state)
    bytes += int64_t(Json::writeString(w, v).size());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_JsonCppWrite)->Arg(20000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
