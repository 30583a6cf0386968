/*
 * Tests a byte blob that works as a growable, seekable stream, and the pvstd_ helpers that read,
 * write, seek, index and iterate it. Each test runs in the fixture's fresh allocation context, and
 * TearDown fails the test if any block is still live. So every blob made by pvstd_blob_create or
 * pvstd_blob_clone must reach pvstd_blob_destroy, and stack blobs must free their storage when
 * they go out of scope. The helpers report failure by returning false or null and setting a
 * message through their error out-pointer.
 */
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvBlob.h"
#include "script_vm/pvStreamMethods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

class BlobTest : public ::testing::Test
{
protected:
  PVAllocContext *ctx = nullptr;
  // Each test gets its own context, so the live-block count in TearDown covers only that test's
  // allocations.
  void SetUp() override { pv_vm_createallocctx(&ctx); }
  void TearDown() override
  {
    // The count is checked before the context is destroyed; a leaked blob anywhere in the test
    // shows up here.
    EXPECT_EQ(pv_vm_allocctx_live_blocks(ctx), 0);
    pv_vm_destroyallocctx(&ctx);
  }
  // Copies only the first Len() bytes, so spare capacity never enters a comparison.
  static std::vector<uint8_t> bytes(PVBlob &b) { return {b.GetBuf(), b.GetBuf() + b.Len()}; }
  // Maps a null error to a printable string, so comparing with EXPECT_EQ never builds a
  // std::string from a null pointer.
  static std::string err(const char *e) { return e ? e : "(null)"; }
};

TEST_F(BlobTest, NewBlobIsZeroed)
{
  PVBlob b(ctx, 4);
  EXPECT_EQ(b.Len(), 4);
  EXPECT_EQ(b.Tell(), 0);
  EXPECT_TRUE(b.IsValid());
  EXPECT_EQ(bytes(b), std::vector<uint8_t>(4, 0));
  // A zero-length blob is still valid, and because position 0 equals its length it is at end of
  // stream immediately.
  PVBlob empty(ctx, 0);
  EXPECT_TRUE(empty.IsValid());
  EXPECT_TRUE(empty.EOS());
}

TEST_F(BlobTest, CreateCloneDestroy)
{
  const char *e = nullptr;
  // A negative size yields null and sets the message, rather than producing an empty blob.
  EXPECT_EQ(pvstd_blob_create(ctx, -1, &e), nullptr);
  EXPECT_EQ(err(e), "cannot create blob with negative size");
  PVBlob *b = pvstd_blob_create(ctx, 3, &e);
  ASSERT_NE(b, nullptr);
  b->SetByte(0, 'a');
  b->SetByte(2, 'c');
  // The source position is moved to 2 so the test can show that the clone starts at position 0
  // anyway.
  b->Seek(2, PV_SEEK_SET);
  PVBlob *copy = pvstd_blob_clone(ctx, b);
  EXPECT_EQ(bytes(*copy), (std::vector<uint8_t>{'a', 0, 'c'}));
  EXPECT_EQ(copy->Tell(), 0);
  copy->SetByte(0, 'z'); // the copy has its own bytes
  EXPECT_EQ(b->GetBuf()[0], 'a');
  pvstd_blob_destroy(b);
  pvstd_blob_destroy(copy);
  // Cloning a zero-length blob must also work and yield length 0.
  PVBlob *empty = pvstd_blob_create(ctx, 0, &e);
  PVBlob *emptyCopy = pvstd_blob_clone(ctx, empty);
  EXPECT_EQ(emptyCopy->Len(), 0);
  pvstd_blob_destroy(empty);
  pvstd_blob_destroy(emptyCopy);
}

// Every width, written little-endian as the machine stores it, read back, and read in the
// other byte order after swapping the units.
TEST_F(BlobTest, WritenReadnEveryWidthAndByteOrder)
{
  // Each row gives the format, the value written, the exact bytes expected, and the value and type
  // expected on reading back. Writes keep only the low bytes: 'b' with 0x1FF stores 0xFF, and 'w'
  // with 0x10203 stores 03 02. Unsigned 'b'/'w' and signed 'c'/'s'/'i' read the same bytes as 255
  // and -1. 'i' with -2.9f truncates toward zero to -2, giving FE FF FF FF. 'd' stores 8 bytes but
  // reads back as a float object.
  const struct
  {
    char format;
    PVObjectPtr value;
    std::vector<uint8_t> little;
    PVObjectPtr readBack;
  } cases[] = {
    {'b', PVObjectPtr(int64_t(0x1FF)), {0xFF}, PVObjectPtr(int64_t(255))},
    {'c', PVObjectPtr(int64_t(0xFF)), {0xFF}, PVObjectPtr(int64_t(-1))},
    {'c', PVObjectPtr(int64_t(-128)), {0x80}, PVObjectPtr(int64_t(-128))},
    {'w', PVObjectPtr(int64_t(0xFFFF)), {0xFF, 0xFF}, PVObjectPtr(int64_t(65535))},
    {'s', PVObjectPtr(int64_t(0xFFFF)), {0xFF, 0xFF}, PVObjectPtr(int64_t(-1))},
    {'w', PVObjectPtr(int64_t(0x10203)), {0x03, 0x02}, PVObjectPtr(int64_t(0x0203))},
    {'i', PVObjectPtr(int64_t(0x01020304)), {0x04, 0x03, 0x02, 0x01}, PVObjectPtr(int64_t(0x01020304))},
    {'i', PVObjectPtr(int64_t(0xFFFFFFFF)), {0xFF, 0xFF, 0xFF, 0xFF}, PVObjectPtr(int64_t(-1))},
    {'i', PVObjectPtr(-2.9f), {0xFE, 0xFF, 0xFF, 0xFF}, PVObjectPtr(int64_t(-2))}, // float truncated
    {'l', PVObjectPtr(int64_t(0x0102030405060708)), {8, 7, 6, 5, 4, 3, 2, 1},
      PVObjectPtr(int64_t(0x0102030405060708))},
    {'f', PVObjectPtr(1.0f), {0x00, 0x00, 0x80, 0x3F}, PVObjectPtr(1.0f)},
    {'f', PVObjectPtr(int64_t(2)), {0x00, 0x00, 0x00, 0x40}, PVObjectPtr(2.0f)}, // integer converted
    {'d', PVObjectPtr(1.5f), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, PVObjectPtr(1.5f)},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string("format ") + c.format);
    // A fresh empty blob for each row: the write must grow it, and it leaves the position at the
    // new length, hence EOS.
    PVBlob b(ctx, 0);
    const char *e = nullptr;
    ASSERT_TRUE(pvstd_stream_writen(&b, c.value, c.format, &e)) << err(e);
    EXPECT_EQ(bytes(b), c.little);
    EXPECT_TRUE(b.EOS());
    // Seek returns 0 on success; the read must start from the first byte.
    ASSERT_EQ(b.Seek(0, PV_SEEK_SET), 0);
    PVObjectPtr out;
    ASSERT_TRUE(pvstd_stream_readn(&b, c.format, out, &e)) << err(e);
    // Type and raw union bits are compared, so float results must match bit for bit and an integer
    // read must not come back as a float.
    EXPECT_EQ(out._type, c.readBack._type);
    EXPECT_EQ(out._unVal.raw, c.readBack._unVal.raw);
  }

  // Big-endian data: swap the units, then read.
  PVBlob b(ctx, 0);
  const char *e = nullptr;
  // Two 's' writes give 02 01 FE FF; Swap2 swaps each byte pair to 01 02 FF FE, which a
  // little-endian 'w' read gives as 0x0201.
  ASSERT_TRUE(pvstd_stream_writen(&b, PVObjectPtr(int64_t(0x0102)), 's', &e));
  ASSERT_TRUE(pvstd_stream_writen(&b, PVObjectPtr(int64_t(-2)), 's', &e));
  b.Swap2();
  EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0x01, 0x02, 0xFF, 0xFE}));
  b.Seek(0, PV_SEEK_SET);
  PVObjectPtr out;
  ASSERT_TRUE(pvstd_stream_readn(&b, 'w', out, &e));
  EXPECT_EQ(out._unVal.nInteger, 0x0201);
  // Swap2 again restores 02 01 FE FF; Swap4 then reverses the whole 4-byte unit to FF FE 01 02.
  // Read as little-endian 'i', that is 0x0201FEFF, which stays positive in 32 bits.
  b.Swap2();
  b.Swap4();
  EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0xFF, 0xFE, 0x01, 0x02}));
  b.Seek(0, PV_SEEK_SET);
  ASSERT_TRUE(pvstd_stream_readn(&b, 'i', out, &e));
  EXPECT_EQ(out._unVal.nInteger, int64_t(int32_t(0x0201FEFFu)));
}

TEST_F(BlobTest, ReadnWritenErrors)
{
  PVBlob b(ctx, 3);
  PVObjectPtr out;
  const char *e = nullptr;
  // An unknown format character is rejected the same way for reads and writes.
  EXPECT_FALSE(pvstd_stream_readn(&b, 'q', out, &e));
  EXPECT_EQ(err(e), "invalid format");
  EXPECT_FALSE(pvstd_stream_writen(&b, PVObjectPtr(int64_t(1)), 'x', &e));
  EXPECT_EQ(err(e), "invalid format");
  // A short read: 3 bytes left, 4 wanted.
  EXPECT_FALSE(pvstd_stream_readn(&b, 'i', out, &e));
  // The blob has 3 bytes from position 0 and 'i' needs 4, so the read fails instead of returning a
  // partial value.
  EXPECT_EQ(err(e), "io error");
  // A blob over a buffer it does not own cannot grow: the write is refused, not lost silently.
  uint8_t fixed[2] = {0, 0};
  // The 'w' write fills both bytes of the external buffer, low byte first (0x0B at index 0). The
  // position is then at the end, so the next one-byte write would need growth.
  PVBlob view(ctx, fixed, 2);
  EXPECT_TRUE(pvstd_stream_writen(&view, PVObjectPtr(int64_t(0x0A0B)), 'w', &e));
  EXPECT_EQ(fixed[0], 0x0B);
  EXPECT_FALSE(pvstd_stream_writen(&view, PVObjectPtr(int64_t(1)), 'b', &e));
  EXPECT_EQ(err(e), "io error");
  // Preset to -1 only so the call has a target; the test checks the error, not this value.
  int64_t written = -1;
  EXPECT_FALSE(pvstd_stream_writebytes(&view, "xy", 2, &written, &e));
  EXPECT_EQ(err(e), "io error");
  // Direct Resize on the non-owning view also fails.
  EXPECT_FALSE(view.Resize(8));
}

TEST_F(BlobTest, WriteGrowthAndResize)
{
  PVBlob b(ctx, 0);
  const char ten[] = "0123456789";
  EXPECT_EQ(b.Write(ten, 10), 10);
  EXPECT_EQ(b.Len(), 10);
  EXPECT_EQ(b.Tell(), 10);
  // Exceeding the 10 bytes already written makes the length 11 and the capacity 20.
  EXPECT_EQ(b.Write("x", 1), 1);
  EXPECT_EQ(b.Len(), 11);
  EXPECT_EQ(b.Capacity(), 20);
  // Overwrite inside the content does not grow it.
  b.Seek(0, PV_SEEK_SET);
  // Writing at position 0 replaces "01" with "AB"; the length stays 11 because the write ends
  // inside existing content.
  EXPECT_EQ(b.Write("AB", 2), 2);
  EXPECT_EQ(b.Len(), 11);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.GetBuf()), 11), "AB23456789x");

  const char *e = nullptr;
  PVBlob grown(ctx, 0);
  EXPECT_TRUE(pvstd_blob_resize(&grown, 10, &e));
  EXPECT_EQ(grown.Len(), 0); // capacity only
  EXPECT_EQ(grown.Capacity(), 10);

  PVBlob shrunk(ctx, 10);
  shrunk.Seek(8, PV_SEEK_SET);
  // Shrinking below the position clamps it: position 8 becomes 4 when the length drops to 4.
  EXPECT_TRUE(pvstd_blob_resize(&shrunk, 4, &e));
  EXPECT_EQ(shrunk.Len(), 4);
  EXPECT_EQ(shrunk.Tell(), 4);
  // Resizing to 0 empties the blob but keeps it valid.
  EXPECT_TRUE(pvstd_blob_resize(&shrunk, 0, &e));
  EXPECT_EQ(shrunk.Len(), 0);
  EXPECT_TRUE(shrunk.IsValid());

  // A negative size fails with "resize failed", and the existing content and length are kept.
  EXPECT_FALSE(pvstd_blob_resize(&b, -1, &e));
  EXPECT_EQ(err(e), "resize failed");
  EXPECT_EQ(b.Len(), 11); // untouched
}

TEST_F(BlobTest, SeekTellEos)
{
  PVBlob b(ctx, 4);
  const char *e = nullptr;
  int64_t r = 99;
  // Each row gives the start position, the offset and origin character for pvstd_stream_seek, the
  // result reported through r, and the position afterwards. Targets from 0 to the length 4
  // inclusive succeed. For example, start 3 with 'c' +1 reaches 4, while 'c' +2 would reach 5 and
  // yields -1. A failed seek leaves the position where it started.
  const struct
  {
    int64_t start, offset;
    char origin;
    int64_t result, pos;
  } cases[] = {
    {0, -1, 'e', 0, 3}, {0, 0, 'e', 0, 4},  {0, 1, 'e', -1, 0}, {0, -5, 'e', -1, 0}, {0, 4, 'b', 0, 4},
    {0, 5, 'b', -1, 0}, {2, -1, 'b', -1, 2}, {3, -2, 'c', 0, 1}, {3, 1, 'c', 0, 4},  {3, 2, 'c', -1, 3},
    {3, -4, 'c', -1, 3},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.offset) + c.origin);
    ASSERT_EQ(b.Seek(c.start, PV_SEEK_SET), 0);
    // The helper returns true even when the seek itself fails; the failure appears only as -1 in
    // r.
    ASSERT_TRUE(pvstd_stream_seek(&b, c.offset, c.origin, &r, &e));
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(b.Tell(), c.pos);
    EXPECT_EQ(b.EOS(), c.pos == 4);
  }
  // Only an unrecognised origin makes the helper itself fail; raw Seek with an unknown origin
  // value returns -1.
  EXPECT_FALSE(pvstd_stream_seek(&b, 0, 'x', &r, &e));
  EXPECT_EQ(err(e), "invalid origin");
  EXPECT_EQ(b.Seek(0, 7), -1);
}

TEST_F(BlobTest, IndexingAndIteration)
{
  PVBlob b(ctx, 4);
  const char *e = nullptr;
  // Stored values keep only their low byte: 300 is stored as 44, and -1 is stored as 255 when read
  // back.
  ASSERT_TRUE(pvstd_blob_set(&b, PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(300)), &e));
  ASSERT_TRUE(pvstd_blob_set(&b, PVObjectPtr(2.7f), PVObjectPtr(int64_t(-1)), &e)); // index 2
  int64_t value = -1;
  ASSERT_TRUE(pvstd_blob_get(&b, PVObjectPtr(int64_t(1)), &value, &e));
  EXPECT_EQ(value, 44);
  ASSERT_TRUE(pvstd_blob_get(&b, PVObjectPtr(int64_t(2)), &value, &e));
  EXPECT_EQ(value, 255);
  // Index 4 equals the length, so the valid range is 0 to Len-1; negatives, including INT64_MIN,
  // are rejected by both get and set.
  for (int64_t bad : {int64_t(4), int64_t(-1), INT64_MIN})
  {
    EXPECT_FALSE(pvstd_blob_get(&b, PVObjectPtr(bad), &value, &e));
    EXPECT_EQ(err(e), "index out of range");
    EXPECT_FALSE(pvstd_blob_set(&b, PVObjectPtr(bad), PVObjectPtr(int64_t(0)), &e));
    EXPECT_EQ(err(e), "index out of range");
  }
  // A key that is no number is a missing key for the interpreter, not an error.
  e = "unset";
  // Get returns false but clears the error pointer, which was preset so that clearing it is
  // observable.
  EXPECT_FALSE(pvstd_blob_get(&b, PVObjectPtr(), &value, &e));
  EXPECT_EQ(e, nullptr);

  // foreach: _nexti from null, then _get for each index.
  std::vector<int64_t> seen;
  // Starting from a null key, nexti yields index 0, then each following index, then null after the
  // last one.
  PVObjectPtr key, next;
  while (true)
  {
    ASSERT_TRUE(pvstd_blob_nexti(&b, key, next, &e));
    if (next._type == OT_NULL)
      break;
    ASSERT_TRUE(pvstd_blob_get(&b, next, &value, &e));
    seen.push_back(value);
    key = next;
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 44, 255, 0}));
  // A key that is neither null nor an integer fails with an internal-error message.
  EXPECT_FALSE(pvstd_blob_nexti(&b, PVObjectPtr(true), next, &e));
  EXPECT_EQ(err(e), "internal error (_nexti) wrong argument type");
  PVBlob empty(ctx, 0);
  // On an empty blob the first nexti already returns null, so a foreach loop runs zero times.
  ASSERT_TRUE(pvstd_blob_nexti(&empty, PVObjectPtr(), next, &e));
  EXPECT_EQ(next._type, OT_NULL);
}

TEST_F(BlobTest, SwapUnits)
{
  PVBlob three(ctx, 0);
  three.Write("\x01\x02\x03", 3);
  // Swap2 swaps whole pairs only, so the odd trailing byte 3 stays put. Swap4 on 3 bytes finds no
  // full unit and changes nothing.
  three.Swap2();
  EXPECT_EQ(bytes(three), (std::vector<uint8_t>{2, 1, 3}));
  three.Swap4();
  EXPECT_EQ(bytes(three), (std::vector<uint8_t>{2, 1, 3}));
  PVBlob six(ctx, 0);
  six.Write("\x01\x02\x03\x04\x05\x06", 6);
  // Only the first full 4-byte unit is reversed; the trailing 5 and 6 are left as they are.
  six.Swap4();
  EXPECT_EQ(bytes(six), (std::vector<uint8_t>{4, 3, 2, 1, 5, 6}));
}

TEST_F(BlobTest, ReadblobAndWriteblob)
{
  PVBlob src(ctx, 0);
  src.Write("abcdefghij", 10);
  src.Seek(8, PV_SEEK_SET);
  PVBlob out(ctx, 0);
  const char *e = nullptr;
  // Asking for 100 bytes with 2 left yields just "ij". The output blob is rewound to 0, and the
  // source is now at its end.
  ASSERT_TRUE(pvstd_stream_readblob(&src, 100, &out, &e)) << err(e);
  EXPECT_EQ(out.Len(), 2);
  EXPECT_EQ(out.Tell(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.GetBuf()), 2), "ij");
  EXPECT_FALSE(pvstd_stream_readblob(&src, 5, &out, &e));
  EXPECT_EQ(err(e), "no data left to read");
  src.Seek(0, PV_SEEK_SET);
  // A count of 0 is reported as no data even though 10 bytes remain, while a negative count is an
  // invalid parameter.
  EXPECT_FALSE(pvstd_stream_readblob(&src, 0, &out, &e));
  EXPECT_EQ(err(e), "no data left to read");
  EXPECT_FALSE(pvstd_stream_readblob(&src, -1, &out, &e));
  EXPECT_EQ(err(e), "invalid parameter");
  // The output blob's content is replaced, not extended: its length becomes 4 with "abcd".
  ASSERT_TRUE(pvstd_stream_readblob(&src, 4, &out, &e));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.GetBuf()), size_t(out.Len())), "abcd");

  // writeblob appends the other blob's bytes at the position.
  int64_t written = 0;
  // out is at position 0 after readblob, so the 10 source bytes overwrite "abcd" and extend the
  // length to 10.
  ASSERT_TRUE(pvstd_stream_writebytes(&out, src.GetBuf(), src.Len(), &written, &e));
  EXPECT_EQ(written, 10);
  EXPECT_EQ(out.Len(), 10); // written from position 0 over "abcd"
  // A negative length is rejected before anything is written.
  EXPECT_FALSE(pvstd_stream_writebytes(&out, "x", -1, &written, &e));
  EXPECT_EQ(err(e), "invalid parameter");
}

// castf2i gives the IEEE single-precision bit pattern as a non-negative value, so -0.0f gives
// 2147483648 rather than a negative number. casti2f and swap2 read only the low 32 and 16 bits,
// and swap4 returns its result as an unsigned 32-bit value. Swapping a float twice restores it.
TEST(BlobGlobalsTest, CastsAndSwaps)
{
  EXPECT_EQ(pvstd_castf2i(1.0f), 1065353216);
  EXPECT_EQ(pvstd_castf2i(-0.0f), 2147483648);
  EXPECT_EQ(pvstd_casti2f(1065353216), 1.0f);
  EXPECT_EQ(pvstd_casti2f(0x100000000 + 1065353216), 1.0f); // low 32 bits only
  EXPECT_EQ(pvstd_swap2(0x1234), 0x3412);
  EXPECT_EQ(pvstd_swap2(0xAB1234), 0x3412);
  EXPECT_EQ(pvstd_swap4(1), 16777216);
  EXPECT_EQ(pvstd_swap4(0x80), 2147483648);
  EXPECT_EQ(pvstd_swap4(-1), 4294967295);
  EXPECT_EQ(pvstd_castf2i(pvstd_swapfloat(1.0f)), 0x0000803F);
  EXPECT_EQ(pvstd_swapfloat(pvstd_swapfloat(3.5f)), 3.5f);
}

} // namespace
