/*
 * Tests RoDump, which loads or relocates a flat dump image of a DataBlock tree and answers name,
 * param and child lookups on it. DumpBuilder turns a DataBlock into such an image, so the tests
 * can compare the dump's answers with the tree's own and copy it back with setFromRoDump. Other
 * tests hand-write small images byte by byte, or damage a built one, to check that bad offsets,
 * counts and cycles are refused. Loaded frees each image RoDump::load returns, and the last tests
 * bound the copy depth and the memory a false size claim can cost.
 */
#include "prog/engine2/ioSys/datablk/roDataBlock.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/genIo.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/ioSys/datablk/blkTextSettings.h"
#include "tests/prog/engine2/ioSys/datablk/blkClaimTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Writes a DataBlock tree as a dump image: nodes breadth-first (so that the children of a node
// lie together), then the param arrays, the data area with the values, the names and their texts.
class DumpBuilder
{
public:
  // Collects all block and param names, sorted and deduplicated so idOf can find each by binary
  // search, then lays out the image. Each node takes 48 bytes: at 0 the param array offset with
  // the param count in the high half, at 16 the first child's offset with the child count, at 32
  // the data area offset, and at 40 the name id or -1. Offsets count from the start of the image.
  std::vector<char> build(const DataBlock &root)
  {
    collectNames(root);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    // Breadth-first walk: before node i's children are appended, firstChild[i] takes the index
    // they will start at. In the sample, the root's three children land at 1..3, so firstChild[0]
    // is 1, and the first graphics block's mode child lands at 4, so firstChild[1] is 4.
    std::vector<const DataBlock *> nodes{&root};
    std::vector<size_t> firstChild(1, 0);
    for (size_t i = 0; i < nodes.size(); i++)
    {
      firstChild.resize(nodes.size());
      firstChild[i] = nodes.size();
      for (int c = 0; c < nodes[i]->blockCount(); c++)
        nodes.push_back(nodes[i]->getBlock(c));
    }
    // Node slots are reserved first so that the param arrays, 8 bytes per param, can follow them
    // at known offsets.
    img.assign(nodes.size() * 48, 0);
    std::vector<size_t> paramOfs(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++)
    {
      paramOfs[i] = img.size();
      img.resize(img.size() + size_t(nodes[i]->paramCount()) * 8);
    }
    align(8);
    // The data area begins with a 16-byte header, and each node points at this one area. Only the
    // header's first 8 bytes are written, once the names table's place is known.
    dataOfs = img.size();
    img.resize(img.size() + 16);
    for (size_t i = 0; i < nodes.size(); i++)
    {
      const DataBlock &b = *nodes[i];
      char *n = &img[i * 48];
      put64(n, uint32_t(paramOfs[i]) | uint64_t(b.paramCount()) << 32);
      // A childless node stores offset 0, which must not be followed because its count is 0.
      put64(n + 16, uint32_t(b.blockCount() ? firstChild[i] * 48 : 0) | uint64_t(b.blockCount()) << 32);
      put64(n + 32, uint32_t(dataOfs));
      // -1 marks a block without a name, such as the root.
      int32_t nameId = b.getBlockName() ? idOf(b.getBlockName()) : -1;
      memcpy(n + 40, &nameId, 4);
      for (int p = 0; p < b.paramCount(); p++)
        writeParam(b, p, paramOfs[i] + size_t(p) * 8);
    }
    align(8);
    // Names table: one 8-byte slot per name holding its text's offset, followed by the
    // zero-terminated texts; slot k matches idOf's index k.
    size_t namesOfs = img.size();
    img.resize(img.size() + names.size() * 8);
    for (size_t k = 0; k < names.size(); k++)
    {
      size_t at = img.size();
      img.insert(img.end(), names[k].begin(), names[k].end());
      img.push_back(0);
      put64(&img[namesOfs + k * 8], uint32_t(at));
    }
    put64(&img[dataOfs], uint32_t(namesOfs) | uint64_t(names.size()) << 32);
    return img;
  }
  // Gives the index of n in the sorted names. It is only meaningful for names gathered by
  // collectNames, since lower_bound gives an insertion point for absent ones.
  int idOf(const std::string &n) const { return int(std::lower_bound(names.begin(), names.end(), n) - names.begin()); }

private:
  void collectNames(const DataBlock &b)
  {
    if (b.getBlockName())
      names.push_back(b.getBlockName());
    for (int p = 0; p < b.paramCount(); p++)
      names.push_back(b.getName(b.getParamNameId(p)));
    for (int c = 0; c < b.blockCount(); c++)
      collectNames(*b.getBlock(c));
  }
  void align(size_t a) { img.resize((img.size() + a - 1) / a * a); }
  static void put64(char *at, uint64_t v) { memcpy(at, &v, 8); }
  // Appends a value to the data area at a 4-byte boundary and returns its offset relative to
  // dataOfs, which is what a param slot stores for a value kept outside it.
  uint32_t value(const void *bytes, size_t n)
  {
    align(4);
    size_t at = img.size();
    img.insert(img.end(), (const char *)bytes, (const char *)bytes + n);
    return uint32_t(at - dataOfs);
  }
  // Fills one 8-byte param slot with 4 value bytes, then the 16-bit name id and the 16-bit type.
  // Int, real, bool and color fit in the value bytes directly. Strings, points, matrices and
  // 64-bit ints go to the data area, and the slot holds their offset.
  void writeParam(const DataBlock &b, int p, size_t at)
  {
    uint32_t v = 0;
    switch (b.getParamType(p))
    {
      case TYPE_STRING: { const char *s = b.getStrByIndex(p); v = value(s, strlen(s) + 1); break; }
      case TYPE_INT: { int x = b.getIntByIndex(p); memcpy(&v, &x, 4); break; }
      case TYPE_REAL: { float x = b.getRealByIndex(p); memcpy(&v, &x, 4); break; }
      case TYPE_BOOL: v = b.getBoolByIndex(p); break;
      case TYPE_E3DCOLOR: v = b.getE3dcolorByIndex(p).u; break;
      case TYPE_POINT2: { Point2 x = b.getPoint2ByIndex(p); v = value(&x, sizeof(x)); break; }
      case TYPE_POINT3: { Point3 x = b.getPoint3ByIndex(p); v = value(&x, sizeof(x)); break; }
      case TYPE_POINT4: { Point4 x = b.getPoint4ByIndex(p); v = value(&x, sizeof(x)); break; }
      case TYPE_IPOINT2: { IPoint2 x = b.getIPoint2ByIndex(p); v = value(&x, sizeof(x)); break; }
      case TYPE_IPOINT3: { IPoint3 x = b.getIPoint3ByIndex(p); v = value(&x, sizeof(x)); break; }
      case TYPE_MATRIX: { TMatrix x = b.getTmByIndex(p); v = value(&x, sizeof(x)); break; }
      case TYPE_INT64: { int64_t x = b.getInt64ByIndex(p); v = value(&x, sizeof(x)); break; }
    }
    uint16_t id = uint16_t(idOf(b.getName(b.getParamNameId(p)))), type = uint16_t(b.getParamType(p));
    memcpy(&img[at], &v, 4);
    memcpy(&img[at + 4], &id, 2);
    memcpy(&img[at + 6], &type, 2);
  }

  std::vector<std::string> names;
  std::vector<char> img;
  size_t dataOfs = 0;
};

// Uses eleven of the value types writeParam handles, a repeated "count" param, a child with its
// own child, an empty child and two children named "graphics". Lookups that skip earlier matches
// therefore have something to find.
void fill_sample(DataBlock &b)
{
  b.addStr("title", "Velkrin");
  b.addInt("count", 3);
  b.addReal("scale", 1.5f);
  b.addBool("on", true);
  b.addInt("count", 4);
  b.addPoint3("pos", {1, 2, 3});
  b.addIPoint2("size", {640, -480});
  b.addE3dcolor("tint", E3DCOLOR{0x80FF2010u});
  b.addInt64("big", int64_t(1) << 40);
  TMatrix tm{};
  tm.m[3][2] = 7;
  b.addTm("tm", tm);
  DataBlock *g = b.addNewBlock("graphics");
  g->addBool("vsync", false);
  g->addPoint4("clear", {0, 0.5f, 1, 1});
  g->addNewBlock("mode")->addIPoint3("res", {1, 2, 3});
  b.addNewBlock("empty");
  b.addNewBlock("graphics")->addStr("title", "second");
}

// Releases the image RoDump::load allocated when it leaves scope, including when an assertion ends
// the test early.
struct Loaded
{
  RoDump::Node *root = nullptr;
  ~Loaded() { default_allocator->free(root); }
};

TEST(RoDump, SearchedLikeTheTreeItCameFrom)
{
  DataBlock src;
  fill_sample(src);
  DumpBuilder builder;
  std::vector<char> img = builder.build(src);

  // Size given, and size read from the stream.
  for (bool prefixed : {false, true})
  {
    std::vector<char> bytes;
    // With the prefix, the image is preceded by its size as a 32-bit int, and load is passed -1 so
    // that it reads that size from the stream.
    if (prefixed)
    {
      int32_t n = int32_t(img.size());
      bytes.assign((const char *)&n, (const char *)&n + 4);
    }
    bytes.insert(bytes.end(), img.begin(), img.end());
    MemGeneralLoadCB cb(bytes.data(), int(bytes.size()));
    Loaded dump;
    dump.root = RoDump::load(cb, prefixed ? -1 : int(img.size()));
    ASSERT_NE(dump.root, nullptr);
    const RoDump::Node &root = *dump.root;

    EXPECT_EQ(root.paramCount, src.paramCount());
    EXPECT_EQ(root.blockCount, src.blockCount());
    for (const char *name : {"title", "count", "graphics", "vsync", "res", "tm", "big"})
    {
      int id = RoDump::getNameId(root, name);
      ASSERT_GE(id, 0) << name;
      EXPECT_STREQ(RoDump::getName(root, id), name);
    }
    // The empty string, names sorting before or after all stored ones, and near misses of stored
    // names must each give -1.
    for (const char *name : {"", "aaa", "zzz", "counts", "graphic"})
      EXPECT_EQ(RoDump::getNameId(root, name), -1) << name;

    // Repeated params are found one after the other, like in the tree.
    int countId = RoDump::getNameId(root, "count");
    // Passing -1 starts at the first param. Passing a found index continues after it, until -1
    // says no match is left.
    int first = RoDump::findParam(root, countId, -1);
    EXPECT_EQ(first, src.findParam("count"));
    int second = RoDump::findParam(root, countId, first);
    EXPECT_EQ(second, src.findParam("count", first));
    EXPECT_EQ(RoDump::findParam(root, countId, second), -1);

    int gId = RoDump::getNameId(root, "graphics");
    const RoDump::Node *g1 = RoDump::getBlockByNameId(root, gId);
    ASSERT_NE(g1, nullptr);
    // The previous match is given as its index among the root's children, counted from
    // root.blocks.
    const RoDump::Node *g2 = RoDump::getBlockByNameId(root, gId, int(g1 - root.blocks));
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(RoDump::getBlockByNameId(root, gId, int(g2 - root.blocks)), nullptr);
    EXPECT_STREQ((const char *)RoDump::valueData(*g2, g2->params[0]), "second");
    const RoDump::Node *empty = RoDump::getBlockByNameId(root, RoDump::getNameId(root, "empty"));
    ASSERT_NE(empty, nullptr);
    // A node with no params or children gets null array pointers, although the builder wrote a
    // param offset for it.
    EXPECT_EQ(empty->params, nullptr);
    EXPECT_EQ(empty->blocks, nullptr);
    EXPECT_EQ(empty->paramCount, 0);

    DataBlock copy;
    // Copying back must give a tree equal to the source, with the names of nested blocks included.
    copy.setFromRoDump(root);
    EXPECT_TRUE(copy.equals(src));
    EXPECT_STREQ(copy.getBlockByName("graphics")->getBlockByName("mode")->getBlockName(), "mode");
  }
}

TEST(RoDump, EmptyRootAndNamelessEntries)
{
  // Hand-built image: a root node left zero, so with no params or children, and spare bytes after
  // it; only the data offset of -1 (no data area) and the name id -1 are set.
  std::vector<char> img(48 + 16 + 8 + 8, 0);
  uint64_t none = uint64_t(uint32_t(-1));
  memcpy(&img[32], &none, 8); // no data area
  int32_t rootName = -1;
  memcpy(&img[40], &rootName, 4);
  ASSERT_TRUE(RoDump::relocate(img.data(), img.size()));
  const RoDump::Node &root = *(RoDump::Node *)img.data();
  EXPECT_EQ(root.params, nullptr);
  EXPECT_EQ(root.blocks, nullptr);
  EXPECT_EQ(root.paramCount, 0);
  EXPECT_EQ(root.blockCount, 0);
  EXPECT_EQ(root.data, nullptr);
  EXPECT_EQ(RoDump::getNameId(root, "x"), -1);
  // Without a data area there are no names, so lookups by name or by id find nothing.
  EXPECT_EQ(RoDump::getName(root, 0), nullptr);

  // A data area with two names, the first of them nameless (negative offset).
  std::vector<char> img2(48 + 16 + 16 + 8, 0);
  // Here the data area starts at 48, its header places the names table at 64 with two slots, and
  // the second slot's text "zz" lies at 80.
  uint64_t data = 48;
  memcpy(&img2[32], &data, 8);
  memcpy(&img2[40], &rootName, 4);
  uint64_t namesField = uint64_t(64) | uint64_t(2) << 32;
  memcpy(&img2[48], &namesField, 8);
  // A negative text offset, as in the first slot, gives a null name rather than a refused image.
  uint64_t nameless = uint64_t(uint32_t(-5)), named = 80;
  memcpy(&img2[64], &nameless, 8);
  memcpy(&img2[72], &named, 8);
  memcpy(&img2[80], "zz", 3);
  ASSERT_TRUE(RoDump::relocate(img2.data(), img2.size()));
  const RoDump::Node &root2 = *(RoDump::Node *)img2.data();
  EXPECT_EQ(RoDump::getName(root2, 0), nullptr);
  EXPECT_STREQ(RoDump::getName(root2, 1), "zz");
}

TEST(RoDump, DamagedImagesAreRefused)
{
  DataBlock src;
  fill_sample(src);
  DumpBuilder builder;
  const std::vector<char> good = builder.build(src);
  // Each image is loaded through a sized stream with its exact length, and refusal shows as a null
  // root, not as an exception.
  auto refused = [](std::vector<char> img) {
    MemGeneralLoadCB cb(img.data(), int(img.size()));
    Loaded dump;
    dump.root = RoDump::load(cb, int(img.size()));
    return dump.root == nullptr;
  };
  EXPECT_FALSE(refused(good));
  // Shorter than a node.
  EXPECT_TRUE(refused(std::vector<char>(good.begin(), good.begin() + 40)));
  // Cut before its end: the names and values lie beyond it.
  EXPECT_TRUE(refused(std::vector<char>(good.begin(), good.begin() + good.size() / 2)));
  {
    // A child range that points back at the root makes a cycle.
    std::vector<char> img = good;
    uint32_t zero = 0;
    // The first child's children field is set to offset 0 and count 1, so the first graphics node
    // would list the root as its child.
    memcpy(&img[48 + 16], &zero, 4); // first child of the root's first child -> offset 0
    uint32_t one = 1;
    memcpy(&img[48 + 20], &one, 4);
    EXPECT_TRUE(refused(img));
  }
  {
    // A param count far beyond the image.
    std::vector<char> img = good;
    uint32_t huge = 0x7FFFFFFF;
    // This is the high half of the root's params field, which holds its param count.
    memcpy(&img[4], &huge, 4);
    EXPECT_TRUE(refused(img));
  }
  {
    // A param name id beyond the name count.
    std::vector<char> img = good;
    uint64_t paramsField;
    memcpy(&paramsField, &img[0], 8);
    uint16_t bad = 0xFFFF;
    // The root's params field holds its param array offset, and 4 bytes into the first slot is
    // that param's name id.
    memcpy(&img[uint32_t(paramsField) + 4], &bad, 2);
    EXPECT_TRUE(refused(img));
  }
  {
    // A child without the data area holding a value kept there (a Point4).
    std::vector<char> img = good;
    uint64_t none = uint64_t(uint32_t(-1));
    // Offset 32 of the second node, the first graphics block, is its data offset. Marking it
    // absent leaves its Point4 param with nowhere to be read from.
    memcpy(&img[48 + 32], &none, 8);
    EXPECT_TRUE(refused(img));
  }
  // A stream shorter than the stated size throws like every other read.
  MemGeneralLoadCB shortStream(good.data(), 100);
  // Only 100 bytes are readable while the full size is given, so the read itself throws instead of
  // load returning null.
  EXPECT_THROW(RoDump::load(shortStream, int(good.size())), IGenLoad::LoadException);
}

// A chain of levels nodes, each the one child of the one before, without names or params.
std::vector<char> chain_image(int levels)
{
  std::vector<char> img(size_t(levels) * 48, 0);
  for (int i = 0; i < levels; i++)
  {
    char *n = &img[size_t(i) * 48];
    // Node i lists one child at the next node's offset, and the last node has none. The params
    // fields stay zero, so no node has params.
    uint64_t blocks = i + 1 < levels ? uint64_t(uint32_t((i + 1) * 48)) | uint64_t(1) << 32 : 0;
    uint64_t none = uint64_t(uint32_t(-1));
    int32_t nameId = -1;
    memcpy(n + 16, &blocks, 8);
    memcpy(n + 32, &none, 8);
    memcpy(n + 40, &nameId, 4);
  }
  return img;
}

// Counts the steps down while each node has exactly one child, so a chain of three nodes gives 2.
int chain_depth(const DataBlock &b)
{
  int depth = 0;
  for (const DataBlock *at = &b; at->blockCount() == 1; at = at->getBlock(0))
    depth++;
  return depth;
}

TEST(RoDump, DeepChainCopiesWithoutExhaustingTheStack)
{
  // Deeper than the text and binary forms take: copied down to their bound, no further.
  std::vector<char> deep = chain_image(20000);
  ASSERT_TRUE(RoDump::relocate(deep.data(), deep.size()));
  DataBlock copy;
  copy.setFromRoDump(*(const RoDump::Node *)deep.data());
  // Fully copied, 20000 nodes would give 19999; instead the copy stops BLK_MAX_BLOCK_DEPTH steps
  // below the root.
  EXPECT_EQ(chain_depth(copy), BLK_MAX_BLOCK_DEPTH);

  // Within the bound the whole chain arrives.
  std::vector<char> fits = chain_image(BLK_MAX_BLOCK_DEPTH);
  ASSERT_TRUE(RoDump::relocate(fits.data(), fits.size()));
  DataBlock whole;
  whole.addInt("dropped", 1);
  // A chain of BLK_MAX_BLOCK_DEPTH nodes has one step fewer than that, so it arrives whole.
  // setFromRoDump also replaces what the block held before, dropping its param.
  whole.setFromRoDump(*(const RoDump::Node *)fits.data());
  EXPECT_EQ(chain_depth(whole), BLK_MAX_BLOCK_DEPTH - 1);
  EXPECT_EQ(whole.paramCount(), 0);
}

TEST(RoDump, SizeClaimsBeyondTheStreamCostNoMemory)
{
  DataBlock src;
  fill_sample(src);
  const std::vector<char> good = DumpBuilder().build(src);
  // The claimed size is near the 32-bit maximum and far beyond the real bytes. It is given either
  // as the size argument or as the stream's prefix.
  const int32_t claim = 0x7FFFFFF0;
  // Built in place: g++ 12 at -O3 warns (array-bounds) on growing a 4-byte vector by insert.
  std::vector<char> prefixed(sizeof(claim) + good.size());
  memcpy(prefixed.data(), &claim, sizeof(claim));
  std::copy(good.begin(), good.end(), prefixed.begin() + sizeof(claim));

  for (bool sized : {true, false})
    for (bool with_prefix : {true, false})
    {
      SCOPED_TRACE(std::string(sized ? "sized" : "unsized") + (with_prefix ? ", size from the stream" : ", size given"));
      const std::vector<char> &bytes = with_prefix ? prefixed : good;
      MemGeneralLoadCB sized_cb(bytes.data(), int(bytes.size()));
      UnsizedMemLoadCB unsized_cb(bytes.data(), int(bytes.size()));
      // Each way of giving the size is tried with a stream that reports its size and with one that
      // does not.
      IGenLoad &cb = sized ? static_cast<IGenLoad &>(sized_cb) : unsized_cb;
      LargestRequestScope largest;
      EXPECT_THROW(RoDump::load(cb, with_prefix ? -1 : claim), IGenLoad::LoadException);
      // load must throw once the stream runs short, and the largest request LargestRequestScope
      // recorded must stay under 4 MiB, so the claimed size is never requested up front.
      EXPECT_LT(largest.largest, size_t(4) << 20);
    }

  // A true size larger than the first piece read from an unsized stream arrives whole.
  DataBlock big;
  // The 3 MiB string makes the image large. With its true size given, the unsized stream must
  // still deliver every byte for the copy to equal the source.
  big.addStr("long", std::string(3 << 20, 'v').c_str());
  big.addNewBlock("child")->addInt("i", 5);
  const std::vector<char> img = DumpBuilder().build(big);
  UnsizedMemLoadCB cb(img.data(), int(img.size()));
  Loaded dump;
  dump.root = RoDump::load(cb, int(img.size()));
  ASSERT_NE(dump.root, nullptr);
  DataBlock copy;
  copy.setFromRoDump(*dump.root);
  EXPECT_TRUE(copy.equals(big));
}
} // namespace
