/*
 * Tests the sorted record lookups, the growable sorted name array and the bucketed localization
 * name map. Records pair a name with an integer value; `sorted_name_find` and
 * `sorted_name_find_ci` search a caller's array. `sorted_name_array_add` keeps its own array
 * ordered and hands out ids. `LocNameMap` gives each distinct name the next id, maps ids back to
 * names and finds ids through buckets chosen by `loc_name_hash`.
 */
#include "prog/engine2/coreUtil/localization/locNameMap.h"
#include "prog/engine2/coreUtil/localization/sortedNameArray.h"

#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/memory/memAlloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// Records over fixed texts (not owned), in the order given.
std::vector<SortedNameRecord> records_of(std::vector<const char *> names)
{
  std::vector<SortedNameRecord> r;
  for (size_t i = 0; i < names.size(); i++)
    r.push_back({const_cast<char *>(names[i]), intptr_t(i)});
  return r;
}

// Returns the value of the matching record, or -1 when the lookup yields null.
int found(const std::vector<SortedNameRecord> &r, const char *name, bool ci = false)
{
  const SortedNameRecord *rec = ci ? sorted_name_find_ci(name, r.data(), int(r.size())) : sorted_name_find(name, r.data(), int(r.size()));
  return rec ? int(rec->value) : -1;
}
} // namespace

TEST(SortedNameArray, FindsEveryNameOfSortedArraysOfAnySize)
{
  std::vector<std::string> all;
  // Names run name1000, name1007 … name1273: all four-digit suffixes of equal length, so the list
  // is already ascending under strcmp.
  for (int i = 0; i < 40; i++)
    all.push_back("name" + std::to_string(1000 + i * 7));
  // Sizes 0 through 40 cover the empty array and arrays both below and above the size where the
  // search changes from a walk to bisection.
  for (size_t n = 0; n <= all.size(); n++)
  {
    std::vector<const char *> names;
    for (size_t i = 0; i < n; i++)
      names.push_back(all[i].c_str());
    auto r = records_of(names);
    for (size_t i = 0; i < n; i++)
      EXPECT_EQ(found(r, names[i]), int(i)) << n;
    // These three probes fall before the first name, between name1000 and name1007, and after the
    // last name.
    EXPECT_EQ(found(r, "name0"), -1);
    EXPECT_EQ(found(r, "name1003"), -1);
    EXPECT_EQ(found(r, "zzz"), -1);
  }
  // A null record pointer with a nonzero count finds nothing.
  EXPECT_EQ(sorted_name_find("a", nullptr, 3), nullptr);
}

TEST(SortedNameArray, FourRecordsAreWalkedFiveAreBisected)
{
  // Out of order on purpose: a walk finds every name, bisection trusts the order.
  auto four = records_of({"d", "a", "c", "b"});
  for (const char *n : {"a", "b", "c", "d"})
    EXPECT_GE(found(four, n), 0) << n;
  // "a" sits at index 2 but is smaller than the first record "b", so the search gives up before
  // looking at the rest.
  auto five = records_of({"b", "c", "a", "d", "e"});
  EXPECT_EQ(found(five, "a"), -1) << "a name before the first record is absent at once";
  EXPECT_EQ(found(five, "b"), 0);
  EXPECT_EQ(found(five, "e"), 4);
  // "f" sits at index 1 but is greater than the last record "e".
  auto high = records_of({"b", "f", "c", "d", "e"});
  EXPECT_EQ(found(high, "f"), -1) << "a name after the last record is absent at once";
}

TEST(SortedNameArray, CaseFlagComparesWithoutCase)
{
  auto r = records_of({"Alpha", "Key", "Zeta"});
  // Without the case flag, "KEY" does not match "Key".
  EXPECT_EQ(found(r, "KEY"), -1);
  EXPECT_EQ(found(r, "KEY", true), 1);
  EXPECT_EQ(found(r, "key", true), 1);

  // An array set up with the case flag treats names that differ only in case as one name.
  SortedNameArray ci;
  ci.init(default_allocator, true);
  // A value of -1 asks the array to assign the id; the first name gets 0.
  EXPECT_EQ(sorted_name_array_add(ci, "Key", -1), 0);
  EXPECT_EQ(sorted_name_array_add(ci, "KEY", -1), 0) << "equal without case: the first id";
  EXPECT_EQ(ci.count, 1);
  ci.clear();
}

TEST(SortedNameArray, AddKeepsOrderAndAnswersExistingIds)
{
  for (bool ci : {false, true})
  {
    SortedNameArray a;
    a.init(default_allocator, ci);
    // A fixed seed makes the 300 names repeatable; drawing from 1000 suffixes gives duplicates.
    std::mt19937 rng(7);
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++)
      names.push_back(std::string("k").append(std::to_string(rng() % 1000)));
    std::vector<int> ids;
    for (const std::string &n : names)
      ids.push_back(sorted_name_array_add(a, n.c_str(), -1));
    // Strictly ascending neighbours show the order is kept and no duplicate was stored.
    for (int i = 1; i < a.count; i++)
      EXPECT_LT(ci ? str_icmp(a.records[i - 1].name, a.records[i].name) : strcmp(a.records[i - 1].name, a.records[i].name), 0);
    for (size_t i = 0; i < names.size(); i++)
    {
      // A name already present answers its existing id, even though 12345 is offered.
      EXPECT_EQ(sorted_name_array_add(a, names[i].c_str(), 12345), ids[i]);
      const SortedNameRecord *r = sorted_name_array_find(a, names[i].c_str());
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(int(r->value), ids[i]);
      EXPECT_NE(r->name, names[i].c_str()) << "the array keeps its own copy";
    }
    // A new name added with an explicit value gets that value back.
    EXPECT_EQ(sorted_name_array_add(a, "given", 77), 77);
    a.clear();
    EXPECT_EQ(a.count, 0);
  }
}

TEST(LocNameMap, IdsInOrderOfAdditionAndNamesBack)
{
  LocNameMap m;
  // The 1024 is the bucket count: later the empty name's bucket is read at 5381 % 1024.
  m.init(1024, default_allocator);
  EXPECT_EQ(m.addName("menu/play"), 0);
  EXPECT_EQ(m.addName("menu/quit"), 1);
  // Re-adding a name returns its first id, and nextId stays at the count of distinct names.
  EXPECT_EQ(m.addName("menu/play"), 0);
  EXPECT_EQ(m.nextId, 2);
  EXPECT_STREQ(m.getName(0), "menu/play");
  EXPECT_STREQ(m.getName(1), "menu/quit");
  // Names added after the index was built are found too (the index is rebuilt).
  std::vector<std::string> more;
  // 5000 more names make the map grow well past its first index.
  for (int i = 0; i < 5000; i++)
    more.push_back("key/" + std::to_string(i));
  for (int i = 0; i < 5000; i++)
    EXPECT_EQ(m.addName(more[i].c_str()), i + 2);
  for (int i = 0; i < 5000; i++)
  {
    ASSERT_STREQ(m.getName(i + 2), more[i].c_str());
    EXPECT_EQ(loc_name_find(m, more[i].c_str()), i + 2);
  }
  // Ids below 0 or at nextId and beyond have no name.
  EXPECT_EQ(m.getName(-1), nullptr);
  EXPECT_EQ(m.getName(m.nextId), nullptr);
  EXPECT_EQ(loc_name_find(m, "absent"), -1);
  EXPECT_EQ(loc_name_find(m, nullptr), -1);
  // After clear, neither ids nor names are known.
  m.clear();
  EXPECT_EQ(loc_name_find(m, "menu/play"), -1);
  EXPECT_EQ(m.getName(0), nullptr);
}

TEST(LocNameMap, HashIsDjb2AndTheEmptyNameLivesInBucket5381)
{
  // The hash starts at 5381 and each byte does h = h * 33 + byte.
  EXPECT_EQ(loc_name_hash(""), 5381u);
  EXPECT_EQ(loc_name_hash("a"), 5381u * 33 + 'a');
  EXPECT_EQ(loc_name_hash("\xff"), 5381u * 33 + 255u) << "bytes are taken as unsigned";
  LocNameMap m;
  m.init(1024, default_allocator);
  EXPECT_EQ(loc_name_find(m, ""), -1);
  m.addName("x");
  // "x" took id 0, so the empty name is id 1.
  EXPECT_EQ(m.addName(""), 1);
  EXPECT_EQ(loc_name_find(m, ""), 1);
  // The empty name hashes to 5381, which falls in bucket 5381 - 5 * 1024 = 261.
  EXPECT_EQ(m.buckets[5381 % 1024].count, 1);
  EXPECT_STREQ(m.buckets[5381 % 1024].records[0].name, "");
}
