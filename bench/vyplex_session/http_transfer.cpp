// HTTP transfer speed of VyHttp against libcurl and the curl command line, same URLs on
// the local HTTPS service: one large download, and many small requests in sequence.
//
// The large download's reference is bare libcurl writing into one reserved buffer
// (BM_LargeDownload_LibcurlToMemory): VyHttp keeps the whole answer in memory too.
// The curl tool writing to /dev/null (BM_LargeDownload_CurlToolDiscard) throws the
// bytes away; what it saves against the in-memory readers is mostly the page faults of
// a fresh 1 GB buffer (BM_LargeAnswerBufferOnly measures those alone), so that pair
// reads as the page-fault cost, not as a goal. bench/compare.sh runs the pairs
// interleaved with repetitions and prints the median ratios.
#include "httpsTestServer.h"
#include "vyplex/session/vyHttp.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
constexpr uint64_t kLarge = uint64_t(1) << 30;
constexpr int kSmall = 1000;

testsupport::HttpsTestServer &server()
{
  static testsupport::HttpsTestServer *s = [] {
    auto *srv = new testsupport::HttpsTestServer();
    if (!srv->start())
    {
      fprintf(stderr, "HTTPS service did not start: %s\n", srv->error().c_str());
      exit(1);
    }
    testsupport::HttpResponse big;
    big.generatedSize = kLarge;
    big.contentType = "application/octet-stream";
    srv->canned("/large", big);
    testsupport::HttpResponse small;
    small.body = "DONE";
    srv->canned("/small", small);
    VyHttp::instance()->setCaFile("*", VyPath(srv->caFile()));
    VyHttp::instance()->setMaxAnswerSize(uint64_t(2) << 30);
    return srv;
  }();
  return *s;
}

void run_curl(const std::string &args)
{
  const std::string cmd = "curl -s --fail --cacert " + server().caFile() + " " + args;
  if (system(cmd.c_str()) != 0)
    fprintf(stderr, "curl failed: %s\n", cmd.c_str());
}

void BM_LargeDownload_VyHttp(benchmark::State &state)
{
  const std::string url = server().url("/large");
  for (auto _ : state)
  {
    VyHttp::Bytes out;
    int code = 0;
    if (!VyHttp::instance()->getSync(url, out, &code) || out.size() != kLarge)
      state.SkipWithError("download failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kLarge));
}

void BM_LargeDownload_CurlToolDiscard(benchmark::State &state)
{
  const std::string url = server().url("/large");
  state.SetLabel("page-fault cost: the bytes are thrown away");
  for (auto _ : state)
    run_curl("-o /dev/null " + url);
  state.SetBytesProcessed(int64_t(state.iterations() * kLarge));
}

// What holding a whole answer in memory costs by itself: one allocation of the announced
// length, filled in 16 KiB pieces as the transfer does (fresh pages, faulted in once).
void BM_LargeAnswerBufferOnly(benchmark::State &state)
{
  static const std::vector<uint8_t> piece(16384, 'v');
  for (auto _ : state)
  {
    VyHttp::Bytes out;
    out.reserve(kLarge);
    for (uint64_t at = 0; at < kLarge; at += piece.size())
      out.insert(out.end(), piece.begin(), piece.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kLarge));
}

// libcurl alone, to memory, one reserved buffer: what the transfer costs without this
// library's layer (same TLS, same single allocation).
size_t raw_write(char *data, size_t size, size_t count, void *user)
{
  auto *out = static_cast<VyHttp::Bytes *>(user);
  if (out->empty())
    out->reserve(kLarge);
  out->insert(out->end(), data, data + size * count);
  return size * count;
}

void BM_LargeDownload_LibcurlToMemory(benchmark::State &state)
{
  const std::string url = server().url("/large");
  state.SetLabel("reference: bare libcurl to memory");
  for (auto _ : state)
  {
    VyHttp::Bytes out;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, server().caFile().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &raw_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    if (curl_easy_perform(curl) != CURLE_OK || out.size() != kLarge)
      state.SkipWithError("download failed");
    curl_easy_cleanup(curl);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kLarge));
}

void BM_SmallRequests_VyHttp(benchmark::State &state)
{
  const std::string url = server().url("/small");
  for (auto _ : state)
    for (int i = 0; i < kSmall; ++i)
    {
      VyHttp::Bytes out;
      if (!VyHttp::instance()->getSync(url, out))
        state.SkipWithError("request failed");
    }
  state.SetItemsProcessed(int64_t(state.iterations() * kSmall));
}

// One curl process fetching the URL 1,000 times in sequence (its TLS session cache and
// one process start help it; the service closes every connection).
void BM_SmallRequests_CurlTool(benchmark::State &state)
{
  const std::string config = server().folder() + "/urls.cfg";
  {
    std::ofstream out(config);
    for (int i = 0; i < kSmall; ++i)
      out << "url = \"" << server().url("/small") << "\"\noutput = \"/dev/null\"\n";
  }
  for (auto _ : state)
    run_curl("-K " + config);
  state.SetItemsProcessed(int64_t(state.iterations() * kSmall));
}

// The same, one curl process per request: what a fresh handle per request costs when
// nothing is shared at all.
void BM_SmallRequests_CurlToolPerProcess(benchmark::State &state)
{
  const std::string url = server().url("/small");
  for (auto _ : state)
    for (int i = 0; i < 100; ++i)
      run_curl("-o /dev/null " + url);
  state.SetItemsProcessed(int64_t(state.iterations() * 100));
}
} // namespace

BENCHMARK(BM_LargeDownload_VyHttp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LargeDownload_CurlToolDiscard)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LargeDownload_LibcurlToMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LargeAnswerBufferOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SmallRequests_VyHttp)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SmallRequests_CurlTool)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SmallRequests_CurlToolPerProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
