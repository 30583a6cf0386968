// DataBlock::loadFromStream: the heads that select text, binary, packed, embedded
// and obsolete forms, and the block flags that change what a load may do.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "tests/prog/engine2/ioSys/datablk/blkTestUtil.h"
#include "tests/prog/engine2/ioSys/datablk/blkClaimTestUtil.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Feeds byte images to DataBlock::loadFromStream and checks which form each head selects, what a
// refused head reports, and how load flags and borrowed name maps change the result. The helpers
// wrap a byte vector in an in-place memory stream, produce a reference binary image with
// saveToBinaryStream, and append raw 32-bit words in host byte order. The packed tests install
// copy_unpacker through UnpackerScope, whose destructor clears the static handler so that later
// tests find none installed. Most cases run inside an ErrorPipeScope, so the messages a load
// reports can be compared word for word.
Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

bool load_bytes(DataBlock &b, const Bytes &bytes, const char *name = "src.blk")
{
  // The stream reads the vector's storage in place, so the vector must outlive the load; its size
  // is narrowed to int.
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  // The name given here is what the loaded block reports as its source name and what appears in
  // refusal messages.
  return b.loadFromStream(cb, name, 128);
}

Bytes binary_of(const DataBlock &b, bool le = true)
{
  DynamicMemGeneralSaveCB cb(default_allocator);
  // The flag goes straight to saveToBinaryStream; one test passes false to produce the other byte
  // order.
  b.saveToBinaryStream(cb, le);
  return Bytes(cb.data(), cb.data() + cb.size());
}

void put32(Bytes &out, uint32_t v)
{
  // Copies the value's bytes in host order, so on a little-endian host 0x10 is appended as 10 00
  // 00 00; the big-endian packed case swaps each word with __builtin_bswap32 first.
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
  out.insert(out.end(), p, p + 4);
}

// Test unpacker: the "packed" bytes are the unpacked ones as they stand.
void copy_unpacker(void *dst, uint32_t unpacked, IGenLoad &src, uint32_t packed)
{
  // A zero unpacked size reads nothing; otherwise at most the smaller of the two sizes is read, so
  // 100 unpacked from 40 packed reads 40.
  if (unpacked)
    src.read(dst, int(std::min(unpacked, packed)));
}

struct UnpackerScope
{
  // The handler is a static member, so only one can be installed at a time, and nested scopes
  // would clear it when the inner one ends.
  explicit UnpackerScope(DataBlock::UnpackHandler h) { DataBlock::unpackHandler = h; }
  ~UnpackerScope() { DataBlock::unpackHandler = nullptr; }
};

std::string long_text()
{
  std::string t;
  // 2000 lines of the form pN:i=N, far more than 12 bytes; the last line, p1999:i=1999, is the one
  // the case looks up.
  for (int i = 0; i < 2000; i++)
  {
    const std::string n = std::to_string(i);
    t.append("p").append(n).append(":i=").append(n).append("\n");
  }
  return t;
}
} // namespace

TEST(BlkStreamLoad, TextHeads)
{
  BlkSwitchesCleared switches;
  struct Case
  {
    const char *what;
    std::string text;
    const char *param;
    int value;
  };
  const std::string lt = long_text();
  // Each case names a param the parsed text must hold, along with its int value; a null param
  // marks input that must load but yield no params.
  const Case cases[] = {
    {"fewer than 12 bytes", "a:i=1", "a", 1},
    {"mark, short", "\xEF\xBB\xBF" "a:i=2", "a", 2},
    {"mark, long", "\xEF\xBB\xBF" "abcdef:i=3\nx:i=1\n", "abcdef", 3},
    {"long text in pieces", lt, "p1999", 1999},
    {"begins like the obsolete head", "blk {\nx:i=4\n}\nq:i=5\n", "q", 5},
    {"begins like the embedded head", std::string("\0\0SBxxxxyyyy", 12), nullptr, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    CollectingPipe pipe;
    DataBlock::ErrorPipeScope scope(&pipe);
    DataBlock b;
    const bool ok = load_bytes(b, bytes_of(c.text));
    if (!c.param)
    {
      // Handed to the text parser, which stops at the first NUL: nothing to read.
      EXPECT_TRUE(ok);
      EXPECT_EQ(b.paramCount(), 0);
      continue;
    }
    ASSERT_TRUE(ok) << pipe.last();
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.getInt(c.param, -1), c.value);
    EXPECT_STREQ(b.getNameMap()->getSrcName(), "src.blk");
  }
}

TEST(BlkStreamLoad, EmptyStreamIsEmptyValidBlock)
{
  DataBlock b;
  b.addInt("old", 1);
  // Empty input succeeds and drops the param added before it, leaving an empty but valid block.
  EXPECT_TRUE(load_bytes(b, {}));
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(b.paramCount(), 0);
}

TEST(BlkStreamLoad, RefusedHeadsReportTheirMessage)
{
  BlkSwitchesCleared switches;
  Bytes v4 = {0x00, 0x42, 0x42, 0x46, 4, 0, 0, 0, 0, 0, 0, 0};
  Bytes packed = {0x00, 0x42, 0x42, 0x7A, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes obsolete = {'b', 'l', 'k', ' ', 0x00, '1', '.', '1', 1, 2, 3, 4, 5};
  struct Case
  {
    const Bytes *file;
    const char *message;
  };
  // Each refusal must produce exactly one message and also empty the block, including the param
  // that was added before the load.
  const Case cases[] = {
    {&v4, "wrong format: 4, required 3, <src.blk>"},
    {&packed, "wrong format:  BBz, unpackHandler not installed"},
    {&obsolete, "obsolete binary BLK: format 1.1, <src.blk>"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.message);
    CollectingPipe pipe;
    DataBlock::ErrorPipeScope scope(&pipe);
    DataBlock b;
    b.addInt("old", 1);
    EXPECT_FALSE(load_bytes(b, *c.file));
    EXPECT_EQ(b.paramCount(), 0);
    ASSERT_EQ(pipe.entries.size(), 1u);
    EXPECT_EQ(pipe.last(), c.message);
  }
}

TEST(BlkStreamLoad, PackedStreamsGoThroughTheUnpacker)
{
  UnpackerScope hook(copy_unpacker);
  DataBlock src;
  src.addStr("s", "packed");
  src.addNewBlock("b")->addInt("i", 9);
  const Bytes inner = binary_of(src);

  for (bool be : {false, true})
  {
    // Head: four bytes whose last one selects byte order, then the unpacked and packed sizes; both
    // sizes are equal because copy_unpacker passes the bytes through unchanged.
    Bytes f = {0x00, 0x42, 0x42, uint8_t(be ? 0x5A : 0x7A)};
    const uint32_t n = uint32_t(inner.size());
    put32(f, be ? __builtin_bswap32(n) : n);
    put32(f, be ? __builtin_bswap32(n) : n);
    f.insert(f.end(), inner.begin(), inner.end());
    DataBlock b;
    ASSERT_TRUE(load_bytes(b, f));
    EXPECT_TRUE(b.equals(src));
  }

  DataBlock empty;
  empty.addInt("old", 1);
  // Zero sizes in a packed head give an empty, valid block, and the old param is gone.
  EXPECT_TRUE(load_bytes(empty, {0x00, 0x42, 0x42, 0x7A, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(empty.isValid());
  EXPECT_EQ(empty.paramCount(), 0);
}

TEST(BlkStreamLoad, PackedClaimsBeyondTheStreamAreRefusedBeforeAllocating)
{
  BlkSwitchesCleared switches;
  UnpackerScope hook(copy_unpacker);
  struct Case
  {
    const char *what;
    uint32_t unpacked, packed;
    int present; // packed bytes that follow the head
  };
  // Each case claims sizes that the 12-byte head and its filler bytes cannot back, so the load
  // must fail before any request of 4 MiB or more.
  const Case cases[] = {
    {"2 GiB from 16 packed bytes", 0x7FFFFFF0u, 16, 16},
    {"2 GiB from a packed claim the stream does not hold", 0x7FFFFFF0u, 0x10000000u, 100},
    {"the packed claim alone beyond the stream", 64, 0xFFFFFFF0u, 100},
  };
  for (const Case &c : cases)
    for (bool sized : {true, false})
    {
      SCOPED_TRACE(std::string(c.what) + (sized ? ", sized stream" : ", unsized stream"));
      Bytes f = {0x00, 0x42, 0x42, 0x7A};
      put32(f, c.unpacked);
      put32(f, c.packed);
      f.insert(f.end(), size_t(c.present), uint8_t(' '));
      CollectingPipe pipe;
      DataBlock::ErrorPipeScope scope(&pipe);
      DataBlock b;
      LargestRequestScope largest;
      // Both streams are built on every pass over the same bytes, and only the one chosen by sized
      // is read; each must be refused in the same way.
      InPlaceMemLoadCB sized_cb(f.data(), int(f.size()));
      UnsizedMemLoadCB unsized_cb(f.data(), int(f.size()));
      EXPECT_FALSE(b.loadFromStream(sized ? static_cast<IGenLoad &>(sized_cb) : unsized_cb, "p.blk", 128));
      // size_t(4) << 20 is 4 MiB, far below the 0x7FFFFFF0 bytes that the first two cases claim.
      EXPECT_LT(largest.largest, size_t(4) << 20);
      EXPECT_EQ(pipe.last(), "BLK read error: 'p.blk'");
    }
}

TEST(BlkStreamLoad, EmbeddedText)
{
  const std::string text = "emb:i=42\n";
  // Embedded form: a 4-byte head, the text length as a 32-bit word, four more bytes, then the
  // text; for this 9-byte text the length word is 9.
  Bytes f = {0x00, 0x00, 0x53, 0x42};
  put32(f, uint32_t(text.size()));
  f.insert(f.end(), {0x00, 0x62, 0x6C, 0x6B});
  f.insert(f.end(), text.begin(), text.end());
  DataBlock b;
  ASSERT_TRUE(load_bytes(b, f));
  EXPECT_EQ(b.getInt("emb", 0), 42);

  // A text shorter than announced, or an announced size far past the stream: false, no message.
  for (uint32_t n : {uint32_t(text.size() + 1), 0xFFFFFFF0u})
  {
    Bytes g = f;
    // Overwrites the length word at offset 4 in host order, first with 10 (one byte more than is
    // present) and then with a size far past the stream.
    memcpy(&g[4], &n, 4);
    CollectingPipe pipe;
    DataBlock::ErrorPipeScope scope(&pipe);
    DataBlock c;
    EXPECT_FALSE(load_bytes(c, g));
    EXPECT_TRUE(pipe.entries.empty());
  }
}

TEST(BlkStreamLoad, LoadLockedBlockRefusesTextButLoadsBinary)
{
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock src;
  src.addInt("bin", 7);
  DataBlock b;
  b.setLoadLocked(true);
  // Both the short text (under 12 bytes) and the longer one are refused by a load-locked block
  // without any report.
  EXPECT_FALSE(load_bytes(b, bytes_of("a:i=1")));
  EXPECT_FALSE(load_bytes(b, bytes_of("a:i=1\nbb:i=2\nccc:i=3\n")));
  EXPECT_TRUE(pipe.entries.empty());
  // The same locked block still accepts a binary image.
  ASSERT_TRUE(load_bytes(b, binary_of(src)));
  EXPECT_EQ(b.getInt("bin", 0), 7);
}

TEST(BlkStreamLoad, BorrowedMapIsFilledThroughACopy)
{
  DataBlock owner;
  owner.addInt("owner_param", 1);
  DataBlock b;
  // From here on, b fills the owner's name map instead of one of its own.
  b.useNameMapOf(&owner);
  DataBlock src;
  src.addStr("s", "text");
  src.addNewBlock("sub")->addReal("r", 0.5f);
  // The load must keep the borrowed map and add the new names to it, so 'sub' gets an id in the
  // owner's map.
  ASSERT_TRUE(load_bytes(b, binary_of(src, false)));
  EXPECT_TRUE(b.isNameMapBorrowed());
  EXPECT_EQ(b.getNameMap(), owner.getNameMap());
  EXPECT_TRUE(b.equals(src));
  EXPECT_NE(owner.getNameId("sub"), -1);
}

TEST(BlkStreamLoad, StreamNotAtItsStart)
{
  // The form is read from the stream's current position.
  Bytes f = bytes_of("junk");
  const std::string text = "\xEF\xBB\xBF" "z:i=3";
  f.insert(f.end(), text.begin(), text.end());
  InPlaceMemLoadCB cb(f.data(), int(f.size()));
  // Skips the four junk bytes, so the head the loader sees is the mark in front of z:i=3.
  cb.seekTo(4);
  DataBlock b;
  ASSERT_TRUE(b.loadFromStream(cb, "x", 128));
  EXPECT_EQ(b.getInt("z", 0), 3);
}
