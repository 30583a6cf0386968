// Loading a large BLK tree from text and from its binary form, against RapidJSON (and
// JsonCpp) parsing the same tree written as JSON, at about 0.4, 7 and 33 MB of BLK
// text; plus the memory each tree keeps and the BLK writer.
//
// Counters: vs_rapidjson = BLK text load time / RapidJSON parse time (median ratio
// of interleaved runs); vs_text = binary load time / text load time; memory in MB of
// heap held by the loaded tree and by RapidJSON's document. bench/compare.sh runs the
// benchmarks themselves interleaved with repetitions and prints the median ratios.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <malloc.h>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include "bench/benchCompare.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"

namespace
{
std::string numbered(const char *prefix, int n)
{
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// A tree of about `blocks` blocks with a mix of param types, as configuration files
// have, in groups of 1000 (the binary form holds at most 65535 children per block).
void fill_tree(DataBlock &root, int blocks)
{
  DataBlock *group = nullptr;
  for (int b = 0; b < blocks; b++)
  {
    // A new group starts at b = 0, 1000, 2000, ..., so group is set before its first use. LARGE's
    // 86000 blocks give group_0 to group_85 under the root.
    if (b % 1000 == 0)
      group = root.addNewBlock(numbered("group_", b / 1000).c_str());
    // Entity names repeat every 5000 blocks, so block 5000 in group_5 is again entity_0. Within
    // one group of 1000 the names stay distinct.
    DataBlock *blk = group->addNewBlock(numbered("entity_", b % 5000).c_str());
    blk->addStr("name", numbered("object name number ", b).c_str());
    blk->addStr("path", "content/models/some_folder/model.dds");
    blk->addInt("id", b * 37);
    blk->addInt("flags", 0x1F);
    blk->addReal("scale", 1.25f + float(b % 10));
    blk->addBool("enabled", b % 2 == 0);
    blk->addPoint3("pos", Point3{float(b), 2.5f, -3.75f});
    blk->addPoint2("uv", Point2{0.5f, 0.25f});
    blk->addE3dcolor("color", E3DCOLOR{0xFF8040C0u});
    blk->addInt64("stamp", 1700000000000LL + b);
    // Each entity carries ten params and one "physics" child with three more.
    DataBlock *sub = blk->addNewBlock("physics");
    sub->addReal("mass", 10.5f);
    sub->addStr("material", "steel");
    sub->addIPoint2("cell", IPoint2{b % 64, b / 64});
  }
}

// The same tree as indented JSON (one member per param or child, in order; names may
// repeat, as in the BLK text).
void write_json(const DataBlock &b, std::string &out, int level)
{
  char num[64];
  // pad indents members one level deeper than their braces: at level 0, members start at two
  // spaces and the closing brace at column 0.
  const std::string pad(size_t(level + 1) * 2, ' ');
  out += "{\n";
  bool first = true;
  // Puts ",\n" before every member but the first, then the padded, quoted name.
  auto key = [&](const char *n) {
    if (!first)
      out += ",\n";
    first = false;
    out += pad;
    out += '"';
    out += n;
    out += "\": ";
  };
  auto reals = [&](std::initializer_list<double> v) {
    out += '[';
    for (double d : v)
    {
      // The separator is dropped only right after '[', that is, for the first element. %.9g gives
      // enough significant digits to read a float back as the same value.
      snprintf(num, sizeof(num), "%s%.9g", out.back() == '[' ? "" : ", ", d);
      out += num;
    }
    out += ']';
  };
  for (int i = 0; i < b.paramCount(); i++)
  {
    key(b.getName(b.getParamNameId(i)));
    switch (b.getParamType(i))
    {
      case TYPE_STRING:
        // Strings are copied without escaping, so the output is valid JSON only for text with no
        // quote, backslash or control character; fill_tree writes none.
        out += '"';
        out += b.getStrByIndex(i);
        out += '"';
        break;
      case TYPE_INT: out += std::to_string(b.getIntByIndex(i)); break;
      case TYPE_REAL:
        snprintf(num, sizeof(num), "%.9g", double(b.getRealByIndex(i)));
        out += num;
        break;
      case TYPE_BOOL: out += b.getBoolByIndex(i) ? "true" : "false"; break;
      // A color is written as its packed integer.
      case TYPE_E3DCOLOR: out += std::to_string(b.getE3dcolorByIndex(i).u); break;
      case TYPE_INT64: out += std::to_string(b.getInt64ByIndex(i)); break;
      case TYPE_POINT2:
      {
        Point2 p = b.getPoint2ByIndex(i);
        reals({p.x, p.y});
        break;
      }
      case TYPE_POINT3:
      {
        Point3 p = b.getPoint3ByIndex(i);
        reals({p.x, p.y, p.z});
        break;
      }
      case TYPE_IPOINT2:
      {
        IPoint2 p = b.getIPoint2ByIndex(i);
        out += "[" + std::to_string(p.x) + ", " + std::to_string(p.y) + "]";
        break;
      }
      // Any other param type becomes null, so the member count still equals the param count.
      default: out += "null"; break;
    }
  }
  // All params come before all child blocks, each in index order, as members of one object.
  // Repeated names stay as repeated keys and are not merged.
  for (int i = 0; i < b.blockCount(); i++)
  {
    key(b.getBlock(i)->getBlockName());
    write_json(*b.getBlock(i), out, level + 1);
  }
  out += '\n';
  out.append(size_t(level) * 2, ' ');
  out += '}';
}

// The tree is built once, written as BLK text, binary and JSON, then dropped; only the three byte
// forms are kept.
struct Texts
{
  std::string blk, binary, json;
  explicit Texts(int blocks)
  {
    DataBlock root;
    fill_tree(root, blocks);
    {
      // Each stream lives in its own scope, so its buffer is freed before the next form is
      // written.
      DynamicMemGeneralSaveCB cb(default_allocator);
      root.writeText(cb, 0);
      blk.assign(cb.data(), size_t(cb.size()));
    }
    {
      DynamicMemGeneralSaveCB cb(default_allocator);
      root.saveToBinaryStream(cb, true);
      binary.assign(cb.data(), size_t(cb.size()));
    }
    write_json(root, json, 0);
    json += '\n';
  }
};

const Texts &texts(int blocks)
{
  // operator[] inserts an empty pointer on the first request for a count, which is then filled.
  // Later calls from any benchmark with that count reuse the same Texts.
  static std::map<int, std::unique_ptr<Texts>> all;
  auto &t = all[blocks];
  if (!t)
    t = std::make_unique<Texts>(blocks);
  return *t;
}

// Block counts giving about 0.4, 7 and 33 MB of BLK text.
constexpr int SMALL = 1100, MEDIUM = 18300, LARGE = 86000;

bool load_text(DataBlock &blk, const std::string &text) { return blk.loadFromText(text.data(), int(text.size()), "bench.blk"); }

bool load_binary(DataBlock &blk, const std::string &bytes)
{
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  return blk.loadFromStream(cb, "bench.bin", int(bytes.size()));
}

bool parse_rapidjson(rapidjson::Document &doc, const std::string &json)
{
  doc.Parse(json.data(), json.size());
  return !doc.HasParseError();
}

// Fewer rounds for bigger inputs: above 8 MiB gives 5, above 1 MiB gives 7, else 31. So the 33, 7
// and 0.4 MB texts get 5, 7 and 31 rounds. Each count is odd, so the median is one measured ratio.
int rounds_for(const std::string &text) { return text.size() > (8u << 20) ? 5 : text.size() > (1u << 20) ? 7 : 31; }

void BM_BlkTextLoad(benchmark::State &state)
{
  const Texts &t = texts(int(state.range(0)));
  for (auto _ : state)
  {
    DataBlock blk;
    if (!load_text(blk, t.blk))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(blk.blockCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.blk.size()));
  state.counters["text_MB"] = double(t.blk.size()) / 1e6;
  // Computed after the timed loop, so these extra loads don't count in the reported time. Both
  // sides run in this thread, so thread CPU time is used. A value above 1 means BLK text loading
  // is slower than RapidJSON.
  state.counters["vs_rapidjson"] = bench_compare::median_ratio_of_interleaved(
    [&] {
      DataBlock blk;
      load_text(blk, t.blk);
    },
    [&] {
      rapidjson::Document doc;
      parse_rapidjson(doc, t.json);
    },
    rounds_for(t.blk));
}
BENCHMARK(BM_BlkTextLoad)->Arg(SMALL)->Arg(MEDIUM)->Arg(LARGE)->Unit(benchmark::kMillisecond);

void BM_BlkBinaryLoad(benchmark::State &state)
{
  const Texts &t = texts(int(state.range(0)));
  for (auto _ : state)
  {
    DataBlock blk;
    if (!load_binary(blk, t.binary))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(blk.blockCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.binary.size()));
  state.counters["binary_MB"] = double(t.binary.size()) / 1e6;
  // Below 1 means the binary form loads faster than the text. The round count follows the text
  // size, not the binary size.
  state.counters["vs_text"] = bench_compare::median_ratio_of_interleaved(
    [&] {
      DataBlock blk;
      load_binary(blk, t.binary);
    },
    [&] {
      DataBlock blk;
      load_text(blk, t.blk);
    },
    rounds_for(t.blk));
}
BENCHMARK(BM_BlkBinaryLoad)->Arg(SMALL)->Arg(MEDIUM)->Arg(LARGE)->Unit(benchmark::kMillisecond);

void BM_RapidJsonParse(benchmark::State &state)
{
  const Texts &t = texts(int(state.range(0)));
  for (auto _ : state)
  {
    rapidjson::Document doc;
    if (!parse_rapidjson(doc, t.json))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.json.size()));
  state.counters["json_MB"] = double(t.json.size()) / 1e6;
}
BENCHMARK(BM_RapidJsonParse)->Arg(SMALL)->Arg(MEDIUM)->Arg(LARGE)->Unit(benchmark::kMillisecond);

void BM_JsonCppParse(benchmark::State &state)
{
  const Texts &t = texts(int(state.range(0)));
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  for (auto _ : state)
  {
    Json::Value v;
    std::string err;
    if (!reader->parse(t.json.data(), t.json.data() + t.json.size(), &v, &err))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.json.size()));
}
// JsonCpp gets only the two smaller sizes.
BENCHMARK(BM_JsonCppParse)->Arg(SMALL)->Arg(MEDIUM)->Unit(benchmark::kMillisecond);

// Heap held by a loaded tree: the allocator's bytes in use (small and mapped blocks).
size_t heap_in_use()
{
  // uordblks is the bytes in chunks handed out, and hblkhd the bytes in separately mapped blocks,
  // where large allocations go.
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void BM_TreeMemory(benchmark::State &state)
{
  const Texts &t = texts(int(state.range(0)));
  double blk_mb = 0, rj_mb = 0;
  for (auto _ : state)
  {
    malloc_trim(0);
    size_t before = heap_in_use();
    {
      DataBlock blk;
      load_text(blk, t.blk);
      // Taken while the tree is still alive, so the difference is the heap that loading added.
      blk_mb = double(heap_in_use() - before) / 1e6;
    }
    // The baseline is taken again after the tree's scope has freed it.
    before = heap_in_use();
    {
      rapidjson::Document doc;
      parse_rapidjson(doc, t.json);
      rj_mb = double(heap_in_use() - before) / 1e6;
    }
  }
  state.counters["blk_MB"] = blk_mb;
  state.counters["rapidjson_MB"] = rj_mb;
  // Above 1 means the BLK tree holds more heap than RapidJSON's document. Only sizes are counted,
  // so one iteration is enough.
  state.counters["vs_rapidjson"] = blk_mb / rj_mb;
}
BENCHMARK(BM_TreeMemory)->Arg(LARGE)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BlkTextWrite(benchmark::State &state)
{
  DataBlock root;
  // The tree is built once, outside the loop, so only writing is timed.
  fill_tree(root, int(state.range(0)));
  int64_t bytes = 0;
  for (auto _ : state)
  {
    DynamicMemGeneralSaveCB cb(default_allocator);
    root.writeText(cb, 0);
    // Adds up the bytes each write actually produced.
    bytes += cb.size();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BlkTextWrite)->Arg(MEDIUM)->Unit(benchmark::kMillisecond);

void BM_RapidJsonWrite(benchmark::State &state)
{
  const Texts &t = texts(int(state.range(0)));
  rapidjson::Document doc;
  // Parsed once before the loop, so only writing is timed. The two-space indent matches the JSON
  // the document was read from.
  parse_rapidjson(doc, t.json);
  int64_t bytes = 0;
  for (auto _ : state)
  {
    rapidjson::StringBuffer sb;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(sb);
    w.SetIndent(' ', 2);
    doc.Accept(w);
    bytes += int64_t(sb.GetSize());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RapidJsonWrite)->Arg(MEDIUM)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
