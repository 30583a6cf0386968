/*
 * Exercises the zstd helpers built on the zstd library. These cover whole-buffer compression and
 * decompression, and stream compression that picks a single call or streaming depending on a size
 * threshold. Stream decompression reports failure as a negative result. ZstdLoadCB decompresses a
 * frame on demand from another load stream and leaves that stream positioned just past the frame.
 * Corrupt input makes the load callback throw a LoadException.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <zstd.h>

#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/ioSys/zstdIo.h"

namespace
{
// The data is deterministic: the first 40 bytes of each 64 cycle through 'a' to 'g', and the rest
// take bits 16 to 23 of a linear congruential generator seeded with 12345. The result compresses
// only partly.
std::vector<char> sample(size_t n)
{
  std::vector<char> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; i++)
  {
    x = x * 1103515245u + 12345u;
    v[i] = char((i % 64 < 40) ? 'a' + (i % 7) : (x >> 16)); // part text, part noise
  }
  return v;
}

std::vector<char> bytes_of(const DynamicMemGeneralSaveCB &cb) { return std::vector<char>(cb.data(), cb.data() + cb.size()); }

std::vector<char> zstd_frame(const std::vector<char> &src, int level = 3)
{
  // Sizing the output to ZSTD_compressBound guarantees that one call fits, and the vector is then
  // trimmed to the returned size.
  std::vector<char> out(ZSTD_compressBound(src.size()));
  size_t r = zstd_compress_buffer(out.data(), out.size(), src.data(), src.size(), level);
  EXPECT_FALSE(ZSTD_isError(r));
  out.resize(r);
  return out;
}
} // namespace

TEST(ZstdIo, BufferRoundTrip)
{
  std::vector<char> src = sample(100000);
  std::vector<char> packed = zstd_frame(src);
  std::vector<char> back(src.size());
  // The result is the decompressed byte count. A 10-byte destination is too small and yields a
  // zstd error code instead.
  EXPECT_EQ(zstd_decompress_buffer(back.data(), back.size(), packed.data(), packed.size()), src.size());
  EXPECT_EQ(back, src);
  EXPECT_TRUE(ZSTD_isError(zstd_decompress_buffer(back.data(), 10, packed.data(), packed.size())));
}

TEST(ZstdIo, CompressStreamChoosesOneCallOrStreaming)
{
  std::vector<char> src = sample(100);
  {
    // Below the threshold: one call at level 18 whatever level is asked.
    InPlaceMemLoadCB in(src.data(), int(src.size()));
    DynamicMemGeneralSaveCB out(default_allocator);
    // The arguments are a size of 100, a threshold of 1000 and level 1. Since 100 is below 1000,
    // the output matches a one-call level-18 frame byte for byte, and the result is the number of
    // bytes written.
    int n = zstd_compress_stream(out, in, 100, 1000, 1);
    EXPECT_EQ(bytes_of(out), zstd_frame(src, 18));
    EXPECT_EQ(n, out.size());
  }
  {
    InPlaceMemLoadCB in(src.data(), int(src.size()));
    DynamicMemGeneralSaveCB out(default_allocator);
    // With a threshold of 50 the 100 bytes go through streaming, and the pledged size ends up in
    // the frame header.
    int n = zstd_compress_stream(out, in, 100, 50, 1);
    ASSERT_GT(n, 0);
    std::vector<char> packed = bytes_of(out);
    EXPECT_EQ(ZSTD_getFrameContentSize(packed.data(), packed.size()), 100u); // pledged size
    std::vector<char> back(100);
    EXPECT_EQ(zstd_decompress_buffer(back.data(), back.size(), packed.data(), packed.size()), 100u);
    EXPECT_EQ(back, src);
  }
  {
    // Empty source with threshold 0: one empty frame.
    InPlaceMemLoadCB in(src.data(), 0);
    DynamicMemGeneralSaveCB out(default_allocator);
    // The result is still positive, because even an empty frame has a header.
    ASSERT_GT(zstd_compress_stream(out, in, 0, 0, 3), 0);
    std::vector<char> packed = bytes_of(out);
    EXPECT_EQ(ZSTD_getFrameContentSize(packed.data(), packed.size()), 0u);
  }
}

TEST(ZstdIo, StreamRoundTripAndTruncatedSource)
{
  std::vector<char> src = sample(600000); // several input chunks and output buffers
  InPlaceMemLoadCB in(src.data(), int(src.size()));
  DynamicMemGeneralSaveCB packed_out(default_allocator);
  // 600000 bytes against a threshold of 20000 takes the streaming path.
  int packed_size = zstd_compress_stream(packed_out, in, int(src.size()), 20000, 3);
  ASSERT_GT(packed_size, 0);
  std::vector<char> packed = bytes_of(packed_out);

  InPlaceMemLoadCB pin(packed.data(), int(packed.size()));
  DynamicMemGeneralSaveCB out(default_allocator);
  // The result is the decompressed byte count.
  EXPECT_EQ(zstd_decompress_stream(out, pin, packed_size), int(src.size()));
  EXPECT_EQ(bytes_of(out), src);

  // A source that ends inside the frame stops with an error instead of waiting.
  InPlaceMemLoadCB short_in(packed.data(), packed_size / 2);
  DynamicMemGeneralSaveCB out2(default_allocator);
  EXPECT_LT(zstd_decompress_stream(out2, short_in, packed_size), 0);

  std::vector<char> junk(100, 'x');
  InPlaceMemLoadCB junk_in(junk.data(), int(junk.size()));
  DynamicMemGeneralSaveCB out3(default_allocator);
  // 100 bytes of 'x' are not a zstd frame, so decompression fails with a negative result.
  EXPECT_LT(zstd_decompress_stream(out3, junk_in, int(junk.size())), 0);
}

TEST(ZstdIo, LoadCallbackReadsInPiecesAndLeavesTheSourceAfterTheFrame)
{
  std::vector<char> src = sample(200000);
  std::vector<char> packed = zstd_frame(src);
  const int packed_size = int(packed.size());
  const char trailer[] = "TAIL";
  packed.insert(packed.end(), trailer, trailer + 4);

  InPlaceMemLoadCB in(packed.data(), int(packed.size()));
  // Given the frame size, z reads only the frame and does not touch the trailing "TAIL".
  ZstdLoadCB z(in, packed_size);
  EXPECT_EQ(z.tell(), 0);
  // The decompressed size is unknown up front, so the size reported is -1, and tell counts
  // decompressed bytes.
  EXPECT_EQ(z.getTargetDataSize(), -1);
  EXPECT_STREQ(z.getTargetName(), "(mem)");
  std::vector<char> got(1000);
  z.read(got.data(), 1000);
  EXPECT_EQ(0, memcmp(got.data(), src.data(), 1000));
  // Seeking forward skips decompressed bytes, so the next read starts at 1000 + 50000 = 51000.
  z.seekBy(50000);
  z.read(got.data(), 1000);
  EXPECT_EQ(0, memcmp(got.data(), src.data() + 51000, 1000));
  // After finishReading the source sits right after the frame, so in reads "TAIL" next and z has
  // nothing more to give.
  EXPECT_TRUE(z.finishReading());
  char t[4];
  in.read(t, 4);
  EXPECT_EQ(0, memcmp(t, trailer, 4));
  EXPECT_EQ(z.tryRead(got.data(), 10), 0);

  // Reading more than the frame holds throws "Zstd read error" with position -1.
  InPlaceMemLoadCB in2(packed.data(), packed_size);
  // close followed by init lets the same z read a new source.
  z.close();
  z.init(in2, packed_size);
  std::vector<char> all(src.size() + 1);
  try
  {
    z.read(all.data(), int(all.size()));
    FAIL() << "no exception";
  }
  catch (const IGenLoad::LoadException &e)
  {
    EXPECT_STREQ(e.excDesc, "Zstd read error");
    EXPECT_EQ(e.filePos, -1);
  }
  // Everything decoded before the throw is already in the buffer: the whole frame's content, short
  // by the one extra byte requested.
  EXPECT_EQ(0, memcmp(all.data(), src.data(), src.size()));
}

TEST(ZstdIo, CorruptInputThrowsInsteadOfEndingTheProcess)
{
  std::vector<char> src = sample(50000);
  std::vector<char> packed = zstd_frame(src);
  std::vector<char> bad_magic = packed;
  // Flipping bits in the first byte breaks the frame magic.
  bad_magic[0] ^= 0x5A;
  std::vector<char> bad_block(packed.begin(), packed.begin() + 4); // the magic, then a reserved descriptor bit
  bad_block.insert(bad_block.end(), 40, char(0x28));
  for (const std::vector<char> *bad : {&bad_magic, &bad_block})
  {
    InPlaceMemLoadCB in(bad->data(), int(bad->size()));
    ZstdLoadCB z(in, int64_t(bad->size()));
    std::vector<char> out(src.size());
    // Both corruptions throw rather than ending the process, and z afterwards yields no more
    // bytes.
    EXPECT_THROW(z.read(out.data(), int(out.size())), IGenLoad::LoadException);
    EXPECT_EQ(z.tryRead(out.data(), 10), 0);
  }
}
