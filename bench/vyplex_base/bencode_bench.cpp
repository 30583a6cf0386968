// Reading an update manifest of 100k files (about 6 MB) with its info-hash: VyBencode
// against libtorrent's lt::bdecode plus an OpenSSL SHA-1 of the info bytes, and against
// what a libtorrent user would call (lt::load_torrent_buffer, lt::torrent_info); and
// writing it back against lt::bencode. Compare the times (same input everywhere).
#include "vyplex/base/vyBencode.h"
#include "vyplex/base/vyBencoder.h"

#include <benchmark/benchmark.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/load_torrent.hpp>
#include <libtorrent/torrent_info.hpp>
#include <openssl/evp.h>

#include <malloc.h>

#include <iterator>
#include <string>

namespace
{
// A torrent-like manifest: announce, and an info dictionary with 100k files in nested
// folders, a piece length and the pieces string.
const VyParserVal::Bytes &manifest()
{
  // Built once, on first call, by libtorrent's own encoder, so every benchmark below reads the
  // same bytes. The nesting is root dict, info dict, files list, file dict and path list: five
  // levels.
  static const VyParserVal::Bytes bytes = [] {
    lt::entry e;
    e["announce"] = "http://127.0.0.1:1/announce";
    e["created by"] = "bench";
    lt::entry &info = e["info"];
    info["name"] = "game";
    info["piece length"] = 4 * 1024 * 1024;
    lt::entry::list_type &files = info["files"].list();
    int64_t total = 0;
    // Lengths run from 1000 to 500999 bytes and vary per file. For example, i = 1 gives 1000 +
    // 7919 = 8919. The product i * 7919 stays below 800 million, inside int.
    for (int i = 0; i < 100000; ++i)
    {
      lt::entry file;
      int64_t length = 1000 + (i * 7919) % 500000;
      total += length;
      file["length"] = length;
      lt::entry::list_type &path = file["path"].list();
      path.emplace_back("content");
      // Folders of 500 files each, so the 100k files fall into folder0 through folder199.
      path.emplace_back("folder" + std::to_string(i / 500));
      path.emplace_back("file_" + std::to_string(i) + ".bin");
      files.push_back(std::move(file));
    }
    // One piece per started 4 MiB of the summed lengths, plus one. Each piece takes 20 bytes in
    // the pieces string, the size of a SHA-1 digest.
    size_t pieces = size_t(total / (4 * 1024 * 1024) + 1);
    std::string hashes(pieces * 20, '\0');
    // A repeating byte pattern from the index; only the string's length and content being fixed
    // matter here.
    for (size_t i = 0; i < hashes.size(); ++i)
      hashes[i] = char(i * 31);
    info["pieces"] = hashes;
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return VyParserVal::Bytes(out.begin(), out.end());
  }();
  return bytes;
}

// Bytes of heap in use (for the memory a parse result keeps, reported as live_MB).
double heap_mb()
{
  // glibc counters: uordblks is the bytes in use in the arena and hblkhd the bytes in mmap'd
  // blocks. Large parse buffers may land in the second, so both are added.
  struct mallinfo2 mi = mallinfo2();
  return double(mi.uordblks + mi.hblkhd) / 1e6;
}

void BM_VyBencode_ParseWithInfoHash(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  {
    double before = heap_mb();
    VyBencode reader;
    VyParserVal::Bytes hash;
    reader.parse(bytes, &hash);
    state.counters["live_MB"] = heap_mb() - before;
  }
  for (auto _ : state)
  {
    VyBencode reader;
    VyParserVal::Bytes hash;
    if (!reader.parse(bytes, &hash))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(hash.data());
    // Reaching into the parsed tree keeps the parse from being optimised away and ties the timing
    // to a usable result.
    benchmark::DoNotOptimize(reader.root["info"]["files"].getArray().size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VyBencode_ParseWithInfoHash)->Unit(benchmark::kMillisecond);

// The digest as a careful caller takes it: the algorithm fetched once and one context
// kept (one-shot EVP_Digest would fetch the algorithm on every call).
struct Sha1
{
  // A null library context uses OpenSSL's default provider set. The fetched algorithm and the
  // context live as long as this object and are freed in reverse order.
  EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ~Sha1()
  {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
  // Re-initialising the one context per call resets it, so calls may repeat. `out` must hold
  // EVP_MAX_MD_SIZE bytes; SHA-1 writes 20 of them, and the length written is not reported.
  void digest(const void *data, size_t size, unsigned char *out)
  {
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data, size);
    EVP_DigestFinal_ex(ctx, out, &len);
  }
};

void BM_Libtorrent_Bdecode_Sha1(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  Sha1 sha1;
  {
    double before = heap_mb();
    lt::error_code ec;
    // The depth limit of 100 is well above the manifest's five levels. The token limit of 100
    // million leaves room for the several tokens each of the 100k file entries takes.
    lt::bdecode_node root = lt::bdecode({reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())}, ec,
                                        nullptr, 100, 100000000);
    state.counters["live_MB"] = heap_mb() - before;
  }
  for (auto _ : state)
  {
    lt::error_code ec;
    lt::bdecode_node root = lt::bdecode({reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())}, ec,
                                        nullptr, 100, 100000000);
    if (ec)
      state.SkipWithError("bdecode failed");
    // data_section is the raw bencoded span of the info dictionary. The info-hash is the SHA-1 of
    // exactly those bytes, so no re-encoding is needed.
    lt::span<const char> info = root.dict_find_dict("info").data_section();
    unsigned char md[EVP_MAX_MD_SIZE];
    sha1.digest(info.data(), size_t(info.size()), md);
    benchmark::DoNotOptimize(md);
    benchmark::DoNotOptimize(root.dict_find_dict("info").dict_find_list("files").list_size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libtorrent_Bdecode_Sha1)->Unit(benchmark::kMillisecond);

lt::load_torrent_limits manifest_limits()
{
  lt::load_torrent_limits limits;
  // Both limits are raised to 100 million so neither the buffer size nor the token count stops the
  // 100k-file manifest.
  limits.max_buffer_size = 100000000;
  limits.max_decode_tokens = 100000000;
  return limits;
}

void BM_Libtorrent_LoadTorrentBuffer(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  const lt::load_torrent_limits limits = manifest_limits();
  for (auto _ : state)
  {
    // This call parses and also builds the torrent_info behind atp.ti, including its hashes and
    // file storage, which is the extra work measured here against the bare bdecode.
    lt::add_torrent_params atp =
      lt::load_torrent_buffer({reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())}, limits);
    benchmark::DoNotOptimize(atp.ti->info_hashes());
    benchmark::DoNotOptimize(atp.ti->num_files());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libtorrent_LoadTorrentBuffer)->Unit(benchmark::kMillisecond);

void BM_Libtorrent_TorrentInfo(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  const lt::load_torrent_limits limits = manifest_limits();
  for (auto _ : state)
  {
    // The from_span tag picks the constructor that reads the buffer in memory, with the same
    // limits as above.
    lt::torrent_info ti({reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())}, limits, lt::from_span);
    benchmark::DoNotOptimize(ti.info_hashes());
    benchmark::DoNotOptimize(ti.num_files());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libtorrent_TorrentInfo)->Unit(benchmark::kMillisecond);

// Only the hash, for scale: what SHA-1 alone costs of the reads above.
void BM_OpenSSL_Sha1OfManifest(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  Sha1 sha1;
  for (auto _ : state)
  {
    unsigned char md[EVP_MAX_MD_SIZE];
    sha1.digest(bytes.data(), bytes.size(), md);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_OpenSSL_Sha1OfManifest)->Unit(benchmark::kMillisecond);

// Reading the tree as a manifest reader does: every file's length and path parts.
void BM_VyBencode_ParseAndWalk(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  for (auto _ : state)
  {
    VyBencode reader;
    VyParserVal::Bytes hash;
    if (!reader.parse(bytes, &hash))
      state.SkipWithError("parse failed");
    int64_t total = 0;
    size_t names = 0;
    // For each of the 100k files the loop reads its length and adds the size of each of its three
    // path parts, matching the libtorrent walk below part for part.
    for (const VyParserVal &file : reader.root["info"]["files"].getArray())
    {
      total += file["length"].getInt();
      for (const VyParserVal &part : file["path"].getArray())
        names += part.toString().size();
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(names);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VyBencode_ParseAndWalk)->Unit(benchmark::kMillisecond);

void BM_Libtorrent_BdecodeAndWalk(benchmark::State &state)
{
  const VyParserVal::Bytes &bytes = manifest();
  Sha1 sha1;
  for (auto _ : state)
  {
    lt::error_code ec;
    lt::bdecode_node root = lt::bdecode({reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())}, ec,
                                        nullptr, 100, 100000000);
    if (ec)
      state.SkipWithError("bdecode failed");
    lt::bdecode_node info = root.dict_find_dict("info");
    unsigned char md[EVP_MAX_MD_SIZE];
    // The same info-hash as in BM_Libtorrent_Bdecode_Sha1, so this walk costs what the
    // parse-and-walk on the other side does.
    sha1.digest(info.data_section().data(), size_t(info.data_section().size()), md);
    int64_t total = 0;
    size_t names = 0;
    lt::bdecode_node files = info.dict_find_list("files");
    // The file count and each path's length are read once before their loops, not on every step.
    for (int i = 0, n = files.list_size(); i < n; ++i)
    {
      lt::bdecode_node file = files.list_at(i);
      total += file.dict_find_int_value("length");
      lt::bdecode_node path = file.dict_find_list("path");
      for (int k = 0, m = path.list_size(); k < m; ++k)
        names += path.list_string_value_at(k).size();
    }
    benchmark::DoNotOptimize(md);
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(names);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libtorrent_BdecodeAndWalk)->Unit(benchmark::kMillisecond);

void BM_VyBencoder_Write(benchmark::State &state)
{
  // The parse happens once, outside the timed loop, so only write is measured.
  VyBencoder coder;
  if (!coder.parse(manifest()))
    return state.SkipWithError("parse failed");
  for (auto _ : state)
  {
    std::string out;
    // Reserving the input's size avoids growth reallocations inside the timing, since the output
    // re-encodes the same manifest.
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
  // Converting the decoded view into an owning entry tree happens once, so the loop times only
  // lt::bencode, as VyBencoder_Write times only its write.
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

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
