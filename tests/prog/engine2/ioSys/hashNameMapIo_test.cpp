/*
 * Tests saving a HashNameMap in its compact and bucketed forms, in native and swapped byte order,
 * and loading it back into maps with the same or another bucket count. When the bucket counts
 * differ, the loader fills a NameIdRemap that translates stored ids to the new ones. Further tests
 * check the exact bytes of small maps, size classes for length prefixes and counts, refusal of
 * malformed input and remap lookups.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prog/engine2/ioSys/hashNameMap.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/ioSys/nameIdRemap.h"

namespace
{
enum class Form
{
  Compact,
  Bucketed
};

// Saves m into a growing memory stream and returns a copy of the bytes written.
std::vector<uint8_t> save(const HashNameMap &m, Form f, bool native)
{
  DynamicMemGeneralSaveCB cb(default_allocator);
  if (f == Form::Compact)
    m.save(cb, native);
  else
    m.saveBucketed(cb, native);
  return std::vector<uint8_t>(cb.data(), cb.data() + cb.size());
}

// Loads bytes from an in-place memory stream into m; end_pos, when given, receives the position
// where the reader stopped.
bool load(HashNameMap &m, Form f, const std::vector<uint8_t> &bytes, bool native, NameIdRemap &remap, int *end_pos = nullptr)
{
  InPlaceMemLoadCB in(bytes.data(), int(bytes.size()));
  bool ok = f == Form::Compact ? m.loadCompact(in, native, remap) : m.loadBucketed(in, native, remap);
  if (end_pos)
    *end_pos = in.tell();
  return ok;
}

std::vector<std::string> sample_names(int n)
{
  std::vector<std::string> v;
  for (int i = 0; i < n; i++)
    v.push_back("param_" + std::to_string(i * 13) + (i % 3 ? "" : "/long_tail"));
  return v;
}
} // namespace

// Both forms, both byte orders, same and different bucket counts: every stored id leads (directly or
// through the remap table) to the same name.
TEST(HashNameMapIo, RoundTripThroughBothForms)
{
  for (Form f : {Form::Compact, Form::Bucketed})
    for (bool native : {true, false})
      for (int reader_buckets : {16, 4, 64, 1})
      {
        SCOPED_TRACE(testing::Message() << "form " << int(f) << " native " << native << " buckets " << reader_buckets);
        HashNameMap src(16, default_allocator, string_allocator);
        std::vector<std::string> names = sample_names(300);
        // The empty name is part of the set too.
        names.push_back("");
        std::vector<int> ids;
        for (const std::string &n : names)
          ids.push_back(src.addNameId(n.c_str()));
        std::vector<uint8_t> bytes = save(src, f, native);
        EXPECT_EQ(bytes.size() % 4, 0u);
        bytes.push_back(0x55); // a trailing byte outside the form stays unread

        HashNameMap dst(reader_buckets, default_allocator, string_allocator);
        // A name already in the reader must be gone after a load.
        dst.addNameId("stale");
        NameIdRemap remap;
        int end = 0;
        ASSERT_TRUE(load(dst, f, bytes, native, remap, &end));
        // The reader stops exactly at the end of the form, before the extra byte.
        EXPECT_EQ(end, int(bytes.size()) - 1);
        EXPECT_EQ(dst.nameCount(), int(names.size()));
        EXPECT_EQ(dst.getNameId("stale"), -1);
        // The writer used 16 buckets. Only a reader with the same count keeps the stored ids; any
        // other count needs the remap.
        EXPECT_EQ(remap.empty(), reader_buckets == 16);
        for (size_t i = 0; i < names.size(); i++)
        {
          int id = remap.empty() ? ids[i] : name_id_remap_get(remap, ids[i]);
          ASSERT_GE(id, 0);
          EXPECT_STREQ(dst.getName(id), names[i].c_str());
          EXPECT_EQ(dst.getNameId(names[i].c_str()), id);
        }
      }
}

TEST(HashNameMapIo, CompactFormBytesAndSizeClasses)
{
  {
    HashNameMap empty(8, default_allocator, string_allocator);
    EXPECT_EQ(save(empty, Form::Compact, true), (std::vector<uint8_t>{8, 0, 0, 0}));
    EXPECT_EQ(save(empty, Form::Compact, false), (std::vector<uint8_t>{0, 8, 0, 0}));
    NameIdRemap remap;
    // Lists left in the remap must be gone after the load.
    remap.setListCount(3);
    int end = 0;
    // k = 0: the stored bucket count is not checked.
    EXPECT_TRUE(load(empty, Form::Compact, {3, 0, 0, 0}, true, remap, &end));
    EXPECT_EQ(end, 4);
    EXPECT_TRUE(remap.empty());
  }
  {
    HashNameMap one(1, default_allocator, string_allocator);
    one.addNameId("ab");
    // header 0x4001 (k = 1, one bucket), N = 1, prefix 2, "ab", padding to 8.
    EXPECT_EQ(save(one, Form::Compact, true), (std::vector<uint8_t>{0x01, 0x40, 1, 2, 'a', 'b', 0, 0}));
  }
  // Long names take two- and three-byte prefixes.
  {
    HashNameMap m(2, default_allocator, string_allocator);
    std::string n200(200, 'a'), n20000(20000, 'b'), n127(127, 'c');
    m.addNameId(n200.c_str());
    m.addNameId(n20000.c_str());
    m.addNameId(n127.c_str());
    std::vector<uint8_t> bytes = save(m, Form::Compact, true);
    // The expected size is 2 header bytes, 1 byte for N, then each name with its prefix: 2 + 1 +
    // 202 + 20003 + 128 = 20336, already a multiple of 4.
    size_t expected = 2 + 1 + (2 + 200) + (3 + 20000) + (1 + 127);
    EXPECT_EQ(bytes.size(), (expected + 3) / 4 * 4);
    std::vector<uint8_t> p200 = {0x80, 200}, p20000 = {0xC0, 20000 >> 8, 20000 & 0xFF};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), p200.begin(), p200.end()), bytes.end());
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), p20000.begin(), p20000.end()), bytes.end());
    HashNameMap r(2, default_allocator, string_allocator);
    NameIdRemap remap;
    ASSERT_TRUE(load(r, Form::Compact, bytes, true, remap));
    EXPECT_GE(r.getNameId(n20000.c_str()), 0);
    EXPECT_GE(r.getNameId(n200.c_str()), 0);
    EXPECT_GE(r.getNameId(n127.c_str()), 0);
  }
  // N of 256..65535 is a u16 (k = 2), above a u32 (k = 3).
  for (int n : {255, 256, 70000})
  {
    HashNameMap m(4096, default_allocator, string_allocator);
    for (int i = 0; i < n; i++)
      m.addNameId(std::to_string(i).c_str());
    std::vector<uint8_t> bytes = save(m, Form::Compact, true);
    // k sits in the top two bits of the second header byte.
    int k = bytes[1] >> 6;
    EXPECT_EQ(k, n < 256 ? 1 : n <= 65535 ? 2 : 3);
    HashNameMap r(4096, default_allocator, string_allocator);
    NameIdRemap remap;
    ASSERT_TRUE(load(r, Form::Compact, bytes, true, remap));
    EXPECT_EQ(r.nameCount(), n);
  }
}

TEST(HashNameMapIo, BucketedFormBytes)
{
  HashNameMap m(2, default_allocator, string_allocator);
  m.addNameId("a"); // djb2("a") = 177670: bucket 0
  m.addNameId("b"); // 177671: bucket 1
  m.addNameId("c"); // 177672: bucket 0
  // N, B, bucket 0: 2 names (1, 1), bucket 1: 1 name (1), "a" "c" "b", padding: 2+6+4+3 = 15 -> 1.
  const std::vector<uint8_t> le = {3, 0, 0, 0, 2, 0, 2, 0, 1, 0, 1, 0, 1, 0, 1, 0, 'a', 'c', 'b', 0};
  EXPECT_EQ(save(m, Form::Bucketed, true), le);
  std::vector<uint8_t> be = save(m, Form::Bucketed, false);
  // In swapped order, the low bytes of N and of the bucket count come last in their fields.
  EXPECT_EQ(be[3], 3);
  EXPECT_EQ(be[5], 2);
}

TEST(HashNameMapIo, MalformedFormsAreRefusedWithoutReadingPastThem)
{
  struct Case
  {
    const char *what;
    Form form;
    std::vector<uint8_t> bytes;
    bool throws;
  };
  // Each case is hand-built input. throws marks the ones cut inside a fixed-size field, where the
  // stream read itself throws; for the rest, load must return false.
  const std::vector<Case> cases = {
    {"compact: bucket count not a power of two", Form::Compact, {0x03, 0x40, 1, 1, 'a', 0, 0, 0}, false},
    {"compact: bucket count 0", Form::Compact, {0x00, 0x40, 1, 1, 'a', 0, 0, 0}, false},
    {"compact: N above 0x200000", Form::Compact, {0x04, 0xC0, 0x01, 0x00, 0x20, 0x00, 0, 0}, false},
    {"compact: N larger than the stream", Form::Compact, {0x04, 0xC0, 0x00, 0x00, 0x01, 0x00, 0, 0}, false},
    {"compact: name longer than the stream", Form::Compact, {0x04, 0x40, 1, 0xC0, 0x10, 0x00, 'a', 'b'}, false},
    {"compact: truncated prefix", Form::Compact, {0x04, 0x40, 2, 1, 'a', 0xC0}, true},
    {"compact: truncated header", Form::Compact, {0x04}, true},
    {"bucketed: N above 65535", Form::Bucketed, {0x00, 0x00, 0x01, 0x00, 1, 0, 0, 0}, false},
    {"bucketed: stored bucket count 0", Form::Bucketed, {0, 0, 0, 0, 0, 0, 0, 0}, false},
    {"bucketed: counts above N", Form::Bucketed, {1, 0, 0, 0, 1, 0, 2, 0, 1, 0, 1, 0, 'a', 'b', 0, 0}, false},
    {"bucketed: length above 32766", Form::Bucketed, {1, 0, 0, 0, 1, 0, 1, 0, 0xFF, 0x7F, 'a', 0}, false},
    {"bucketed: names longer than the stream", Form::Bucketed, {1, 0, 0, 0, 1, 0, 1, 0, 0x10, 0x00, 'a', 0}, false},
    {"bucketed: buckets larger than the stream", Form::Bucketed, {0, 0, 0, 0, 0xFF, 0x7F, 0, 0}, false},
  };
  for (const Case &c : cases)
    for (int buckets : {4, 1})
    {
      SCOPED_TRACE(testing::Message() << c.what << ", reader buckets " << buckets);
      HashNameMap r(buckets, default_allocator, string_allocator);
      NameIdRemap remap;
      if (c.throws)
        EXPECT_THROW(load(r, c.form, c.bytes, true, remap), IGenLoad::LoadException);
      else
        EXPECT_FALSE(load(r, c.form, c.bytes, true, remap));
    }
}

TEST(HashNameMapIo, RemapLookupOutsideItsListsGivesMinusOne)
{
  NameIdRemap remap;
  EXPECT_EQ(name_id_remap_get(remap, 0), -1);
  // As the lookups show, id i is looked up in list i % count at position i / count. With two
  // lists, 0 and 2 are list 0's entries 7 and 11, 1 is list 1's 9, and 3 and 4 fall past their
  // lists' ends.
  remap.setListCount(2);
  remap.append(0, 7);
  remap.append(1, 9);
  remap.append(0, 11);
  EXPECT_EQ(name_id_remap_get(remap, 0), 7);
  EXPECT_EQ(name_id_remap_get(remap, 1), 9);
  EXPECT_EQ(name_id_remap_get(remap, 2), 11);
  EXPECT_EQ(name_id_remap_get(remap, 3), -1);
  EXPECT_EQ(name_id_remap_get(remap, 4), -1);
  // With one list, id 1 is list 0's second entry, 11, so the values appended earlier are kept.
  remap.setListCount(1);
  EXPECT_EQ(name_id_remap_get(remap, 1), 11);
}
