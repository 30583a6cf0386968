// The format engine against the C library's snprintf on the same formats and values: one
// integer, one float with width and precision, a string and an integer, and a line of
// mixed conversions. Our side fetches its values from script values and writes into the
// VM's scratch buffer; snprintf gets the same values as C arguments and a fixed buffer.
// Each pair first checks that both give the same text.
#include "script_vm/pvFormat.h"
#include "script_vm/pvVM.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

PVVM *vm()
{
  static PVVM *v = pv_open(1024);
  return v;
}

struct Case
{
  const char *name;
  const char *fmt;
  std::vector<PVObjectPtr> args;
  int (*reference)(char *buf, size_t size);
};

std::vector<Case> &cases()
{
  static std::vector<Case> all = [] {
    PVSharedState *ss = vm()->_ss;
    std::vector<Case> c;
    c.push_back({"int", "%d items", {PVObjectPtr(int64_t(123456))},
      [](char *b, size_t n) { return snprintf(b, n, "%lld items", 123456LL); }});
    c.push_back({"float", "%8.3f", {PVObjectPtr(3.14159f)},
      [](char *b, size_t n) { return snprintf(b, n, "%8.3f", double(3.14159f)); }});
    c.push_back({"string_int", "%s=%d", {PVObjectPtr(PVString::Create(ss, "volume")), PVObjectPtr(int64_t(75))},
      [](char *b, size_t n) { return snprintf(b, n, "%s=%lld", "volume", 75LL); }});
    c.push_back({"mixed_line", "[%-10s] %5d/%-5d %6.2f%% 0x%08X %c %e",
      {PVObjectPtr(PVString::Create(ss, "download")), PVObjectPtr(int64_t(17)), PVObjectPtr(int64_t(250)),
        PVObjectPtr(6.8f), PVObjectPtr(int64_t(0xBEEF)), PVObjectPtr(int64_t('Z')), PVObjectPtr(1234.5f)},
      [](char *b, size_t n) {
        return snprintf(b, n, "[%-10s] %5lld/%-5lld %6.2f%% 0x%08llX %c %e", "download", 17LL, 250LL,
          double(6.8f), 0xBEEFLL, 'Z', double(1234.5f));
      }});
    for (Case &k : c)
    {
      char ref[512];
      int n = k.reference(ref, sizeof ref);
      std::string out;
      const char *error = nullptr;
      if (!pvstd_format_tobuffer(out, k.fmt, int64_t(strlen(k.fmt)), k.args.data(), int64_t(k.args.size()), &error) ||
        out != std::string(ref, size_t(n)))
      {
        fprintf(stderr, "format mismatch for %s: '%s' vs '%s'\n", k.name, out.c_str(), ref);
        std::abort();
      }
    }
    return c;
  }();
  return all;
}

void BM_PvFormat(benchmark::State &state)
{
  const Case &c = cases()[size_t(state.range(0))];
  state.SetLabel(c.name);
  PVSharedState *ss = vm()->_ss;
  const int64_t flen = int64_t(strlen(c.fmt));
  for (auto _ : state)
  {
    char *text;
    int64_t len;
    const char *error;
    bool ok = pvstd_formatstring(ss, c.fmt, flen, c.args.data(), int64_t(c.args.size()), &text, &len, &error);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(text);
  }
}

void BM_Snprintf(benchmark::State &state)
{
  const Case &c = cases()[size_t(state.range(0))];
  state.SetLabel(c.name);
  char buf[512];
  for (auto _ : state)
  {
    int n = c.reference(buf, sizeof buf);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}

BENCHMARK(BM_PvFormat)->DenseRange(0, 3);
BENCHMARK(BM_Snprintf)->DenseRange(0, 3);

} // namespace

BENCHMARK_MAIN();
