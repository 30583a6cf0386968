/*
 * Tests the file-backed stream callbacks: writing and reading nested blocks, behaviour on a
 * missing file or null handle, short reads and bad seeks, reopening with a name, and wrappers
 * around a handle the caller owns. Each test works in a scratch directory from ScratchDirTest, and
 * at() gives paths inside it.
 */
#include "prog/engine2/ioSys/fileStreams.h"

#include <gtest/gtest.h>

#include "tests/prog/engine2/ioSys/streamTestUtil.h"
#include "tests/prog/engine2/osApiWrappers/fileTestUtil.h"

using namespace filetest;
using namespace streamtest;

namespace
{
using FileStreamsTest = ScratchDirTest;

TEST_F(FileStreamsTest, SaveThenLoadWithBlocks)
{
  std::string path = at("out.bin");
  {
    FullFileSaveCB cwr(path.c_str());
    ASSERT_NE(cwr.fileHandle, nullptr);
    EXPECT_STREQ(cwr.getTargetName(), path.c_str());
    // Each block costs a 4-byte header before its contents. So 4 + 4 + 4 + 3 gives the 15 bytes
    // tell reports, and the outer block's body is 11.
    cwr.beginBlock();
    cwr.writeVal(int32_t(42));
    cwr.beginBlock();
    cwr.write("xyz", 3);
    // The flags given to endBlock are stored with the block and come back from beginBlock.
    cwr.endBlock(1);
    cwr.endBlock();
    EXPECT_EQ(cwr.tell(), 15);
    // seekToEnd takes an offset from the end: 15 - 3 = 12.
    cwr.seekToEnd(-3);
    EXPECT_EQ(cwr.tell(), 12);
    cwr.flush();
  }
  FullFileLoadCB crd(path.c_str());
  ASSERT_NE(crd.fileHandle, nullptr);
  EXPECT_EQ(crd.getTargetDataSize(), 15);
  EXPECT_EQ(crd.beginBlock(), 11);
  int32_t v = 0;
  crd.readVal(v);
  EXPECT_EQ(v, 42);
  unsigned flags = 0;
  EXPECT_EQ(crd.beginBlock(&flags), 3);
  EXPECT_EQ(flags, 1u);
  crd.endBlock();
  crd.endBlock();
  EXPECT_EQ(crd.tell(), 15);
  // Both blocks are already closed, so a third endBlock has nothing to close and throws.
  expect_throw<IGenLoad::LoadException>([&] { crd.endBlock(); }, "endBlock without beginBlock", 15);

  crd.seekTo(0);
  // The whole file is treated as one block, so its size and its rest both equal the file's 15
  // bytes.
  EXPECT_EQ(crd.beginFullFileBlock(), 15);
  EXPECT_EQ(crd.getBlockRest(), 15);
}

TEST_F(FileStreamsTest, MissingFile)
{
  std::string path = at("missing.bin");
  FullFileLoadCB crd(path.c_str());
  EXPECT_EQ(crd.fileHandle, nullptr);
  EXPECT_EQ(crd.getTargetDataSize(), -1);
  EXPECT_STREQ(crd.getTargetName(), path.c_str());
  // A failed open leaves a null handle and size -1 but keeps the name. read, tell and seekTo
  // throw, while tryRead returns 0.
  char buf[4];
  expect_throw<IGenLoad::LoadException>([&] { crd.read(buf, 4); }, "file not open", 0);
  expect_throw<IGenLoad::LoadException>([&] { crd.tell(); }, "file not open", 0);
  expect_throw<IGenLoad::LoadException>([&] { crd.seekTo(0); }, "file not open", 0);
  EXPECT_EQ(crd.tryRead(buf, 4), 0);

  // A save stream over a null handle has an empty name, throws on write, returns -1 from tryWrite
  // and does not throw on flush.
  LFileGeneralSaveCB cwr(nullptr);
  EXPECT_STREQ(cwr.getTargetName(), "");
  expect_throw<IGenSave::SaveException>([&] { cwr.write("x", 1); }, "file not open", 0);
  EXPECT_EQ(cwr.tryWrite("x", 1), -1);
  cwr.flush();
}

TEST_F(FileStreamsTest, ShortReadAndBadSeek)
{
  std::string path = at("ten.bin");
  write_file(path, "0123456789");
  FullFileLoadCB crd(path.c_str());
  crd.seekTo(4);
  char buf[10];
  // Only 6 bytes remain after offset 4, so a read of 10 throws. tryRead later returns what it
  // could get instead: 5 bytes from offset 5.
  expect_throw<IGenLoad::LoadException>([&] { crd.read(buf, 10); }, "read error", 10);
  expect_throw<IGenLoad::LoadException>([&] { crd.seekTo(-5); }, "seek error", 10);
  crd.seekTo(2);
  crd.seekBy(3);
  EXPECT_EQ(crd.tell(), 5);
  EXPECT_EQ(crd.tryRead(buf, 10), 5);
}

TEST_F(FileStreamsTest, ReopenKeepsSameNameCopy)
{
  std::string path = at("same.bin");
  write_file(path, "abc");
  FullFileLoadCB crd(path.c_str());
  char *stored = crd.targetFilename;
  // Opening with the stream's own stored name keeps that same buffer.
  EXPECT_TRUE(crd.open(stored, OF_READ));
  EXPECT_EQ(crd.targetFilename, stored);
  EXPECT_EQ(crd.getTargetDataSize(), 3);
  crd.close();
  EXPECT_EQ(crd.fileHandle, nullptr);
  EXPECT_STREQ(crd.getTargetName(), path.c_str());
  // Opening with null fails and clears the name.
  EXPECT_FALSE(crd.open(nullptr, OF_READ));
  EXPECT_EQ(crd.targetFilename, nullptr);

  FullFileSaveCB cwr(at("w1.bin").c_str());
  EXPECT_TRUE(cwr.open(at("w2.bin").c_str(), OF_WRITE));
  EXPECT_STREQ(cwr.getTargetName(), at("w2.bin").c_str());
  cwr.write("q", 1);
  cwr.close();
  EXPECT_EQ(read_file(at("w2.bin")), "q");
}

TEST_F(FileStreamsTest, WrappersLeaveTheHandleOpen)
{
  std::string path = at("wrapped.bin");
  FileHandle fp = file_open(path.c_str(), OF_RDWR | OF_CREATE);
  ASSERT_NE(fp, nullptr);
  {
    // The wrapping streams do not close the handle when they are destroyed. The write after them
    // still succeeds, and the caller closes the handle.
    LFileGeneralSaveCB cwr(fp);
    cwr.write("data", 4);
  }
  EXPECT_EQ(file_write(fp, "!", 1), 1); // still open
  file_seek_to(fp, 0);
  {
    LFileGeneralLoadCB crd(fp);
    char buf[5];
    crd.read(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "data!");
    EXPECT_EQ(crd.getTargetDataSize(), -1);
  }
  EXPECT_EQ(file_close(fp), 0);
}
} // namespace
