/*
 * Exercises the base path list, whose entries are stored in a 4096-byte string pool and capped at
 * MAX_BASE_PATHS. Paths go at the back or front, and duplicates are refused whatever their case.
 * Removal shifts later entries forward, a cursor walks the list, and the pool compacts when an add
 * would not otherwise fit. The fixture sets up the case tables and clears the list around each
 * test.
 */
#include "prog/engine2/osApiWrappers/basePath.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

#include "prog/engine2/coreUtil/caseTables.h"

namespace
{
// Walks from cursor 0 until next_base_path returns null.
std::vector<std::string> listed()
{
  std::vector<std::string> out;
  int cursor = 0;
  while (const char *p = next_base_path(&cursor))
    out.push_back(p);
  return out;
}

class BasePathTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_case_tables();
    clear_base_paths();
  }
  void TearDown() override { clear_base_paths(); }
};

TEST_F(BasePathTest, OrderFrontAndDuplicates)
{
  EXPECT_TRUE(add_base_path("data/"));
  EXPECT_TRUE(add_base_path("mods/"));
  // The empty string is accepted as an entry.
  EXPECT_TRUE(add_base_path(""));
  // true puts the path at the front of the list.
  EXPECT_TRUE(add_base_path("first/", true));
  EXPECT_EQ(listed(), (std::vector<std::string>{"first/", "data/", "mods/", ""}));

  // Duplicates are refused whatever their case, at the back and at the front.
  EXPECT_FALSE(add_base_path("Data/"));
  EXPECT_FALSE(add_base_path("MODS/", true));
  EXPECT_FALSE(add_base_path(""));
  EXPECT_FALSE(add_base_path(nullptr));
  EXPECT_EQ(listed().size(), 4u);
}

TEST_F(BasePathTest, RemoveMovesLaterEntriesForward)
{
  add_base_path("a/");
  add_base_path("b/");
  add_base_path("c/");
  // Removal ignores case and returns the stored spelling "b/".
  const char *removed = remove_base_path("B/");
  ASSERT_NE(removed, nullptr);
  EXPECT_STREQ(removed, "b/"); // readable until the next compaction
  EXPECT_EQ(listed(), (std::vector<std::string>{"a/", "c/"}));
  EXPECT_EQ(remove_base_path("b/"), nullptr);
  EXPECT_EQ(remove_base_path(nullptr), nullptr);
}

TEST_F(BasePathTest, CursorWalk)
{
  add_base_path("a/");
  add_base_path("");
  int cursor = 0;
  EXPECT_STREQ(next_base_path(&cursor), "a/");
  // The cursor moves to the index after the returned entry and is set to MAX_BASE_PATHS at the
  // end. A cursor out of range returns null and is left unchanged.
  EXPECT_EQ(cursor, 1);
  EXPECT_STREQ(next_base_path(&cursor), "");
  EXPECT_EQ(cursor, 2);
  EXPECT_EQ(next_base_path(&cursor), nullptr);
  EXPECT_EQ(cursor, MAX_BASE_PATHS);
  for (int bad : {-1, MAX_BASE_PATHS, 100})
  {
    cursor = bad;
    EXPECT_EQ(next_base_path(&cursor), nullptr);
    EXPECT_EQ(cursor, bad);
  }
}

TEST_F(BasePathTest, ListLimitOf48)
{
  for (int i = 0; i < MAX_BASE_PATHS; i++)
  {
    char name[16];
    snprintf(name, sizeof(name), "p%d/", i);
    ASSERT_TRUE(add_base_path(name));
  }
  // With the list full, adding is refused at both ends, and the earlier order is kept.
  EXPECT_FALSE(add_base_path("extra/"));
  EXPECT_FALSE(add_base_path("extra/", true));
  EXPECT_EQ(listed().size(), size_t(MAX_BASE_PATHS));
  EXPECT_STREQ(base_path_at(0), "p0/");
}

TEST_F(BasePathTest, PoolFullCompactsAfterRemoval)
{
  std::string big(1999, 'x'); // 2000 bytes with the terminator: two fill the pool less 96 bytes
  ASSERT_TRUE(add_base_path((big + "1").c_str()));
  ASSERT_TRUE(add_base_path((big + "2").c_str()));
  // No room and nothing removed: refused, the list is unchanged (at the back and at the front).
  EXPECT_FALSE(add_base_path((big + "3").c_str()));
  EXPECT_FALSE(add_base_path((big + "3").c_str(), true));
  EXPECT_EQ(listed(), (std::vector<std::string>{big + "1", big + "2"}));

  ASSERT_NE(remove_base_path((big + "1").c_str()), nullptr);
  // Removing "1" alone does not return its pool bytes; the front add fits only because it compacts
  // first.
  EXPECT_TRUE(add_base_path((big + "3").c_str(), true)); // compacts the pool
  EXPECT_EQ(listed(), (std::vector<std::string>{big + "3", big + "2"}));
}

TEST_F(BasePathTest, ClearResetsPool)
{
  std::string y(2047, 'y'), z(2047, 'z'); // together exactly the 4096-byte pool
  ASSERT_TRUE(add_base_path(y.c_str()));
  ASSERT_TRUE(add_base_path(z.c_str()));
  // With the pool exactly full, even "a", which takes 2 bytes, is refused.
  EXPECT_FALSE(add_base_path("a"));
  clear_base_paths();
  EXPECT_TRUE(listed().empty());
  // After clear the whole pool is free again.
  EXPECT_TRUE(add_base_path(y.c_str()));
  EXPECT_TRUE(add_base_path(z.c_str()));
}

TEST_F(BasePathTest, EmptyBasePathIsAlwaysCovered)
{
  add_base_path("a/");
  add_base_path("");
  // Only the empty entry at index 1 counts as covered; index 0 holds "a/" and index 2 is past the
  // end of the list.
  EXPECT_FALSE(base_path_is_covered(0));
  EXPECT_TRUE(base_path_is_covered(1));
  EXPECT_FALSE(base_path_is_covered(2));
}
} // namespace
