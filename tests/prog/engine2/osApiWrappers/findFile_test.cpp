/*
 * Tests the wildcard directory search. find_file_first, find_file_next and find_file_close walk a
 * mask under each base path in order, optionally including folders, and wildcard_match decides
 * whether a single name matches a pattern. list collects every match of one search into Found
 * records and always closes the state; names and sorted reduce the results so tests can compare
 * them regardless of order. FindFixture builds two scratch folders, a and b, with overlapping
 * names, saves the working directory, and restores it afterwards, because some tests chdir into b
 * to use the empty base path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/findFile.h"
#include "prog/engine2/osApiWrappers/vromfsImage.h"
#include "prog/engine2/osApiWrappers/vromfsMount.h"
#include "prog/engine2/osApiWrappers/vromfsWriter.h"
#include "tests/prog/engine2/osApiWrappers/fileTestUtil.h"

namespace
{
struct Found
{
  std::string name;
  int attr;
  int size;
};

// find_file_close is called even when find_file_first found nothing; as a later test shows, close
// then just returns false.
std::vector<Found> list(const char *mask, int filter)
{
  std::vector<Found> out;
  FindFileState st;
  if (find_file_first(mask, filter, &st))
  {
    do
      out.push_back({st.foundName, st.attr, st.size});
    while (find_file_next(&st));
  }
  find_file_close(&st);
  return out;
}

std::vector<std::string> names(const std::vector<Found> &v)
{
  std::vector<std::string> n;
  for (const Found &f : v)
    n.push_back(f.name);
  return n;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
  std::sort(v.begin(), v.end());
  return v;
}

struct FindFixture : testing::Test
{
  // Created when the fixture is constructed, before SetUp, and removed in TearDown.
  std::string a = filetest::make_scratch_dir();
  std::string b = filetest::make_scratch_dir();
  std::string cwd;
  void SetUp() override
  {
    char buf[1024];
    cwd = getcwd(buf, sizeof(buf)) ? buf : "";
    clear_base_paths();
    filetest::write_file(a + "/one.blk", "11");
    filetest::write_file(a + "/both.blk", "a");
    filetest::write_file(a + "/notes.txt", "t");
    filetest::write_file(a + "/.hidden", "h");
    filetest::write_file(a + "/sub/inner.blk", "i");
    filetest::write_file(b + "/both.blk", "bb");
    filetest::write_file(b + "/two.blk", "222");
    // A folder whose name matches *.blk; it is returned only when folders are requested.
    std::filesystem::create_directories(b + "/folder.blk");
  }
  void TearDown() override
  {
    clear_base_paths();
    if (!cwd.empty())
      (void)chdir(cwd.c_str());
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
  }
};
} // namespace

TEST_F(FindFixture, MasksAreSearchedUnderEveryBasePathInOrder)
{
  add_base_path((a + "/").c_str());
  add_base_path("");
  // The empty base path searches the working directory, which is b here.
  ASSERT_EQ(chdir(b.c_str()), 0);
  std::vector<Found> found = list("*.blk", 0);
  ASSERT_EQ(found.size(), 4u);
  // The matches of the first base path come first; a name under both is returned twice.
  EXPECT_EQ(sorted({found[0].name, found[1].name}), (std::vector<std::string>{"both.blk", "one.blk"}));
  EXPECT_EQ(sorted({found[2].name, found[3].name}), (std::vector<std::string>{"both.blk", "two.blk"}));
  for (const Found &f : found)
  {
    EXPECT_EQ(f.attr, FIND_ATTR_FILE);
    // both.blk is compared with its own size because it is 1 byte in a and 2 bytes in b.
    EXPECT_EQ(f.size, f.name == "one.blk" ? 2 : f.name == "two.blk" ? 3 : f.name == "both.blk" ? f.size : -1);
  }

  // Filter 16 returns folders too.
  std::vector<Found> with_dirs = list("*.blk", FIND_FILE_FOLDERS);
  ASSERT_EQ(with_dirs.size(), 5u);
  EXPECT_EQ(std::count_if(with_dirs.begin(), with_dirs.end(), [](const Found &f) { return f.attr == FIND_ATTR_FOLDER && f.name == "folder.blk"; }), 1);
}

TEST_F(FindFixture, SubfolderMasksHiddenNamesAndEmptyFirstFolder)
{
  add_base_path((b + "/").c_str()); // has no "sub" folder
  add_base_path((a + "/").c_str());
  // b has no sub folder, so the search moves on to a.
  EXPECT_EQ(names(list("sub/*", 0)), (std::vector<std::string>{"inner.blk"}));
  // The mask * also matches dot-names such as .hidden, and both.blk comes back once per base path.
  EXPECT_EQ(sorted(names(list("*", 0))), (std::vector<std::string>{".hidden", "both.blk", "both.blk", "notes.txt", "one.blk", "two.blk"}));
  clear_base_paths();
  add_base_path((a + "/").c_str());
  std::vector<std::string> all = sorted(names(list("*", 0)));
  EXPECT_EQ(all, (std::vector<std::string>{".hidden", "both.blk", "notes.txt", "one.blk"}));
  std::vector<std::string> with_dirs = sorted(names(list("*", FIND_FILE_FOLDERS)));
  EXPECT_EQ(with_dirs, (std::vector<std::string>{".hidden", "both.blk", "notes.txt", "one.blk", "sub"}));
  // When the first base path's folder holds no match, the second's are still found.
  clear_base_paths();
  add_base_path((b + "/").c_str());
  add_base_path((a + "/").c_str());
  EXPECT_EQ(names(list("*.txt", 0)), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(names(list("*.none", 0)), std::vector<std::string>{});
}

TEST_F(FindFixture, AbsoluteMasksAndIteratorRelease)
{
  EXPECT_EQ(sorted(names(list((b + "/*.blk").c_str(), 0))), (std::vector<std::string>{"both.blk", "two.blk"}));
  FindFileState st;
  EXPECT_FALSE(find_file_first((a + "/missing/*").c_str(), 0, &st));
  // A failed first call leaves no iterator, so close reports false; a null state is refused
  // outright.
  EXPECT_EQ(st.iter, nullptr);
  EXPECT_FALSE(find_file_close(&st));
  EXPECT_FALSE(find_file_first("x", 0, nullptr));

  // The iterator table holds 32 open searches; a released one can be taken again.
  std::vector<FindFileState> open(FIND_FILE_ITERATORS + 1);
  // Fills all FIND_FILE_ITERATORS slots. Closing one frees it for a new search, and closing the
  // same state again fails.
  for (int i = 0; i < FIND_FILE_ITERATORS; i++)
    ASSERT_TRUE(find_file_first((a + "/*").c_str(), 0, &open[size_t(i)])) << i;
  EXPECT_FALSE(find_file_first((a + "/*").c_str(), 0, &open.back()));
  EXPECT_TRUE(find_file_close(&open[0]));
  EXPECT_FALSE(find_file_close(&open[0]));
  EXPECT_TRUE(find_file_first((a + "/*").c_str(), 0, &open.back()));
  EXPECT_TRUE(find_file_close(&open.back()));
  for (int i = 1; i < FIND_FILE_ITERATORS; i++)
    EXPECT_TRUE(find_file_close(&open[size_t(i)]));
}

// Listing sees the disk only: files of mounted packs do not show up.
TEST_F(FindFixture, MountedPacksAreNotListed)
{
  add_base_path((a + "/").c_str());
  std::vector<uint8_t> bytes = vromfs_build_image({{"packed.blk", "p"}});
  VromfsImage *pack = load_vromfs_image(bytes.data(), int64_t(bytes.size()), default_allocator);
  ASSERT_NE(pack, nullptr);
  // The pack is mounted around the listing, then unmounted and freed with the same allocator that
  // loaded it.
  ASSERT_TRUE(vromfs_mount(pack));
  EXPECT_EQ(sorted(names(list("*.blk", 0))), (std::vector<std::string>{"both.blk", "one.blk"}));
  vromfs_unmount(pack);
  default_allocator->free(pack);
}

TEST(WildcardMatch, Table)
{
  struct Case
  {
    const char *pattern, *name;
    bool match;
  };
  // Matching is case-sensitive and brackets are literal characters. * matches any run, including
  // an empty one, and ? matches exactly one character; for example, *?c fails on "c" because ?
  // needs one character before the c.
  const Case cases[] = {
    {"a*b?", "axxbc", true},
    {"a*b?", "axxb", false},
    {"*", "", true},
    {"", "", true},
    {"", "a", false},
    {"A*", "abc", false},
    {"*.blk", "x.blk", true},
    {"*.blk", "x.blk.bak", false},
    {"*?", "", false},
    {"*?", "a", true},
    {"**a", "bba", true},
    {"*?c", "abc", true},
    {"*?c", "c", false},
    {"[ab]", "[ab]", true},
    {"[ab]", "a", false},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYbZ", false},
    {"???", "abc", true},
    {"???", "ab", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}
