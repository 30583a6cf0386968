#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/vromfsImage.h"
#include "prog/engine2/osApiWrappers/vromfsMount.h"
#include "prog/engine2/osApiWrappers/vromfsWriter.h"
#include "tests/prog/engine2/osApiWrappers/fileTestUtil.h"
#include "tests/prog/engine2/osApiWrappers/logCapture.h"

namespace
{
// Builds an image with the chosen packing (ZSTD unless stated) and loads it from the byte vector;
// a load failure is recorded by the EXPECT, but the null pointer is still returned to the caller.
VromfsImage *mem_pack(const std::vector<VromfsWriteFile> &files, VromfsWriteOptions::Packing packing = VromfsWriteOptions::ZSTD)
{
  VromfsWriteOptions o;
  o.packing = packing;
  std::vector<uint8_t> bytes = vromfs_build_image(files, o);
  VromfsImage *img = load_vromfs_image(bytes.data(), int64_t(bytes.size()), default_allocator);
  EXPECT_NE(img, nullptr);
  return img;
}

// A null data pointer means no mounted pack serves the name; a found entry of size 0 gives an
// empty string without touching its data pointer, which for such entries is 1 rather than an
// address.
std::string found(const char *name)
{
  VromfsImage *pack = nullptr;
  VromfsEntryRef r = vromfs_find_file(name, &pack);
  if (!r.data)
    return "<none>";
  return r.size ? std::string(r.data, size_t(r.size)) : std::string();
}

// Reads through the general file API in 64-byte chunks; for example a 5003-byte entry arrives as
// 78 full chunks and one of 11, and the loop ends at the first count of 0 or less.
std::string read_through_file_api(const char *name, uint32_t flags = OF_READ)
{
  FileHandle fp = file_open(name, flags | OF_QUIET);
  if (!fp)
    return "<none>";
  std::string s;
  char buf[64];
  for (int n; (n = file_read(fp, buf, sizeof(buf))) > 0;)
    s.append(buf, size_t(n));
  file_close(fp);
  return s;
}

// Each test starts and ends with an empty mount table and the one empty base path.
struct MountFixture : testing::Test
{
  // Images registered through keep; TearDown unmounts each and frees it by the matching route:
  // release_vromfs_pack for file-backed ones, the allocator's free for images loaded from memory.
  std::vector<VromfsImage *> packs;
  std::string scratch = filetest::make_scratch_dir();
  void SetUp() override
  {
    // Leaves exactly one base path, the empty one, so names are resolved as given.
    clear_base_paths();
    add_base_path("");
  }
  void TearDown() override
  {
    for (VromfsImage *p : packs)
    {
      vromfs_unmount(p);
      if (vromfs_is_file_backed(p))
        release_vromfs_pack(p, default_allocator);
      else
        default_allocator->free(p);
    }
    // The used-slot count comes back through the argument; 0 shows every mount made in the test
    // was undone.
    int used = -1;
    vromfs_get_mount_table(&used);
    EXPECT_EQ(used, 0);
    clear_base_paths();
    std::filesystem::remove_all(scratch);
  }
  // Returns its argument so it can wrap mem_pack inline.
  VromfsImage *keep(VromfsImage *p)
  {
    packs.push_back(p);
    return p;
  }
};
} // namespace

// A plain mount adds the pack after earlier ones, and the first pack holding a name serves it;
// mounting with true puts the pack in front, as slot order c, a, b shows.
TEST_F(MountFixture, MountOrderDecidesWhichPackServesAName)
{
  VromfsImage *a = keep(mem_pack({{"same.txt", "from A"}, {"only_a.txt", "a"}}));
  VromfsImage *b = keep(mem_pack({{"same.txt", "from B"}, {"only_b.txt", "b"}}, VromfsWriteOptions::ZLIB));
  EXPECT_EQ(found("same.txt"), "<none>");
  ASSERT_TRUE(vromfs_mount(a));
  ASSERT_TRUE(vromfs_mount(b));
  EXPECT_EQ(found("same.txt"), "from A");
  EXPECT_EQ(found("only_b.txt"), "b");
  EXPECT_EQ(found("SAME.TXT"), "from A"); // names are looked up lower case

  VromfsImage *c = keep(mem_pack({{"same.txt", "from C"}}, VromfsWriteOptions::STORED));
  ASSERT_TRUE(vromfs_mount(c, true));
  EXPECT_EQ(found("same.txt"), "from C");
  int used = 0;
  const VromfsMountSlot *slots = vromfs_get_mount_table(&used);
  ASSERT_EQ(used, 3);
  EXPECT_EQ(slots[0].img, c);
  EXPECT_EQ(slots[1].img, a);
  EXPECT_EQ(slots[2].img, b);

  // vromfs_unmount returns the image's mount folder, null here since none was given.
  EXPECT_EQ(vromfs_unmount(c), nullptr);
  EXPECT_EQ(found("same.txt"), "from A");
  EXPECT_EQ(vromfs_unmount(c), nullptr); // not mounted any more: nothing changes
  vromfs_get_mount_table(&used);
  EXPECT_EQ(used, 2);
  // A null image changes nothing and also returns null.
  EXPECT_EQ(vromfs_unmount(nullptr), nullptr);
}

// The second pack holds 38 entries: file0, file3, ... file108 exist, while file1, file4, ...
// file109 do not. Other probes cover a prefix of a real name and short names absent from both
// packs.
TEST_F(MountFixture, LookupInPacksWithOneAndManyNames)
{
  std::vector<VromfsWriteFile> many;
  for (int i = 0; i < 37; i++)
    many.push_back({"dir/file" + std::to_string(i * 3) + ".txt", std::to_string(i)});
  many.push_back({"zero.bin", ""});
  keep(mem_pack({{"one.txt", "1"}}));
  keep(mem_pack(many));
  for (VromfsImage *p : packs)
    vromfs_mount(p);
  EXPECT_EQ(found("one.txt"), "1");
  EXPECT_EQ(found("one.tx"), "<none>");
  EXPECT_EQ(found("a"), "<none>");
  EXPECT_EQ(found("zzz"), "<none>");
  for (int i = 0; i < 37; i++)
  {
    EXPECT_EQ(found(("dir/file" + std::to_string(i * 3) + ".txt").c_str()), std::to_string(i));
    EXPECT_EQ(found(("dir/file" + std::to_string(i * 3 + 1) + ".txt").c_str()), "<none>");
  }
  // An entry of size 0 is found (data value 1) and opens as an empty file.
  VromfsEntryRef z = vromfs_find_file("zero.bin", nullptr);
  EXPECT_EQ(z.data, reinterpret_cast<const char *>(1));
  EXPECT_EQ(z.size, 0);
  EXPECT_EQ(read_through_file_api("zero.bin"), "");
}

// vromfs_mount rewrites the folder text in place, with backslashes turned to slashes and letters
// to lower case; the pack keeps this very buffer, as the pointer compare shows.
TEST_F(MountFixture, MountFolderIsNormalisedAndMatchedAsPrefix)
{
  VromfsImage *p = keep(mem_pack({{"x.blk", "x"}}));
  char dir[] = "Res\\Data\\";
  ASSERT_TRUE(vromfs_mount(p, false, dir));
  EXPECT_STREQ(dir, "res/data/");
  EXPECT_EQ(vromfs_get_mount_dir(p), dir);
  // With a folder set, a name must begin with it and the rest is the key, so the bare name misses.
  EXPECT_EQ(found("RES/DATA/x.blk"), "x");
  EXPECT_EQ(found("x.blk"), "<none>");

  char no_slash[] = "res";
  // Returns the previous folder, the buffer passed at mount; the new text "res" has no trailing
  // slash.
  EXPECT_EQ(vromfs_set_mount_dir(p, no_slash), dir);
  EXPECT_EQ(found("res/x.blk"), "<none>"); // the key would be "/x.blk"
  EXPECT_EQ(vromfs_unmount(p), no_slash);
}

// Base path 0 "/g/" is a prefix of the folder "/g/res/", so it counts as covered only while the
// pack is mounted; the empty base path 1 stays covered either way. The lookup of "res/a.txt"
// reaching the pack shows names are joined to a covered base path.
TEST_F(MountFixture, CoveredBasePathsLeadIntoPacks)
{
  clear_base_paths();
  add_base_path("/g/");
  add_base_path("");
  VromfsImage *p = keep(mem_pack({{"a.txt", "in pack"}}));
  char dir[] = "/g/res/";
  ASSERT_TRUE(vromfs_mount(p, false, dir));
  EXPECT_TRUE(base_path_is_covered(0));
  EXPECT_TRUE(base_path_is_covered(1));
  EXPECT_EQ(found("res/a.txt"), "in pack");
  EXPECT_EQ(read_through_file_api("res/a.txt"), "in pack");
  vromfs_unmount(p);
  EXPECT_FALSE(base_path_is_covered(0));
  EXPECT_TRUE(base_path_is_covered(1));
}

// With a disk base path and a pack mounted without folder, the pack wins for names both hold. The
// disk still serves names only it has, and OF_PACKS_ONLY hides it.
TEST_F(MountFixture, PacksServeTheFileApiAheadOfTheDisk)
{
  clear_base_paths();
  std::string base = scratch + "/";
  add_base_path(base.c_str());
  filetest::write_file(scratch + "/settings.blk", "from disk");
  filetest::write_file(scratch + "/disk_only.txt", "disk only");
  EXPECT_EQ(read_through_file_api("settings.blk"), "from disk");

  VromfsImage *p = keep(mem_pack({{"settings.blk", "from pack"}, {"pack_only.txt", "pack only"}}));
  // No mount folder: the base path is not covered, so the bare name is looked up in the pack.
  ASSERT_TRUE(vromfs_mount(p));
  EXPECT_EQ(read_through_file_api("settings.blk"), "from pack");
  EXPECT_EQ(read_through_file_api("pack_only.txt"), "pack only");
  EXPECT_EQ(read_through_file_api("disk_only.txt"), "disk only");
  EXPECT_EQ(read_through_file_api("pack_only.txt", OF_READ | OF_PACKS_ONLY), "pack only");
  EXPECT_EQ(read_through_file_api("disk_only.txt", OF_READ | OF_PACKS_ONLY), "<none>");

  // Seek and length work on a file served from a pack.
  FileHandle fp = file_open("settings.blk", OF_READ);
  ASSERT_NE(fp, nullptr);
  // The pack's settings.blk holds "from pack", 9 bytes; after seeking to 5 only "pack" (4 bytes)
  // remains, so reading 8 returns 4 and the zeroed buffer terminates the text.
  EXPECT_EQ(file_length(fp), 9);
  EXPECT_EQ(file_seek_to(fp, 5), 0);
  char buf[8] = {};
  EXPECT_EQ(file_read(fp, buf, 8), 4);
  EXPECT_STREQ(buf, "pack");
  file_close(fp);

  vromfs_unmount(p);
  EXPECT_EQ(read_through_file_api("settings.blk"), "from disk");
}

// A pack opened from a file is found only by a lookup that takes an out pointer, and it is served
// by file_open, including an entry of 5003 bytes read over many chunks.
TEST_F(MountFixture, FileBackedPackIsOpenedThroughFileOpenOnly)
{
  std::string path = scratch + "/data.vromfs";
  ASSERT_TRUE(vromfs_write_image_file(path.c_str(), {{"big.bin", std::string(5000, 'q') + "END"}, {"b.txt", "bee"}}));
  VromfsImage *p = open_vromfs_pack(path.c_str(), default_allocator);
  ASSERT_NE(p, nullptr);
  keep(p);
  ASSERT_TRUE(vromfs_mount(p));
  EXPECT_EQ(vromfs_find_file("b.txt", nullptr).data, nullptr); // a lookup without out pointer sees nothing
  VromfsImage *out = nullptr;
  EXPECT_NE(vromfs_find_file("b.txt", &out).data, nullptr);
  EXPECT_EQ(out, p);
  EXPECT_EQ(read_through_file_api("b.txt"), "bee");
  EXPECT_EQ(read_through_file_api("big.bin"), std::string(5000, 'q') + "END");
}

// Each image maps one name to a byte range of a disk file: offset 4, length 3 of "0123456789"
// gives "456". These images are not kept, so the test unmounts and releases them before TearDown
// checks the table.
TEST_F(MountFixture, FileEntryRecordReadsFromTheStartOfTheFile)
{
  std::string path = scratch + "/blob.bin";
  filetest::write_file(path, "0123456789");
  VromfsImage *whole = make_file_entry_image(default_allocator, path.c_str(), 0, 10, "blob/whole.bin");
  VromfsImage *part = make_file_entry_image(default_allocator, path.c_str(), 4, 3, "blob/part.bin");
  ASSERT_TRUE(vromfs_mount(whole));
  ASSERT_TRUE(vromfs_mount(part));
  EXPECT_EQ(read_through_file_api("blob/whole.bin"), "0123456789");
  EXPECT_EQ(read_through_file_api("blob/part.bin"), "456");
  vromfs_unmount(whole);
  vromfs_unmount(part);
  release_entry_image(whole);
  release_entry_image(part);
}

// Fills every one of VROMFS_MAX_MOUNTS slots with one-entry images named e0, e1, ...; after that,
// both mount forms fail and log. vromfs_replace_image swaps the image in an occupied slot and
// returns the old one, and it returns null for a slot that is not occupied.
TEST_F(MountFixture, FullTableRefusesAndLogs)
{
  VromfsImage *p = keep(mem_pack({{"f.txt", "f"}}));
  std::vector<VromfsImage *> extra;
  for (int i = 0; i < VROMFS_MAX_MOUNTS; i++)
  {
    extra.push_back(make_memory_entry_image(default_allocator, "e", 1, std::string("e").append(std::to_string(i)).c_str(), true));
    ASSERT_TRUE(vromfs_mount(extra.back()));
  }
  LogCapture cap;
  EXPECT_FALSE(vromfs_mount(p));
  EXPECT_FALSE(vromfs_mount(p, true));
  EXPECT_NE(cap.text().find("mount slots are used"), std::string::npos) << cap.text();
  EXPECT_EQ(found("f.txt"), "<none>");
  EXPECT_EQ(found("e47"), "e");
  // Extras were mounted in order, so slot 47 holds extra[47]; replacing it hides e47 and exposes
  // f.txt.
  EXPECT_EQ(vromfs_replace_image(47, p), extra[47]);
  EXPECT_EQ(found("f.txt"), "f");
  EXPECT_EQ(vromfs_replace_image(47, extra[47]), p);
  EXPECT_EQ(vromfs_replace_image(48, p), nullptr);
  for (VromfsImage *e : extra)
  {
    vromfs_unmount(e);
    release_entry_image(e);
  }
  EXPECT_EQ(vromfs_replace_image(0, p), nullptr); // an empty slot is not replaced
}

// A header-only record (names, offsets and sizes of data kept elsewhere) loads, but its offsets are no
// addresses: mounted, it serves no file.
TEST_F(MountFixture, HeaderOnlyRecordServesNothing)
{
  // Zeroing the data entry count in the built bytes leaves the name table intact: the image loads
  // with 2 names and no data entries, yet vromfs_entry_at still reports b.txt's size 2.
  std::vector<uint8_t> bytes = vromfs_build_image({{"a.txt", "aaa"}, {"b.txt", "bb"}});
  const uint32_t zero = 0;
  memcpy(bytes.data() + 16 + 20, &zero, 4); // data entry count 0
  VromfsImage *p = load_vromfs_image(bytes.data(), int64_t(bytes.size()), default_allocator);
  ASSERT_NE(p, nullptr);
  keep(p);
  EXPECT_EQ(p->dir.entryCount, 0);
  EXPECT_EQ(p->dir.nameCount, 2);
  EXPECT_EQ(vromfs_entry_at(p, 1).size, 2);
  ASSERT_TRUE(vromfs_mount(p));
  EXPECT_EQ(found("a.txt"), "<none>");
  EXPECT_EQ(read_through_file_api("a.txt", OF_READ | OF_PACKS_ONLY), "<none>");
}
