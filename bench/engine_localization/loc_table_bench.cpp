// The localization table store against the physical floor and a plain hash map.
//
// BM_LocTableLoad: loading a 20 MB CSV table (four language columns, quoted fields with
// separators and doubled quotes, escapes) from its file with load_loc_table_file.
// Counter vs_memchr = load time / the time to read the same file and split it on ';' and line
// ends with memchr (the floor: every byte touched once, nothing stored).
//
// BM_LocLookup: 1e6 exact key lookups (loc_find_key_silent + loc_key_text) over the loaded
// table. Counter vs_unordered_map = lookup time / the same lookups in a
// std::unordered_map<std::string, std::string> holding the same keys and texts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "bench/benchCompare.h"
#include "prog/engine2/coreUtil/localization/locTable.h"

namespace
{
struct Table
{
  std::string path;
  size_t bytes = 0;
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::string> english;
};

std::string text_for(std::mt19937 &rng, int lang, int k)
{
  static const char *const words[] = {"update", "download", "verify", "launcher", "files", "speed", "server", "game",
    "please", "wait", "ready", "error", "connection", "settings", "graphics", "language"};
  std::string t = std::string("L").append(std::to_string(lang)) + " ";
  int n = 4 + int(rng() % 9);
  for (int i = 0; i < n; i++)
  {
    t += words[rng() % 16];
    t += ' ';
  }
  t += std::to_string(k);
  return t;
}

// Writes the table file once: about 20 MB.
const Table &table()
{
  static Table t = [] {
    Table r;
    r.path = std::string(P_tmpdir) + "/loc_bench_" + std::to_string(getpid()) + ".csv";
    std::mt19937 rng(42);
    std::string csv = "Key;English;Russian;German;French\n";
    for (int k = 0; csv.size() < 20u * 1000 * 1000; k++)
    {
      std::string key = "section" + std::to_string(k % 97) + "/item_" + std::to_string(k);
      csv += key;
      for (int lang = 0; lang < 4; lang++)
      {
        std::string text = text_for(rng, lang, k);
        csv += ';';
        switch (k % 8)
        {
          case 0: csv += "\"" + text + "; with \"\"quotes\"\"\""; break;
          case 1: csv += text + "\\n" + text; break;
          default: csv += text; break;
        }
        if (lang == 0)
        {
          std::string decoded = k % 8 == 0 ? text + "; with \"quotes\"" : k % 8 == 1 ? text + "\n" + text : text;
          r.english.emplace(key, decoded);
        }
      }
      csv += '\n';
      r.keys.push_back(key);
    }
    FILE *f = fopen(r.path.c_str(), "wb");
    fwrite(csv.data(), 1, csv.size(), f);
    fclose(f);
    r.bytes = csv.size();
    return r;
  }();
  return t;
}

struct RemoveFile
{
  ~RemoveFile()
  {
    if (!table().path.empty())
      remove(table().path.c_str());
  }
} remove_file;

bool load_table()
{
  shutdown_localization();
  return load_loc_table_file(table().path.c_str(), "English");
}

// The floor: read the file and find every ';' and line end with memchr.
size_t memchr_split()
{
  FILE *f = fopen(table().path.c_str(), "rb");
  std::vector<char> buf(table().bytes);
  size_t n = fread(buf.data(), 1, buf.size(), f);
  fclose(f);
  size_t fields = 0;
  const char *p = buf.data(), *end = p + n;
  while (p < end)
  {
    const char *line_end = (const char *)memchr(p, '\n', size_t(end - p));
    if (!line_end)
      line_end = end;
    for (const char *q = p; q < line_end; q++)
    {
      const char *sep = (const char *)memchr(q, ';', size_t(line_end - q));
      fields++;
      if (!sep)
        break;
      q = sep;
    }
    p = line_end + 1;
  }
  return fields;
}

void BM_LocTableLoad(benchmark::State &state)
{
  const Table &t = table();
  for (auto _ : state)
    if (!load_table())
      state.SkipWithError("load failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.bytes));
  state.counters["table_MB"] = double(t.bytes) / 1e6;
  const auto [ours, ref] =
    bench_compare::best_of_interleaved([&] { load_table(); }, [&] { benchmark::DoNotOptimize(memchr_split()); }, 3);
  state.counters["vs_memchr"] = ours / ref;
}
BENCHMARK(BM_LocTableLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int LOOKUPS = 1000000;

void BM_LocLookup(benchmark::State &state)
{
  const Table &t = table();
  if (!load_table())
    state.SkipWithError("load failed");
  std::mt19937 rng(7);
  std::vector<const std::string *> order;
  for (int i = 0; i < LOOKUPS; i++)
    order.push_back(&t.keys[rng() % t.keys.size()]);
  auto ours = [&] {
    size_t sum = 0;
    for (const std::string *k : order)
      sum += (unsigned char)loc_key_text(loc_find_key_silent(k->c_str(), false))[0];
    return sum;
  };
  auto ref = [&] {
    size_t sum = 0;
    for (const std::string *k : order)
      sum += (unsigned char)t.english.find(*k)->second[0];
    return sum;
  };
  if (ours() != ref())
    state.SkipWithError("the two sides disagree");
  for (auto _ : state)
    benchmark::DoNotOptimize(ours());
  state.SetItemsProcessed(int64_t(state.iterations()) * LOOKUPS);
  state.counters["keys"] = double(t.keys.size());
  const auto [a, b] = bench_compare::best_of_interleaved([&] { benchmark::DoNotOptimize(ours()); },
    [&] { benchmark::DoNotOptimize(ref()); }, 5);
  state.counters["vs_unordered_map"] = a / b;
}
BENCHMARK(BM_LocLookup)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
