// Binary BLK form: exact bytes of small trees, round trips in both byte orders,
// the older versions 1 and 2, and refusal of damaged or hostile files.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/ioSys/nameMap.h"
#include "prog/engine2/ioSys/hashNameMap.h"
#include "tests/prog/engine2/ioSys/datablk/blkTestUtil.h"

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes save_bin(const DataBlock &b, bool le = true)
{
  DynamicMemGeneralSaveCB cb(default_allocator);
  // le picks the byte order of the written file.
  b.saveToBinaryStream(cb, le);
  return Bytes(cb.data(), cb.data() + cb.size());
}

bool load_bytes(DataBlock &b, const Bytes &bytes, const char *name = "test.bin")
{
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  return b.loadFromStream(cb, name, 128);
}

void put32(Bytes &out, uint32_t v, bool le = true)
{
  // Swaps for big-endian output and otherwise copies the host's bytes, so these helpers take a
  // little-endian host.
  if (!le)
    v = __builtin_bswap32(v);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
  out.insert(out.end(), p, p + 4);
}
void put16(Bytes &out, uint16_t v, bool le = true)
{
  if (!le)
    v = __builtin_bswap16(v);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
  out.insert(out.end(), p, p + 2);
}

// A tree that uses every type, repeated names, shared and empty strings, long
// strings (two- and three-byte prefixes) and nested blocks.
void fill_sample(DataBlock &b)
{
  b.addStr("s", "alpha");
  // The same value twice, so the writer must store it once and share it between both params.
  b.addStr("s", "alpha");
  b.addStr("empty", "");
  b.addStr("long128", std::string(128, 'x').c_str());
  b.addStr("long16384", std::string(16384, 'y').c_str());
  b.addInt("i", -123456);
  b.addReal("r", 3.25f);
  b.addPoint2("p2", blk_sample<TYPE_POINT2>(1));
  b.addPoint3("p3", blk_sample<TYPE_POINT3>(1));
  b.addPoint4("p4", blk_sample<TYPE_POINT4>(1));
  b.addIPoint2("ip2", blk_sample<TYPE_IPOINT2>(1));
  b.addIPoint3("ip3", blk_sample<TYPE_IPOINT3>(1));
  b.addBool("yes", true);
  b.addBool("no", false);
  b.addE3dcolor("c", E3DCOLOR{0x04010203u});
  // Repeated "child" names at two depths check that blocks with equal names keep their order.
  b.addTm("tm", blk_sample<TYPE_MATRIX>(1));
  b.addInt64("big", int64_t(-5000000000LL));
  DataBlock *a = b.addNewBlock("child");
  a->addStr("s", "beta");
  a->addStr("other", "alpha");
  DataBlock *aa = a->addNewBlock("child");
  aa->addInt("deep", 1);
  aa->addNewBlock("leaf");
  b.addNewBlock("child")->addBool("x", true);
  b.addNewBlock("empty_block");
}

// Offset of the string table in a version-3 file: after the head and the name map.
size_t string_table_offset(const DataBlock &b)
{
  DynamicMemGeneralSaveCB cb(default_allocator);
  // The name map is saved the same way the file saves it, to learn its size.
  b.getNameMap()->save(cb, true);
  // 12 = the 4 magic bytes, the version word and the body size.
  return 12 + size_t(cb.size());
}
} // namespace

TEST(BlkBinary, EmptyRootBytesInBothByteOrders)
{
  DataBlock b;
  const Bytes le = save_bin(b, true);
  // The version word reads 3 in its low half and 1 in its high half, followed by the body size 12
  // and a 12-byte body.
  const Bytes expect_le = {0x00, 0x42, 0x42, 0x46, 0x03, 0x00, 0x01, 0x00, 12, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(le, expect_le);

  const Bytes be = save_bin(b, false);
  // Big-endian sets the top bit of the version word and swaps the size and the body, but not the
  // version word itself.
  const Bytes expect_be = {0x00, 0x42, 0x42, 0x46, 0x03, 0x00, 0x01, 0x80, 0, 0, 0, 12, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(be, expect_be);

  for (const Bytes *f : {&le, &be})
  {
    DataBlock back;
    // A param already in the tree checks that loading replaces the old content rather than adding
    // to it.
    back.addInt("junk", 1);
    ASSERT_TRUE(load_bytes(back, *f));
    EXPECT_TRUE(back.isValid());
    EXPECT_TRUE(back.equals(b));
  }
}

TEST(BlkBinary, RoundTripBothByteOrdersGivesEqualTree)
{
  DataBlock src;
  fill_sample(src);
  for (bool le : {true, false})
  {
    SCOPED_TRACE(le ? "little-endian" : "big-endian");
    const Bytes f = save_bin(src, le);
    DataBlock back;
    ASSERT_TRUE(load_bytes(back, f, "sample.bin"));
    EXPECT_TRUE(back.isValid());
    EXPECT_TRUE(back.equals(src));
    EXPECT_STREQ(back.getNameMap()->getSrcName(), "sample.bin");
    EXPECT_STREQ(back.getStr("empty", "def"), "");
    EXPECT_EQ(back.getInt64("big", 0), int64_t(-5000000000LL));
    EXPECT_EQ(back.getE3dcolor("c", E3DCOLOR{0}).u, 0x04010203u);
    EXPECT_EQ(strlen(back.getStr("long16384", "")), 16384u);
    EXPECT_EQ(back.getBlockByName("child")->getBlockByName("child")->getInt("deep", 0), 1);
    // A 3-component value takes 4 pool words once loaded.
    const int p3 = back.findParam("p3");
    const int ip3 = back.findParam("ip3");
    // Params are pooled in order p3, p4, ip2: 4 + 4 + 2 words, since a 3-float value is padded to
    // 4 words.
    EXPECT_EQ(back.getParamRecord(ip3).v - back.getParamRecord(p3).v, 4u + 4u + 2u);
    // Writing the loaded tree again gives the same file.
    EXPECT_EQ(save_bin(back, le), f);
  }
}

TEST(BlkBinary, RoundTripIntoMapOfOtherBucketCountRemapsIds)
{
  DataBlock src(default_allocator, 0); // 64 buckets
  fill_sample(src);
  // 300 more names make ids from the 64-bucket map differ widely from those a 256-bucket map would
  // assign.
  for (int i = 0; i < 300; i++)
    src.addNewBlock("b")->addInt(("name" + std::to_string(i)).c_str(), i);
  const Bytes f = save_bin(src);
  DataBlock back; // 256 buckets
  ASSERT_TRUE(load_bytes(back, f));
  EXPECT_TRUE(back.equals(src));
}

TEST(BlkBinary, BoolHeaderColourWordAndSharedStrings)
{
  {
    DataBlock b;
    b.addBool("flag", true);
    const Bytes f = save_bin(b);
    const uint32_t id = uint32_t(b.getParamRecord(0).nameId());
    // root record: P, B, the header; BOOL has no value.
    const size_t h = f.size() - 4;
    // The header's low byte is the name id, which is below 256 in this small map.
    EXPECT_EQ(f[h + 0], uint8_t(id));
    // A bool keeps its value in the header's top bit: 0x89 for true, 0x09 for false.
    EXPECT_EQ(f[h + 3], 0x89);
    b.setBool("flag", false);
    EXPECT_EQ(save_bin(b)[h + 3], 0x09);
  }
  {
    DataBlock b;
    b.addE3dcolor("c", E3DCOLOR{0x04010203u}); // alpha 4, red 1, green 2, blue 3
    const Bytes f = save_bin(b);
    const Bytes tail(f.end() - 4, f.end());
    EXPECT_EQ(tail, (Bytes{0x04, 0x03, 0x02, 0x01})); // the word 0x01020304, little-endian
  }
  {
    DataBlock b;
    b.addStr("a", "same");
    b.addStr("b", "other");
    b.addStr("c", "same");
    const Bytes f = save_bin(b);
    const size_t st = string_table_offset(b);
    // head: w = 1, S = (1 + 5) + (1 + 4); one count byte 2; "other" sorts before "same".
    EXPECT_EQ(f[st + 0], 11);
    EXPECT_EQ(f[st + 3], 0x40);
    EXPECT_EQ(f[st + 4], 2);
    EXPECT_EQ(f[st + 5], 5);
    EXPECT_EQ(memcmp(&f[st + 6], "other", 5), 0);
    // values after the three headers: 1, 0, 1.
    const Bytes tail(f.end() - 12, f.end());
    // Values are indexes into the sorted table, so "same" is 1 and "other" is 0.
    EXPECT_EQ(tail, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  }
}

TEST(BlkBinary, LengthPrefixesOfLongStrings)
{
  struct Case
  {
    size_t len;
    Bytes prefix;
  };
  // Under 128 a length takes one byte; up to 16383, two bytes marked 0x80 (128 reads as 0x80
  // 0x80); from 16384, three bytes marked 0xC0 (0xC0 0x40 0x00).
  const Case cases[] = {{127, {0x7F}}, {128, {0x80, 0x80}}, {16383, {0xBF, 0xFF}}, {16384, {0xC0, 0x40, 0x00}}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.len);
    DataBlock b;
    b.addStr("s", std::string(c.len, 'q').c_str());
    const Bytes f = save_bin(b);
    // 5 = the 4-byte table head and one count byte.
    const size_t at = string_table_offset(b) + 5; // head and one count byte
    EXPECT_EQ(Bytes(f.begin() + long(at), f.begin() + long(at + c.prefix.size())), c.prefix);
    DataBlock back;
    ASSERT_TRUE(load_bytes(back, f));
    EXPECT_EQ(strlen(back.getStr("s", "")), c.len);
  }
}

TEST(BlkBinary, SubBlockIsWrittenAsRootWithoutItsName)
{
  DataBlock src;
  fill_sample(src);
  const DataBlock *child = src.getBlockByName("child");
  DataBlock back;
  ASSERT_TRUE(load_bytes(back, save_bin(*child)));
  // A sub-block saved alone becomes a root and loses its own name.
  EXPECT_EQ(back.getBlockName(), nullptr);
  EXPECT_EQ(back.paramCount(), child->paramCount());
  EXPECT_STREQ(back.getStr("s", ""), "beta");
  ASSERT_EQ(back.blockCount(), 1);
  EXPECT_EQ(back.getBlock(0)->getInt("deep", 0), 1);
  // The copy's map holds only what the sub-block uses.
  EXPECT_EQ(back.getNameId("long16384"), -1);
}

TEST(BlkBinary, WriterRefusesTreesBeyondTheForm)
{
  DataBlock b;
  DataBlock *c = b.addNewBlock("many");
  // 65536 params cannot fit the 16-bit param count of the record.
  c->reserveParams(65536);
  const int id = b.getNameMap()->addNameId("p");
  for (int i = 0; i < 65536; i++)
    c->addNewBoolByNameId(id, true);
  DynamicMemGeneralSaveCB cb(default_allocator);
  EXPECT_THROW(b.saveToBinaryStream(cb, true), IGenSave::SaveException);
  // The tree is checked before anything is written, so a refused save leaves the stream empty.
  EXPECT_EQ(cb.size(), 0); // nothing written before the refusal
}

TEST(BlkBinary, SaveToBinaryFile)
{
  char dir[] = "/tmp/blkbinXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/t.bin";
  DataBlock src;
  fill_sample(src);
  ASSERT_TRUE(src.saveToBinaryFile(path.c_str(), false));
  DataBlock back;
  EXPECT_TRUE(back.load(path.c_str()));
  EXPECT_TRUE(back.equals(src));
  // A path that cannot be created makes saveToBinaryFile return false rather than throw.
  EXPECT_FALSE(src.saveToBinaryFile((std::string(dir) + "/no/such/dir/t.bin").c_str(), true));
  remove(path.c_str());
  rmdir(dir);
}

// ---- versions 1 and 2, written by hand ----

namespace
{
Bytes name_map_linear(const std::vector<const char *> &names, bool le)
{
  NameMap m(default_allocator);
  for (const char *n : names)
    m.addNameId(n);
  DynamicMemGeneralSaveCB cb(default_allocator);
  // The plain NameMap save gives the linear name list that versions 1 and 2 store.
  m.save(cb, le);
  return Bytes(cb.data(), cb.data() + cb.size());
}

Bytes with_head(int version, const Bytes &body, bool le)
{
  Bytes f = {0x00, 0x42, 0x42, 0x46};
  // The version word is always written little-endian, with the top bit marking a big-endian body.
  put32(f, uint32_t(version) | (le ? 0 : 0x80000000u));
  // Unlike the version word, the body size follows the file's byte order.
  put32(f, uint32_t(body.size()), le);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}
} // namespace

TEST(BlkBinary, Version1WithLinearMaps)
{
  for (bool le : {true, false})
  {
    // Version 1 stores the name map first, then the string map, then the root record.
    Bytes body = name_map_linear({"name", "str", "sub", "flag"}, le);
    const Bytes strs = name_map_linear({"hello"}, le);
    body.insert(body.end(), strs.begin(), strs.end());
    // Each record begins with 16-bit counts of params and sub-blocks, then 8-byte param entries:
    // name id with the type shifted by 24, then the value.
    put16(body, 3, le); // params
    put16(body, 1, le); // sub-blocks
    put32(body, 0u | (TYPE_INT << 24), le);
    put32(body, uint32_t(-77), le);
    put32(body, 1u | (TYPE_STRING << 24), le);
    put32(body, 0, le);
    put32(body, 1u | (TYPE_STRING << 24), le);
    put32(body, uint32_t(-1), le); // the empty string in versions 1 and 2
    // A sub-block entry gives its name id and then its own record, with the same
    // counts-then-params layout.
    put32(body, 2, le);           // sub-block "sub"
    put16(body, 1, le);
    put16(body, 0, le);
    // Only a header is written here: the bool's value sits in its top bit, with no value word
    // after it.
    put32(body, 3u | (TYPE_BOOL << 24) | 0x80000000u, le);

    DataBlock b;
    ASSERT_TRUE(load_bytes(b, with_head(1, body, le)));
    EXPECT_EQ(b.getInt("name", 0), -77);
    EXPECT_STREQ(b.getStrByIndex(1), "hello");
    EXPECT_STREQ(b.getStrByIndex(2), "");
    ASSERT_NE(b.getBlockByName("sub"), nullptr);
    EXPECT_TRUE(b.getBlockByName("sub")->getBool("flag", false));
  }
}

TEST(BlkBinary, Version2WithBucketedMap)
{
  // Stored with 64 buckets, read into a tree of 256: ids are remapped.
  for (int buckets : {256, 64})
  {
    SCOPED_TRACE(buckets);
    HashNameMap m(buckets, default_allocator, string_allocator);
    const int id_a = m.addNameId("a");
    const int id_blk = m.addNameId("blk");
    DynamicMemGeneralSaveCB cb(default_allocator);
    // Version 2 stores the name map by bucket, so ids from a map with another bucket count must be
    // remapped on load.
    m.saveBucketed(cb, true);
    Bytes body(cb.data(), cb.data() + cb.size());
    const Bytes strs = name_map_linear({"v"}, true);
    body.insert(body.end(), strs.begin(), strs.end());
    put16(body, 1);
    put16(body, 1);
    put32(body, uint32_t(id_a) | (TYPE_STRING << 24));
    put32(body, 0);
    put32(body, uint32_t(id_blk));
    put16(body, 1);
    put16(body, 0);
    put32(body, uint32_t(id_a) | (TYPE_POINT2 << 24));
    // A POINT2 takes its two floats inline in the sub-block record.
    put32(body, 0x3F800000); // 1.0
    put32(body, 0x40000000); // 2.0

    DataBlock b;
    ASSERT_TRUE(load_bytes(b, with_head(2, body, true)));
    EXPECT_STREQ(b.getStr("a", ""), "v");
    const Point2 p = b.getBlockByName("blk")->getPoint2("a", Point2{0, 0});
    EXPECT_EQ(p.x, 1.f);
    EXPECT_EQ(p.y, 2.f);
  }
}

// ---- damaged and hostile files ----

namespace
{
struct BinCase
{
  const char *what;
  Bytes file;
};

// Builds a version-3 file around a root record given as bytes, with a map of the
// given names and an optional string table (defaults to the empty one).
Bytes v3_file(const std::vector<const char *> &names, const Bytes &record, const Bytes &strtab = {0, 0, 0, 0},
  uint32_t hint = 1, int64_t size_delta = 0)
{
  DataBlock names_tree;
  for (const char *n : names)
    names_tree.getNameMap()->addNameId(n);
  DynamicMemGeneralSaveCB cb(default_allocator);
  names_tree.getNameMap()->save(cb, true);
  Bytes body(cb.data(), cb.data() + cb.size());
  body.insert(body.end(), strtab.begin(), strtab.end());
  body.insert(body.end(), record.begin(), record.end());
  Bytes f = {0x00, 0x42, 0x42, 0x46};
  // Version 3 keeps the storage hint in the high half of the version word.
  put32(f, 3u | (hint << 16));
  // size_delta lets a case declare a body size that does not match the real one.
  put32(f, uint32_t(int64_t(body.size()) + size_delta));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

int name_id_in_default_tree(const char *name)
{
  DataBlock t;
  // The record ids must match those that v3_file's default tree assigns, so they are taken from a
  // tree built the same way.
  return t.getNameMap()->addNameId(name);
}

Bytes record(std::initializer_list<uint32_t> words16_16_then32)
{
  // First word: P | B << 16; then 32-bit words.
  Bytes r;
  auto it = words16_16_then32.begin();
  // The first word splits into the 16-bit param count P and the 16-bit sub-block count B.
  put16(r, uint16_t(*it));
  put16(r, uint16_t(*it >> 16));
  for (++it; it != words16_16_then32.end(); ++it)
    put32(r, *it);
  return r;
}
} // namespace

TEST(BlkBinary, MalformedFilesAreRefusedWithReadError)
{
  BlkSwitchesCleared switches;
  const uint32_t a = uint32_t(name_id_in_default_tree("a"));
  // The table head says 2 string bytes with a one-byte count, then count 1 and the string "z" with
  // its length prefix.
  const Bytes one_str = {2, 0, 0, 0x40, 1, 1, 'z', 0}; // S = 2, one count byte, one pad byte

  // Each case damages one thing in an otherwise sound file: the type field, a string index, a name
  // id, a count, the body size or the string table.
  std::vector<BinCase> cases = {
    {"type 0", v3_file({"a"}, record({1, a | (0u << 24), 0}))},
    {"type 13", v3_file({"a"}, record({1, a | (13u << 24), 0}))},
    {"type 15", v3_file({"a"}, record({1, a | (15u << 24), 0}))},
    {"STRING -1 in version 3", v3_file({"a"}, record({1, a | (TYPE_STRING << 24), 0xFFFFFFFFu}), one_str)},
    {"STRING index past the table", v3_file({"a"}, record({1, a | (TYPE_STRING << 24), 1}), one_str)},
    {"param name id not in the map", v3_file({"a"}, record({1, (a + 1) | (TYPE_INT << 24), 0}))},
    {"negative sub-block name id", v3_file({"a"}, record({1u << 16, 0xFFFFFFFFu, 0}))},
    {"body longer than the records", v3_file({"a"}, record({1, a | (TYPE_INT << 24), 5, 0}))},
    {"body size past the stream", v3_file({"a"}, record({1, a | (TYPE_INT << 24), 5}), {0, 0, 0, 0}, 1, 4)},
    {"param count the body cannot hold", v3_file({"a"}, record({0xFFFF, a | (TYPE_INT << 24), 5}))},
    {"sub-block count the body cannot hold", v3_file({"a"}, record({0xFFFFu << 16, a, 0}))},
    {"string table larger than the body", v3_file({"a"}, record({0}), {0xFF, 0xFF, 0xFF, 0x4F, 0xFF})},
    {"more strings than string bytes", v3_file({"a"}, record({0}), {2, 0, 0, 0xC0, 0xFF, 0xFF, 0xFF, 0x03, 1, 'x', 0, 0})},
    {"string running past the table", v3_file({"a"}, record({0}), {3, 0, 0, 0x40, 1, 9, 'x', 0})},
    {"prefix cut by the table end", v3_file({"a"}, record({0}), {1, 0, 0, 0x40, 1, 0x80, 0, 0})},
  };
  {
    // Nesting deeper than the reader follows, in a file that is otherwise sound.
    Bytes rec;
    // 1100 levels is beyond the depth the writer accepts, which DeepButAllowedNestingLoads puts at
    // 1000 levels.
    const int depth = 1100;
    for (int i = 0; i < depth; i++)
    {
      // Each level is a record with no params and one sub-block, followed by the sub-block's name
      // id; the last level closes with zero counts.
      put16(rec, 0);
      put16(rec, 1);
      put32(rec, a);
    }
    put16(rec, 0);
    put16(rec, 0);
    cases.push_back({"nesting too deep", v3_file({"a"}, rec)});
  }

  for (const BinCase &c : cases)
  {
    SCOPED_TRACE(c.what);
    CollectingPipe pipe;
    // Routes BLK errors into the pipe for this scope, so each load can be checked for exactly one
    // message.
    DataBlock::ErrorPipeScope scope(&pipe);
    DataBlock b;
    EXPECT_FALSE(load_bytes(b, c.file, "bad.bin"));
    EXPECT_FALSE(b.isValid());
    // A refusal reports exactly one read error, never a chain of messages.
    ASSERT_EQ(pipe.entries.size(), 1u);
    EXPECT_EQ(pipe.last(), "BLK read error: 'bad.bin'");
  }
}

TEST(BlkBinary, DeepButAllowedNestingLoads)
{
  DataBlock src;
  DataBlock *b = &src;
  for (int i = 0; i < 1000; i++)
    b = b->addNewBlock("n");
  b->addInt("bottom", 1);
  DataBlock back;
  ASSERT_TRUE(load_bytes(back, save_bin(src)));
  EXPECT_TRUE(back.equals(src));
  b->addNewBlock("one_more");
  DynamicMemGeneralSaveCB cb(default_allocator);
  EXPECT_THROW(src.saveToBinaryStream(cb, true), IGenSave::SaveException);
}

TEST(BlkBinary, TruncatedAtEveryLengthIsRefused)
{
  BlkSwitchesCleared switches;
  DataBlock src;
  fill_sample(src);
  // Dropping the 16 KB string keeps the file small, so trying every cut length stays short.
  src.removeParam("long16384");
  const Bytes f = save_bin(src, false);
  // Every cut keeps the 12-byte head, so the failure always comes from the body.
  for (size_t n = 12; n < f.size(); n++)
  {
    CollectingPipe pipe;
    DataBlock::ErrorPipeScope scope(&pipe);
    Bytes cut(f.begin(), f.begin() + long(n));
    DataBlock b;
    ASSERT_FALSE(load_bytes(b, cut, "cut.bin")) << n;
    EXPECT_EQ(pipe.last(), "BLK read error: 'cut.bin'") << n;
    // The same cut with a body size that agrees with it: the reader runs out of bytes.
    const uint32_t body = __builtin_bswap32(uint32_t(n - 12));
    memcpy(&cut[8], &body, 4);
    pipe.entries.clear();
    ASSERT_FALSE(load_bytes(b, cut, "cut.bin")) << n;
    EXPECT_EQ(pipe.last(), "BLK read error: 'cut.bin'") << n;
  }
}

TEST(BlkBinary, CorruptedBytesNeverCrash)
{
  BlkSwitchesCleared switches;
  DataBlock src;
  fill_sample(src);
  const Bytes f = save_bin(src);
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  uint32_t rng = 12345;
  for (int round = 0; round < 400; round++)
  {
    Bytes g = f;
    for (int k = 0; k < 3; k++)
    {
      rng = rng * 1103515245u + 12345u;
      // Positions start at 12 so the head stays intact and the damage falls in the body.
      const size_t at = 12 + (rng >> 8) % (g.size() - 12);
      rng = rng * 1103515245u + 12345u;
      g[at] = uint8_t(rng >> 16);
    }
    DataBlock b;
    // The result is not checked: each load may succeed or fail, and only a crash fails the test.
    load_bytes(b, g); // either loads or refuses; never reads out of bounds
  }
}

TEST(BlkBinary, LargeStorageHintIsBoundedByTheBody)
{
  DataBlock b;
  // A large hint over an empty body must not make the name map reserve storage for it.
  ASSERT_TRUE(load_bytes(b, v3_file({}, record({0}), {0, 0, 0, 0}, 0x7FFF)));
  uint64_t pages = 0;
  for (const DataBlockNM::Page *p = b.getNameMap()->getFirstPage(); p; p = p->next)
    pages += p->capacity;
  EXPECT_LT(pages, 64u * 1024u);
}
