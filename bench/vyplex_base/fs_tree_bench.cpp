// Finding and deleting a tree of 100,000 files: the library's vy_find_files and
// vy_delete_tree side by side with find(1) and rm -r.
//
// The tree is 10 x 10 folders of 1,000 empty files each, made in the temporary folder
// ("TMPDIR", else /tmp). Times are wall times: find and rm run as child processes,
// whose CPU time the CPU column would leave out. The library log is switched off while measuring: the launcher
// sends it to its own log file, whose cost is not what is compared here.
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "bench/benchCompare.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const int top_folders = 10, sub_folders = 10, files_per_folder = 1000;
const int64_t file_count = int64_t(top_folders) * sub_folders * files_per_folder;

std::string temp_base()
{
  const char *dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Makes a fresh tree and returns its root folder.
std::string make_tree()
{
  std::string tmpl = temp_base() + "/vy_fs_tree_XXXXXX";
  if (!mkdtemp(tmpl.data()))
    return std::string();
  for (int t = 0; t < top_folders; ++t)
  {
    std::string top = tmpl + "/top" + std::to_string(t);
    mkdir(top.c_str(), 0755);
    for (int s = 0; s < sub_folders; ++s)
    {
      std::string sub = top + "/sub" + std::to_string(s);
      mkdir(sub.c_str(), 0755);
      for (int f = 0; f < files_per_folder; ++f)
      {
        std::string file = sub + "/file" + std::to_string(f) + ".dat";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
          close(fd);
      }
    }
  }
  return tmpl;
}

int run(const std::string &command) { return system(command.c_str()); }

// Counts the lines that a shell command prints.
int64_t count_lines(const std::string &command)
{
  FILE *p = popen(command.c_str(), "r");
  if (!p)
    return -1;
  int64_t lines = 0;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    for (size_t i = 0; i < n; ++i)
      lines += buf[i] == '\n';
  pclose(p);
  return lines;
}

class QuietLog
{
public:
  QuietLog() : saved(vy_log_set_sink(nullptr)), saved2(vy_log_set_sink2(nullptr)) {}
  ~QuietLog()
  {
    vy_log_set_sink(saved);
    vy_log_set_sink2(saved2);
  }

private:
  VyLogSink saved, saved2;
};

void BM_vy_find_files(benchmark::State &state)
{
  QuietLog quiet;
  std::string root = make_tree();
  int64_t found = 0;
  for (auto _ : state)
  {
    VyPathSet files = vy_find_files(VyPath(root), "*", true);
    found = int64_t(files.size());
    benchmark::DoNotOptimize(files);
  }
  if (found != file_count)
    state.SkipWithError("vy_find_files missed files");
  state.SetItemsProcessed(state.iterations() * file_count);
  // Wall time against find(1) listing the same tree into a pipe, best of interleaved runs.
  const auto [ours, ref] = bench_compare::best_of_interleaved(
    [&] { benchmark::DoNotOptimize(vy_find_files(VyPath(root), "*", true).size()); },
    [&] { benchmark::DoNotOptimize(count_lines("find '" + root + "' -type f")); }, 5);
  state.counters["vs_find"] = ours / ref;
  run("rm -rf '" + root + "'");
}

void BM_find(benchmark::State &state)
{
  std::string root = make_tree();
  int64_t found = 0;
  for (auto _ : state)
    found = count_lines("find '" + root + "' -type f");
  if (found != file_count)
    state.SkipWithError("find missed files");
  state.SetItemsProcessed(state.iterations() * file_count);
  run("rm -rf '" + root + "'");
}

void BM_vy_delete_tree(benchmark::State &state)
{
  QuietLog quiet;
  for (auto _ : state)
  {
    state.PauseTiming();
    std::string root = make_tree();
    state.ResumeTiming();
    if (!vy_delete_tree(VyPath(root), false))
      state.SkipWithError("vy_delete_tree failed");
  }
  state.SetItemsProcessed(state.iterations() * file_count);
}

void BM_rm_r(benchmark::State &state)
{
  for (auto _ : state)
  {
    state.PauseTiming();
    std::string root = make_tree();
    state.ResumeTiming();
    if (run("rm -r '" + root + "'") != 0)
      state.SkipWithError("rm -r failed");
  }
  state.SetItemsProcessed(state.iterations() * file_count);
}
} // namespace

BENCHMARK(BM_vy_find_files)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_find)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_vy_delete_tree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_rm_r)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
