/*
 * Tests the file handle layer: open-mode flags on disk files, the open-failure hook and OF_QUIET,
 * lookup of relative and absolute names under the base path list, refusal of over-long joined
 * paths, the results for null handles, stdio-style operations, and in-memory or file-backed
 * handles served through a pack provider. The fixture creates a scratch folder, resets the case
 * tables and base paths, and installs record_failure as on_file_open_failed, so tests can see
 * which names reported a failed open. TearDown unhooks it and deletes the folder. A TestPacks
 * object installs its provider only for its own lifetime, so pack lookups apply just inside the
 * test that creates one.
 */
#include "prog/engine2/osApiWrappers/fileIo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/fileHooks.h"
#include "tests/prog/engine2/osApiWrappers/fileTestUtil.h"

using namespace filetest;

namespace
{
// Names passed to the open-failure hook, in call order; cleared for each test.
std::vector<std::string> failed_names;
void record_failure(const char *name) { failed_names.push_back(name); }

class FileIoTest : public ::testing::Test
{
protected:
  std::string dir;
  void SetUp() override
  {
    init_case_tables();
    clear_base_paths();
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    failed_names.clear();
    // Installed after the clear, so only this test's failures are recorded.
    on_file_open_failed = record_failure;
  }
  void TearDown() override
  {
    on_file_open_failed = nullptr;
    clear_base_paths();
    std::filesystem::remove_all(dir);
  }
  std::string at(const std::string &rel) const { return dir + "/" + rel; }
  // Reads in 64-byte chunks until file_read returns zero or a negative value, which works the same
  // for disk and memory handles.
  std::string slurp(FileHandle fp)
  {
    std::string out;
    char buf[64];
    int n;
    while ((n = file_read(fp, buf, sizeof(buf))) > 0)
      out.append(buf, size_t(n));
    return out;
  }
};

TEST_F(FileIoTest, EveryOpenMode)
{
  struct Case
  {
    uint32_t flags;
    bool exists;         // file present before the open
    bool opens;
    std::string write;   // written after the open
    std::string content; // file content afterwards
  };
  // One row per flags value. For example, OF_RDWR on "old" writing "N" leaves "Nld", because
  // read-write keeps the bytes and starts at offset 0, while OF_RDWR | OF_CREATE truncates first
  // and leaves "N".
  const Case cases[] = {
    {OF_READ, true, true, "", "old"},
    {OF_READ, false, false, "", ""},
    {OF_WRITE, true, true, "new", "new"},              // truncates
    {OF_WRITE | OF_CREATE, false, true, "new", "new"}, // creates
    {OF_RDWR, true, true, "N", "Nld"},                 // keeps the content, writes at 0
    {OF_RDWR, false, false, "", ""},
    {OF_RDWR | OF_CREATE, true, true, "N", "N"},       // truncates
    {OF_APPEND, true, true, "+", "old+"},
    {OF_APPEND | OF_READ, true, true, "+", "old+"},
    {OF_APPEND | OF_WRITE, false, true, "+", "+"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    std::string path = at("mode.bin");
    // Removed on every round, so exists alone decides the starting state regardless of the
    // previous row.
    std::filesystem::remove(path);
    if (c.exists)
      write_file(path, "old");
    FileHandle fp = file_open(path.c_str(), c.flags);
    // Success must match opens exactly; rows where the open fails skip the write and content
    // checks.
    ASSERT_EQ(fp != nullptr, c.opens);
    if (!fp)
      continue;
    EXPECT_FALSE(file_is_mem_handle(fp));
    if (!c.write.empty())
    {
      EXPECT_EQ(file_write(fp, c.write.data(), int(c.write.size())), int(c.write.size()));
    }
    EXPECT_EQ(file_close(fp), 0);
    // The content is read back through ordinary streams after the close, so this checks what
    // reached the disk.
    EXPECT_EQ(read_file(path), c.content);
  }

  // Read and write together: r+b reads the old bytes.
  write_file(at("rw.bin"), "hello");
  FileHandle fp = file_open(at("rw.bin").c_str(), OF_RDWR);
  char buf[5];
  EXPECT_EQ(file_read(fp, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  file_close(fp);
}

TEST_F(FileIoTest, NoAccessBitLogsAndSkipsTheFailureHook)
{
  write_file(at("a.txt"), "x");
  // Flags with no access bit (0, or only OF_QUIET | OF_CREATE) are refused without calling the
  // failure hook, and so are a null or empty name.
  EXPECT_EQ(file_open(at("a.txt").c_str(), 0), nullptr);
  EXPECT_EQ(file_open(at("a.txt").c_str(), OF_QUIET | OF_CREATE), nullptr);
  EXPECT_TRUE(failed_names.empty());
  EXPECT_EQ(file_open(nullptr, OF_READ), nullptr);
  EXPECT_EQ(file_open("", OF_READ), nullptr);
  EXPECT_TRUE(failed_names.empty());
}

TEST_F(FileIoTest, FailureHookUnlessQuiet)
{
  EXPECT_EQ(file_open(at("missing").c_str(), OF_READ), nullptr);
  // The second open differs only by OF_QUIET, so the hook sees a single name, the full path as
  // given.
  EXPECT_EQ(file_open(at("missing").c_str(), OF_READ | OF_QUIET), nullptr);
  ASSERT_EQ(failed_names.size(), 1u);
  EXPECT_EQ(failed_names[0], at("missing"));
}

TEST_F(FileIoTest, BasePathsInSlotOrder)
{
  write_file(at("b1/f.txt"), "one");
  write_file(at("b2/f.txt"), "two");
  write_file(at("b2/only2.txt"), "only");
  add_base_path((dir + "/b1/").c_str());
  add_base_path((dir + "/b2/").c_str());

  // Base paths are tried in the order they were added: b1 has f.txt, so its copy wins over b2's.
  FileHandle fp = file_open("f.txt", OF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(slurp(fp), "one");
  file_close(fp);

  // A leading ./ is still resolved under the base paths; only b2 has this file.
  fp = file_open("./only2.txt", OF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(slurp(fp), "only");
  file_close(fp);

  // A base path under which the name is a folder is skipped.
  std::filesystem::create_directories(at("b1/g"));
  write_file(at("b2/g"), "file g");
  // Under b1 the name g is a folder, so lookup moves on to b2 and opens the file there.
  fp = file_open("g", OF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(slurp(fp), "file g");
  file_close(fp);
}

TEST_F(FileIoTest, AbsoluteNameAlsoTriedUnderBasePaths)
{
  write_file(at("b/x/y"), "under base");
  add_base_path((dir + "/b/").c_str());
  // A name starting with / that does not exist as given is also joined to the base paths: dir/b/
  // plus /x/y reaches the file.
  FileHandle fp = file_open("/x/y", OF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(slurp(fp), "under base");
  file_close(fp);

  // An absolute name that is a folder is opened as it is.
  std::filesystem::create_directories(at("folder"));
  // A folder opened by its absolute path yields a handle instead of a failure.
  fp = file_open(at("folder").c_str(), OF_READ);
  EXPECT_NE(fp, nullptr);
  file_close(fp);
}

TEST_F(FileIoTest, TooLongNamesAreRefusedNeverCut)
{
  // A joined path longer than 515 characters whose first 515 characters name an existing file: the
  // open must fail instead of opening (or truncating) that other file.
  std::string base = dir + "/";
  std::string d1(200, 'p'), d2(200, 'q');
  std::string prefix = base + d1 + "/" + d2 + "/";
  ASSERT_LT(prefix.size(), size_t(FILE_PATH_MAX_LEN));
  // victim is exactly FILE_PATH_MAX_LEN characters long. long_rel joined to base is 20 characters
  // longer and begins with victim's path, so any cut of the joined name would land on victim.
  std::string victim = prefix + std::string(FILE_PATH_MAX_LEN - prefix.size(), 'v');
  ASSERT_EQ(victim.size(), size_t(FILE_PATH_MAX_LEN));
  write_file(victim, "keep me");
  std::string long_rel = d1 + "/" + d2 + "/" + std::string(FILE_PATH_MAX_LEN - prefix.size() + 20, 'v');

  add_base_path(base.c_str());
  // The two base-path opens and the absolute open all fail, each reporting one failure (three in
  // total), and victim keeps its content.
  EXPECT_EQ(file_open(long_rel.c_str(), OF_WRITE | OF_CREATE), nullptr);
  EXPECT_EQ(file_open(long_rel.c_str(), OF_READ), nullptr);
  std::string long_abs = base + long_rel;
  EXPECT_EQ(file_open(long_abs.c_str(), OF_WRITE | OF_CREATE), nullptr);
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(failed_names.size(), 3u);
}

TEST_F(FileIoTest, NullHandles)
{
  char buf[4];
  FileInfo info;
  // Each call with a null handle returns its error value (-1, or nullptr for file_gets);
  // file_flush just returns.
  EXPECT_EQ(file_close(nullptr), -1);
  EXPECT_EQ(file_read(nullptr, buf, 4), -1);
  EXPECT_EQ(file_write(nullptr, buf, 4), -1);
  EXPECT_EQ(file_printf(nullptr, "x"), -1);
  EXPECT_EQ(file_print_fmt(nullptr, "x", nullptr, 0), -1);
  EXPECT_EQ(file_gets(buf, 4, nullptr), nullptr);
  EXPECT_EQ(file_seek_to(nullptr, 0), -1);
  EXPECT_EQ(file_tell(nullptr), -1);
  EXPECT_EQ(file_length(nullptr), -1);
  EXPECT_EQ(file_stat_handle(nullptr, &info), -1);
  file_flush(nullptr);
}

TEST_F(FileIoTest, StdioHandleOperations)
{
  FileHandle fp = file_open(at("s.txt").c_str(), OF_RDWR | OF_CREATE);
  ASSERT_NE(fp, nullptr);
  // file_printf returns the bytes written. "line-7\n" is 7, then "ta1" is 3 and "l" is 1, which
  // gives a length and position of 11.
  EXPECT_EQ(file_printf(fp, "%s-%d\n", "line", 7), 7);
  auto args = fmt_args("ta", 1);
  EXPECT_EQ(file_print_fmt(fp, "%s%d", args.data(), int(args.size())), 3);
  EXPECT_EQ(file_write(fp, "l", 1), 1);
  EXPECT_EQ(file_length(fp), 11);
  EXPECT_EQ(file_tell(fp), 11);
  EXPECT_EQ(file_seek_to(fp, 0), 0);
  char line[32];
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "line-7\n");
  // After the 7-byte line the position is 7, and a relative seek of 1 moves to 8; seeking 2 back
  // from the end of 11 bytes lands on 9.
  EXPECT_EQ(file_seek_rel(fp, 1), 0);
  EXPECT_EQ(file_tell(fp), 8);
  EXPECT_EQ(file_seek_to_end(fp, -2), 0);
  EXPECT_EQ(file_tell(fp), 9);
  FileInfo info;
  // Flushed before the stat so that buffered writes show in the reported size.
  file_flush(fp);
  EXPECT_EQ(file_stat_handle(fp, &info), 0);
  EXPECT_EQ(info.size, 11);
  EXPECT_GT(info.mtime, 0);
  file_close(fp);

  char templ[256];
  snprintf(templ, sizeof(templ), "%s/tmpXXXXXX", dir.c_str());
  // file_open_temp replaces the X placeholder in templ in place, and the file stays on disk after
  // fclose.
  FILE *tf = file_open_temp(templ);
  ASSERT_NE(tf, nullptr);
  EXPECT_EQ(std::string(templ).find("XXXXXX"), std::string::npos);
  fclose(tf);
  EXPECT_TRUE(std::filesystem::exists(templ));
}

TEST_F(FileIoTest, InMemoryHandleFromPack)
{
  TestPacks packs;
  packs.entries["mem.txt"].data = "ab\ncd";
  FileHandle fp = file_open("mem.txt", OF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_TRUE(file_is_mem_handle(fp));
  // Memory handles have the low bit of the handle value set.
  EXPECT_EQ(uintptr_t(fp) & 1, 1u);
  EXPECT_EQ(file_length(fp), 5);

  char line[16];
  // On this memory handle, file_gets returns lines without their newline, while the file-backed
  // entry further down keeps it.
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "ab");
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "cd");
  EXPECT_EQ(file_gets(line, sizeof(line), fp), nullptr);

  // Seeking to the length (5) is allowed, but one past it (6) fails and leaves the position
  // unchanged; relative or end seeks outside 0..5 fail too.
  EXPECT_EQ(file_seek_to(fp, 5), 0);
  EXPECT_EQ(file_seek_to(fp, 6), -1);
  EXPECT_EQ(file_tell(fp), 5);
  EXPECT_EQ(file_seek_rel(fp, -6), -1);
  EXPECT_EQ(file_seek_to_end(fp, 1), -1);
  // End minus 2 gives position 3, so the read that follows returns only "cd".
  EXPECT_EQ(file_seek_to_end(fp, -2), 0);
  char buf[8];
  EXPECT_EQ(file_read(fp, buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "cd");
  EXPECT_EQ(file_read(fp, buf, 8), 0);
  // Writes to a memory handle report 0 bytes rather than an error.
  EXPECT_EQ(file_write(fp, "x", 1), 0);
  EXPECT_EQ(file_printf(fp, "x"), 0);
  EXPECT_EQ(file_print_fmt(fp, "x", nullptr, 0), 0);

  FileInfo info;
  EXPECT_EQ(file_stat_handle(fp, &info), 0);
  EXPECT_EQ(info.size, 5);
  // Memory handles have no modification time, so mtime is -1.
  EXPECT_EQ(info.mtime, -1);
  EXPECT_EQ(file_close(fp), 0);
}

TEST_F(FileIoTest, GetsCutsAtBufferSize)
{
  TestPacks packs;
  packs.entries["long.txt"].data = "abcdef\ng";
  FileHandle fp = file_open("long.txt", OF_READ);
  char line[4];
  // A 4-byte buffer holds three characters plus the terminator; the newline left after "def" then
  // comes back as an empty line.
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "abc");
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "def");
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), ""); // the newline after a full buffer
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "g");
  EXPECT_EQ(file_gets(line, sizeof(line), fp), nullptr);
  file_close(fp);
}

TEST_F(FileIoTest, PackLookupRules)
{
  TestPacks packs;
  packs.entries["a.blk"].data = "from pack";
  write_file(at("a.blk"), "from disk");
  write_file(at("disk_only.blk"), "disk");
  add_base_path((dir + "/").c_str());

  FileHandle fp = file_open("a.blk", OF_READ);
  // With packFirst set, the pack copy wins over the disk file under the base path.
  EXPECT_TRUE(file_is_mem_handle(fp));
  EXPECT_EQ(slurp(fp), "from pack");
  file_close(fp);

  fp = file_open("a.blk", OF_RDWR); // not a pure read: the disk file
  ASSERT_NE(fp, nullptr);
  EXPECT_FALSE(file_is_mem_handle(fp));
  file_close(fp);

  // OF_PACKS_ONLY skips the disk entirely, so the disk-only file is not found; only the call
  // without OF_QUIET reaches the hook.
  EXPECT_EQ(file_open("disk_only.blk", OF_READ | OF_PACKS_ONLY), nullptr);
  EXPECT_EQ(file_open("disk_only.blk", OF_READ | OF_PACKS_ONLY | OF_QUIET), nullptr);
  EXPECT_EQ(failed_names, std::vector<std::string>{"disk_only.blk"});

  // Without the pack-first flag the disk wins, and the pack serves what the disk lacks.
  packs.packFirst = false;
  packs.entries["pack_only.blk"].data = "pack";
  // The provider's isPackFirst reads packFirst on each open, so the change takes effect at once
  // and the disk copy wins.
  fp = file_open("a.blk", OF_READ);
  EXPECT_FALSE(file_is_mem_handle(fp));
  EXPECT_EQ(slurp(fp), "from disk");
  file_close(fp);
  fp = file_open("pack_only.blk", OF_READ);
  EXPECT_TRUE(file_is_mem_handle(fp));
  file_close(fp);
  // OF_PACKS_ONLY still reaches the pack copy even though the disk would win otherwise.
  fp = file_open("a.blk", OF_READ | OF_PACKS_ONLY);
  EXPECT_TRUE(file_is_mem_handle(fp));
  file_close(fp);
}

TEST_F(FileIoTest, FileBackedPackEntry)
{
  TestPacks packs;
  std::string pack = at("game.vromfs");
  // The entry's bytes start after the 6-character HEADER and cover the 13 characters
  // "one\ntwo\nthree", so TRAILER lies outside the entry.
  write_file(pack, "HEADER" "one\ntwo\nthree" "TRAILER");
  auto &e = packs.entries["lines.txt"];
  e.packFile = pack;
  e.offset = 6;
  e.size = 13;

  FileHandle fp = file_open("lines.txt", OF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_length(fp), 13);
  char line[32];
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "one\n");
  // Positions count from the start of the entry, not from the start of the pack file.
  EXPECT_EQ(file_tell(fp), 4);
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "two\n");
  // The last line runs into the pack's next bytes: cut at the entry's end.
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "three");
  EXPECT_EQ(file_tell(fp), 13);
  EXPECT_EQ(file_gets(line, sizeof(line), fp), nullptr);

  EXPECT_EQ(file_seek_to(fp, 4), 0);
  char buf[32];
  // From offset 4 only 9 bytes of the entry remain, so a 32-byte read stops there.
  EXPECT_EQ(file_read(fp, buf, 32), 9);
  EXPECT_EQ(std::string(buf, 9), "two\nthree");
  EXPECT_EQ(file_close(fp), 0);

  // A file-backed pack of another kind is not served.
  e.tag = 0x42434B44;
  // With this tag reported by packFilePath, the entry is no longer served and the open fails.
  EXPECT_EQ(file_open("lines.txt", OF_READ), nullptr);
}

TEST_F(FileIoTest, HandleTableHolds128)
{
  TestPacks packs;
  packs.entries["x"].data = "x";
  std::vector<FileHandle> open;
  // FILE_MEM_HANDLE_COUNT memory handles can be open at once; the next open fails until one is
  // closed, and then it succeeds again.
  for (int i = 0; i < FILE_MEM_HANDLE_COUNT; i++)
  {
    FileHandle fp = file_open("x", OF_READ);
    ASSERT_NE(fp, nullptr);
    open.push_back(fp);
  }
  EXPECT_EQ(file_open("x", OF_READ), nullptr);
  file_close(open.back());
  open.back() = file_open("x", OF_READ);
  EXPECT_NE(open.back(), nullptr);
  for (FileHandle fp : open)
    EXPECT_EQ(file_close(fp), 0);
}
} // namespace

namespace
{
TEST_F(FileIoTest, CoverageFlagsFollowTheProviderAndTheList)
{
  // Base paths 0, 1 and 2 are "/g/", the empty path and "/h/"; the empty one reads as covered even
  // without a pack provider.
  add_base_path("/g/");
  add_base_path("");
  add_base_path("/h/");
  EXPECT_FALSE(base_path_is_covered(0)); // no packs yet
  EXPECT_TRUE(base_path_is_covered(1));
  {
    TestPacks packs;
    packs.coveredPrefix = "/g/res/";
    // covers accepts base paths that are a prefix of coveredPrefix, so "/g/" becomes covered and
    // "/h/" does not.
    base_path_update_coverage(); // what the mount table does after a mount
    EXPECT_TRUE(base_path_is_covered(0));
    EXPECT_TRUE(base_path_is_covered(1));
    EXPECT_FALSE(base_path_is_covered(2));
    // Once "/g/" is removed, the empty path moves to index 0 and "/h/" to index 1, and their flags
    // are recomputed.
    remove_base_path("/g/"); // list changes recompute the flags
    EXPECT_TRUE(base_path_is_covered(0));
    EXPECT_FALSE(base_path_is_covered(1));
  }
  // Leaving the block destroys packs, which removes the provider; only the empty base path stays
  // covered.
  EXPECT_TRUE(base_path_is_covered(0)); // provider removed: only the empty base path
  EXPECT_FALSE(base_path_is_covered(1));
}
} // namespace
