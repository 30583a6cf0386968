/*
 * Exercises the three in-memory streams: a growable save stream, a load stream that keeps its own
 * copy of the source bytes, and an in-place load stream that reads the caller's buffer directly.
 * The save tests trace how capacity rounds up to the growth step, how seeks and overwrites move
 * position and size, and how resize, setCapacity and copyData behave. The load tests cover exact
 * reads, partial tryRead results, seek bounds and ownership of the bytes. Failing operations are
 * checked through expect_throw, which compares the exception's description and filePos.
 */
#include "prog/engine2/ioSys/memStreams.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/prog/engine2/ioSys/streamTestUtil.h"

using namespace streamtest;

namespace
{
TEST(DynamicMemSave, GrowsByStep)
{
  // With an initial size of 0 and a step of 4096 there is no buffer until the first write.
  // Capacity then rounds up to a multiple of the step, so 1 byte gives 4096 and 4097 bytes give
  // 8192.
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 4096);
  EXPECT_EQ(cwr.data(), nullptr);
  EXPECT_EQ(cwr.capacity(), 0);
  cwr.write("a", 1);
  EXPECT_EQ(cwr.capacity(), 4096);
  std::string chunk(4096, 'b');
  cwr.write(chunk.data(), 4096);
  EXPECT_EQ(cwr.capacity(), 8192);
  EXPECT_EQ(cwr.size(), 4097);
  EXPECT_EQ(cwr.data()[0], 'a');
  EXPECT_EQ(cwr.data()[4096], 'b');

  // A preallocation of 5000 rounds up to two steps, 8192, while the size stays 0 until something
  // is written.
  DynamicMemGeneralSaveCB pre(default_allocator, 5000, 4096);
  EXPECT_EQ(pre.capacity(), 8192);
  EXPECT_NE(pre.data(), nullptr);
  EXPECT_EQ(pre.size(), 0);
  EXPECT_STREQ(pre.getTargetName(), "(mem)");

  // A null source and a zero length are both no-ops, so the size stays at 4097.
  cwr.write(nullptr, 5);
  cwr.write("x", 0);
  EXPECT_EQ(cwr.size(), 4097);
}

TEST(DynamicMemSave, SeeksAndOverwrites)
{
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 16);
  cwr.write("0123456789", 10);
  // Writing inside existing data overwrites it without extending it, so the size stays 10 and only
  // the position moves.
  cwr.seekTo(0);
  cwr.write("ab", 2);
  EXPECT_EQ(cwr.size(), 10);
  EXPECT_EQ(cwr.tell(), 2);
  EXPECT_EQ(std::string(cwr.data(), 10), "ab23456789");

  // seekToEnd is relative to the size, so 10 - 3 = 7. Valid targets run from 0 to the size
  // inclusive, and each refused seek below leaves the position at 7.
  cwr.seekToEnd(-3);
  EXPECT_EQ(cwr.tell(), 7);
  expect_throw<IGenSave::SaveException>([&] { cwr.seekToEnd(1); }, "seek pos out of range", 7);
  expect_throw<IGenSave::SaveException>([&] { cwr.seekToEnd(-11); }, "seek pos out of range", 7);
  expect_throw<IGenSave::SaveException>([&] { cwr.seekTo(11); }, "seek pos out of range", 7);
  expect_throw<IGenSave::SaveException>([&] { cwr.seekTo(-1); }, "seek pos out of range", 7);
  cwr.seekTo(10);
  EXPECT_EQ(cwr.tell(), 10);
}

TEST(DynamicMemSave, ResizeCapacityAndCopy)
{
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 8);
  cwr.write("abcdef", 6);
  // Shrinking below the position pulls the position back to the new end.
  cwr.resize(3);
  EXPECT_EQ(cwr.size(), 3);
  EXPECT_EQ(cwr.tell(), 3);
  cwr.resize(20);
  // A size of 20 rounds up to the next multiple of the step of 8, which is 24.
  EXPECT_EQ(cwr.capacity(), 24);
  EXPECT_EQ(std::string(cwr.data(), 3), "abc");
  expect_throw<IGenSave::SaveException>([&] { cwr.resize(-5); }, "size out of range", -5);

  // A requested capacity of 2 rounds up to one step, 8, and the size of 20 is cut down to that
  // capacity.
  cwr.setCapacity(2);
  EXPECT_EQ(cwr.capacity(), 8);
  EXPECT_EQ(cwr.size(), 8);
  // copyData returns a fresh block from default_allocator, and the caller must free it there.
  char *copy = static_cast<char *>(cwr.copyData());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy, 3), "abc");
  default_allocator->free(copy);
  // A capacity of 0 releases the buffer, so data and copyData return null and the size is 0.
  cwr.setCapacity(0);
  EXPECT_EQ(cwr.data(), nullptr);
  EXPECT_EQ(cwr.size(), 0);
  EXPECT_EQ(cwr.copyData(), nullptr);
}

TEST(MemLoad, ReadsTriesAndSeeks)
{
  MemGeneralLoadCB crd("12345", 5);
  EXPECT_EQ(crd.getTargetDataSize(), 5);
  EXPECT_STREQ(crd.getTargetName(), "(mem)");
  char buf[8];
  crd.read(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "12345");
  // Reading past the end throws with filePos 5 and leaves the position where it was.
  expect_throw<IGenLoad::LoadException>([&] { crd.read(buf, 1); }, "read error", 5);
  EXPECT_EQ(crd.tell(), 5);

  crd.seekTo(3);
  // tryRead returns the bytes it actually got: from position 3 only 2 of the 4 requested remain.
  EXPECT_EQ(crd.tryRead(buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "45");
  EXPECT_EQ(crd.tryRead(buf, 4), 0);
  EXPECT_EQ(crd.tryRead(nullptr, 4), 0);

  // From position 5, seekBy(-6) would land at -1, so it throws and the position is kept.
  expect_throw<IGenLoad::LoadException>([&] { crd.seekBy(-6); }, "seek ofs out of range", 5);
  EXPECT_EQ(crd.tell(), 5);
  expect_throw<IGenLoad::LoadException>([&] { crd.seekTo(6); }, "seek ofs out of range", 5);
  crd.seekBy(-5);
  EXPECT_EQ(crd.tell(), 0);
  // A null destination reads nothing and does not move the position.
  crd.read(nullptr, 3); // nothing
  EXPECT_EQ(crd.tell(), 0);
  EXPECT_TRUE(crd.finishReading());
}

TEST(MemLoad, CopiesTheBytes)
{
  std::string src = "abc";
  // The constructor copies the source, so the later change to src is not seen and data() points
  // elsewhere.
  MemGeneralLoadCB crd(src.data(), 3);
  src[0] = 'X';
  char c;
  crd.read(&c, 1);
  EXPECT_EQ(c, 'a');
  EXPECT_NE(crd.data(), src.data());

  // Growing keeps the position at 1, and shrinking to exactly the position also keeps it.
  crd.resize(5);
  EXPECT_EQ(crd.size(), 5);
  EXPECT_EQ(crd.tell(), 1);
  crd.resize(1);
  EXPECT_EQ(crd.tell(), 1);
  void *copy = crd.copyData();
  EXPECT_EQ(*static_cast<char *>(copy), 'a');
  // The copy of a load stream's data comes from memstream_allocator and is freed there.
  memstream_allocator->free(copy);
  crd.clear();
  EXPECT_EQ(crd.size(), 0);
  EXPECT_EQ(crd.copyData(), nullptr);

  // A null source of length 0 holds no buffer, and tryRead returns 0.
  MemGeneralLoadCB empty(nullptr, 0);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.tryRead(&c, 1), 0);
}

TEST(InPlaceMemLoad, ReadsCallerBytesWithoutCopy)
{
  char bytes[] = "caller";
  {
    // data() is the caller's own pointer, so reads see the bytes in place.
    InPlaceMemLoadCB crd(bytes, 6);
    EXPECT_EQ(crd.data(), bytes);
    EXPECT_EQ(crd.getTargetDataSize(), 6);
    EXPECT_STREQ(crd.getTargetName(), "(mem)");
    char buf[3];
    crd.read(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "cal");
  }
  EXPECT_STREQ(bytes, "caller"); // untouched (and not freed: ASan would report it)
}
} // namespace
