/*
 * Exercises NameMap, which gives each distinct name an integer id. Lookup is either case-sensitive
 * or case-insensitive, and deletion frees a slot without renumbering the other names. Later
 * additions reuse the freed slots, and deleting the last live name resets the map. The tests also
 * check copyFrom and the linear binary form: save writes it in native or byte-swapped order, and
 * load reads it back, replacing earlier contents and refusing malformed input. The helper saved
 * captures what save writes into a byte vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/ioSys/nameMap.h"

namespace
{
std::vector<uint8_t> saved(const NameMap &m, bool native)
{
  // The save stream grows as needed, and its bytes are copied into the vector before cb goes out
  // of scope.
  DynamicMemGeneralSaveCB cb(default_allocator);
  m.save(cb, native);
  return std::vector<uint8_t>(cb.data(), cb.data() + cb.size());
}
} // namespace

TEST(NameMap, AddFindDeleteAndSlotReuse)
{
  NameMap m;
  // A null name gets -1 from both add and lookup.
  EXPECT_EQ(m.addNameId(nullptr), -1);
  EXPECT_EQ(m.getNameId(nullptr), -1);
  EXPECT_EQ(m.addNameId("alpha"), 0);
  EXPECT_EQ(m.addNameId("beta"), 1);
  EXPECT_EQ(m.addNameId("gamma"), 2);
  // Adding an existing name returns its id instead of creating a second slot.
  EXPECT_EQ(m.addNameId("beta"), 1);
  // getNameId is case-sensitive, while the IgnoreCase variants match "BETA" and return the
  // existing id 2 for "GAMMA" without adding.
  EXPECT_EQ(m.getNameId("Beta"), -1);
  EXPECT_EQ(m.getNameIdIgnoreCase("BETA"), 1);
  EXPECT_EQ(m.addNameIdIgnoreCase("GAMMA"), 2);
  EXPECT_EQ(m.liveCount(), 3);

  // Freed slots keep their position; the other ids stay; a new name takes the last free slot seen.
  EXPECT_EQ(m.delNameId(0), 0);
  EXPECT_EQ(m.delName("gamma"), 2);
  // Deleting an already free slot, a negative id or an id past the end returns -1.
  EXPECT_EQ(m.delNameId(0), -1);
  EXPECT_EQ(m.delNameId(-1), -1);
  EXPECT_EQ(m.delNameId(3), -1);
  EXPECT_EQ(m.getName(0), nullptr);
  EXPECT_STREQ(m.getName(1), "beta");
  EXPECT_EQ(m.getName(3), nullptr);
  EXPECT_EQ(m.getName(-1), nullptr);
  // nameCount counts slots including freed ones, while liveCount counts only names still present.
  EXPECT_EQ(m.nameCount(), 3);
  // With slots 0 and 2 freed in that order, "delta" takes 2 and "eps" then takes 0. "zeta",
  // finding no free slot, is appended at 3.
  EXPECT_EQ(m.addNameId("delta"), 2);
  EXPECT_EQ(m.addNameId("eps"), 0);
  EXPECT_EQ(m.addNameId("zeta"), 3);

  // The last name gone empties the whole map.
  EXPECT_EQ(m.delNameIgnoreCase("DELTA"), 2);
  m.delName("eps");
  m.delName("beta");
  // Slots 0 to 2 are free, but the slot count stays 4 while "zeta" at 3 is live.
  EXPECT_EQ(m.nameCount(), 4);
  EXPECT_EQ(m.liveCount(), 1);
  EXPECT_EQ(m.delName("zeta"), 3);
  // Once "zeta" goes, the map empties entirely, so the next name gets id 0 again.
  EXPECT_EQ(m.nameCount(), 0);
  EXPECT_EQ(m.liveCount(), 0);
  EXPECT_EQ(m.addNameId("again"), 0);
}

TEST(NameMap, CopyKeepsFreeSlots)
{
  NameMap a;
  for (const char *n : {"a", "b", "c", "d"})
    a.addNameId(n);
  a.delName("b");
  // b uses temp_allocator and already holds a name; copyFrom replaces all of it, including a's
  // free slot 1.
  NameMap b(temp_allocator);
  b.addNameId("junk");
  b.copyFrom(a);
  EXPECT_EQ(b.nameCount(), 4);
  EXPECT_EQ(b.liveCount(), 3);
  EXPECT_EQ(b.getName(1), nullptr);
  EXPECT_STREQ(b.getName(3), "d");
  // The copied name lives in b's own storage, so its pointer differs from a's.
  EXPECT_NE(b.getName(3), a.getName(3));
}

TEST(NameMap, GrowsBeyondOneHundred)
{
  NameMap m;
  // 250 names check that ids stay sequential and lookups keep working as the map grows.
  for (int i = 0; i < 250; i++)
    EXPECT_EQ(m.addNameId(std::string("n").append(std::to_string(i)).c_str()), i);
  for (int i = 0; i < 250; i++)
    EXPECT_EQ(m.getNameId(std::string("n").append(std::to_string(i)).c_str()), i);
}

TEST(NameMap, LinearFormBytes)
{
  NameMap m;
  m.addNameId("ab");
  m.addNameId("x");
  m.addNameId("cde");
  m.delName("x");
  // N, lengths 2 0 3, "ab" "cde", padding: 6 + 5 = 11 bytes -> one zero byte.
  const std::vector<uint8_t> le = {3, 0, 0, 0, 2, 0, 0, 0, 3, 0, 'a', 'b', 'c', 'd', 'e', 0};
  // With native true the bytes match the little-endian vector; with false the count and lengths
  // are byte-swapped while the name bytes are unchanged.
  EXPECT_EQ(saved(m, true), le);
  const std::vector<uint8_t> be = {0, 0, 0, 3, 0, 2, 0, 0, 0, 3, 'a', 'b', 'c', 'd', 'e', 0};
  EXPECT_EQ(saved(m, false), be);

  for (bool native : {true, false})
  {
    std::vector<uint8_t> bytes = saved(m, native);
    bytes.push_back(0x77); // what follows the form stays unread
    InPlaceMemLoadCB in(bytes.data(), int(bytes.size()));
    NameMap r;
    // Load replaces the whole map, so "old" is gone afterwards.
    r.addNameId("old");
    ASSERT_TRUE(r.load(in, native));
    // Load stops exactly after the form: 4 count bytes, 6 length bytes, 5 name bytes and 1 padding
    // byte make 16.
    EXPECT_EQ(in.tell(), 16);
    EXPECT_EQ(r.nameCount(), 3);
    EXPECT_EQ(r.liveCount(), 3);
    EXPECT_STREQ(r.getName(0), "ab");
    EXPECT_STREQ(r.getName(1), ""); // a free slot comes back as an empty name
    EXPECT_STREQ(r.getName(2), "cde");
    EXPECT_EQ(r.getNameId("old"), -1);
  }
}

TEST(NameMap, LinearFormRoundTripOfManyNames)
{
  NameMap m;
  // A name of exactly MAX_NAME_LEN is the longest that still round-trips. Together with 1000
  // others it checks that the padded form is a multiple of 4 bytes.
  std::string long_name(NameMap::MAX_NAME_LEN, 'q');
  m.addNameId(long_name.c_str());
  for (int i = 0; i < 1000; i++)
    m.addNameId(("name/" + std::to_string(i * 7)).c_str());
  std::vector<uint8_t> bytes = saved(m, true);
  EXPECT_EQ(bytes.size() % 4, 0u);
  InPlaceMemLoadCB in(bytes.data(), int(bytes.size()));
  NameMap r;
  ASSERT_TRUE(r.load(in, true));
  ASSERT_EQ(r.nameCount(), m.nameCount());
  for (int i = 0; i < m.nameCount(); i++)
    EXPECT_STREQ(r.getName(i), m.getName(i));

  NameMap empty;
  bytes = saved(empty, true);
  // An empty map saves nothing but a zero count.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  InPlaceMemLoadCB in0(bytes.data(), int(bytes.size()));
  // Loading the empty form into r, which held 1001 names, leaves it with none.
  ASSERT_TRUE(r.load(in0, true));
  EXPECT_EQ(r.nameCount(), 0);
}

TEST(NameMap, MalformedLinearFormsAreRefused)
{
  struct Case
  {
    const char *what;
    std::vector<uint8_t> bytes;
    bool throws;
  };
  // Most cases fail validation, and load returns false. Only the 2-byte input, too short for the
  // 4-byte count, throws while reading. Either way r, which held "x", ends empty.
  const std::vector<Case> cases = {
    {"count above 65535", {0x00, 0x00, 0x01, 0x00}, false},
    {"count larger than the stream", {0x10, 0x00, 0x00, 0x00, 1, 0}, false},
    {"length above 32766", {1, 0, 0, 0, 0xFF, 0x7F, 'a', 'b'}, false},
    {"names longer than the stream", {2, 0, 0, 0, 5, 0, 5, 0, 'a', 'b', 'c'}, false},
    {"truncated count", {1, 0}, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    InPlaceMemLoadCB in(c.bytes.data(), int(c.bytes.size()));
    NameMap r;
    r.addNameId("x");
    if (c.throws)
      EXPECT_THROW(r.load(in, true), IGenLoad::LoadException);
    else
      EXPECT_FALSE(r.load(in, true));
    EXPECT_EQ(r.nameCount(), 0);
  }
}

// A stream that does not know its size: the truncation shows up as a LoadException while reading.
TEST(NameMap, TruncatedStreamOfUnknownSizeThrowsAndLeavesMapEmpty)
{
  // Reporting -1 means load cannot compare the declared sizes with the stream up front, so the
  // shortfall appears only while reading.
  struct UnsizedLoad : InPlaceMemLoadCB
  {
    using InPlaceMemLoadCB::InPlaceMemLoadCB;
    int64_t getTargetDataSize() override { return -1; }
  };
  // The count is 2 and the lengths are 2 and 4, but only 3 name bytes follow, so the second name
  // runs off the end.
  const std::vector<uint8_t> bytes = {2, 0, 0, 0, 2, 0, 4, 0, 'a', 'b', 'c'};
  UnsizedLoad in(bytes.data(), int(bytes.size()));
  NameMap r;
  EXPECT_THROW(r.load(in, true), IGenLoad::LoadException);
  EXPECT_EQ(r.nameCount(), 0);
}

TEST(NameMap, SaveRefusesNamesItsLoaderCannotTakeBack)
{
  NameMap m;
  // One character over MAX_NAME_LEN makes save throw rather than write a form that load would
  // refuse.
  std::string too_long(NameMap::MAX_NAME_LEN + 1, 'z');
  m.addNameId(too_long.c_str());
  DynamicMemGeneralSaveCB cb(default_allocator);
  EXPECT_THROW(m.save(cb, true), IGenSave::SaveException);
}
