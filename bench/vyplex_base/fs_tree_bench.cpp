// Finding and deleting a tree of 100,000 files: the library's vy_find_files and
// vy_delete_tree side by side with the C library's fts walk, find(1) and rm -r.
//
// Two fair pairs for the search: the walk alone in this process against an fts walk
// that collects the same paths (BM_vy_find_files / BM_fts_walk; fts without a stat per
// entry, as the directory entries' types suffice, is the fastest C walk), and whole processes
// printing every path into a pipe whose lines are counted (this program run as a
// finder, BM_vy_find_files_process, against find(1), BM_find_process): both sides
// then pay the same shell, fork/exec, pipe and line counting. bench/compare.sh runs
// the pairs interleaved with repetitions and prints the median ratios.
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
#include <cstring>
#include <fcntl.h>
#include <fts.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// One tree for the search benchmarks, made on first use and removed at exit.
const std::string &search_tree()
{
  static const struct Tree
  {
    std::string root = make_tree();
    ~Tree() { run("rm -rf '" + root + "'"); }
  } tree;
  return tree.root;
}

// The reference walk: fts over the tree, keeping the path of every file (the entry
// types come from the directory reads; the tree holds only folders and files).
size_t fts_walk(const std::string &root)
{
  std::vector<std::string> files;
  char *paths[] = {const_cast<char *>(root.c_str()), nullptr};
  FTS *fts = fts_open(paths, FTS_PHYSICAL | FTS_NOSTAT | FTS_NOCHDIR, nullptr);
  if (!fts)
    return 0;
  while (FTSENT *e = fts_read(fts))
    if (e->fts_info == FTS_F || e->fts_info == FTS_NSOK)
      files.emplace_back(e->fts_path, e->fts_pathlen);
  fts_close(fts);
  return files.size();
}

size_t vy_walk(const std::string &root) { return vy_find_files(VyPath(root), "*", true).size(); }

void BM_vy_find_files(benchmark::State &state)
{
  QuietLog quiet;
  const std::string &root = search_tree();
  int64_t found = 0;
  for (auto _ : state)
    found = int64_t(vy_walk(root));
  if (found != file_count)
    state.SkipWithError("vy_find_files missed files");
  state.SetItemsProcessed(state.iterations() * file_count);
  // The walk alone against fts in this process: median of interleaved runs, in wall
  // time (the library may walk on threads of its own).
  state.counters["vs_fts"] = bench_compare::median_ratio_of_interleaved(
    [&] { benchmark::DoNotOptimize(vy_walk(root)); }, [&] { benchmark::DoNotOptimize(fts_walk(root)); }, 5, true);
}

void BM_fts_walk(benchmark::State &state)
{
  const std::string &root = search_tree();
  int64_t found = 0;
  for (auto _ : state)
    found = int64_t(fts_walk(root));
  if (found != file_count)
    state.SkipWithError("fts missed files");
  state.SetItemsProcessed(state.iterations() * file_count);
}

std::string self_exe;

// This program run as a finder: prints every file of the tree, one a line, as find does.
void BM_vy_find_files_process(benchmark::State &state)
{
  const std::string &root = search_tree();
  int64_t found = 0;
  for (auto _ : state)
    found = count_lines("'" + self_exe + "' --find-files '" + root + "'");
  if (found != file_count)
    state.SkipWithError("the finder process missed files");
  state.SetItemsProcessed(state.iterations() * file_count);
}

void BM_find_process(benchmark::State &state)
{
  const std::string &root = search_tree();
  int64_t found = 0;
  for (auto _ : state)
    found = count_lines("find '" + root + "' -type f");
  if (found != file_count)
    state.SkipWithError("find missed files");
  state.SetItemsProcessed(state.iterations() * file_count);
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
BENCHMARK(BM_fts_walk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_vy_find_files_process)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_find_process)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_vy_delete_tree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_rm_r)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
  // The finder process of BM_vy_find_files_process.
  if (argc == 3 && strcmp(argv[1], "--find-files") == 0)
  {
    QuietLog quiet;
    std::string out;
    for (const VyPath &p : vy_find_files(VyPath(argv[2]), "*", true))
    {
      out += p.str();
      out += '\n';
      if (out.size() >= 65536)
        fwrite(out.data(), 1, out.size(), stdout), out.clear();
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  self_exe.assign(exe, n > 0 ? size_t(n) : 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
