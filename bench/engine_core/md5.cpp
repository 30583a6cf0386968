// The engine's MD5 against OpenSSL's over buffers of several sizes. OpenSSL is taken
// three ways: one-shot EVP_Digest (which fetches the algorithm on every call), the
// MD5() function, and one EVP context with the algorithm fetched once, reused.
#include "prog/engine2/coreUtil/md5.h"

#include <benchmark/benchmark.h>
// MD5() is deprecated in OpenSSL 3 but still the call a C user would make.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>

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

static void BM_OpenSslMd5Function(benchmark::State &state)
{
  auto data = make_data(size_t(state.range(0)));
  uint8_t d[MD5_DIGEST_LENGTH];
  for (auto _ : state)
  {
    MD5(data.data(), data.size(), d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

static void BM_OpenSslMd5ReusedContext(benchmark::State &state)
{
  auto data = make_data(size_t(state.range(0)));
  EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  uint8_t d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  for (auto _ : state)
  {
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, d, &len);
    benchmark::DoNotOptimize(d);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_EngineMd5)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslMd5)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslMd5Function)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslMd5ReusedContext)->Arg(64)->Arg(4096)->Arg(1 << 20);

BENCHMARK_MAIN();
