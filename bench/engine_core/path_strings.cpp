// Path normalisation and case-insensitive comparison on typical engine paths,
// beside the C library's strcasecmp and std::filesystem's lexical normalisation.
#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string.h>
#include <strings.h>

// The samples mix backslashes, surrounding quotes and spaces, "." and ".." segments, and doubled
// slashes.
static const char *const sample_paths[] = {
  "content/base/res/grp_hdr.vromfs.bin",
  " \"Game\\Config\\..\\Settings.BLK\" ",
  "res://ui/./skin//main.html",
  "./a/b/c/../../d/./e/f.txt",
};

static void BM_SimplifyPath(benchmark::State &state)
{
  char buf[PATH_STRING_MAX + 1];
  for (auto _ : state)
    for (const char *p : sample_paths)
    {
      // simplify_path rewrites buf in place, so the original text is copied back before every
      // call.
      strcpy(buf, p);
      simplify_path(buf);
      benchmark::DoNotOptimize(buf);
    }
}

static void BM_FilesystemLexicallyNormal(benchmark::State &state)
{
  for (auto _ : state)
    for (const char *p : sample_paths)
    {
      // Each call builds a new std::filesystem::path, so its construction is part of the timed
      // cost.
      auto n = std::filesystem::path(p).lexically_normal();
      benchmark::DoNotOptimize(n);
    }
}

// The two strings differ only in letter case, so a case-insensitive comparison walks every
// character and strcasecmp returns 0.
static const char cmp_a[] = "Content/Base/Res/GRP_HDR.vromfs.bin";
static const char cmp_b[] = "content/base/res/grp_hdr.VROMFS.bin";

static void BM_StrIcmp(benchmark::State &state)
{
  // This runs once, before the timed loop, so its cost stays out of the measurement.
  init_case_tables();
  for (auto _ : state)
    benchmark::DoNotOptimize(str_icmp(cmp_a, cmp_b));
}

static void BM_Strcasecmp(benchmark::State &state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(strcasecmp(cmp_a, cmp_b));
}

BENCHMARK(BM_SimplifyPath);
BENCHMARK(BM_FilesystemLexicallyNormal);
BENCHMARK(BM_StrIcmp);
BENCHMARK(BM_Strcasecmp);

BENCHMARK_MAIN();
