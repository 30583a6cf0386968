// Nested blocks and the stream exceptions, over memory streams and small stand-in streams.
#include "prog/engine2/ioSys/baseIo.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/ioSys/streamUtil.h"
#include "tests/prog/engine2/ioSys/streamTestUtil.h"

using namespace streamtest;

namespace
{
// Also checks the exception's code and that a call stack was captured.
template <typename Exc, typename Fn>
void expect_throw(Fn &&fn, const char *msg, int pos, int code)
{
  expect_throw_then<Exc>(std::forward<Fn>(fn), msg, pos, [code](const Exc &e) {
    EXPECT_EQ(e.code, code);
    EXPECT_NE(e.callStack[0], reinterpret_cast<void *>(~uintptr_t(0))); // a stack was captured
  });
}

// Copies the saved bytes out of the stream so they can be compared as a vector.
std::vector<uint8_t> bytes(const DynamicMemGeneralSaveCB &s) { return {s.data(), s.data() + s.size()}; }

TEST(StreamBlocks, SingleBlockWithFlags)
{
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 64);
  cwr.beginBlock();
  EXPECT_EQ(cwr.getBlockLevel(), 1);
  cwr.write("0123456789", 10);
  // The block header is 4 bytes before the data: the length in the low 30 bits, little-endian, and
  // the flags in the top 2 bits, so flags 2 makes the last byte 0x80.
  cwr.endBlock(2);
  EXPECT_EQ(cwr.getBlockLevel(), 0);
  // 14 = 4 header bytes + 10 data bytes; the length in the header counts only the data.
  EXPECT_EQ(cwr.tell(), 14);
  std::vector<uint8_t> b = bytes(cwr);
  ASSERT_EQ(b.size(), 14u);
  EXPECT_EQ((std::vector<uint8_t>{b[0], b[1], b[2], b[3]}), (std::vector<uint8_t>{0x0A, 0x00, 0x00, 0x80}));
  EXPECT_EQ(std::string(b.begin() + 4, b.end()), "0123456789");

  MemGeneralLoadCB crd(cwr.data(), cwr.size());
  unsigned flags = 0;
  // beginBlock returns the data length and writes the flags taken from the header's top bits.
  EXPECT_EQ(crd.beginBlock(&flags), 10);
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(crd.getBlockLength(), 10);
  EXPECT_EQ(crd.getBlockRest(), 10);
}

TEST(StreamBlocks, Nested)
{
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 64);
  cwr.beginBlock();
  cwr.write("abc", 3);
  cwr.beginBlock();
  cwr.write("de", 2);
  EXPECT_EQ(cwr.getBlockLevel(), 2);
  cwr.endBlock(0);
  cwr.endBlock(0);
  cwr.write("!", 1);
  ASSERT_EQ(cwr.size(), 14);
  const uint8_t *d = reinterpret_cast<const uint8_t *>(cwr.data());
  // The outer length counts the inner block's header as data.
  EXPECT_EQ(d[0], 9); // 3 + 4 + 2
  // The inner header starts at offset 7, after the outer header (4) and "abc" (3).
  EXPECT_EQ(d[7], 2);

  MemGeneralLoadCB crd(cwr.data(), cwr.size());
  // Starts at 7 so the check shows that beginBlock overwrites the flags with 0.
  unsigned flags = 7;
  EXPECT_EQ(crd.beginBlock(&flags), 9);
  EXPECT_EQ(flags, 0u);
  char c;
  crd.read(&c, 1);
  EXPECT_EQ(crd.getBlockRest(), 8);
  crd.endBlock(); // skips the rest whatever was read
  // 13 = 4 + 9: the position is at the end of the outer block, wherever the reading stopped inside
  // it.
  EXPECT_EQ(crd.tell(), 13);
  crd.read(&c, 1);
  EXPECT_EQ(c, '!');

  crd.seekTo(0);
  crd.beginBlock();
  // Skips "abc" to reach the inner header.
  crd.seekBy(3);
  EXPECT_EQ(crd.beginBlock(), 2);
  EXPECT_EQ(crd.getBlockLevel(), 2);
  crd.endBlock();
  EXPECT_EQ(crd.getBlockRest(), 0);
  crd.endBlock();
  EXPECT_EQ(crd.getBlockLevel(), 0);
}

TEST(StreamBlocks, ExceptionsWithoutOpenBlock)
{
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 64);
  cwr.write("xy", 2);
  // Save errors carry code 1 and load errors code 2; the position is where the stream stood when
  // it threw.
  expect_throw<IGenSave::SaveException>([&] { cwr.endBlock(); }, "block not begun", 2, 1);

  MemGeneralLoadCB crd("abcd", 4);
  crd.seekTo(1);
  expect_throw<IGenLoad::LoadException>([&] { crd.endBlock(); }, "endBlock without beginBlock", 1, 2);
  expect_throw<IGenLoad::LoadException>([&] { crd.getBlockRest(); }, "block not begun", 1, 2);
  expect_throw<IGenLoad::LoadException>([&] { crd.getBlockLength(); }, "block not begun", 1, 2);
}

TEST(StreamBlocks, BlockLengthCheckedAgainstWhatRemains)
{
  // A header claiming more data than the stream holds.
  const uint8_t lying[] = {0x10, 0, 0, 0, 'a', 'b'};
  MemGeneralLoadCB crd(lying, sizeof(lying));
  // The header is read before the check, so the error is reported at position 4 and no block is
  // left open.
  expect_throw<IGenLoad::LoadException>([&] { crd.beginBlock(); }, "block length out of range", 4, 2);
  EXPECT_EQ(crd.getBlockLevel(), 0);

  // An inner block claiming more than its outer block has left.
  const uint8_t nested[] = {0x06, 0, 0, 0, 0x05, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'};
  MemGeneralLoadCB crd2(nested, sizeof(nested));
  EXPECT_EQ(crd2.beginBlock(), 6);
  expect_throw<IGenLoad::LoadException>([&] { crd2.beginBlock(); }, "block length out of range", 8, 2);
  EXPECT_EQ(crd2.getBlockLevel(), 1);

  // Exactly what remains is fine; a truncated header is a read error.
  const uint8_t exact[] = {0x02, 0, 0, 0x40, 'a', 'b'};
  MemGeneralLoadCB crd3(exact, sizeof(exact));
  unsigned flags;
  EXPECT_EQ(crd3.beginBlock(&flags), 2);
  EXPECT_EQ(flags, 1u);
  MemGeneralLoadCB crd4(exact, 3);
  // Only 3 of the 4 header bytes exist, so reading the header fails at position 0.
  expect_throw<IGenLoad::LoadException>([&] { crd4.beginBlock(); }, "read error", 0, 2);
}

// An output stream that only counts positions, to reach block sizes the header cannot hold.
class CountingSave : public IBaseSave
{
public:
  // end keeps the furthest position reached, so seekToEnd still works after a seek back.
  int64_t pos = 0, end = 0;
  std::vector<int> writes;
  void write(const void *, int size) override
  {
    writes.push_back(size);
    pos += size;
    end = pos > end ? pos : end;
  }
  // Advances as if n bytes were written, without recording a write or holding any data.
  void skip(int64_t n)
  {
    pos += n;
    end = pos > end ? pos : end;
  }
  int tell() override { return int(pos); }
  void seekTo(int p) override { pos = p; }
  void seekToEnd(int ofs) override { pos = end + ofs; }
  const char *getTargetName() override { return "(count)"; }
  void flush() override {}
};

TEST(StreamBlocks, BlockTooLongForItsHeader)
{
  CountingSave cwr;
  cwr.beginBlock();
  // 0x3FFFFFFF is all 30 length bits set, so even flags 3 still fit in the header.
  cwr.skip(0x3FFFFFFF); // the largest length a header holds
  cwr.endBlock(3);
  EXPECT_EQ(cwr.getBlockLevel(), 0);

  CountingSave big;
  big.beginBlock();
  big.skip(0x40000000);
  // One byte past 30 bits cannot be stored; the error is raised at the end of the data, 4 header
  // bytes plus the length.
  expect_throw<IGenSave::SaveException>([&] { big.endBlock(); }, "block too long", 4 + 0x40000000, 1);
}

TEST(StreamUtil, WriteZerosInPieces)
{
  CountingSave cwr;
  stream_write_zeros(cwr, 32768);
  EXPECT_EQ(cwr.writes, std::vector<int>{32768});
  cwr.writes.clear();
  stream_write_zeros(cwr, 70000);
  // 70000 = 2 × 32768 + 4464: zeros go out in pieces of at most 32768 bytes.
  EXPECT_EQ(cwr.writes, (std::vector<int>{32768, 32768, 4464}));
  cwr.writes.clear();
  // A zero count makes no write call at all.
  stream_write_zeros(cwr, 0);
  EXPECT_TRUE(cwr.writes.empty());

  DynamicMemGeneralSaveCB mem(default_allocator, 0, 4096);
  mem.write("x", 1);
  stream_write_zeros(mem, 5);
  EXPECT_EQ(std::string(mem.data(), 6), std::string("x\0\0\0\0\0", 6));
}

TEST(StreamUtil, CopyStreamData)
{
  MemGeneralLoadCB crd("hello world", 11);
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 16);
  copy_stream_data(crd, cwr, 5);
  EXPECT_EQ(std::string(cwr.data(), size_t(cwr.size())), "hello");
  // After "hello" only 6 bytes remain, so a copy of 10 fails, reported at position 5.
  expect_throw<IGenLoad::LoadException>([&] { copy_stream_data(crd, cwr, 10); }, "read error", 5, 2);
  expect_throw<IGenSave::SaveException>(
    [&] { copy_named_file_to_stream("/nonexistent/velkrin/file", cwr); }, "file not found", 0, 1);
}
} // namespace
