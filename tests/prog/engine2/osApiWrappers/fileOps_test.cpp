/*
 * Tests the path-level file operations: existence checks, stat, remove, rename, folder creation
 * and removal, and the path resolver, both on disk under base paths and against a pack provider.
 * FileOpsTest extends the shared scratch-folder fixture and installs record_delete as
 * on_file_deleted, so tests can see the resolved path that each removal deleted. SetUp returns
 * early when the base fixture failed, which keeps the hook from being installed when there is no
 * scratch folder.
 */
#include "prog/engine2/osApiWrappers/fileOps.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "prog/engine2/osApiWrappers/fileHooks.h"
#include "tests/prog/engine2/osApiWrappers/fileTestUtil.h"

using namespace filetest;

namespace
{
// Full paths reported by the delete hook, in call order.
std::vector<std::string> deleted;
void record_delete(const char *path) { deleted.push_back(path); }

class FileOpsTest : public ScratchDirTest
{
protected:
  void SetUp() override
  {
    ScratchDirTest::SetUp();
    // Stops here when the base SetUp failed, for example because no scratch folder could be
    // created.
    if (HasFatalFailure())
      return;
    deleted.clear();
    on_file_deleted = record_delete;
  }
  void TearDown() override
  {
    on_file_deleted = nullptr;
    ScratchDirTest::TearDown();
  }
};

TEST_F(FileOpsTest, ExistenceAndStat)
{
  write_file(at("b/cfg.blk"), "12345");
  std::filesystem::create_directories(at("b/sub"));
  add_base_path((dir + "/b/").c_str());

  EXPECT_TRUE(od_file_exist("cfg.blk"));
  // Existence accepts a ./ prefix and absolute paths, but rejects a trailing slash, an empty name
  // and a null name.
  EXPECT_TRUE(od_file_exist("./cfg.blk"));
  EXPECT_TRUE(od_file_exist(at("b/cfg.blk").c_str()));
  EXPECT_FALSE(od_file_exist("cfg.blk/"));
  EXPECT_FALSE(od_file_exist(""));
  EXPECT_FALSE(od_file_exist(nullptr));
  EXPECT_FALSE(od_file_exist("none.blk"));

  EXPECT_TRUE(dir_exists("sub"));
  EXPECT_TRUE(dir_exists(at("b/sub").c_str()));
  EXPECT_FALSE(dir_exists("cfg.blk")); // a regular file is not a folder
  EXPECT_FALSE(dir_exists("/sub"));    // an absolute name is not tried under the base paths

  FileInfo info;
  ASSERT_EQ(file_stat("cfg.blk", &info), 0);
  EXPECT_EQ(info.size, 5);
  EXPECT_GT(info.mtime, 0);
  // The ".." segments are followed: sub/../cfg.blk reaches cfg.blk under the base path.
  ASSERT_EQ(file_stat("sub/../cfg.blk", &info), 0);
  EXPECT_EQ(file_stat("none", &info), -1);
  EXPECT_EQ(file_stat(nullptr, &info), -1);
  EXPECT_EQ(file_stat("cfg.blk", nullptr), -1);
}

TEST_F(FileOpsTest, PacksAreSeenByExistenceAndStat)
{
  TestPacks packs;
  packs.entries["packed.blk"].data = "abc";
  // A file-backed entry: pack file p.bin, offset 0, size 7.
  packs.entries["backed.blk"] = TestPacks::Entry{"", at("p.bin"), 0, 7, 0};
  EXPECT_TRUE(od_file_exist("packed.blk"));
  EXPECT_FALSE(od_file_exist("backed.blk")); // file-backed entries need the record: not seen here
  FileInfo info;
  ASSERT_EQ(file_stat("packed.blk", &info), 0);
  EXPECT_EQ(info.size, 3);
  // Pack entries take their mtime from the provider's packModTime (1234567) and have no access
  // time (-1).
  EXPECT_EQ(info.mtime, 1234567);
  EXPECT_EQ(info.atime, -1);
  ASSERT_EQ(file_stat("backed.blk", &info), 0);
  EXPECT_EQ(info.size, 7);
}

TEST_F(FileOpsTest, RemoveAndRename)
{
  write_file(at("b1/x.txt"), "1");
  write_file(at("b2/y.txt"), "2");
  add_base_path((dir + "/b1/").c_str());
  add_base_path((dir + "/b2/").c_str());

  // y.txt exists only under b2, so removal goes through the base paths in order and the hook
  // receives the resolved full path.
  EXPECT_TRUE(file_remove("y.txt"));
  EXPECT_EQ(deleted, std::vector<std::string>{dir + "/b2/y.txt"});
  EXPECT_FALSE(file_remove("y.txt"));

  // The source resolves under b1, and the new name is placed beside it in b1.
  EXPECT_TRUE(file_rename("./x.txt", "z.txt"));
  EXPECT_TRUE(std::filesystem::exists(at("b1/z.txt")));
  EXPECT_TRUE(file_rename(at("b1/z.txt").c_str(), at("b2/w.txt").c_str()));
  EXPECT_EQ(read_file(at("b2/w.txt")), "1");
  EXPECT_FALSE(file_rename("none", "other"));

  EXPECT_TRUE(file_remove(at("b2/w.txt").c_str()));
  EXPECT_EQ(deleted.back(), at("b2/w.txt"));
}

TEST_F(FileOpsTest, Folders)
{
  add_base_path((dir + "/").c_str());
  EXPECT_TRUE(make_dirs("a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(at("a/b/c")));
  EXPECT_TRUE(make_dirs("a/b/c")); // already there
  // Doubled slashes and "." segments in an absolute path are accepted.
  EXPECT_TRUE(make_dirs((dir + "/abs//x/./y").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(at("abs/x/y")));

  EXPECT_TRUE(make_dir_for_file((dir + "/deep/er/file.txt").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(at("deep/er")));
  // A name with no folder part needs nothing created and succeeds; an empty name fails.
  EXPECT_TRUE(make_dir_for_file("plain.txt"));
  EXPECT_FALSE(make_dir_for_file(""));

  EXPECT_FALSE(remove_dir("a/b")); // not empty
  EXPECT_TRUE(remove_dir("a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(at("a/b/c")));
}

TEST_F(FileOpsTest, Resolve)
{
  write_file(at("b/file.txt"), "x");
  std::filesystem::create_directories(at("b/folder"));
  add_base_path((dir + "/b/").c_str());
  // The resolver returns the joined path for the first base path that has the name, with ".." and
  // doubled slashes collapsed.
  EXPECT_STREQ(resolve_file_path("file.txt"), at("b/file.txt").c_str());
  EXPECT_STREQ(resolve_file_path("folder/../file.txt"), at("b/file.txt").c_str());
  EXPECT_STREQ(resolve_dir_path("folder"), at("b/folder").c_str());
  EXPECT_STREQ(resolve_file_path((dir + "//b/file.txt").c_str()), at("b/file.txt").c_str());
  // resolve_dir_path rejects a regular file, and resolve_file_path rejects unknown and null names.
  EXPECT_EQ(resolve_dir_path(at("b/file.txt").c_str()), nullptr);
  EXPECT_EQ(resolve_file_path("none.txt"), nullptr);
  EXPECT_EQ(resolve_file_path(nullptr), nullptr);

  // The empty base path returns the name itself.
  clear_base_paths();
  add_base_path("");
  std::filesystem::path old = std::filesystem::current_path();
  // The working directory is changed so the bare names exist relative to it, and it is restored
  // afterwards.
  std::filesystem::current_path(at("b"));
  EXPECT_STREQ(resolve_file_path("file.txt"), "file.txt");
  EXPECT_STREQ(resolve_dir_path("folder"), "folder");
  std::filesystem::current_path(old);
}

TEST_F(FileOpsTest, ResolverBufferIsPerThread)
{
  write_file(at("b/one.txt"), "1");
  write_file(at("b/two.txt"), "2");
  add_base_path((dir + "/b/").c_str());
  // mine still holds its own result after another thread has resolved a name, because each thread
  // has its own result buffer.
  const char *mine = resolve_file_path("one.txt");
  std::string other;
  std::thread([&] { other = resolve_file_path("two.txt"); }).join();
  EXPECT_STREQ(mine, at("b/one.txt").c_str());
  EXPECT_EQ(other, at("b/two.txt"));
}

TEST_F(FileOpsTest, TooLongNamesAreRefused)
{
  // The resolver's buffer holds 511 characters: a longer joined path is refused, not cut.
  std::string base = dir + "/";
  add_base_path(base.c_str());
  std::string d(200, 'd');
  std::filesystem::create_directories(at(d + "/" + d));
  std::string prefix = d + "/" + d + "/";
  // cut_name is sized so that base + prefix + cut_name is exactly RESOLVE_PATH_BUF_SIZE - 1
  // characters. Adding two more f characters overflows, and the resolver must return null instead
  // of the shorter victim path.
  std::string cut_name = std::string(RESOLVE_PATH_BUF_SIZE - 1 - base.size() - prefix.size(), 'f');
  write_file(base + prefix + cut_name, "victim");
  std::string long_name = prefix + cut_name + "ff";
  ASSERT_EQ((base + prefix + cut_name).size(), size_t(RESOLVE_PATH_BUF_SIZE - 1));
  EXPECT_NE(resolve_file_path((prefix + cut_name).c_str()), nullptr);
  EXPECT_EQ(resolve_file_path(long_name.c_str()), nullptr);
  EXPECT_EQ(resolve_file_path((base + long_name).c_str()), nullptr);

  // A 600-character name fails every operation, and the victim file is still there afterwards.
  std::string huge(600, 'h');
  EXPECT_FALSE(file_remove(huge.c_str()));
  EXPECT_FALSE(od_file_exist(huge.c_str()));
  EXPECT_FALSE(make_dirs(huge.c_str()));
  FileInfo info;
  EXPECT_EQ(file_stat(huge.c_str(), &info), -1);
  EXPECT_TRUE(std::filesystem::exists(base + prefix + cut_name));
}
} // namespace
