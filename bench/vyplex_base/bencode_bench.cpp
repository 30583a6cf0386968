// Reading an update manifest of 100k files with its info-hash: VyBencode against
// libtorrent's lt::bdecode plus an OpenSSL SHA-1 of the info bytes; and writing it back
// against lt::bencode.
#include "vyplex/base/vyBencode.h"
#include "vyplex/base/vyBencoder.h"

#include <benchmark/benchmark.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <openssl/evp.h>

#include <iterator>
#include <string>

namespace
{
// A torrent-like manifest: announce, and an info dictionary with 100k files in nested
// folders, a piece length and the pieces string.
const VyParserVal::Bytes &manifest()
{
  static const VyParserVal::Bytes bytes = [] {
    lt::entry e;
    e["announce"] = "http://127.0.0.1:1/announce";
    e["created by"] = "bench";
    lt::entry &info = e["info"];
    info["name"] = "game";
    info["piece length"] = 4 * 1024 * 1024;
    lt::entry::list_type &files = info["files"].list();
    int64_t total = 0;
    for (int i = 0; i < 100000; ++i)
    {
      lt::entry file;
      int64_t length = 1000 + (i * 7919) % 500000;
      total += length;
      file["length"] = length;
      lt::entry::list_type &path = file["path"].list();
      path.emplace_back("content");
      path.emplace_back("folder" + std::to_string(i / 500));
      path.emplace_back("file_" + std::to_string(i) + ".bin");
      files.push_back(std::move(file));
    }
    size_t pieces = size_t(total / (4 * 1024 * 1024) + 1);
    std::string hashes(pieces * 20, '\0');
    for (size_t i = 0; i < hashes.size(); ++i)
      hashes[i] = char(i * 31);
    info["pieces"] = hashes;
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return VyParserVal::Bytes(out.begin(), out.end());
  }();
  return bytes;
}

void BM_VyBencode_ParseWithInfoHash(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  for (auto _ : state)
  {
    VyBencode reader;
    VyParserVal::Bytes hash;
    if (!reader.parse(bytes, &hash))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(hash.data());
    benchmark::DoNotOptimize(reader.root["info"]["files"].getArray().size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VyBencode_ParseWithInfoHash)->Unit(benchmark::kMillisecond);

void BM_Libtorrent_Bdecode_Sha1(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  for (auto _ : state)
  {
    lt::error_code ec;
    lt::bdecode_node root = lt::bdecode({reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())}, ec,
                                        nullptr, 100, 100000000);
    if (ec)
      state.SkipWithError("bdecode failed");
    lt::span<const char> info = root.dict_find_dict("info").data_section();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(info.data(), size_t(info.size()), md, &len, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(md);
    benchmark::DoNotOptimize(root.dict_find_dict("info").dict_find_list("files").list_size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libtorrent_Bdecode_Sha1)->Unit(benchmark::kMillisecond);

// Only the hash, for scale: what SHA-1 alone costs of the two reads above.
void BM_OpenSSL_Sha1OfManifest(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  for (auto _ : state)
  {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_OpenSSL_Sha1OfManifest)->Unit(benchmark::kMillisecond);

void BM_VyBencoder_Write(benchmark::State &state)
{
  VyBencoder coder;
  if (!coder.parse(manifest()))
    return state.SkipWithError("parse failed");
  for (auto _ : state)
  {
    std::string out;
    out.reserve(manifest().size());
    coder.write(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(manifest().size()));
}
BENCHMARK(BM_VyBencoder_Write)->Unit(benchmark::kMillisecond);

void BM_Libtorrent_Bencode(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  lt::error_code ec;
  lt::bdecode_node root = lt::bdecode({reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())}, ec,
                                      nullptr, 100, 100000000);
  lt::entry e(root);
  for (auto _ : state)
  {
    std::string out;
    out.reserve(bytes.size());
    lt::bencode(std::back_inserter(out), e);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libtorrent_Bencode)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
