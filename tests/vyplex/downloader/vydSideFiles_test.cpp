/*
 * Checks the helpers that name and maintain a manifest's side files. The path helpers append
 * suffixes to the whole manifest name, so projects that differ only after a dot get distinct
 * files. The update-list codec turns string lists into a length-prefixed list text and back, and
 * the file functions write, read and remove that text beside a manifest. The last test checks that
 * each writer replaces a link standing at a side file's path instead of writing through it.
 */
#include "vyplex/base/logCapture.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydFastResume.h"
#include "vyplex/downloader/vydSideFiles.h"

#include <gtest/gtest.h>
#include <libtorrent/add_torrent_params.hpp>
#include <sys/stat.h>
#include <unistd.h>

TEST(VydSideFiles, NamesAreAppendedSoDottedProjectsNeverShareAFile)
{
  struct Case
  {
    std::string folder, project, manifest, resume, update, old;
  };
  for (const Case &c : {
         // Each row traces one project. For "a.b" the manifest is "/g/a.b.vyp", and the resume and
         // update names append to that whole name. The old-manifest name inserts "_old" before
         // ".vyp", so "a.b" and "a.c" never collide.
         Case{"/g", "game", "/g/game.vyp", "/g/game.vyp.resume", "/g/game.vyp.update", "/g/game_old.vyp"},
         Case{"/g", "a.b", "/g/a.b.vyp", "/g/a.b.vyp.resume", "/g/a.b.vyp.update", "/g/a.b_old.vyp"},
         Case{"/g", "a.c", "/g/a.c.vyp", "/g/a.c.vyp.resume", "/g/a.c.vyp.update", "/g/a.c_old.vyp"},
         Case{"rel/dir", "x", "rel/dir/x.vyp", "rel/dir/x.vyp.resume", "rel/dir/x.vyp.update", "rel/dir/x_old.vyp"},
       })
  {
    VyPath m = vyd_manifest_path(VyPath(c.folder), c.project);
    EXPECT_EQ(m.str(), c.manifest);
    EXPECT_EQ(vyd_resume_path(m).str(), c.resume);
    EXPECT_EQ(vyd_update_list_path(m).str(), c.update);
    EXPECT_EQ(vyd_old_manifest_path(m).str(), c.old);
  }
  // A manifest path without ".vyp" keeps its whole name.
  EXPECT_EQ(vyd_old_manifest_path(VyPath("/g/a.b")).str(), "/g/a.b_old.vyp");
  // Pack version files append ".ver" to the pack name as given, so "hd.v2" and "hd.v3" stay apart.
  EXPECT_EQ(vyd_pack_version_path(VyPath("/g"), "hd.v2").str(), "/g/hd.v2.ver");
  EXPECT_EQ(vyd_pack_version_path(VyPath("/g"), "hd.v3").str(), "/g/hd.v3.ver");
}

TEST(VydSideFiles, UpdateListEncoding)
{
  // Each string is written as its byte length, a colon and its bytes, inside "l" and "e": "a/b"
  // becomes "3:a/b", and an empty string still writes "0:".
  EXPECT_EQ(vyd_encode_update_list(VydStrings({"a/b", "cd"})), "l3:a/b2:cde");
  EXPECT_EQ(vyd_encode_update_list(VydStrings({""})), "l0:e");

  std::vector<std::string> out;
  // Decoding keeps an integer item as its digits, so "i5e" comes back as "5". A dictionary at the
  // top decodes successfully to an empty list.
  const std::string text = "l3:a/b2:cdi5ee";
  ASSERT_TRUE(vyd_decode_update_list(reinterpret_cast<const uint8_t *>(text.data()), text.size(), out));
  EXPECT_EQ(out, (std::vector<std::string>{"a/b", "cd", "5"}));
  const std::string dict = "d1:a1:be";
  ASSERT_TRUE(vyd_decode_update_list(reinterpret_cast<const uint8_t *>(dict.data()), dict.size(), out));
  EXPECT_TRUE(out.empty());
  // Each input is truncated, unterminated, of an unknown type, has an oversized length or nests a
  // dictionary in the list, and must make decoding fail.
  for (const std::string bad : {"l3:abe", "x", "l", "l99999999999999999999:e", "ld1:aee", "li1e"})
    EXPECT_FALSE(vyd_decode_update_list(reinterpret_cast<const uint8_t *>(bad.data()), bad.size(), out)) << bad;
}

TEST(VydSideFiles, UpdateListFile)
{
  TempFolder tmp;
  VyPath m = tmp.path("game.vyp");
  EXPECT_TRUE(vyd_remove_update_list(m)); // nothing there
  // Reading a missing list gives null rather than an empty list.
  EXPECT_EQ(vyd_read_update_list(m), nullptr);

  ASSERT_TRUE(vyd_write_update_list(m, VydStrings({"a/b", "c"})));
  EXPECT_EQ(tmp.read("game.vyp.update"), "l3:a/b1:ce");
  // An empty list means nothing is outstanding: a stale list must not survive it.
  EXPECT_TRUE(vyd_write_update_list(m, VydStrings()));
  EXPECT_FALSE(tmp.exists("game.vyp.update"));
  EXPECT_TRUE(vyd_write_update_list(m, VydStrings())); // nothing there, still fine
  ASSERT_TRUE(vyd_write_update_list(m, VydStrings({"a/b", "c"})));

  VydStrings *list = vyd_read_update_list(m);
  ASSERT_NE(list, nullptr);
  // The list is read through its interface: get beyond the last index returns null instead of
  // failing, and release is called once for each list the reader returns.
  IVyplex2Strings *strings = list;
  ASSERT_EQ(strings->size(), 2u);
  EXPECT_STREQ(strings->get(0), "a/b");
  EXPECT_EQ(strings->get(2), nullptr);
  strings->release();

  tmp.file("game.vyp.update", "d1:ai1ee");
  list = vyd_read_update_list(m);
  ASSERT_NE(list, nullptr); // a dictionary reads as an empty list, not as none
  EXPECT_EQ(list->size(), 0u);
  list->release();
  // Text that does not decode makes the read give null, unlike the dictionary above.
  tmp.file("game.vyp.update", "garbage");
  EXPECT_EQ(vyd_read_update_list(m), nullptr);

  EXPECT_TRUE(vyd_remove_update_list(m));
  EXPECT_FALSE(tmp.exists("game.vyp.update"));
}

// The side files are written to a new file renamed over their name: a symbolic link put
// in their place is replaced, and neither the file it points to nor another hard link of
// the old file is written.
TEST(VydSideFiles, ALinkInPlaceOfASideFileIsReplacedAndItsTargetKept)
{
  struct Writer
  {
    const char *name;
    // path gives the side file's name for a manifest and write produces that file, so each writer
    // faces the same link setup.
    std::function<VyPath(const VyPath &)> path;
    std::function<bool(const VyPath &)> write;
  } writers[] = {
    {"update list", vyd_update_list_path, [](const VyPath &m) { return vyd_write_update_list(m, VydStrings({"a/b"})); }},
    {"resume data", vyd_resume_path, [](const VyPath &m) { return vyd_write_resume_file(m, lt::add_torrent_params()); }},
  };
  for (const Writer &w : writers)
    for (bool hard : {false, true})
    {
      SCOPED_TRACE(std::string(w.name) + (hard ? ", hard link" : ", symbolic link"));
      TempFolder tmp;
      tmp.file("outside/keep.txt", "precious");
      const VyPath m = tmp.path("game/game.vyp");
      tmp.folder("game");
      const VyPath side = w.path(m);
      // The conditional picks link or symlink, which share a signature, so one call plants either
      // a hard or a symbolic link to the outside file at the side file's path.
      ASSERT_EQ((hard ? link : symlink)(tmp.str("outside/keep.txt").c_str(), side.c_str()), 0);
      ASSERT_TRUE(w.write(m));
      EXPECT_EQ(tmp.read("outside/keep.txt"), "precious");
      struct stat st;
      // lstat inspects the entry itself, not a link target: a regular file with one link and some
      // bytes shows that a new file was renamed into place.
      ASSERT_EQ(lstat(side.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_GT(st.st_size, 0);
    }
}
