/*
 * Tests the comparison step that runs when a project folder holds both the previous manifest,
 * installed as "game_old.vyp", and a new one. Content found under other paths is renamed or copied
 * into place instead of being fetched, and only what cannot be reused is reported. Each test
 * builds a GameFolder, installs the manifests with their files, opens a VydProject with a
 * ListCallback, calls compare(), and waits for the callback to end. It then checks file contents,
 * modification times, the reported list and the log. The first test runs twice, once with a folder
 * name holding mask characters.
 */
#include "fileActionTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydVypCompare.h"

namespace
{
// Modification times given to the previous and the new manifest's files, so the checks can tell
// which manifest's time a file ended up with.
constexpr int64_t kOld = 1600000000;
constexpr int64_t kNew = 1700000000;

// Installs the previous manifest's files with it as "game_old.vyp", then the new one.
void install_versions(GameFolder &g, const std::vector<std::pair<std::string, std::string>> &previous,
  const std::vector<std::pair<std::string, std::string>> &next)
{
  VydFixture old, fresh;
  for (const auto &[path, data] : previous)
    old.files.push_back(timed_file(path, data, kOld));
  for (const auto &[path, data] : next)
    fresh.files.push_back(timed_file(path, data, kNew));
  g.install(old, "game_old.vyp");
  g.install(fresh, "game.vyp", true);
}

// Reads the modification time of a path given relative to the game folder.
int64_t mtime_of(const GameFolder &g, const std::string &r) { return vy_file_mtime(g.folder().join(r)); }
} // namespace

TEST(VydVypCompare, MovesSwapsChainsAndCopiesNeverLoseContent)
{
  // The second name holds bracket, star and question-mark characters, so every path built below
  // contains them too.
  for (const std::string name : {"game", "g[a]me*?"})
  {
    SCOPED_TRACE(name);
    GameFolder g(name);
    // The cases: sw1 and sw2 swap contents, ch_a to ch_b to ch_c is a chain, shared also appears
    // as copy/shared2, mv moves into a new folder, tb becomes tb2, and gone changes its bytes.
    // Same, sized and oldtime keep their names, and fresh exists only in the new manifest.
    install_versions(g,
      {{"sw1", "one"}, {"sw2", "two"}, {"ch_a", "alpha"}, {"ch_b", "beta"}, {"shared", "shared"}, {"mv", "move"},
        {"tb", "late"}, {"same", "same"}, {"sized", "sized"}, {"oldtime", "oldtime"}, {"gone", "changed"}},
      {{"sw1", "two"}, {"sw2", "one"}, {"ch_b", "alpha"}, {"ch_c", "beta"}, {"shared", "shared"},
        {"copy/shared2", "shared"}, {"new/dir/mv", "move"}, {"tb2", "late"}, {"same", "same"}, {"sized", "sized"},
        {"oldtime", "oldtime"}, {"gone", "CHANGED"}, {"fresh", "fresh"}});
    // tb is still moved to tb2 by its content, but with this time it keeps its own time and tb2 is
    // listed for download.
    vy_set_file_mtime(g.folder().join("tb"), kOld + 7); // its time no longer matches
    // A file already stamped with the new manifest's time counts as current and is not listed.
    vy_set_file_mtime(g.folder().join("same"), kNew);
    // Six bytes against the manifest's five: the new time does not save it, so "sized" is listed.
    g.file("sized", "sized!");
    vy_set_file_mtime(g.folder().join("sized"), kNew);
    g.file("new/dir/mv", "stale"); // a file in the way goes to ".obsolete"
    ListCallback cb;
    VydProject project(nullptr, "game", g.folder(), &cb);
    // Compare starts only after the opening's clearing of ".obsolete" is done, so the scan of that
    // folder below sees what the compare put there.
    ASSERT_TRUE(wait_obsolete_cleared(project));
    // The capture must exist before compare() to catch the rename and copy lines checked below.
    LogCapture log;
    project.compare();
    ASSERT_TRUE(wait_for_end(cb));
    ASSERT_FALSE(cb.nullList);

    // "gone" still holds its old bytes: the compare does not fetch the changed content, it only
    // lists the file.
    const std::vector<std::pair<std::string, std::string>> contents = {{"sw1", "two"}, {"sw2", "one"},
      {"ch_b", "alpha"}, {"ch_c", "beta"}, {"shared", "shared"}, {"copy/shared2", "shared"}, {"new/dir/mv", "move"},
      {"tb2", "late"}, {"gone", "changed"}};
    for (const auto &[path, data] : contents)
      EXPECT_EQ(g.read(path), data) << path;
    // These were sources of moves and are gone; "shared" stays because the new manifest keeps it
    // too, so it was copied, not moved.
    for (const char *moved : {"ch_a", "mv", "tb"})
      EXPECT_FALSE(g.has(moved)) << moved;
    // Moved with a matching time: the new manifest's time; otherwise the file keeps its own.
    for (const char *timed : {"sw1", "sw2", "ch_b", "ch_c", "copy/shared2", "new/dir/mv"})
      EXPECT_EQ(mtime_of(g, timed), kNew) << timed;
    EXPECT_EQ(mtime_of(g, "tb2"), kOld + 7);
    EXPECT_EQ(mtime_of(g, "oldtime"), kOld); // matches the previous entry: current, untouched
    // The list is sorted: fresh is new, gone has other bytes, sized has another size, and tb2's
    // time matches neither manifest.
    EXPECT_EQ(cb.list, (std::vector<std::string>{"fresh", "gone", "sized", "tb2"}));
    EXPECT_TRUE(log.contains(g.folder().join("mv").str() + " renamed to " + g.folder().join("new/dir/mv").str()));
    EXPECT_TRUE(log.contains("Copied " + g.folder().join("shared").str() + " to " + g.folder().join("copy/shared2").str()));
    // The file that was in the way was moved aside, not destroyed; nothing is left in transit.
    bool stale = false;
    // The substr strips the temp folder's root and its separator, giving the relative path that
    // read() expects.
    for (auto &e : std::filesystem::directory_iterator(g.tmp.str(g.rel(".obsolete"))))
      stale = stale || g.tmp.read(e.path().string().substr(g.tmp.str().size() + 1)) == "stale";
    EXPECT_TRUE(stale);
    // (The side folder copies are made in stays, empty.)
    for (auto &e : std::filesystem::recursive_directory_iterator(g.tmp.str(name)))
    {
      if (!e.is_directory())
      {
        // Any file whose path holds ".vyd" would be a leftover copy; only folders may remain.
        EXPECT_EQ(e.path().string().find(".vyd"), std::string::npos) << e.path();
      }
    }
  }
}

TEST(VydVypCompare, OneSourceForSeveralDestinations)
{
  GameFolder g;
  // One old file holds the bytes of two new ones: both get them, the source goes, and nothing
  // needs downloading.
  install_versions(g, {{"a", "same bytes"}}, {{"b", "same bytes"}, {"c", "same bytes"}});
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  project.compare();
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_FALSE(g.has("a"));
  EXPECT_EQ(g.read("b"), "same bytes");
  EXPECT_EQ(g.read("c"), "same bytes");
  EXPECT_TRUE(cb.list.empty());
}

// A link is neither used as the source of a move nor followed to reach a destination, so the files
// behind links stay as they are.
TEST(VydVypCompare, LinksAreNeitherSourcesNorWayToDestinations)
{
  GameFolder g;
  g.tmp.file("outside/x", "outside x");
  install_versions(g, {{"x", "xx"}, {"lk", "outside"}}, {{"out/x", "xx"}, {"moved_lk", "outside"}});
  // The installed regular file is removed so a link can take its name.
  std::filesystem::remove(g.tmp.str(g.rel("lk")));
  g.link("lk", g.tmp.str("outside/keep.txt"));
  // "out" links to a folder outside the game, so writing out/x would land in outside/x.
  g.link("out", g.tmp.str("outside"));
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  project.compare();
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_EQ(g.read("x"), "xx");
  EXPECT_EQ(g.tmp.read("outside/x"), "outside x");
  EXPECT_EQ(g.tmp.read("outside/keep.txt"), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(g.tmp.str(g.rel("lk"))));
  // Both destinations that could only be reached through links are left to the download.
  EXPECT_EQ(cb.list, (std::vector<std::string>{"moved_lk", "out/x"}));
}

TEST(VydVypCompare, WithoutAPreviousManifestTheListIsMissing)
{
  GameFolder g;
  VydFixture fx;
  fx.files = {timed_file("a", "a", kNew)};
  g.install(fx);
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  project.compare();
  ASSERT_TRUE(wait_for_end(cb));
  // With no previous manifest the callback gets no list at all, and its lines report a file list
  // of zero.
  EXPECT_TRUE(cb.nullList);
  EXPECT_TRUE(contains(cb.lines(), "filelist 0"));
}
