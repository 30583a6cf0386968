/*
 * Tests VydProject::uninstall on a game folder installed from a fixture. Listed files and archive
 * members are removed, folders left empty go away, and unlisted files such as user settings stay.
 * Each test starts the uninstall, waits for the callback to report the end, then checks the
 * callback's lines, the folder contents and the captured log. Further cases check that links are
 * not followed out of the folder, that a member whose path the callback translates outside the
 * folder is reported as broken rather than deleted, and that stopping midway leaves the collected
 * folders in place.
 */
#include "fileActionTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydUninstall.h"

namespace
{
// Two plain files in nested folders, a zip whose two members belong under bin/lib, hd/tex.dat, and
// missing/m.bin.
VydFixture game_fixture()
{
  VydFixture fx;
  VydFixtureFile zip =
    zip_file("bin/pack.zip", {{"lib/member.so", "member", 0, false, false}, {"lib/gone.so", "gone", 0, false, false}});
  fx.files = {timed_file("a/b/x.bin", "x", 0), timed_file("a/y.bin", "y", 0), zip,
    timed_file("hd/tex.dat", "hd", 0, {"pack_hd"}), timed_file("missing/m.bin", "m", 0)};
  // missing/m.bin is listed but never written, so neither it nor its folder exists, which produces
  // the "Couldn't remove folder" log line.
  fx.files[4].onDisk = false;
  return fx;
}
} // namespace

TEST(VydUninstall, RemovesEveryListedFileAndArchiveMemberThenEmptyFolders)
{
  // The second name holds glob characters, so the folder path is checked not to be treated as a
  // pattern.
  for (const std::string name : {"game", "g[a]me*?"})
  {
    SCOPED_TRACE(name);
    GameFolder g(name);
    g.install(game_fixture());
    // Only one member is put on disk, so gone.so takes the "already gone" path.
    g.file("bin/lib/member.so", "member");
    // An unlisted file that must survive, so user/ and the game folder itself stay.
    g.file("user/settings.cfg");
    ListCallback cb;
    VydProject project(nullptr, "game", g.folder(), &cb);
    LogCapture log;
    project.uninstall();
    ASSERT_TRUE(wait_for_end(cb));
    EXPECT_TRUE(contains(cb.lines(), "uninstalldone"));
    for (const char *gone : {"a", "bin", "hd", "missing"})
      EXPECT_FALSE(g.has(gone)) << gone;
    for (const char *kept : {"game.vyp", "user/settings.cfg"})
      EXPECT_TRUE(g.has(kept)) << kept;
    EXPECT_TRUE(std::filesystem::is_directory(g.tmp.str(name)));
    EXPECT_TRUE(log.contains("Removed file " + g.folder().join("bin/lib/member.so").str()));
    EXPECT_TRUE(log.contains("File " + g.folder().join("bin/lib/gone.so").str() + " already gone"));
    EXPECT_TRUE(log.contains("Couldn't remove folder " + g.folder().join("missing").str()));
    EXPECT_TRUE(project.excludedPaths.count(g.folder().join("unins000.exe")));
  }
}

TEST(VydUninstall, FolderHoldingOtherFilesStays)
{
  GameFolder g;
  g.install(game_fixture());
  // An unlisted file in a/b keeps that folder from being removed as empty.
  g.file("a/b/mine.txt");
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  project.uninstall();
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_TRUE(contains(cb.lines(), "uninstalldone"));
  EXPECT_FALSE(g.has("a/b/x.bin"));
  EXPECT_FALSE(g.has("a/y.bin"));
  EXPECT_TRUE(g.has("a/b/mine.txt"));
}

TEST(VydUninstall, NothingBehindALinkIsRemoved)
{
  GameFolder g;
  g.tmp.file("outside/x.bin", "outside x");
  g.tmp.file("outside/lib/member.so", "outside member");
  VydFixture fx;
  VydFixtureFile zip = zip_file("bin/pack.zip", {{"lib/member.so", "member", 0, false, false}});
  fx.files = {timed_file("out/x.bin", "x", 0), timed_file("file.bin", "f", 0), zip};
  // Neither plain file is written by the fixture; the links below take their place, so uninstall
  // meets a link where it expects a file.
  fx.files[0].onDisk = fx.files[1].onDisk = false;
  g.install(fx);
  g.link("out", g.tmp.str("outside"));                // a folder link
  g.link("file.bin", g.tmp.str("outside/keep.txt"));  // a file link
  g.link("bin/lib", g.tmp.str("outside/lib"));        // members land behind a link
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  project.uninstall();
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_TRUE(contains(cb.lines(), "uninstalldone"));
  EXPECT_FALSE(g.has("bin/pack.zip"));
  EXPECT_EQ(g.tmp.read("outside/x.bin"), "outside x");
  EXPECT_EQ(g.tmp.read("outside/keep.txt"), "outside");
  EXPECT_EQ(g.tmp.read("outside/lib/member.so"), "outside member");
  EXPECT_TRUE(std::filesystem::is_symlink(g.tmp.str(g.rel("out"))));
}

TEST(VydUninstall, MemberTranslatedOutsideIsReportedNotDeleted)
{
  struct Translating : ListCallback
  {
    std::string to;
    // Sends every member to one path outside the game folder, so uninstall must refuse it and
    // report it relative to the folder.
    IVyplex2String *unpackFile(const char *, const char *, int32_t) override
    {
      return new_test_text(to);
    }
  };
  GameFolder g;
  VydFixture fx;
  VydFixtureFile zip = zip_file("pack.zip", {{"m.so", "member", 0, false, false}});
  fx.files = {zip};
  g.install(fx);
  Translating cb;
  cb.to = g.tmp.str("outside/keep.txt");
  VydProject project(nullptr, "game", g.folder(), &cb);
  project.uninstall();
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_EQ(cb.broken, std::vector<std::string>{"../outside/keep.txt"});
  EXPECT_EQ(g.tmp.read("outside/keep.txt"), "outside");
  EXPECT_FALSE(g.has("pack.zip"));
}

TEST(VydUninstall, StopLeavesTheCollectedFolders)
{
  GameFolder g;
  g.install(game_fixture());
  // The helper stops the action before it finishes; a/b surviving shows that folders already
  // collected are not removed after a stop.
  const std::vector<std::string> lines = lines_of_stopped_action(g, [](VydProject &project) { project.uninstall(); });
  EXPECT_TRUE(contains(lines, "terminated"));
  EXPECT_FALSE(contains(lines, "uninstalldone"));
  EXPECT_TRUE(g.has("a/b"));
}
