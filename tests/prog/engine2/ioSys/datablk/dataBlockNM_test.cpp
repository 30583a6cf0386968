/*
 * Checks DataBlockNM, which maps names to ids and stores string values in pages. A name's id is
 * its bucket (hash modulo the bucket count) plus the bucket count times its position in that
 * bucket. A string's id is its page number, starting at 1, times PAGE_SIZE plus its offset, and id
 * 0 is the empty string. Strings go first fit over the page list, aligned to 4, under a strict fit
 * check that leaves room for a 0xFF end marker. compact trims pages and reset drops names and
 * pages, and reference models check the id formulas over a 5000-name map and 23000 strings.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>
#include "prog/engine2/ioSys/datablk/dataBlockNM.h"

namespace
{
// A map of 256 buckets on the default allocator, released like a tree releases it.
struct MapHolder
{
  DataBlockNM *nm;
  // Builds the map in default_allocator memory and takes a reference. a is the allocator for
  // string pages.
  explicit MapHolder(int buckets = 256, IMemAlloc *a = default_allocator)
  {
    nm = new (default_allocator->alloc(sizeof(DataBlockNM))) DataBlockNM(buckets, a);
    nm->addRef();
  }
  ~MapHolder()
  {
    // releaseRef returning true means the last reference went, so the map is destroyed and its
    // memory freed.
    if (nm->releaseRef())
    {
      nm->~DataBlockNM();
      default_allocator->free(nm);
    }
  }
  DataBlockNM *operator->() { return nm; }
};

// Tries name0, name1 and so on, keeping those whose hash lands in bucket, until count are found.
std::vector<std::string> names_in_bucket(uint32_t bucket, uint32_t buckets, int count)
{
  std::vector<std::string> out;
  for (int i = 0; int(out.size()) < count; i++)
  {
    std::string s = "name" + std::to_string(i);
    if (HashNameMap::hash(s.c_str()) % buckets == bucket)
      out.push_back(s);
  }
  return out;
}
} // namespace

TEST(DataBlockNM, NameIdsFollowBucketAndPosition)
{
  MapHolder m;
  // The hash is 5381 for the empty text and, for one character, 5381 * 33 plus its code.
  EXPECT_EQ(HashNameMap::hash(""), 5381u);
  EXPECT_EQ(HashNameMap::hash("a"), 5381u * 33 + 'a');

  std::vector<std::string> names = names_in_bucket(7, 256, 3);
  // Three names in bucket 7 take positions 0, 1 and 2, giving ids 7, 263 and 519.
  EXPECT_EQ(m->addNameId(names[0].c_str()), 7);
  EXPECT_EQ(m->addNameId(names[1].c_str()), 7 + 256);
  EXPECT_EQ(m->addNameId(names[2].c_str()), 7 + 2 * 256);
  EXPECT_STREQ(m->getName(519), names[2].c_str());
  EXPECT_EQ(m->getNameId(names[1].c_str()), 263);
  EXPECT_EQ(m->addNameId(names[1].c_str()), 263) << "an existing name keeps its id";
  EXPECT_EQ(m->nameCount(), 3);

  // The empty text is a name of its own; null is none.
  const int empty_id = m->addNameId("");
  // 5381 = 21 * 256 + 5, so the empty name lands first in bucket 5 and gets id 5.
  EXPECT_EQ(empty_id, int(5381 % 256));
  EXPECT_STREQ(m->getName(empty_id), "");
  EXPECT_EQ(m->addNameId(nullptr), -1);
  EXPECT_EQ(m->getNameId(nullptr), -1);
  EXPECT_EQ(m->nameCount(), 4);

  EXPECT_EQ(m->getName(-1), nullptr);
  // Position 3 of bucket 7, id 775, was never filled, so it has no name.
  EXPECT_EQ(m->getName(7 + 3 * 256), nullptr);
  EXPECT_EQ(m->getNameId("never added"), -1);
  EXPECT_EQ(m->nameCount(), 4);
}

TEST(DataBlockNM, BucketsGrowByEight)
{
  MapHolder m(64);
  // Twenty names all in bucket 3 of 64 make that bucket grow. Their ids stay 3 + 64 * position and
  // survive compact.
  std::vector<std::string> names = names_in_bucket(3, 64, 20);
  for (size_t i = 0; i < names.size(); i++)
    ASSERT_EQ(m->addNameId(names[i].c_str()), int(3 + i * 64));
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_STREQ(m->getName(int(3 + i * 64)), names[i].c_str());
  m->compact();
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(m->getNameId(names[i].c_str()), int(3 + i * 64));
}

TEST(DataBlockNM, StringIdsAndInPlaceOverwrite)
{
  MapHolder m;
  // Null and the empty text both store nothing and give id 0, which reads as "".
  EXPECT_EQ(m->storeString(nullptr, 0), 0u);
  EXPECT_EQ(m->storeString("", 0), 0u);
  EXPECT_STREQ(m->getString(0), "");

  const uint32_t id = m->storeString("sixsix", 0);
  // The first string goes to page 1, at an offset that is a multiple of 4.
  EXPECT_EQ(id / DataBlockNM::PAGE_SIZE, 1u) << "first page";
  EXPECT_EQ(id % 4, 0u) << "string values start at multiples of 4";
  EXPECT_STREQ(m->getString(id), "sixsix");

  // "abc" fits where "sixsix" was, so the id stays and the freed bytes are zeroed.
  EXPECT_EQ(m->storeString("abc", id), id);
  const char *t = m->getString(id);
  EXPECT_STREQ(t, "abc");
  EXPECT_EQ(t[3], 0);
  EXPECT_EQ(t[4], 0);
  EXPECT_EQ(t[5], 0);

  // "fivel" needs 6 bytes, all within the zeros left after "abc", so it also stays in place.
  EXPECT_EQ(m->storeString("fivel", id), id) << "the zeros left by the shorter text make room";
  EXPECT_STREQ(m->getString(id), "fivel");

  // "eightchr" needs 9 bytes, more than the slot holds, so it gets a new id and the old bytes are
  // left as they were.
  const uint32_t moved = m->storeString("eightchr", id);
  EXPECT_NE(moved, id);
  EXPECT_STREQ(m->getString(moved), "eightchr");
  EXPECT_STREQ(m->getString(id), "fivel") << "old bytes stay where they are";

  // A text that lies inside the old one.
  const uint32_t id2 = m->storeString("prefix-and-tail", 0);
  // The source starts 7 bytes into the stored text itself, so the copy overlaps its destination
  // and must still give "and-tail".
  EXPECT_EQ(m->storeString(m->getString(id2) + 7, id2), id2);
  EXPECT_STREQ(m->getString(id2), "and-tail");

  // Ids of missing pages read as the empty string.
  EXPECT_STREQ(m->getString(50 * DataBlockNM::PAGE_SIZE + 8), "");
}

TEST(DataBlockNM, FirstPageLeavesRoomForTheEndMarker)
{
  MapHolder m;
  ASSERT_EQ(m->getFirstPage()->capacity, 1024u);
  std::string big(1019, 'x'); // 1020 bytes with the terminator: position 0 + 1020 < 1024
  const uint32_t a = m->storeString(big.c_str(), 0);
  EXPECT_EQ(a, 1u * DataBlockNM::PAGE_SIZE);
  const uint32_t b = m->storeString("z", 0); // 1020 + 4 is not below 1024
  EXPECT_EQ(b / DataBlockNM::PAGE_SIZE, 2u);
  // The byte right after page 1's used bytes is the 0xFF end marker that the strict fit check
  // keeps room for.
  EXPECT_EQ(m->getFirstPage()->data()[m->getFirstPage()->used], char(0xFF));
}

TEST(DataBlockNM, HugeTextGetsAPageOfItsOwn)
{
  MapHolder m;
  m->storeString("one", 0);
  std::string filler(16000, 'f');
  // The 16000-byte filler does not fit the 1024-byte first page, so it opens page 2.
  m->storeString(filler.c_str(), 0); // page 2 is now partly used
  std::string huge(20000, 'h');
  // 20000 bytes do not fit in page 2's remaining room, so a page of its own is made, page 3, and
  // the text starts at offset 0.
  const uint32_t id = m->storeString(huge.c_str(), 0);
  EXPECT_EQ(id, 3u * DataBlockNM::PAGE_SIZE);
  EXPECT_EQ(std::string(m->getString(id)), huge);
  DataBlockNM::Page *p = m->getFirstPage()->next->next;
  ASSERT_NE(p, nullptr);
  // A new page for a long text gets a capacity of the length plus 5: 20000 + 5.
  EXPECT_EQ(p->capacity, 20005u);
}

TEST(DataBlockNM, ResetDropsNamesAndPages)
{
  MapHolder m;
  m->addNameId("x");
  m->setSrcName("file.blk");
  const uint32_t id = m->storeString("value", 0);
  // reset keeps the 256 buckets but drops the names and the source name. It rebuilds pages to a
  // total of 20000 bytes: a first page of 16384 and a second of the remaining 3616.
  m->reset(20000);
  EXPECT_EQ(m->nameCount(), 0);
  EXPECT_EQ(m->getNameId("x"), -1);
  EXPECT_EQ(m->getSrcName(), nullptr);
  EXPECT_EQ(m->bucketCount(), 256);
  ASSERT_NE(m->getFirstPage(), nullptr);
  EXPECT_EQ(m->getFirstPage()->capacity, 16384u);
  ASSERT_NE(m->getFirstPage()->next, nullptr);
  EXPECT_EQ(m->getFirstPage()->next->capacity, 20000u - 16384u);
  // The old id points at bytes that reset no longer counts as used, so it reads as "".
  EXPECT_TRUE(strcmp(m->getString(id), "") == 0) << "bytes not handed out read as the empty string";
  // Bucket positions start over, so x gets position 0 again.
  EXPECT_EQ(m->addNameId("x"), int(HashNameMap::hash("x") % 256));
}

TEST(DataBlockNM, MapWithoutAllocatorHasNoPage)
{
  // With no page allocator, no first page is made and getPageAllocator reports data_allocator. The
  // map is destroyed by hand because no reference was taken.
  DataBlockNM *nm = new (default_allocator->alloc(sizeof(DataBlockNM))) DataBlockNM(64, nullptr);
  EXPECT_EQ(nm->getFirstPage(), nullptr);
  EXPECT_EQ(nm->getPageAllocator(), data_allocator);
  EXPECT_STREQ(nm->className(), "HashNameMapT");
  EXPECT_TRUE(nm->isClass(1));
  EXPECT_FALSE(nm->isClass(0));
  nm->~DataBlockNM();
  default_allocator->free(nm);
}

namespace
{
// Hands out nothing through tryAlloc (the way string pages are obtained).
struct RefusingAllocator final : IMemAlloc
{
  void destroy() override {}
  bool isFull() override { return true; }
  size_t getSize(void *p) override { return default_allocator->getSize(p); }
  void *alloc(size_t sz) override { return default_allocator->alloc(sz); }
  // alloc still works, so the map and its buckets can be built while a string page cannot.
  void *tryAlloc(size_t) override { return nullptr; }
  void *allocAligned(size_t, size_t, void **) override { return nullptr; }
  void shrink(void *, size_t) override {}
  bool resizeInPlace(void *, size_t) override { return false; }
  void *realloc(void *p, size_t sz) override { return default_allocator->realloc(p, sz); }
  void free(void *p) override { default_allocator->free(p); }
};
} // namespace

TEST(DataBlockNMDeathTest, RefusedPageEndsInTheFatalPath)
{
  // The threadsafe style runs the statement in a fresh process, and a refused page must end that
  // process with exit code 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static RefusingAllocator refusing;
  EXPECT_EXIT(
    {
      MapHolder m(64, &refusing);
      m->storeString("x", 0);
    },
    testing::ExitedWithCode(1), "");
}

// Large maps answer from a side index: ids must still follow bucket and position,
// and every name (and only those) must be found, before and after a clear.
TEST(DataBlockNM, LargeMapKeepsIdFormula)
{
  MapHolder m(64);
  // bucket_fill counts the names in each bucket, which gives the expected position of the next
  // one.
  std::vector<int> bucket_fill(64, 0);
  for (int round = 0; round < 2; round++)
  {
    for (int i = 0; i < 5000; i++)
    {
      // Names step by 7919, so i * 7919 + 1 below is never an added name.
      const std::string s = "param_" + std::to_string(i * 7919);
      const uint32_t b = HashNameMap::hash(s.c_str()) % 64;
      ASSERT_EQ(m->addNameId(s.c_str()), int(b + 64 * uint32_t(bucket_fill[b]++))) << s;
    }
    for (int i = 0; i < 5000; i++)
    {
      const std::string s = "param_" + std::to_string(i * 7919);
      const int id = m->getNameId(s.c_str());
      ASSERT_GE(id, 0) << s;
      ASSERT_STREQ(m->getName(id), s.c_str());
      ASSERT_EQ(m->addNameId(s.c_str()), id);
      ASSERT_EQ(m->getNameId(("param_" + std::to_string(i * 7919 + 1)).c_str()), -1);
    }
    EXPECT_EQ(m->nameCount(), 5000);
    m->compact();
    // After compact, a lookup and a repeated add must still agree.
    EXPECT_EQ(m->getNameId("param_7919"), m->addNameId("param_7919"));
    // reset(1024) empties the map, and the second round refills it from position 0 to check the
    // index is rebuilt.
    m->reset(1024);
    EXPECT_EQ(m->getNameId("param_0"), -1);
    std::fill(bucket_fill.begin(), bucket_fill.end(), 0);
  }
}

// String ids over many pages: each text goes to the first page (in list order) with
// room, as a plain walk of the list would place it, and reads back after compaction.
TEST(DataBlockNM, ManyPagesFirstFit)
{
  // The reference keeps each page's capacity and used bytes in list order and predicts every id
  // the map returns.
  MapHolder m;
  struct RefPage
  {
    uint32_t capacity, used;
  };
  std::vector<RefPage> ref;
  // reset(0) leaves no page; the reference starts the same way.
  m->reset(0);
  std::vector<std::pair<uint32_t, std::string>> stored;
  uint32_t seed = 12345;
  auto store_and_check = [&](int from, int to) {
    for (int i = from; i < to; i++)
    {
      // A fixed-seed linear congruential sequence makes the lengths repeatable. Every 97th string
      // may reach 9000 bytes and the rest 300.
      seed = seed * 1103515245u + 12345u;
      const uint32_t len = 1 + (seed >> 16) % (i % 97 == 0 ? 9000 : 300);
      std::string text(len, char('a' + i % 26));
      // The space taken is the length plus terminator, rounded up to 4: a length of 6 takes 8.
      const uint32_t s = (len + 1 + 3) & ~3u;
      uint32_t expect = 0;
      for (size_t p = 0; p < ref.size() && !expect; p++)
      {
        const uint32_t pos = (ref[p].used + 3) & ~3u;
        // The start is the used bytes rounded up to 4. A text fits when that start is below
        // PAGE_SIZE, so its offset stays under the next page's ids, and when its end stays
        // strictly below capacity, leaving room for the end marker.
        if (pos <= DataBlockNM::PAGE_SIZE - 1 && pos + s < ref[p].capacity)
          expect = uint32_t(p + 1) * DataBlockNM::PAGE_SIZE + pos, ref[p].used = pos + s;
      }
      if (!expect)
      {
        // A new page holds at least PAGE_SIZE bytes and at least the length plus 5, and the text
        // goes at its start.
        ref.push_back(RefPage{std::max<uint32_t>(len + 5, DataBlockNM::PAGE_SIZE), s});
        expect = uint32_t(ref.size()) * DataBlockNM::PAGE_SIZE;
      }
      const uint32_t id = m->storeString(text.c_str(), 0);
      ASSERT_EQ(id, expect) << "string " << i;
      stored.emplace_back(id, std::move(text));
      if (i % 5 == 0)
      {
        // Names share the pages (unaligned, first fit as well).
        const std::string name = "n" + std::to_string(i);
        m->addNameId(name.c_str());
        bool placed = false;
        // Names take their length plus terminator with no alignment, under the same first-fit
        // rule.
        for (RefPage &p : ref)
          if (p.used <= DataBlockNM::PAGE_SIZE - 1 && p.used + name.size() + 1 < p.capacity)
          {
            p.used += uint32_t(name.size() + 1);
            placed = true;
            break;
          }
        if (!placed)
          ref.push_back(RefPage{DataBlockNM::PAGE_SIZE, uint32_t(name.size() + 1)});
      }
    }
  };
  store_and_check(0, 20000);
  // Compaction cuts every page with more than 16 bytes of room down to its used
  // bytes and the end marker; later texts still go to the first page with room.
  m->compact();
  for (RefPage &p : ref)
    if (p.used + 16 < p.capacity)
      p.capacity = p.used + 1;
  store_and_check(20000, 23000);
  m->compact();
  // Every stored text must read back unchanged after both compactions.
  for (const auto &[id, text] : stored)
    ASSERT_EQ(m->getString(id), text);
  EXPECT_STREQ(m->getName(m->getNameId("n19995")), "n19995");
  // The page number after the last one has no page, so its first id reads as "".
  EXPECT_STREQ(m->getString(uint32_t(ref.size() + 1) * DataBlockNM::PAGE_SIZE), "");
}
