/*
 * Tests the clean-up that deletes what an installed game folder does not hold. The keep-list form,
 * purify, removes files that the manifest's selected entries, their unpacked archive members,
 * enabled packs, request files and the given keep paths do not cover; the mask form, purifyMasks,
 * deletes only candidates matching a mask and no exclusion. Both run as an action that ends with
 * "purifydone", neither follows nor deletes links, and both leave what lies outside the folder as
 * it was.
 */
#include "fileActionTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydProjectPoll.h"
#include "vyplex/downloader/vydPurify.h"

namespace
{
// A game with plain files, a selected archive, an archive of a pack that is not
// enabled, a file of that pack, and hostile neighbours: links to the outside.
VydFixture game_fixture()
{
  VydFixture fx;
  // A selected archive whose member lib/member.so sits unpacked under bin.
  VydFixtureFile zip = zip_file("bin/pack.zip", {{"lib/member.so", "member", 0, false, false}});
  VydFixtureFile packZip = zip;
  packZip.path = "extra/pack.zip";
  // The copy is moved into the pack hd, which is not enabled unless a request names it.
  packZip.tags = {"bin", "pack_hd"};
  packZip.zip = {{"hdmember.so", "hd", 0, false, false}};
  fx.files = {timed_file("Data/A.bin", "aaa", 0), timed_file("data2/b.bin", "bbb", 0), zip, packZip,
    timed_file("hd/tex.dat", "hd", 0, {"pack_hd"})};
  return fx;
}

void populate(GameFolder &g)
{
  VydFixture fx = game_fixture();
  // Install does not write Data/A.bin, so the only copy on disk is the one below in other letter
  // case, which must still count as the entry.
  fx.files[0].onDisk = false;
  g.install(fx);
  g.file("data/a.BIN", "aaa"); // the entry Data/A.bin in another letter case
  g.file("bin/lib/member.so", "member");
  g.file("extra/hdmember.so", "hd");
  g.file("game_old.vyp", "old");
  g.file("stray.txt");
  g.file("junk/deeper/j.tmp");
  g.file(".hidden", "h");
  g.tmp.file("outside/inner/o.txt", "o");
  // A link to a folder outside and one to a file outside, so a walk that followed links would
  // reach files it must leave alone.
  g.link("outlink", g.tmp.str("outside"));
  g.link("data2/outfile", g.tmp.str("outside/keep.txt"));
}

void expect_outside_intact(const GameFolder &g)
{
  EXPECT_EQ(g.tmp.read("outside/keep.txt"), "outside");
  EXPECT_EQ(g.tmp.read("outside/inner/o.txt"), "o");
}
} // namespace

TEST(VydPurify, KeepListDeletesWhatTheInstallationDoesNotHold)
{
  GameFolder g;
  populate(g);
  g.file("launcher/keep.cfg");
  g.tmp.file("requests/hd.rq2", "");
  g.tmp.file("requests/old.ver", "");
  g.link("requests_in_game", g.tmp.str("requests"));
  ListCallback cb;
  VydProject plain(nullptr, "game", g.folder(), &cb);
  const char *keep[] = {"launcher/keep.cfg"};
  plain.purify(keep, 1);
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_TRUE(contains(cb.lines(), "purifydone"));
  // Files the installation holds survive, including the member unpacked from the selected archive,
  // the differently cased entry, the old manifest and the hidden file.
  for (const char *kept : {"game.vyp", "game_old.vyp", "data/a.BIN", "data2/b.bin", "bin/pack.zip",
         "bin/lib/member.so", "launcher/keep.cfg", ".hidden"})
    EXPECT_TRUE(g.has(kept)) << kept;
  // The pack hd is not enabled, so its archive, its member and its file go, and their folders with
  // them; junk goes as a whole.
  for (const char *gone : {"stray.txt", "junk", "extra", "hd"})
    EXPECT_FALSE(g.has(gone)) << gone;
  // Links are neither followed nor deleted.
  EXPECT_TRUE(std::filesystem::is_symlink(g.tmp.str(g.rel("outlink"))));
  EXPECT_TRUE(std::filesystem::is_symlink(g.tmp.str(g.rel("data2/outfile"))));
  expect_outside_intact(g);
  // The linked requests folder lies outside, so its file stays.
  EXPECT_TRUE(g.tmp.exists("requests/hd.rq2"));
}

TEST(VydPurify, EnabledPackAndRequestFilesSurvive)
{
  GameFolder g;
  populate(g);
  g.tmp.file(g.rel("requests/hd.rq2"), "");
  g.tmp.file(g.rel("requests/hd.ver"), "1");
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  // Requests inside the game folder enable hd, so the pack's files and the request files
  // themselves are kept.
  project.setPackRequestsFolder(g.folder().join("requests").c_str());
  project.purify(nullptr, 0);
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_TRUE(contains(cb.lines(), "purifydone"));
  for (const char *kept : {"extra/pack.zip", "extra/hdmember.so", "hd/tex.dat", "requests/hd.rq2", "requests/hd.ver"})
    EXPECT_TRUE(g.has(kept)) << kept;
  EXPECT_FALSE(g.has("stray.txt"));
}

TEST(VydPurify, MaskFormDeletesOnlyMatchingCandidates)
{
  struct Case
  {
    std::string name;
    std::vector<const char *> masks, exclusions;
    std::vector<std::string> gone, kept;
  };
  // In the first case keep1.tmp is spared by its exclusion, data2/b.tmp because the installation
  // holds it, and junk/deeper because a folder goes only when empty and matching; under "*" both
  // manifests stay though no exclusion covers them, and with no masks even the unenabled pack
  // member stays.
  const std::vector<Case> cases = {
    {"temporary files", {"*.tmp"}, {"keep*.tmp"}, {"x.tmp", "sub/y.tmp", "junk/deeper/j.tmp"},
      {"keep1.tmp", "data2/b.tmp", "stray.txt", "junk/deeper"}},
    {"manifests by name", {"*.vyp"}, {}, {"other.vyp"}, {"game.vyp", "game_old.vyp"}},
    {"manifests as whole paths", {"*"}, {"*.so", "*.zip", "*.dat", "*.bin", "*.BIN"}, {"stray.txt", "x.tmp"},
      {"game.vyp", "game_old.vyp", "bin/lib/member.so"}},
    {"no masks: nothing is deleted", {}, {}, {}, {"stray.txt", "x.tmp", "junk/deeper/j.tmp", "extra/hdmember.so"}},
  };
  // The game folder's own name looks like a glob; masks are matched below it.
  for (const std::string folderName : {"game", "g[a]me*?"})
    for (const Case &c : cases)
    {
      SCOPED_TRACE(folderName + ": " + c.name);
      GameFolder g(folderName);
      populate(g);
      g.file("x.tmp");
      g.file("sub/y.tmp");
      g.file("keep1.tmp");
      g.file("other.vyp");
      VydFixture fx = game_fixture();
      fx.files.push_back(timed_file("data2/b.tmp", "selected", 0));
      g.install(fx, "game.vyp", true);
      g.file("data2/b.tmp", "selected");
      ListCallback cb;
      VydProject project(nullptr, "game", g.folder(), &cb);
      // An empty mask or exclusion vector passes a count of zero.
      project.purifyMasks(c.masks.data(), int32_t(c.masks.size()), c.exclusions.data(), int32_t(c.exclusions.size()));
      ASSERT_TRUE(wait_for_end(cb));
      EXPECT_TRUE(contains(cb.lines(), "purifydone"));
      for (const auto &p : c.gone)
        EXPECT_FALSE(g.has(p)) << p;
      for (const auto &p : c.kept)
        EXPECT_TRUE(g.has(p)) << p;
      EXPECT_TRUE(std::filesystem::is_symlink(g.tmp.str(g.rel("outlink"))));
      expect_outside_intact(g);
    }
}

TEST(VydPurify, MaskFormRemovesOnlyEmptyMatchingFolders)
{
  GameFolder g;
  g.install(game_fixture(), "game.vyp", true);
  g.tmp.folder(g.rel("a/b/c"));
  g.tmp.folder(g.rel("x/c"));
  g.file("x/c2/file");
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  LogCapture log;
  // "*c*" matches any path below the folder that contains a c, while "a/b" names one folder.
  const char *masks[] = {"*c*", "a/b"};
  project.purifyMasks(masks, 2, nullptr, 0);
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_TRUE(log.contains("Removed empty folder a/b/c"));
  // a/b is removed only because a/b/c went before it and left it empty.
  EXPECT_TRUE(log.contains("Removed empty folder a/b"));
  EXPECT_FALSE(g.has("a/b"));
  EXPECT_TRUE(g.has("a"));     // does not match
  EXPECT_FALSE(g.has("x/c"));
  EXPECT_FALSE(g.has("x/c2")); // its file matched "*c*" as a whole path and went first
}

TEST(VydPurify, RefusedFolders)
{
  GameFolder g;
  g.install(game_fixture(), "game.vyp", true);
  // With its manifest present the folder is accepted; the root, the home folder and a link
  // resolving to home are refused even then.
  EXPECT_FALSE(vyd_purify_refuses(g.folder(), g.folder().join("game.vyp")));
  EXPECT_TRUE(vyd_purify_refuses(g.folder(), g.folder().join("missing.vyp")));
  EXPECT_TRUE(vyd_purify_refuses(VyPath("/"), g.folder().join("game.vyp")));
  EXPECT_TRUE(vyd_purify_refuses(vy_home_folder(), g.folder().join("game.vyp")));
  g.link("home", vy_home_folder().str()); // a link to the home folder is the home folder
  EXPECT_TRUE(vyd_purify_refuses(g.folder().join("home"), g.folder().join("game.vyp")));

  // Without its manifest the project does not run the clean-up at all.
  GameFolder empty;
  empty.file("precious.txt");
  ListCallback cb;
  VydProject project(nullptr, "game", empty.folder(), &cb);
  project.purify(nullptr, 0);
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_TRUE(contains(cb.lines(), "error 4"));
  EXPECT_TRUE(empty.has("precious.txt"));
}

TEST(VydPurify, StopDuringTheFileWalkEndsWithoutACompletion)
{
  GameFolder g;
  populate(g);
  for (int i = 0; i < 20; ++i)
    g.file("stray/" + std::to_string(i));
  // Twenty extra strays keep the walk busy long enough for the stop to land inside it.
  const std::vector<std::string> lines = lines_of_stopped_action(g, [](VydProject &project) { project.purify(nullptr, 0); });
  EXPECT_TRUE(contains(lines, "terminated"));
  EXPECT_FALSE(contains(lines, "purifydone"));
  EXPECT_TRUE(g.has("stray/9")); // the walk stopped long before it
}

TEST(VydPurify, GameFolderReachedThroughALinkIsCleanedInsideOnly)
{
  GameFolder g;
  populate(g);
  std::filesystem::create_symlink(g.tmp.str("game"), g.tmp.str("via_link"));
  ListCallback cb;
  // The project is given the link, so deletions must land inside the folder it points to while the
  // outside stays intact.
  VydProject project(nullptr, "game", g.tmp.path("via_link"), &cb);
  project.purify(nullptr, 0);
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_TRUE(contains(cb.lines(), "purifydone"));
  EXPECT_FALSE(g.has("stray.txt"));
  EXPECT_TRUE(g.has("data2/b.bin"));
  expect_outside_intact(g);
}

// Through a polling project the failure list reaches the launcher on its own thread.
TEST(VydPurify, PollingProjectDeliversTheListWhenPolled)
{
  GameFolder g;
  populate(g);
  RecordingCallback cb(true);
  VydProjectPoll project(nullptr, "game", g.folder(), &cb);
  const char *masks[] = {"*.txt"};
  project.purifyMasks(masks, 1, nullptr, 0);
  // wait_until calls this repeatedly, and each call drains the queue so the completion can reach
  // the callback.
  ASSERT_TRUE(wait_until([&] {
    while (project.poll())
    {
    }
    return contains(cb.lines(), "purifydone");
  }));
  EXPECT_FALSE(g.has("stray.txt"));
  expect_outside_intact(g);
  // Every callback ran on the test thread that polled.
  for (const auto &id : cb.threadIds())
    EXPECT_EQ(id, std::this_thread::get_id());
}
