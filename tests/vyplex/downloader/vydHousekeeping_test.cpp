/*
 * Tests the housekeeping step run on a game folder before downloading: filling missing files from
 * another install of the same project, restoring recorded file times, and moving files that match
 * cleanup masks aside. Each test first builds a folder from a fixture with GameFolder and loads
 * the project's manifest, and only then makes a VydHousekeeping. The selected vector holds one
 * flag per manifest file, in manifest order. The last test checks the file digest helper on a
 * large file and on a missing one.
 */
#include "fileActionTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydDigest.h"
#include "vyplex/downloader/vydHousekeeping.h"
#include "vyplex/downloader/vydStorage.h"

namespace
{
// Shared file time. Checks compare against it and against kTime + 10 to tell a file left alone
// from one that was replaced.
constexpr int64_t kTime = 1600000000;

// Four files, indexes 0 to 3. The fourth carries the pack_hd tag and is left unselected in the
// copy test.
VydFixture shared_fixture()
{
  VydFixture fx;
  fx.files = {timed_file("data/a.bin", "content of a", kTime), timed_file("b.bin", "content of b", kTime),
    timed_file("c.bin", "content of c", kTime), timed_file("hd/tex.dat", "hd", kTime, {"pack_hd"})};
  return fx;
}
} // namespace

TEST(VydHousekeeping, CopiesFromAnotherInstallOnlyWhatItsDigestConfirms)
{
  GameFolder g;
  TempFolder home;
  VydFixture fx = shared_fixture();
  // The complete fixture, including a, goes into a second install with its own manifest, which
  // serves as the copy source.
  ASSERT_TRUE(vyd_fixture_write(fx, g.tmp.path("other"), g.tmp.path("other/game.vyp")));
  // Ours: a missing, b present with another time, c in place.
  fx.files[0].onDisk = false;
  g.install(fx);
  // With only its time changed, b becomes a copy candidate: the log checked below shows a copy
  // from the other install was tried for it.
  vy_set_file_mtime(g.folder().join("b.bin"), kTime + 10);
  // The other install's b was changed behind the manifest's back, size and time kept.
  g.tmp.file("other/b.bin", "CONTENT OF B");
  vy_set_file_mtime(g.tmp.path("other/b.bin"), kTime);

  VydStorage storage(home.path());
  // Both folders are registered under the same project name, and the storage is handed to the
  // keeper below.
  storage.registerFolder(g.tmp.path("other"), "game");
  storage.registerFolder(g.folder(), "game");
  storage.loadProject("game", nullptr);
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  ASSERT_TRUE(project.loadManifest(true));
  // Index 3, the hd pack, is unselected, so its manifest state must end as stateNotSelected.
  std::vector<uint8_t> selected = {1, 1, 1, 0};
  VyEvent stop;
  VydHousekeeping keeper(&project, selected, &stop, &storage);
  // Drops callback lines from loading, so the status and progress checks below see only what
  // prepareFiles reported.
  cb.clear();
  LogCapture log;
  keeper.prepareFiles({});

  EXPECT_EQ(g.read("data/a.bin"), "content of a");
  EXPECT_EQ(vy_file_mtime(g.folder().join("data/a.bin")), kTime);
  EXPECT_EQ(g.read("b.bin"), "content of b"); // the bad copy never replaced it
  EXPECT_EQ(vy_file_mtime(g.folder().join("b.bin")), kTime + 10);
  EXPECT_EQ(g.read("c.bin"), "content of c");
  // a was missing and was restored from the other install together with its recorded time kTime.
  EXPECT_TRUE(log.contains("Copied " + g.tmp.str("other/data/a.bin") + " to " + g.folder().join("data/a.bin").str()));
  EXPECT_TRUE(log.contains("Couldn't copy " + g.tmp.str("other/b.bin") + " to " + g.folder().join("b.bin").str()));
  EXPECT_EQ(project.manifest.files[3].state, VypManifest::stateNotSelected);
  // Only the file actually put in place counts as copied: its pieces get checked before
  // resume data may claim them; the refused copy and the file in place do not.
  EXPECT_EQ(keeper.copiedFiles(), (std::vector<uint8_t>{1, 0, 0, 0}));
  const auto lines = cb.lines();
  // Status "3 0" must be reported exactly once during preparation, and the last line must report
  // 100 percent.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "status 3 0"), 1);
  EXPECT_EQ(lines.back(), "progress 100.0");
  // No copy is left, in the side folder where they are made or anywhere else.
  for (auto &e : std::filesystem::recursive_directory_iterator(g.tmp.str("game")))
  {
    if (!e.is_directory())
    {
      EXPECT_EQ(e.path().string().find("copy"), std::string::npos) << e.path();
    }
  }
  // The storage is stopped explicitly before the temporary folders go out of scope.
  storage.stop();
}

TEST(VydHousekeeping, FileTimesAreSetOnlyInsideTheFolder)
{
  GameFolder g;
  VydFixture fx;
  fx.files = {timed_file("t.bin", "t", kTime), timed_file("zero.bin", "z", 0), timed_file("lnk", "l", kTime)};
  g.install(fx);
  // lnk is installed as a regular file and then replaced by a link to a file outside the folder,
  // so the manifest still lists it.
  std::filesystem::remove(g.tmp.str(g.rel("lnk")));
  g.link("lnk", g.tmp.str("outside/keep.txt"));
  vy_set_file_mtime(g.tmp.path("outside/keep.txt"), 1234);
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  ASSERT_TRUE(project.loadManifest(true));
  std::vector<uint8_t> selected(3, 1);
  VydHousekeeping keeper(&project, selected, nullptr, nullptr);
  // The time is made wrong so that the first restore has something to set. Only a changed time
  // returns true.
  vy_set_file_mtime(g.folder().join("t.bin"), 5);
  EXPECT_TRUE(keeper.restoreFileTime(0, g.folder().join("t.bin")));
  EXPECT_EQ(vy_file_mtime(g.folder().join("t.bin")), kTime);
  EXPECT_FALSE(keeper.restoreFileTime(0, g.folder().join("t.bin"))); // already right
  LogCapture log;
  // A recorded time of 0 is not applied. The call returns false and logs the reason.
  EXPECT_FALSE(keeper.restoreFileTime(1, g.folder().join("zero.bin")));
  EXPECT_TRUE(log.contains("File " + g.folder().join("zero.bin").str() + " time is 0, nothing to set"));
  // The link is not followed: false is returned and the outside target keeps its time 1234.
  EXPECT_FALSE(keeper.restoreFileTime(2, g.folder().join("lnk")));
  EXPECT_EQ(vy_file_mtime(g.tmp.path("outside/keep.txt")), 1234);
  // Passes both for an existing file and for a path whose folder does not exist yet.
  EXPECT_TRUE(keeper.checkWritePermissions({g.folder().join("t.bin"), g.folder().join("new/x")}));
}

TEST(VydHousekeeping, CleanUpMovesMaskedFilesAsideAndNeverFollowsLinks)
{
  GameFolder g;
  VydFixture fx;
  // bin/member.old matches *.old, yet it is kept below, like the manifest's own x.old and
  // cache/kept.dat.
  VydFixtureFile zip = zip_file("bin/pack.zip", {{"member.old", "m", 0, false, false}});
  fx.files = {timed_file("x.old", "x", 0), timed_file("cache/kept.dat", "k", 0), zip};
  g.install(fx);
  g.file("bin/member.old");
  g.file("a.old");
  g.file("keep1.old");
  g.file("sub/deep/b.old");
  g.file("cache/junk.dat");
  g.file("trash/t1");
  g.file("trash/inner/t2");
  g.tmp.file("outside/z.old", "z");
  g.tmp.file("outside/trash/o", "o");
  g.link("lnk", g.tmp.str("outside"));
  g.link("trash2", g.tmp.str("outside/trash"));
  g.link("self", g.folder().str()); // a link back to the folder: no loop
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  // *.old matches at any depth; cache masks a folder whose manifest file stays while junk goes;
  // trash* removes the trash folder as a whole; keep* exempts keep1.old.
  project.addCleanupMask("*.old");
  project.addCleanupMask("cache");
  project.addCleanupMask("trash*");
  project.addCleanupIgnoreMask("keep*");
  ASSERT_TRUE(wait_obsolete_cleared(project));
  ASSERT_TRUE(project.loadManifest(true));
  std::vector<uint8_t> selected(3, 1);
  VydHousekeeping keeper(&project, selected, nullptr, nullptr);
  LogCapture log;
  keeper.cleanObsolete();

  for (const char *gone : {"a.old", "sub/deep/b.old", "cache/junk.dat", "trash"})
    EXPECT_FALSE(g.has(gone)) << gone;
  // sub/deep stays after its only file is moved, because emptied folders that match no mask are
  // not removed.
  for (const char *kept : {"x.old", "keep1.old", "bin/member.old", "cache/kept.dat", "sub/deep"})
    EXPECT_TRUE(g.has(kept)) << kept;
  EXPECT_TRUE(log.contains("Obsolete folder " + g.folder().join("trash").str() + " removed"));
  EXPECT_EQ(g.tmp.read("outside/z.old"), "z");
  EXPECT_EQ(g.tmp.read("outside/trash/o"), "o");
  for (const char *link : {"lnk", "trash2", "self"})
    EXPECT_TRUE(std::filesystem::is_symlink(g.tmp.str(g.rel(link)))) << link;
  size_t obsolete = 0;
  // Only regular files directly inside .obsolete are counted, which shows that moved files land
  // there flat and not in their original subfolders.
  for (auto &e : std::filesystem::directory_iterator(g.tmp.str(g.rel(".obsolete"))))
    obsolete += e.is_regular_file();
  EXPECT_EQ(obsolete, 5u); // a.old, b.old, junk.dat, t1, t2
}

TEST(VydHousekeeping, FileDigestIsReadInChunks)
{
  TempFolder tmp;
  // 2 * 1048576 + 5 bytes leaves a short tail after the whole mebibytes, so a chunked read must
  // include that last piece to match the in-memory SHA-1.
  std::string data(2 * 1048576 + 5, 'q');
  tmp.file("f", data);
  EXPECT_EQ(vyd_file_sha1_hex(tmp.path("f")), vyd_sha1_hex(data.data(), data.size()));
  EXPECT_TRUE(vyd_file_sha1_hex(tmp.path("missing")).empty());
}
