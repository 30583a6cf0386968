#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "prog/engine2/ioSys/datablk/blkArena.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"

namespace
{
// Counts the backing allocator's live pieces, so the tests see what the arena holds.
class CountingAlloc final : public IMemAlloc
{
public:
  int live = 0;
  void destroy() override {}
  bool isFull() override { return false; }
  size_t getSize(void *p) override { return default_allocator->getSize(p); }
  void *alloc(size_t sz) override { return live++, default_allocator->alloc(sz); }
  void *tryAlloc(size_t sz) override { return alloc(sz); }
  void *allocAligned(size_t, size_t, void **) override { return nullptr; }
  void shrink(void *, size_t) override {}
  bool resizeInPlace(void *, size_t) override { return false; }
  void *realloc(void *p, size_t sz) override
  {
    if (!p)
      live++;
    return default_allocator->realloc(p, sz);
  }
  void free(void *p) override
  {
    if (p)
      live--;
    default_allocator->free(p);
  }
};
} // namespace

TEST(BlkArena, PiecesAreAlignedDistinctAndReusedBySizeClass)
{
  CountingAlloc backing;
  {
    BlkArena arena(&backing);
    EXPECT_EQ(arena.alloc(0), nullptr);
    std::vector<char *> pieces;
    std::set<char *> seen;
    for (int i = 1; i <= 300; i++)
    {
      char *p = static_cast<char *>(arena.alloc(size_t(i % 97 + 1)));
      ASSERT_EQ(uintptr_t(p) % 16, 0u);
      memset(p, i, size_t(i % 97 + 1));
      EXPECT_TRUE(seen.insert(p).second);
      pieces.push_back(p);
    }
    for (int i = 1; i <= 300; i++) // nothing written later overlapped an earlier piece
      for (int k = 0; k < i % 97 + 1; k++)
        ASSERT_EQ(pieces[size_t(i - 1)][k], char(i));
    const int chunks = backing.live;
    EXPECT_GE(chunks, 1);

    // A piece given back serves the next request of its 16-byte class, not another.
    void *a = arena.alloc(40);
    void *b = arena.alloc(40);
    arena.free(a, 40);
    EXPECT_NE(arena.alloc(100), a);
    EXPECT_EQ(arena.alloc(33), a) << "40 and 33 bytes share the 48-byte class";
    arena.free(b, 40);
    EXPECT_EQ(backing.live, chunks) << "small pieces never reach the backing allocator";
  }
  EXPECT_EQ(backing.live, 0) << "the chunks go back with the arena";
}

TEST(BlkArena, ResizeKeepsContentAndGrowsTheLastPieceInPlace)
{
  CountingAlloc backing;
  BlkArena arena(&backing);
  char *first = static_cast<char *>(arena.alloc(32));
  memcpy(first, "0123456789abcdefghijklmnopqrstu", 32);
  char *last = static_cast<char *>(arena.alloc(16));
  memcpy(last, "last piece here", 16);

  EXPECT_EQ(arena.resize(last, 16, 256), last) << "the last piece grows where it is";
  EXPECT_STREQ(last, "last piece here");
  char *moved = static_cast<char *>(arena.resize(first, 32, 64));
  EXPECT_NE(moved, first);
  EXPECT_STREQ(moved, "0123456789abcdefghijklmnopqrstu");
  EXPECT_EQ(arena.resize(moved, 64, 60), moved) << "same class: nothing moves";

  // Across the small limit the piece goes to the backing allocator and back.
  const int before = backing.live;
  char *big = static_cast<char *>(arena.resize(moved, 64, BlkArena::SMALL_LIMIT + 1));
  EXPECT_EQ(backing.live, before + 1);
  EXPECT_STREQ(big, "0123456789abcdefghijklmnopqrstu");
  big = static_cast<char *>(arena.resize(big, BlkArena::SMALL_LIMIT + 1, 100000));
  EXPECT_STREQ(big, "0123456789abcdefghijklmnopqrstu");
  char *small = static_cast<char *>(arena.resize(big, 100000, 40));
  EXPECT_EQ(backing.live, before);
  EXPECT_STREQ(small, "0123456789abcdefghijklmnopqrstu");
  EXPECT_EQ(arena.resize(small, 40, 0), nullptr);
  arena.free(last, 256);
  arena.releaseAll();
  EXPECT_EQ(backing.live, 0);
  EXPECT_EQ(arena.chunkBytes(), 0u);
  EXPECT_NE(arena.alloc(8), nullptr) << "usable again after releaseAll";
}

// The tree's nodes and arrays live in its map's arena: edits after a load, a child
// that moved to another map, and a copy sharing the map all end cleanly (the
// sanitizer build checks every piece given back).
TEST(BlkArena, TreesEditedAfterLoadAndSharedMaps)
{
  DataBlock root;
  std::string text;
  for (int i = 0; i < 200; i++)
    text.append("b").append(std::to_string(i % 7)).append("{\n  x:i=").append(std::to_string(i))
      .append("\n  p:p3=1,2,3\n  s:t=\"v").append(std::to_string(i)).append("\"\n  c{\n    y:r=0.5\n  }\n}\n");
  ASSERT_TRUE(root.loadFromText(text.data(), int(text.size()), "arena.blk"));
  ASSERT_EQ(root.blockCount(), 200);

  // Growing compacted arrays, removing from the middle, adding children again.
  for (int i = 0; i < 200; i += 3)
  {
    DataBlock *b = root.getBlock(i);
    for (int k = 0; k < 40; k++)
      b->addInt("more", k);
    b->addPoint4("q", Point4{1, 2, 3, 4});
    b->removeParam("p");
    b->addNewBlock("late")->addStr("t", "text");
  }
  for (int i = 199; i >= 0; i -= 5)
    root.removeBlockById(i);
  EXPECT_EQ(root.blockCount(), 160);
  EXPECT_EQ(root.getBlock(0)->getIntByIndex(root.getBlock(0)->findParam("x")), 0);
  EXPECT_EQ(root.getBlock(0)->getPoint4("q", Point4{}).w, 4.f);
  EXPECT_EQ(root.getBlock(0)->countParamsNamed(root.getNameId("more")), 40);

  // A child that takes another tree's map keeps its arrays there; its node stays in
  // its parent's arena.
  DataBlock other;
  other.addInt("o", 1);
  DataBlock *moved = root.getBlock(1);
  moved->useNameMapOf(&other);
  moved->addStr("in_other_map", "yes");
  moved->addNewBlock("child")->addInt("z", 3);

  // A copy shares the map, and outlives the tree it was copied from.
  DataBlock *copy = new DataBlock(*root.getBlock(2));
  root.reset();
  EXPECT_EQ(root.blockCount(), 0);
  copy->addNewBlock("after")->addInt("k", 1);
  EXPECT_EQ(copy->getBlockByName("after")->getInt("k", 0), 1);
  EXPECT_EQ(copy->getBlockByName("c")->getReal("y", 0), 0.5f);
  delete copy;

  // The root reused after the reset.
  ASSERT_TRUE(root.loadFromText(text.data(), int(text.size()), "arena.blk"));
  EXPECT_EQ(root.blockCount(), 200);
  EXPECT_STREQ(root.getBlock(199)->getStr("s", ""), "v199");
}

// Copies share their source's map and arena and may end on different threads at once.
TEST(BlkArena, CopiesSharingAMapEndOnDifferentThreads)
{
  std::string text;
  for (int i = 0; i < 300; i++)
    text += "b{\n  x:i=" + std::to_string(i) + "\n  p:p4=1,2,3,4\n  c{ s:t=\"v\" }\n}\n";
  for (int round = 0; round < 4; round++)
  {
    DataBlock *root = new DataBlock;
    ASSERT_TRUE(root->loadFromText(text.data(), int(text.size()), "copies.blk"));
    std::vector<DataBlock *> copies;
    for (int i = 0; i < 4; i++)
    {
      copies.push_back(new DataBlock(*root));
      for (int k = 0; k < 50; k++)
        copies.back()->addNewBlock("more")->addInt("k", k);
      ASSERT_EQ(copies.back()->blockCount(), 350);
    }
    // Only the ends run at once: trees that share a map are otherwise used by one
    // thread at a time.
    std::vector<std::thread> threads;
    for (DataBlock *c : copies)
      threads.emplace_back([c] { delete c; });
    delete root;
    for (std::thread &t : threads)
      t.join();
  }
}

namespace
{
// What a block should hold: its params in order (name and int or string value) and
// its children's names in order.
struct Expected
{
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::string> blocks;
};

void expect_holds(const DataBlock &b, const Expected &e, const char *where)
{
  SCOPED_TRACE(where);
  ASSERT_EQ(b.paramCount(), int(e.params.size()));
  for (int i = 0; i < b.paramCount(); i++)
  {
    ASSERT_STREQ(b.getName(b.getParamNameId(i)), e.params[size_t(i)].first.c_str()) << "param " << i;
    const std::string v = b.getParamType(i) == TYPE_STRING ? b.getStrByIndex(i) : std::to_string(b.getIntByIndex(i));
    ASSERT_EQ(v, e.params[size_t(i)].second) << "param " << i;
  }
  ASSERT_EQ(b.blockCount(), int(e.blocks.size()));
  for (int i = 0; i < b.blockCount(); i++)
    ASSERT_STREQ(b.getBlock(i)->getBlockName(), e.blocks[size_t(i)].c_str()) << "block " << i;
}
} // namespace

// Subtrees copied into a tree with a map of its own keep their content after the
// source tree is gone; params and children removed and added again, past the arena's
// small-piece limit and back, leave every other param and child as it was; the
// arena grows beyond its first chunk and gives it all back with the tree.
TEST(BlkArena, SubtreesBetweenTreesAndRemoveAddCycles)
{
  CountingAlloc pages;
  std::string text;
  for (int i = 0; i < 120; i++)
    text += "src" + std::to_string(i % 3) + "{\n  n:i=" + std::to_string(i) + "\n  s:t=\"text " + std::to_string(i) +
            "\"\n  inner{ deep:t=\"d" + std::to_string(i) + "\" }\n}\n";
  {
    DataBlock dst(&pages, blk_default_name_map_bits);
    {
      DataBlock *src = new DataBlock;
      ASSERT_TRUE(src->loadFromText(text.data(), int(text.size()), "src.blk"));
      for (int i = 0; i < 120; i += 2)
        dst.addNewBlockCopy(src->getBlock(i), ("copy" + std::to_string(i)).c_str());
      DataBlock *whole = dst.addNewBlock("whole");
      whole->setFrom(src);
      delete src; // the copies live in dst's map and arena
    }
    ASSERT_EQ(dst.blockCount(), 61);
    for (int i = 0; i < 120; i += 2)
    {
      const DataBlock *c = dst.getBlockByName(("copy" + std::to_string(i)).c_str());
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->getInt("n", -1), i);
      EXPECT_STREQ(c->getStr("s", ""), ("text " + std::to_string(i)).c_str());
      EXPECT_STREQ(c->getBlockByName("inner")->getStr("deep", ""), ("d" + std::to_string(i)).c_str());
    }
    const DataBlock *whole = dst.getBlockByName("whole");
    ASSERT_EQ(whole->blockCount(), 120);
    EXPECT_STREQ(whole->getBlock(119)->getBlockByName("inner")->getStr("deep", ""), "d119");
    EXPECT_GE(dst.getNameMap()->getArena().chunkBytes(), 2 * 4096u) << "more than the first chunk";

    // Remove-and-add cycles on one block, checked against a model after each round.
    DataBlock *b = dst.addNewBlock("cycles");
    Expected e;
    uint32_t seed = 99;
    for (int round = 0; round < 12; round++)
    {
      // Grow to a few hundred params (past the arena's small limit: 256 records of
      // 8 bytes) and children, then cut back to a few.
      const int target = round % 2 ? 300 : 5;
      while (int(e.params.size()) < target)
      {
        seed = seed * 1664525u + 1013904223u;
        const std::string name = "p" + std::to_string(seed % 40);
        if (seed & 0x100)
        {
          const std::string v = "v" + std::to_string(seed % 100000);
          b->addStr(name.c_str(), v.c_str());
          e.params.emplace_back(name, v);
        }
        else
        {
          const int v = int(seed % 100000);
          // A name's params keep one type: ints go under names of their own.
          b->addInt(("i" + name).c_str(), v);
          e.params.emplace_back("i" + name, std::to_string(v));
        }
        if (e.blocks.size() < size_t(target))
        {
          const std::string bn = "c" + std::to_string(seed % 17);
          b->addNewBlock(bn.c_str())->addInt("k", 1);
          e.blocks.push_back(bn);
        }
      }
      while (int(e.params.size()) > target)
      {
        seed = seed * 1664525u + 1013904223u;
        const int i = int(seed % e.params.size());
        ASSERT_TRUE(b->removeParamById(i));
        e.params.erase(e.params.begin() + i);
        if (e.blocks.size() > size_t(target))
        {
          const int k = int(seed % e.blocks.size());
          ASSERT_TRUE(b->removeBlockById(k));
          e.blocks.erase(e.blocks.begin() + k);
        }
      }
      expect_holds(*b, e, ("round " + std::to_string(round)).c_str());
      // The copies made before are untouched by the cycles.
      ASSERT_STREQ(dst.getBlockByName("copy118")->getStr("s", ""), "text 118");
    }
    dst.compact();
    expect_holds(*b, e, "after compact");
  }
  EXPECT_EQ(pages.live, 0) << "the tree's pages, chunks and large arrays all went back";
}
