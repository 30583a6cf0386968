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
    std::string name = "n" + std::to_string(i);
    const int id = m.addNameId(name.c_str());
    EXPECT_EQ(id % 64, int(HashNameMap::hash(name.c_str()) % 64));
    added.emplace_back(name, id);
  }
  EXPECT_EQ(m.nameCount(), 300);
  m.compact();
  for (auto &[name, id] : added)
  {
    EXPECT_EQ(m.getNameId(name.c_str()), id);
    EXPECT_STREQ(m.getName(id), name.c_str());
  }
  EXPECT_EQ(m.addNameId("n7"), added[7].second);
  EXPECT_EQ(m.nameCount(), 300);

  m.clearNames();
  EXPECT_EQ(m.nameCount(), 0);
  EXPECT_EQ(m.getNameId("n7"), -1);
  EXPECT_EQ(m.getName(added[7].second), nullptr);
  EXPECT_GE(m.addNameId("again"), 0);
}
