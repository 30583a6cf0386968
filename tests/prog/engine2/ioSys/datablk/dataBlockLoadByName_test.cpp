// DataBlock::load: the four file-name forms, missing and empty files, and ".patch"
// overlays that come from the mounted packs only.
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include "prog/engine2/osApiWrappers/filePackSeam.h"
#include "prog/engine2/osApiWrappers/fileHooks.h"
#include "prog/engine2/osApiWrappers/vromfsImage.h"
#include "prog/engine2/osApiWrappers/vromfsMount.h"
#include "prog/engine2/osApiWrappers/vromfsWriter.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "tests/prog/engine2/ioSys/datablk/blkTestUtil.h"

namespace
{
// A pack provider over in-memory entries keyed by the exact name looked up.
struct FakePacks
{
  // Function-local statics give the static callbacks and the fixture one shared map and one lookup
  // log. SetUp clears both.
  static std::map<std::string, std::string> &entries()
  {
    static std::map<std::string, std::string> e;
    return e;
  }
  static std::vector<std::string> &lookups()
  {
    static std::vector<std::string> l;
    return l;
  }
  // Records every name asked for, so tests can tell whether a patch was looked for. A hit returns
  // a pointer into the stored string, which stays valid while the map entry does.
  static VromfsEntryRef find(const char *name, VromfsImage **out)
  {
    if (out)
      *out = nullptr;
    lookups().push_back(name);
    auto it = entries().find(name);
    if (it == entries().end())
      return {nullptr, 0};
    return {it->second.data(), int64_t(it->second.size())};
  }
  // The other callbacks report no pack first, no pack path, no time and no coverage, so only find
  // has an effect.
  static bool packFirst(const VromfsImage *) { return false; }
  static const char *packPath(const VromfsImage *, uint32_t *) { return nullptr; }
  static int64_t modTime(const VromfsImage *) { return -1; }
  static bool covers(const char *) { return false; }
};

const FilePackProvider fake_provider = {FakePacks::find, FakePacks::packFirst, FakePacks::packPath, FakePacks::modTime,
  FakePacks::covers};

class BlkLoadByName : public ::testing::Test
{
protected:
  // Each test gets a fresh temporary directory and the fake provider, and the previous provider is
  // kept for TearDown.
  void SetUp() override
  {
    char tmpl[] = "/tmp/blkloadXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    FakePacks::entries().clear();
    FakePacks::lookups().clear();
    prevProvider = file_set_pack_provider(&fake_provider);
  }
  void TearDown() override
  {
    // The provider is restored first. Files are removed before rmdir, which removes only an empty
    // directory.
    file_set_pack_provider(prevProvider);
    for (const std::string &f : files)
      remove(f.c_str());
    rmdir(dir.c_str());
  }
  // Writes a file in the test directory and records it for removal.
  std::string write(const std::string &name, const std::string &content)
  {
    const std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    files.push_back(path);
    return path;
  }
  // Exact-name search of the fake provider's lookup log.
  bool looked_up(const std::string &name) const
  {
    for (const std::string &l : FakePacks::lookups())
      if (l == name)
        return true;
    return false;
  }

  std::string dir;
  std::vector<std::string> files;
  const FilePackProvider *prevProvider = nullptr;
  BlkSwitchesCleared switches;
};

struct Notifier : DataBlock::IReadNotifier
{
  std::vector<std::string> names;
  void onFileRead(const char *n) override { names.push_back(n); }
};
} // namespace

TEST_F(BlkLoadByName, NameFormsAreTriedInOrder)
{
  write("a.blk", "v:i=2\n");
  DataBlock b;
  // Loading dir/a finds a.blk when no plain a exists. The source name becomes the resolved path,
  // and the patch lookup uses that path plus .patch.
  ASSERT_TRUE(b.load((dir + "/a").c_str()));
  EXPECT_EQ(b.getInt("v", 0), 2);
  EXPECT_EQ(std::string(b.getNameMap()->getSrcName()), dir + "/a.blk");
  EXPECT_TRUE(looked_up(dir + "/a.blk.patch"));

  // Once a plain a exists, it is taken before a.blk.
  write("a", "v:i=1\n");
  ASSERT_TRUE(b.load((dir + "/a").c_str()));
  EXPECT_EQ(b.getInt("v", 0), 1);

  DataBlock bin;
  bin.addInt("v", 3);
  ASSERT_TRUE(bin.saveToBinaryFile((dir + "/c.blk.bin").c_str(), true));
  files.push_back(dir + "/c.blk.bin");
  // With only c.blk.bin present, dir/c loads the binary file.
  ASSERT_TRUE(b.load((dir + "/c").c_str()));
  EXPECT_EQ(b.getInt("v", 0), 3);
}

TEST_F(BlkLoadByName, MissingAndInvalidNames)
{
  struct Case
  {
    std::string name;
    bool null_name;
    std::string message;
  };
  const std::string missing = dir + "/nothing";
  // A missing file, an empty name and a null name each give false, one non-fatal report, and an
  // invalid block whose old param is gone.
  const Case cases[] = {
    {missing, false, "BLK not found: '" + missing + "'"},
    {"", false, "invalid BLK filename: ''"},
    {"", true, "invalid BLK filename: ''"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.message);
    CollectingPipe pipe;
    DataBlock::ErrorPipeScope scope(&pipe);
    DataBlock b;
    b.addInt("old", 1);
    EXPECT_FALSE(b.load(c.null_name ? nullptr : c.name.c_str()));
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(b.paramCount(), 0);
    ASSERT_EQ(pipe.entries.size(), 1u);
    EXPECT_EQ(pipe.last(), c.message);
    EXPECT_FALSE(pipe.entries[0].fatal);
  }
}

namespace
{
std::vector<std::string> open_failures;
// Records each file name the open-failure hook reports; cleared for every case.
void record_open_failure(const char *name) { open_failures.push_back(name); }
} // namespace

TEST_F(BlkLoadByName, OpenFailureHookOnlyUnderTheFatalSwitchAndNotQuiet)
{
  const std::string missing = dir + "/absent";
  on_file_open_failed = record_open_failure;
  struct Case
  {
    bool fatal_switch, quiet;
    size_t hook_calls;
  };
  // The hook runs only with the fatal switch on and the block not quiet. The report's fatal flag
  // follows the switch whatever the quiet state.
  for (const Case &c : {Case{false, false, 0}, Case{true, false, 1}, Case{true, true, 0}})
  {
    open_failures.clear();
    blk_fatal_on_missing_file = c.fatal_switch;
    CollectingPipe pipe; // takes the report, so the fatal switch ends nothing
    DataBlock::ErrorPipeScope scope(&pipe);
    DataBlock b;
    b.setQuiet(c.quiet);
    EXPECT_FALSE(b.load(missing.c_str()));
    EXPECT_EQ(open_failures.size(), c.hook_calls);
    ASSERT_EQ(pipe.entries.size(), 1u);
    EXPECT_EQ(pipe.entries[0].fatal, c.fatal_switch);
  }
  // Clears the hook and the switch so later tests start from the defaults.
  on_file_open_failed = nullptr;
  blk_fatal_on_missing_file = false;
}

TEST_F(BlkLoadByName, EmptyFileLoadsEmptyWithoutPatchLookup)
{
  const std::string path = write("e.blk", "");
  Notifier n;
  datablock_set_read_notifier(&n);
  DataBlock b;
  b.addInt("old", 1);
  // An empty file loads as an empty tree that replaces the old content. The notifier is told the
  // path, and no patch is looked for.
  EXPECT_TRUE(b.load(path.c_str()));
  // Detaches the notifier before n goes out of scope.
  datablock_set_read_notifier(nullptr);
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_FALSE(looked_up(path + ".patch"));
  EXPECT_EQ(n.names, std::vector<std::string>{path});
}

TEST_F(BlkLoadByName, PatchesComeFromPacksOnly)
{
  const std::string path = write("cfg.blk", "a:i=1\nb:i=2\nsub{\nx:i=1\n}\n");
  // A .patch file on disk beside cfg.blk is not applied. Only the pack entry set below takes
  // effect.
  write("cfg.blk.patch", "c:i=99\n"); // on disk: ignored
  {
    CollectingPipe pipe;
    DataBlock::ErrorPipeScope scope(&pipe);
    DataBlock b;
    ASSERT_TRUE(b.load(path.c_str())) << pipe.last();
    EXPECT_EQ(b.getInt("c", -1), -1);
  }
  // "@override:a" replaces a, "@delete:b" removes b, and a plain c is added. sub and the source
  // name keep the base file's values.
  FakePacks::entries()[path + ".patch"] = "\"@override:a\":i=10\n\"@delete:b\":i=0\nc:i=3\n";
  {
    CollectingPipe pipe;
    DataBlock::ErrorPipeScope scope(&pipe);
    DataBlock b;
    ASSERT_TRUE(b.load(path.c_str())) << pipe.last();
    EXPECT_EQ(b.getInt("a", 0), 10);
    EXPECT_EQ(b.findParam("b"), -1);
    EXPECT_EQ(b.getInt("c", 0), 3);
    EXPECT_EQ(b.getBlockByName("sub")->getInt("x", 0), 1);
    EXPECT_EQ(std::string(b.getNameMap()->getSrcName()), path);
  }
}

TEST_F(BlkLoadByName, BinaryFileWithTextPatch)
{
  DataBlock src;
  src.addInt("a", 1);
  src.addStr("s", "text");
  const std::string path = dir + "/bin.blk";
  ASSERT_TRUE(src.saveToBinaryFile(path.c_str(), false));
  files.push_back(path);
  // A text patch applies on top of a binary base file just as on a text one.
  FakePacks::entries()[path + ".patch"] = "\"@override:a\":i=5\n";
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock b;
  ASSERT_TRUE(b.load(path.c_str())) << pipe.last();
  EXPECT_EQ(b.getInt("a", 0), 5);
  EXPECT_STREQ(b.getStr("s", ""), "text");
}

TEST_F(BlkLoadByName, BrokenPatchFailsTheLoadButKeepsTheFile)
{
  const std::string path = write("p.blk", "a:i=1\n");
  // The patch opens broken{ without closing it, so it fails to parse. load returns false, yet the
  // base file's a stays loaded.
  FakePacks::entries()[path + ".patch"] = "b:i=2\nbroken{\n";
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock b;
  EXPECT_FALSE(b.load(path.c_str()));
  EXPECT_EQ(b.getInt("a", 0), 1);
  EXPECT_FALSE(pipe.entries.empty());
}

TEST_F(BlkLoadByName, BrokenFileFailsWithoutPatch)
{
  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  // These twelve bytes do not load. The load fails with a read error, and the patch, though
  // present, is never looked for.
  const std::string path = write("bad.blk", std::string("\x00\x42\x42\x46\x03\x00\x00\x00\x10\x00\x00\x00", 12));
  FakePacks::entries()[path + ".patch"] = "c:i=3\n";
  DataBlock b;
  EXPECT_FALSE(b.load(path.c_str()));
  EXPECT_EQ(pipe.last(), "BLK read error: '" + path + "'");
  EXPECT_FALSE(looked_up(path + ".patch"));
}

TEST(BlkLoadByNameRealPacks, PatchFromAMountedPack)
{
  char tmpl[] = "/tmp/blkpackXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/settings.blk";
  {
    FILE *f = fopen(path.c_str(), "wb");
    fputs("a:i=1\nkeep:t=\"yes\"\n", f);
    fclose(f);
  }
  VromfsWriteOptions opt;
  opt.packing = VromfsWriteOptions::ZSTD;
  // Builds a real pack image in memory with zstd packing, holding the patch under the bare name
  // settings.blk.patch.
  const std::vector<uint8_t> image =
    vromfs_build_image({{"settings.blk.patch", "\"@override:a\":i=7\nadded:i=3\n"}, {"other.txt", "x"}}, opt);
  VromfsImage *pack = load_vromfs_image(image.data(), int64_t(image.size()), default_allocator);
  ASSERT_NE(pack, nullptr);
  std::string mount_dir = dir + "/";
  // vromfs_mount gets the mount directory as a writable NUL-terminated char buffer copied from
  // mount_dir, which ends in a slash. After mounting, the pack's settings.blk.patch is used as the
  // patch of path, as the checks below show.
  std::vector<char> mount_buf(mount_dir.begin(), mount_dir.end());
  mount_buf.push_back(0);

  DataBlock before;
  // Before mounting, no patch exists and a keeps its file value.
  ASSERT_TRUE(before.load(path.c_str()));
  EXPECT_EQ(before.getInt("a", 0), 1);

  vromfs_mount(pack, true, mount_buf.data());
  DataBlock b;
  // The result is kept and checked only after unmounting, freeing and file removal, so a failed
  // load cannot skip the cleanup through an early ASSERT return.
  const bool ok = b.load(path.c_str());
  vromfs_unmount(pack);
  default_allocator->free(pack);
  remove(path.c_str());
  rmdir(dir.c_str());

  ASSERT_TRUE(ok);
  EXPECT_EQ(b.getInt("a", 0), 7);
  EXPECT_EQ(b.getInt("added", 0), 3);
  EXPECT_STREQ(b.getStr("keep", ""), "yes");
}
