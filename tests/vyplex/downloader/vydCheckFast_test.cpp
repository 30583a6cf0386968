#include "fileActionTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/oddFiles.h"
#include "vyplex/downloader/vydCheckFast.h"

#include <zlib.h>

namespace
{
constexpr int64_t kTime = 1600000000;

VydFixture base_fixture()
{
  VydFixture fx;
  fx.version = "7.1";
  fx.files = {
    timed_file("a.bin", "alpha", kTime),
    timed_file("sub/b.bin", "bravo!", kTime),
    timed_file("untimed.bin", "untimed", 0),
    timed_file("packs/p1.dat", "pack one", kTime, {"pack_p"}),
    timed_file("packs/p2.dat", "pack two", kTime, {"pack_p"}),
  };
  VydFixtureTag empty;
  empty.name = "pack_e";
  empty.platforms["mac"] = {"nothing/*"};
  fx.tags = {empty};
  return fx;
}

std::vector<int32_t> states(const VydProject &p)
{
  std::vector<int32_t> out;
  for (const auto &e : p.manifest.files)
    out.push_back(e.state);
  return out;
}
} // namespace

TEST(VydCheckFast, IntactInstallIsReportedCompleteAndUnselectedFilesAreNotLookedAt)
{
  // The folder's own name looks like a glob: it is taken literally.
  for (const std::string name : {"game", "g[a]me*?"})
  {
    SCOPED_TRACE(name);
    GameFolder g(name);
    VydFixture fx = base_fixture();
    fx.files[3].onDisk = fx.files[4].onDisk = false; // the pack is not installed
    g.install(fx);
    ListCallback cb;
    VydProject project(nullptr, "game", g.folder(), &cb);
    LogCapture log;
    project.check();
    ASSERT_TRUE(wait_for_end(cb));
    EXPECT_TRUE(contains(cb.lines(), "checkdone"));
    EXPECT_TRUE(contains(cb.lines(), "progress 100.0"));
    EXPECT_EQ(states(project), (std::vector<int32_t>{1, 1, 1, 2, 2}));
    EXPECT_FALSE(log.contains("File " + g.folder().join("packs/p1.dat").str() + " doesn't exist"));
    EXPECT_TRUE(log.contains("Fast check done"));
  }
}

TEST(VydCheckFast, DamagedFilesAreReportedByPathAndOnlyTheyNeedUpdate)
{
  struct Damage
  {
    std::string path;
    std::function<void(GameFolder &)> apply;
    bool broken;
    std::string message;
  };
  const std::vector<Damage> cases = {
    {"a.bin", [](GameFolder &g) { std::filesystem::remove(g.tmp.str(g.rel("a.bin"))); }, true, "doesn't exist"},
    {"a.bin", [](GameFolder &g) { g.file("a.bin", "alphaX"); vy_set_file_mtime(g.folder().join("a.bin"), kTime); }, true,
      "size mismatch: 6 instead of 5"},
    {"sub/b.bin", [](GameFolder &g) { vy_set_file_mtime(g.folder().join("sub/b.bin"), kTime + 2); }, true,
      "time mismatch: 1600000002 instead of 1600000000"},
    // A file without a time in the manifest is checked by size only.
    {"untimed.bin", [](GameFolder &g) { vy_set_file_mtime(g.folder().join("untimed.bin"), 12345); }, false, ""},
    // Same size and time, other bytes: the fast check does not hash plain files.
    {"a.bin", [](GameFolder &g) { g.file("a.bin", "ALPHA"); vy_set_file_mtime(g.folder().join("a.bin"), kTime); }, false, ""},
  };
  for (const Damage &c : cases)
  {
    SCOPED_TRACE(c.path + " " + c.message);
    GameFolder g;
    g.install(base_fixture());
    c.apply(g);
    ListCallback cb;
    VydProject project(nullptr, "game", g.folder(), &cb);
    LogCapture log;
    project.check();
    ASSERT_TRUE(wait_for_end(cb));
    if (!c.broken)
    {
      EXPECT_TRUE(contains(cb.lines(), "checkdone"));
      continue;
    }
    EXPECT_EQ(cb.broken, std::vector<std::string>{c.path});
    EXPECT_TRUE(log.contains("File " + g.folder().join(c.path).str() + " " + c.message));
    for (const auto &e : project.manifest.files)
      EXPECT_EQ(e.state, e.path.str() == c.path ? 3 : e.inPack ? 2 : 0) << e.path.str();
  }
}

TEST(VydCheckFast, OutstandingUpdateListIsTheAnswerAndNoFileIsLookedAt)
{
  GameFolder g;
  g.install(base_fixture());
  std::filesystem::remove(g.tmp.str(g.rel("a.bin"))); // not reported: the list is the answer
  ASSERT_TRUE(vyd_write_update_list(g.folder().join("game.vyp"), VydStrings({"sub/b.bin", "packs/p1.dat"})));
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  project.check();
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_EQ(cb.broken, (std::vector<std::string>{"packs/p1.dat", "sub/b.bin"}));
  EXPECT_EQ(states(project), (std::vector<int32_t>{0, 3, 0, 2, 2}));
}

TEST(VydCheckFast, PackRequestsAgainstVersionFiles)
{
  struct Case
  {
    std::string name;
    std::vector<std::string> requests, versions;
    std::vector<std::string> broken; // empty: the check completes
    std::vector<std::string> versionsWritten;
  };
  const std::string longPack(246, 'l');
  const std::vector<Case> cases = {
    {"installed pack", {"p"}, {"p"}, {}, {}},
    {"pack with files missing its version", {"P"}, {}, {"packs/p1.dat", "packs/p2.dat"}, {}},
    {"unknown pack", {"zzz"}, {}, {}, {}},
    {"empty pack gets its version", {"e"}, {}, {}, {"e"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    GameFolder g;
    g.install(base_fixture());
    for (const auto &r : c.requests)
      g.tmp.file("requests/" + r + ".rq2", "");
    for (const auto &v : c.versions)
      g.tmp.file("requests/" + v + ".ver", "7.1");
    ListCallback cb;
    VydProject project(nullptr, "game", g.folder(), &cb);
    project.setPackRequestsFolder(g.tmp.str("requests").c_str());
    project.enablePack("p");
    project.enablePack("e");
    project.check();
    ASSERT_TRUE(wait_for_end(cb));
    EXPECT_EQ(contains(cb.lines(), "checkdone"), c.broken.empty());
    EXPECT_EQ(cb.broken, c.broken);
    for (const auto &v : c.versionsWritten)
      EXPECT_EQ(g.tmp.read("requests/" + v + ".ver"), "7.1");
  }

  // A request that appears after the folder was set does not enable its pack: a request
  // for a pack that is not enabled is ignored.
  {
    GameFolder g;
    g.install(base_fixture());
    g.tmp.folder("requests");
    ListCallback cb;
    VydProject project(nullptr, "game", g.folder(), &cb);
    project.setPackRequestsFolder(g.tmp.str("requests").c_str());
    g.tmp.file("requests/p.rq2", "");
    project.check();
    ASSERT_TRUE(wait_for_end(cb));
    EXPECT_TRUE(contains(cb.lines(), "checkdone"));
  }

  // A version file that cannot be written leaves the pack uninstalled: the check does
  // not report the game complete (the name is too long for the temporary file).
  {
    GameFolder g;
    VydFixture fx = base_fixture();
    fx.tags[0].name = "pack_" + longPack;
    g.install(fx);
    g.tmp.file("requests/" + longPack + ".rq2", "");
    ListCallback cb;
    VydProject project(nullptr, "game", g.folder(), &cb);
    project.setPackRequestsFolder(g.tmp.str("requests").c_str());
    project.enablePack(longPack.c_str());
    LogCapture log;
    project.check();
    ASSERT_TRUE(wait_for_end(cb));
    EXPECT_TRUE(log.contains("Couldn't save file " + g.tmp.str("requests/" + longPack + ".ver")));
    EXPECT_FALSE(contains(cb.lines(), "checkdone"));
    EXPECT_TRUE(contains(cb.lines(), "broken 0"));
    EXPECT_EQ(states(project), (std::vector<int32_t>{0, 0, 0, 2, 2}));
  }
}

TEST(VydCheckFast, ChangedArchiveMembersAreRepairedFromTheArchive)
{
  GameFolder g;
  VydFixture fx;
  VydFixtureFile zip = zip_file("data/pack.zip",
    {{"m1.txt", "member one", kTime, false, false}, {"deep/m2.txt", "member two", kTime, false, false}}, kTime);
  fx.files = {zip};
  g.install(fx);
  // Members missing and changed: the repair unpacks them, the old one goes to ".obsolete".
  g.file("data/m1.txt", "member ONE");
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  ASSERT_TRUE(wait_obsolete_cleared(project));
  project.check();
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_TRUE(contains(cb.lines(), "checkdone"));
  EXPECT_EQ(g.read("data/m1.txt"), "member one");
  EXPECT_EQ(g.read("data/deep/m2.txt"), "member two");
  size_t obsolete = 0;
  for (auto &e : std::filesystem::directory_iterator(g.tmp.str(g.rel(".obsolete"))))
    obsolete += std::filesystem::file_size(e.path()) == 10 && g.tmp.read(e.path().string().substr(g.tmp.str().size() + 1)) == "member ONE";
  EXPECT_EQ(obsolete, 1u);

  // Intact now: a second check reads the members and passes without rewriting them.
  cb.clear();
  LogCapture log;
  project.check();
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_TRUE(contains(cb.lines(), "checkdone"));
  EXPECT_TRUE(log.contains("In-zip file " + g.folder().join("data/m1.txt").str() + " size match: 10"));
}

// A FIFO, socket or device holds the check up nowhere: where a game file belongs it is a
// broken file; where an archive's (empty) member belongs the archive counts as changed and
// its repair puts the member in its place; where the update list belongs it is no list.
TEST(VydCheckFast, AFifoSocketOrDeviceIsNeverWaitedOnOrRead)
{
  struct Case
  {
    const char *name;
    const char *path; // where it stands, in the game folder
    std::vector<std::string> broken;
  } cases[] = {
    {"a game file's place", "a.bin", {"a.bin"}},
    {"an archive member's place", "data/empty.txt", {}},
    {"the update list's place", "game.vyp.update", {}},
  };
  for (OddFile kind : kOddFiles)
    for (const Case &c : cases)
    {
      SCOPED_TRACE(std::string(odd_file_name(kind)) + " at " + c.name);
      GameFolder g;
      VydFixture fx;
      fx.files = {timed_file("a.bin", "alpha", kTime), zip_file("data/pack.zip", {{"empty.txt", "", kTime, false, false}}, kTime)};
      g.install(fx);
      const VyPath odd = g.folder().join(c.path);
      vy_delete_file(odd);
      if (!make_odd_file(odd, kind))
      {
        EXPECT_EQ(kind, OddFile::device) << std::strerror(errno);
        continue;
      }
      ListCallback cb;
      VydProject project(nullptr, "game", g.folder(), &cb);
      bool ended = false;
      // A check waiting on the FIFO is let go (the test fails) before the hang guard.
      EXPECT_TRUE(returns_promptly(
        [&] {
          project.check();
          ended = wait_for_end(cb);
        },
        odd, 20000));
      ASSERT_TRUE(ended);
      EXPECT_EQ(cb.broken, c.broken);
      EXPECT_EQ(contains(cb.lines(), "checkdone"), c.broken.empty());
      if (std::string(c.path) == "data/empty.txt")
      {
        EXPECT_TRUE(g.has("data/empty.txt"));
        EXPECT_EQ(g.read("data/empty.txt"), "");
      }
    }
}

// Launcher that moves every archive member out of the game folder.
class OutsideTranslation : public ListCallback
{
public:
  explicit OutsideTranslation(std::string to) : target(std::move(to)) {}
  IVyplex2String *unpackFile(const char *, const char *, int32_t) override
  {
    return new_test_text(target);
  }
  std::string target;
};

TEST(VydCheckFast, RepairNeverWritesOutsideTheFolder)
{
  for (bool ignorable : {false, true})
  {
    SCOPED_TRACE(ignorable);
    GameFolder g;
    VydFixture fx;
    VydFixtureFile zip = zip_file("data/pack.zip", {{"m.txt", "evil", kTime, false, false}}, kTime);
    if (ignorable)
      zip.tags.push_back("ignorable");
    fx.files = {zip};
    g.install(fx);
    OutsideTranslation cb(g.tmp.str("outside/m.txt"));
    VydProject project(nullptr, "game", g.folder(), &cb);
    project.check();
    ASSERT_TRUE(wait_for_end(cb));
    EXPECT_EQ(contains(cb.lines(), "checkdone"), ignorable);
    EXPECT_EQ(cb.broken, ignorable ? std::vector<std::string>{} : std::vector<std::string>{"data/pack.zip"});
    EXPECT_FALSE(g.tmp.exists("outside/m.txt"));
  }

  // A member whose destination lies behind a link to the outside is never unpacked.
  GameFolder g;
  VydFixture fx;
  VydFixtureFile zip = zip_file("data/pack.zip", {{"out/keep.txt", "evil", kTime, false, false}});
  fx.files = {zip};
  g.install(fx);
  g.link("data/out", g.tmp.str("outside"));
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  project.check();
  ASSERT_TRUE(wait_for_end(cb));
  EXPECT_EQ(g.tmp.read("outside/keep.txt"), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(g.tmp.str(g.rel("data/out"))));
}

TEST(VydCheckFast, StopDuringTheWalkEndsWithoutAResult)
{
  GameFolder g;
  g.install(base_fixture());
  const std::vector<std::string> lines = lines_of_stopped_action(g, [](VydProject &project) { project.check(); });
  EXPECT_TRUE(contains(lines, "terminated"));
  EXPECT_FALSE(contains(lines, "checkdone"));
  EXPECT_FALSE(contains(lines, "progress 100.0"));
}

TEST(VydCheckFast, FileCrcIsZlibsOverTheWholeFile)
{
  TempFolder tmp;
  std::string data(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i * 31 + (i >> 11));
  tmp.file("big", data);
  tmp.file("empty", "");
  uint32_t crc = 1;
  ASSERT_TRUE(vyd_file_crc32(tmp.path("big"), crc));
  EXPECT_EQ(crc, uint32_t(crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()))));
  ASSERT_TRUE(vyd_file_crc32(tmp.path("empty"), crc));
  EXPECT_EQ(crc, 0u);
  EXPECT_FALSE(vyd_file_crc32(tmp.path("missing"), crc));
}
