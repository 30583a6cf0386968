/*
 * Exercises the DataBlock tree: roots and children, reset and copies with shared or borrowed name
 * maps, lookup, renaming and removal of child blocks and params, equality, raw record access and
 * compaction. Children use the root's DataBlockNM and take on flags such as quiet, so many
 * assertions compare name ids and map pointers as well as values. The copy constructor shares a
 * map, reset hands a still-shared map over to the copy, and useNameMapOf makes a block borrow
 * another block's map until it is given nullptr. Each test builds its own blocks except
 * blk_empty_block, a global that must stay empty.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "blkTestUtil.h"

TEST(DataBlockTree, NewRootAndChildFlags)
{
  // The default map bits come out as 2 here: the flags hold them shifted left by 11, and the
  // bucket count is 64 << bits, so 64 << 2 = 256; with 5 bits it is 64 << 5.
  DataBlock root(default_allocator, blk_default_name_map_bits);
  EXPECT_EQ(root.getBlockNameId(), -1);
  EXPECT_EQ(root.paramCount(), 0);
  EXPECT_EQ(root.blockCount(), 0);
  EXPECT_EQ(root.getFlags(), 0x403u | (2u << 11));
  EXPECT_EQ(root.getNameMap()->bucketCount(), 256);
  // A fresh root map already has a first page with room for 1024 characters.
  EXPECT_EQ(root.getNameMap()->getFirstPage()->capacity, 1024u);

  DataBlock other(default_allocator, 5);
  EXPECT_EQ(other.getFlags(), 0x403u | (5u << 11));
  EXPECT_EQ(other.getNameMap()->bucketCount(), 64 << 5);

  root.setQuiet(true);
  // The child takes on the quiet flag that was set on the root before the child was created, and
  // it uses the root's map.
  DataBlock *child = root.addNewBlock("child");
  EXPECT_TRUE(child->isQuiet());
  EXPECT_FALSE(child->isRoot());
  EXPECT_TRUE(child->isSubBlock());
  EXPECT_TRUE(child->isValid());
  EXPECT_EQ(child->getGrowthStep(), 16);
  EXPECT_EQ(child->getNameMap(), root.getNameMap());
  EXPECT_STREQ(child->getBlockName(), "child");
}

TEST(DataBlockTree, ResetSharedAndUnsharedMaps)
{
  DataBlock root;
  root.addNewBlock("b")->addStr("s", "kept text");
  root.addInt("i", 1);
  DataBlockNM *map = root.getNameMap();

  {
    DataBlock copy(root);
    EXPECT_EQ(copy.getNameMap(), map);
    // The map is still used by copy, so reset gives root a new map instead of clearing the shared
    // one, and copy keeps its names and strings.
    root.reset();
    EXPECT_NE(root.getNameMap(), map) << "a shared map is left to the copy";
    EXPECT_EQ(root.paramCount(), 0);
    EXPECT_EQ(root.getNameId("i"), -1);
    EXPECT_EQ(copy.getInt("i", 0), 1);
    EXPECT_STREQ(copy.getBlockByName("b")->getStr("s", nullptr), "kept text");
  }

  root.addInt("j", 2);
  DataBlockNM *own = root.getNameMap();
  // With no other user, the map is cleared and kept, so its name count drops to 0.
  root.reset();
  EXPECT_EQ(root.getNameMap(), own) << "an unshared map is cleared in place";
  EXPECT_EQ(own->nameCount(), 0);
}

TEST(DataBlockTree, ClearDataKeepsNameResetRemovesIt)
{
  DataBlock root;
  DataBlock *b = root.addNewBlock("named");
  b->addInt("x", 1);
  b->addNewBlock("sub");
  // clearData drops params and children but keeps the block's own name; reset goes further and
  // drops the name id too.
  b->clearData();
  EXPECT_STREQ(b->getBlockName(), "named");
  EXPECT_EQ(b->paramCount(), 0);
  EXPECT_EQ(b->blockCount(), 0);
  b->reset();
  EXPECT_EQ(b->getBlockNameId(), -1);
}

TEST(DataBlockTree, CopyOfTheEmptyBlockGetsItsOwnMap)
{
  // The global empty block's map has no pages and 64 buckets, which is 64 << 0.
  EXPECT_EQ(blk_empty_block.getNameMap()->getFirstPage(), nullptr);
  EXPECT_EQ(blk_empty_block.getNameMap()->bucketCount(), 64);
  // The copy gets a map of its own, so adding a name to it must leave the global map with no
  // names.
  DataBlock copy(blk_empty_block);
  EXPECT_NE(copy.getNameMap(), blk_empty_block.getNameMap());
  EXPECT_EQ(copy.addStr("name", "value"), 0);
  EXPECT_STREQ(copy.getStr("name", nullptr), "value");
  EXPECT_EQ(blk_empty_block.getNameMap()->nameCount(), 0);
}

TEST(DataBlockTree, UseNameMapOf)
{
  DataBlock a, b;
  a.addInt("shared", 1);
  b.useNameMapOf(&a);
  EXPECT_TRUE(b.isNameMapBorrowed());
  EXPECT_EQ(b.getNameMap(), a.getNameMap());
  EXPECT_EQ(b.getNameId("shared"), a.getNameId("shared"));
  // reset on a borrowing block keeps the borrowed map; only useNameMapOf(nullptr) gives b its own
  // map again.
  b.reset();
  EXPECT_EQ(b.getNameMap(), a.getNameMap()) << "reset keeps a borrowed map";
  b.useNameMapOf(nullptr);
  EXPECT_FALSE(b.isNameMapBorrowed());
  EXPECT_NE(b.getNameMap(), a.getNameMap());
}

TEST(DataBlockTree, ChildLookups)
{
  DataBlock root;
  // addBlock returns the first child with that name if there is one, while addNewBlock appends
  // even when the name already exists.
  DataBlock *x1 = root.addBlock("x");
  EXPECT_EQ(root.addBlock("x"), x1);
  DataBlock *x2 = root.addNewBlock("x");
  EXPECT_NE(x2, x1);
  const int xid = root.getNameId("x");
  // The second argument is the index to search after: -1 finds x1 at 0, 0 finds x2 at 1, and after
  // 1 there is nothing.
  EXPECT_EQ(root.getBlockByNameId(xid, -1), x1);
  EXPECT_EQ(root.getBlockByNameId(xid, 0), x2);
  EXPECT_EQ(root.getBlockByNameIdAfter(xid, 1), nullptr);
  EXPECT_EQ(root.findBlockIndex(xid, -1), 0);
  EXPECT_EQ(root.countBlocksNamed(xid), 2);

  // A null name gives id -1, and for blocks -1 matches as a name in addBlock, getBlockByNameId and
  // countBlocksNamed.
  DataBlock *nameless = root.addNewBlock(nullptr);
  EXPECT_EQ(nameless->getBlockNameId(), -1);
  EXPECT_EQ(root.addBlock(nullptr), nameless);
  EXPECT_EQ(root.getBlockByNameId(-1), nameless);
  EXPECT_EQ(root.countBlocksNamed(-1), 1);
  DataBlock *fresh = root.addBlock("never seen");
  EXPECT_NE(fresh, nameless);
  EXPECT_STREQ(fresh->getBlockName(), "never seen");

  EXPECT_EQ(root.getBlockByName("missing"), nullptr);
  // getBlockByName must not add the name it looks up to the map.
  EXPECT_EQ(root.getNameId("missing"), -1) << "lookups add nothing";

  // An empty name sets the id to -1, just as a null one does.
  nameless->changeBlockName("");
  EXPECT_EQ(nameless->getBlockNameId(), -1);
  nameless->changeBlockName("renamed");
  EXPECT_STREQ(nameless->getBlockName(), "renamed");
}

TEST(DataBlockTree, RemoveBlocks)
{
  DataBlock root;
  root.addNewBlock("x")->addInt("v", 1);
  root.addNewBlock("y")->addInt("v", 2);
  root.addNewBlock("x")->addInt("v", 3);
  // removeBlock by name removes both children named x, leaving only y.
  EXPECT_TRUE(root.removeBlock("x"));
  ASSERT_EQ(root.blockCount(), 1);
  EXPECT_STREQ(root.getBlock(0)->getBlockName(), "y");
  EXPECT_FALSE(root.removeBlock("x"));
  EXPECT_FALSE(root.removeBlock(nullptr));
  EXPECT_FALSE(root.removeBlock("unknown"));
  // Indices outside 0..blockCount-1 are refused: with one child, 1 and -1 fail and 0 succeeds.
  EXPECT_FALSE(root.removeBlockById(1));
  EXPECT_FALSE(root.removeBlockById(-1));
  EXPECT_TRUE(root.removeBlockById(0));
  EXPECT_EQ(root.blockCount(), 0);
}

TEST(DataBlockTree, ParamLookupsAndRemoval)
{
  DataBlock root;
  // A param with no name is stored, but findParam never matches id -1.
  root.addNewIntByNameId(-1, 5);
  EXPECT_EQ(root.findParam(-1, -1), -1) << "no name never matches";
  root.addInt("a", 1);
  root.addInt("b", 2);
  root.addInt("a", 3);
  const int aid = root.getNameId("a");
  // Index 0 holds the nameless param, so the first a is at 1, and the next a after index 1 is at
  // 3.
  EXPECT_EQ(root.findParam(aid), 1);
  EXPECT_EQ(root.findParam(aid, 1), 3);
  EXPECT_EQ(root.countParamsNamed(aid), 2);
  // Out-of-range indices, past the end or negative, give -1.
  EXPECT_EQ(root.getParamNameId(root.paramCount()), -1);
  EXPECT_EQ(root.getParamNameId(-1), -1);
  EXPECT_EQ(root.getParamNameId(2), root.getNameId("b"));

  root.renameParam(2, "c");
  EXPECT_EQ(root.getIntByIndex(2), 2);
  EXPECT_EQ(root.getParamNameId(2), root.getNameId("c"));
  root.renameParam(2, "");
  // Index 9 lies past the four params, so nothing is renamed and 'd' is never added to the map.
  root.renameParam(9, "d");
  EXPECT_EQ(root.getNameId("d"), -1);

  // removeParam removes every param with that name, so both a params go and 2 of 4 remain.
  EXPECT_TRUE(root.removeParam("a"));
  EXPECT_EQ(root.paramCount(), 2);
  EXPECT_FALSE(root.removeParam("a"));
  EXPECT_FALSE(root.removeParam(nullptr));
  // After the removal, index 2 is past the end and the param renamed to c has moved down to index
  // 1.
  EXPECT_FALSE(root.removeParamById(2));
  EXPECT_EQ(root.getIntByIndex(1), 2);
}

TEST(DataBlockTree, RemovingAPoolParamKeepsTheOthersIntact)
{
  DataBlock root;
  const TMatrix tm = blk_sample<TYPE_MATRIX>(0);
  root.addPoint2("p2", {9, 8});
  root.addPoint3("p3", {1, 2, 3});
  root.addInt("i", 4);
  root.addInt64("big", 5000000000LL);
  root.addTm("tm", tm);
  root.addIPoint3("ip", {7, 8, 9});
  const int words = root.poolWordCount();
  // Pool words per type: POINT2 2, POINT3 4, INT 0, INT64 2, MATRIX 12, IPOINT3 4.
  EXPECT_EQ(words, 2 + 4 + 2 + 12 + 4);

  // Removing a pool param from the middle shrinks the pool by its 4 words, and every later pool
  // value must still read back intact.
  EXPECT_TRUE(root.removeParam("p3"));
  EXPECT_EQ(root.poolWordCount(), words - 4);
  EXPECT_EQ(root.getPoint2("p2", {}).x, 9);
  EXPECT_EQ(root.getInt("i", 0), 4);
  EXPECT_EQ(root.getInt64("big", 0), 5000000000LL);
  TMatrix got = root.getTm("tm", {});
  EXPECT_EQ(memcmp(&got, &tm, sizeof(tm)), 0);
  EXPECT_EQ(root.getIPoint3("ip", {}).z, 9);

  EXPECT_TRUE(root.removeParam("p2"));
  EXPECT_EQ(root.getInt64("big", 0), 5000000000LL);
  EXPECT_EQ(root.getIPoint3("ip", {}).y, 8);
}

TEST(DataBlockTree, ChildArrayGrowsByTheStep)
{
  DataBlock root;
  std::vector<DataBlock *> made;
  // 40 children go past the growth step of 16 more than once, and each getBlock(i) must still
  // return the pointer that was handed out for it.
  for (int i = 0; i < 40; i++)
    made.push_back(root.addNewBlock("c"));
  EXPECT_EQ(root.blockCount(), 40);
  for (int i = 0; i < 40; i++)
    EXPECT_EQ(root.getBlock(i), made[i]);
}

TEST(DataBlockTree, SetFromAndCopies)
{
  DataBlock src;
  src.addStr("s", "text");
  src.addPoint3("p", {1, 2, 3});
  DataBlock *c = src.addNewBlock("child");
  c->addInt64("n", -5);
  c->addNewBlock("grand")->addBool("b", true);

  // Zero map bits, so setFrom has to copy between maps with different bucket counts.
  DataBlock dst(default_allocator, 0); // another map, another bucket count
  DataBlock *named = dst.addNewBlock("target");
  named->setFrom(&src);
  EXPECT_STREQ(named->getBlockName(), "target") << "the own name is kept";
  EXPECT_EQ(named->paramCount(), 2);
  ASSERT_EQ(named->blockCount(), 1);
  EXPECT_EQ(named->getBlock(0)->getBlock(0)->getBool("b", false), true);

  DataBlock *copy = dst.addNewBlockCopy(&src, nullptr);
  EXPECT_EQ(copy->getBlockNameId(), -1) << "a nameless source gives a nameless copy";
  EXPECT_TRUE(copy->equals(src));
  DataBlock *copy2 = dst.addNewBlockCopy(c);
  EXPECT_STREQ(copy2->getBlockName(), "child");
  EXPECT_TRUE(copy2->equals(*c));
  // A null source gives no copy.
  EXPECT_EQ(dst.addNewBlockCopy(nullptr), nullptr);

  // setFrom on the block itself changes nothing, while setFrom(nullptr) empties params and
  // children but keeps the name.
  named->setFrom(named);
  EXPECT_EQ(named->paramCount(), 2);
  named->setFrom(nullptr);
  EXPECT_EQ(named->paramCount(), 0);
  EXPECT_EQ(named->blockCount(), 0);
  EXPECT_STREQ(named->getBlockName(), "target");

  DataBlock whole(src);
  EXPECT_TRUE(whole.equals(src));
  // The copy constructor shares src's map instead of building its own.
  EXPECT_EQ(whole.getNameMap(), src.getNameMap());
}

TEST(DataBlockTree, SetParamsFromReplacesParamsOnly)
{
  DataBlock a, b;
  a.addInt("x", 1);
  a.addNewBlock("kept");
  b.addReal("y", 2.5f);
  b.addStr("x", "now a string");
  // setParamsFrom replaces all params, including one of another type under the same name, and
  // leaves children alone; null and the block itself change nothing.
  a.setParamsFrom(&b);
  EXPECT_EQ(a.paramCount(), 2);
  EXPECT_EQ(a.blockCount(), 1);
  EXPECT_STREQ(a.getStr("x", nullptr), "now a string");
  a.setParamsFrom(nullptr);
  EXPECT_EQ(a.paramCount(), 2);
  a.setParamsFrom(&a);
  EXPECT_EQ(a.paramCount(), 2) << "a block's params onto itself stay as they are";
  EXPECT_FLOAT_EQ(a.getReal("y", 0), 2.5f);
}

TEST(DataBlockTree, CopiesWithinOneBranchAreRefused)
{
  BlkSwitchesCleared cleared;
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);

  DataBlock root;
  root.addInt("r", 1);
  DataBlock *mid = root.addNewBlock("mid");
  mid->addInt("m", 2);
  DataBlock *leaf = mid->addNewBlock("leaf");
  leaf->addInt("l", 3);

  // Copying a block into itself, or an ancestor into its descendant, returns nullptr with one
  // non-fatal report for each attempt.
  EXPECT_EQ(mid->addNewBlockCopy(mid), nullptr);
  EXPECT_EQ(leaf->addNewBlockCopy(&root), nullptr);
  ASSERT_EQ(pipe.entries.size(), 2u);
  EXPECT_NE(pipe.entries[0].text.find("BLK copy refused"), std::string::npos);
  EXPECT_FALSE(pipe.entries[0].fatal);

  mid->setFrom(leaf); // a descendant would be destroyed by the clearing
  mid->setFrom(&root); // an ancestor holds the block being filled
  // Both setFrom calls are refused with one report each, and mid, leaf and the link between them
  // stay as they were.
  EXPECT_EQ(pipe.entries.size(), 4u);
  EXPECT_EQ(mid->getInt("m", 0), 2);
  EXPECT_EQ(mid->getBlock(0), leaf);
  EXPECT_EQ(leaf->getInt("l", 0), 3);

  // A descendant may be copied in as a new child.
  DataBlock *c = root.addNewBlockCopy(leaf);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->equals(*leaf));
}

TEST(DataBlockTree, Equality)
{
  DataBlock a, b(default_allocator, 0);
  a.addPoint3("p", {1, 2, 3});
  b.addPoint3("p", {1, 2, 3});
  a.addNewIntByNameId(-1, 4);
  b.addNewIntByNameId(-1, 4);
  // An empty string and a null string compare equal, and two nameless params match each other.
  a.addStr("s", "");
  b.addStr("s", nullptr);
  EXPECT_TRUE(a.equals(b));
  EXPECT_TRUE(a.equals(a));

  DataBlock z1, z2;
  z1.addReal("r", 0.0f);
  z2.addReal("r", -0.0f);
  // The sign bit alone is enough to make these unequal.
  EXPECT_FALSE(z1.equals(z2));

  DataBlock n1, n2;
  n1.addReal("r", std::nanf(""));
  n2.addReal("r", std::nanf(""));
  EXPECT_TRUE(n1.equals(n2)) << "REAL compares bit patterns";

  a.addNewBlock("x");
  b.addNewBlock("y");
  EXPECT_FALSE(a.equals(b));

  DataBlock t1, t2;
  t1.addInt("a", 1);
  t2.addInt64("a", 1);
  // INT and INT64 holding the same value are different params, and a named empty block differs
  // from a nameless one.
  EXPECT_FALSE(t1.equals(t2));
  DataBlock named1, named2;
  EXPECT_FALSE(named1.addNewBlock("n")->equals(*named2.addNewBlock(nullptr)));
}

TEST(DataBlockTree, RawRecordsForReaders)
{
  DataBlock root;
  root.reserveParams(3);
  root.reserveBlocks(2);
  root.reservePoolWords(8);
  const int id = root.getNameMap()->addNameId("p");
  // Records are built by hand as a reader would build them: name id and type first, then for
  // POINT2 a value that is the pool offset of its two words.
  const int i = root.addParamRecord(id, TYPE_POINT2);
  const int at = root.addPoolWords(2);
  root.getParamRecord(i).v = uint32_t(at);
  const float xy[2] = {1.5f, -2.f};
  memcpy(root.getPoolWords(at), xy, sizeof xy);
  // A BOOL keeps its value in the record itself and takes no pool words.
  const int b = root.addParamRecord(id + 0, TYPE_BOOL);
  root.getParamRecord(b).v = 1;
  // Three children exceed the two reserved, so the array grows past its reservation.
  root.addNewBlock("c1");
  root.addNewBlock("c2");
  root.addNewBlock("c3");
  EXPECT_EQ(root.getPoint2("p", {}).y, -2.f);
  EXPECT_TRUE(root.getBoolByIndex(b));
  EXPECT_EQ(root.blockCount(), 3);
  EXPECT_STREQ(root.getBlock(2)->getBlockName(), "c3");
}

TEST(DataBlockTree, CompactKeepsNamesStringsAndValues)
{
  DataBlock root;
  root.getNameMap()->setSrcName("compact.blk");
  for (int i = 0; i < 20; i++)
  {
    DataBlock *b = root.addNewBlock(("block" + std::to_string(i)).c_str());
    b->addStr(std::string("s").append(std::to_string(i)).c_str(), std::string("value number ").append(std::to_string(i)).c_str());
    b->addInt64("n", i * 1000000000LL);
  }
  std::string big(17000, 'b'); // a page of its own, used to the last byte
  root.addStr("big", big.c_str());
  // before starts as a copy of the empty block, which has a map of its own, so it shares none of
  // root's pages when compact rewrites them.
  DataBlock before(blk_empty_block);
  before.setFrom(&root);
  const int id3 = root.getNameId("block3");

  root.compact();
  // After compact, every page is trimmed so that capacity is exactly used + 1, and that extra byte
  // holds 0xFF.
  for (DataBlockNM::Page *p = root.getNameMap()->getFirstPage(); p; p = p->next)
  {
    EXPECT_EQ(p->capacity, p->used + 1);
    EXPECT_EQ(p->data()[p->used], char(0xFF));
  }
  EXPECT_STREQ(root.getNameMap()->getSrcName(), "compact.blk");
  EXPECT_TRUE(root.equals(before));
  EXPECT_STREQ(root.getBlock(7)->getStr("s7", nullptr), "value number 7");
  EXPECT_EQ(root.getBlockByName("block19")->getInt64("n", 0), 19000000000LL);

  // The tree stays editable.
  root.addNewBlock("later")->addStr("s", "after compaction");
  EXPECT_STREQ(root.getBlockByName("later")->getStr("s", nullptr), "after compaction");
  // Name ids survive compaction, so block3 keeps the id it had before.
  EXPECT_EQ(root.getNameId("block3"), id3);
}
