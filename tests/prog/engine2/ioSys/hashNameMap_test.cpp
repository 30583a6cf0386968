/*
 * Tests that HashNameMap ids stay valid through growth, compact and repeated adds, and that
 * clearNames forgets them. It also checks that names given by pointer, length and hash find the
 * same ids as terminated names, before and after the map grows past its buckets.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "prog/engine2/ioSys/hashNameMap.h"

TEST(HashNameMap, IdsSurviveGrowthAndCompaction)
{
  HashNameMap m(64, default_allocator, string_allocator);
  EXPECT_EQ(m.bucketCount(), 64);
  EXPECT_STREQ(m.className(), "HashNameMapT");
  std::vector<std::pair<std::string, int>> added;
  for (int i = 0; i < 300; i++)
  {
    std::string name = std::string("n").append(std::to_string(i));
    const int id = m.addNameId(name.c_str());
    // An id carries its name's bucket: id % 64 equals hash % 64.
    EXPECT_EQ(id % 64, int(HashNameMap::hash(name.c_str()) % 64));
    added.emplace_back(name, id);
  }
  EXPECT_EQ(m.nameCount(), 300);
  // Ids and names must be unchanged after compact.
  m.compact();
  for (auto &[name, id] : added)
  {
    EXPECT_EQ(m.getNameId(name.c_str()), id);
    EXPECT_STREQ(m.getName(id), name.c_str());
  }
  // Adding a name already present returns its existing id without adding a new one.
  EXPECT_EQ(m.addNameId("n7"), added[7].second);
  EXPECT_EQ(m.nameCount(), 300);

  // clearNames drops every name. An old id then gives null, and new names can still be added.
  m.clearNames();
  EXPECT_EQ(m.nameCount(), 0);
  EXPECT_EQ(m.getNameId("n7"), -1);
  EXPECT_EQ(m.getName(added[7].second), nullptr);
  EXPECT_GE(m.addNameId("again"), 0);
}

// Names given by length and hash (as the BLK reader gives them, straight from its
// text) find the same ids as terminated names, whatever bytes follow them.
TEST(HashNameMap, LookupByLengthAndHash)
{
  for (int buckets : {4, 256})
  {
    HashNameMap m(buckets, default_allocator, string_allocator);
    const char text[] = "abc abcd ab x";
    auto add = [&](int at, size_t len) {
      // Hashes exactly the len bytes, since the lookup's hash must be that of the name alone, not
      // of the text that follows it.
      return m.addNameId(text + at, len, HashNameMap::hash(std::string(text + at, len).c_str()));
    };
    const int abc = add(0, 3), abcd = add(4, 4), ab = add(0, 2);
    EXPECT_NE(abc, abcd);
    EXPECT_NE(abc, ab);
    EXPECT_EQ(m.getNameId("abc"), abc);
    EXPECT_EQ(m.getNameId("abcd"), abcd);
    EXPECT_EQ(m.getNameId("ab"), ab);
    EXPECT_STREQ(m.getName(abcd), "abcd");
    // The three bytes "abc" taken from inside "abcd" are the same name as the first "abc".
    EXPECT_EQ(add(4, 3), abc) << "\"abc\" inside \"abcd\"";
    EXPECT_EQ(m.getNameId(text + 9, 2, HashNameMap::hash("ab")), ab);
    // "x" was never added, so it finds nothing.
    EXPECT_EQ(m.getNameId(text + 12, 1, HashNameMap::hash("x")), -1);
    const int empty = m.addNameId("", 0, HashNameMap::hash(""));
    EXPECT_EQ(m.getNameId(""), empty);
    // Past twice the bucket count the side index answers; the same ids stay.
    std::vector<int> ids;
    for (int i = 0; i < 3000; i++)
      ids.push_back(m.addNameId(std::string("n").append(std::to_string(i)).c_str()));
    for (int i = 0; i < 3000; i++)
    {
      const std::string n = std::string("n").append(std::to_string(i)).append("tail");
      ASSERT_EQ(m.getNameId(n.c_str(), n.size() - 4, HashNameMap::hash(n.substr(0, n.size() - 4).c_str())), ids[size_t(i)]);
    }
    EXPECT_EQ(m.getNameId("abc"), abc);
    // The count is 3000 numbered names plus abc, abcd, ab and the empty name.
    EXPECT_EQ(m.nameCount(), 3004);
  }
}
