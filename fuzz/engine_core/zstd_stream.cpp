// The streaming zstd readers on arbitrary bytes: zstd_decompress_stream into a stream and
// ZstdLoadCB read in pieces. Corrupt input is an error return or a LoadException, never a
// crash or a hang; where both readers finish a frame they give the same bytes.
#include "prog/engine2/ioSys/baseIo.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/ioSys/zstdIo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Output kept up to a cap, counted beyond it (a small frame may claim gigabytes).
constexpr size_t KEEP = 4 << 20;

class KeepingSave final : public IBaseSave
{
public:
  std::vector<uint8_t> kept;
  int64_t total = 0;
  void write(const void *ptr, int size) override
  {
    if (size <= 0)
      return;
    const size_t room = KEEP - std::min(KEEP, kept.size());
    const uint8_t *p = static_cast<const uint8_t *>(ptr);
    kept.insert(kept.end(), p, p + std::min(room, size_t(size)));
    total += size;
  }
  int tell() override { return int(std::min<int64_t>(total, INT32_MAX)); }
  void seekTo(int) override {}
  void seekToEnd(int) override {}
  const char *getTargetName() override { return "(fuzz)"; }
  void flush() override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > (1 << 16))
    return 0;
  // The first byte picks the read piece size and whether the compressed size is known.
  const int piece = 1 + (data[0] & 0x3F) * 37;
  const bool size_known = !(data[0] & 0x40);
  const uint8_t *src = data + 1;
  const int src_size = int(size - 1);

  KeepingSave whole;
  int whole_n;
  {
    InPlaceMemLoadCB in(src, src_size);
    whole_n = zstd_decompress_stream(whole, in, src_size);
  }

  std::vector<uint8_t> got;
  {
    InPlaceMemLoadCB in(src, src_size);
    ZstdLoadCB z(in, size_known ? src_size : ZstdLoadCB::UNKNOWN_SIZE_LIMIT + 1);
    std::vector<uint8_t> buf(static_cast<size_t>(piece));
    try
    {
      while (got.size() < KEEP)
      {
        const int n = z.tryRead(buf.data(), piece);
        if (n <= 0)
          break;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
      z.finishReading();
    }
    catch (const IGenLoad::LoadException &)
    {
    }
  }

  if (whole_n > 0 && size_t(whole_n) <= KEEP && got.size() >= size_t(whole_n) &&
      memcmp(got.data(), whole.kept.data(), size_t(whole_n)) != 0)
    abort();
  return 0;
}
