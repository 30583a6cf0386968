// The engine's MD5 against OpenSSL's, one-shot over buffers of several sizes.
#include "prog/engine2/coreUtil/md5.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

static std::vector<uint8_t> make_data(size_t n)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = uint8_t(i * 131 + 7);
  return v;
}

static void BM_EngineMd5(benchmark::State &state)
{
  auto data = make_data(size_t(state.range(0)));
  uint8_t d[16];
  for (auto _ : state)
  {
    Md5State st;
    md5_init(&st);
    md5_append(&st, data.data(), int(data.size()));
    md5_finish(&st, d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

static void BM_OpenSslMd5(benchmark::State &state)
{
  auto data = make_data(size_t(state.range(0)));
  uint8_t d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  for (auto _ : state)
  {
    EVP_Digest(data.data(), data.size(), d, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_EngineMd5)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslMd5)->Arg(64)->Arg(4096)->Arg(1 << 20);

BENCHMARK_MAIN();
