// The manifest update of a game project against the local HTTPS update service, with a scripted
// downloader and resource patcher: the new manifest is checked before it replaces the current
// one, which becomes "_old"; every failure reaches the error closure and leaves the previous
// manifest in place; the patch section's folders are checked; the patcher's reports reach the
// state and progress closures. Also the status file and the updateVyp script function.
#include "projectTestSupport.h"

#include "httpsTestServer.h"
#include "launcher/script_api/launcherSession.h"
#include "launcher/script_api/projectScriptFunctions.h"
#include "launcher/script_api/vypFileSwap.h"
#include "launcher/script_api/vypUpdateManifest.h"
#include "prog/engine2/coreUtil/orvekException.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/osApiWrappers/logCapture.h"
#include "tests/support/manifestFixture.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vydStrings.h"
#include "vyplex/session/iVyplex2.h"
#include "vyplex/session/vyHttp.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <gmock/gmock.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// The test can make renames onto one path fail, as a failing disk would.
static std::string fail_rename_to;
extern "C" int rename(const char *from, const char *to) noexcept
{
  using RenameFn = int (*)(const char *, const char *);
  static RenameFn real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  if (!fail_rename_to.empty() && fail_rename_to == to)
    return -1;
  return real(from, to);
}

namespace
{
using testsupport::HttpResponse;

HttpResponse answer(const std::string &body, int status = 200)
{
  HttpResponse r;
  r.status = status;
  r.body = body;
  return r;
}

std::string bstr(const std::string &s) { return std::to_string(s.size()) + ":" + s; }

// A manifest of the game with an optional raw "respatch" value.
std::string make_manifest(const std::string &version, const std::string &respatch = "")
{
  VydFixture fx;
  fx.project = "game";
  fx.version = version;
  fx.name = "game";
  VydFixtureFile a;
  a.path = "res/a.grp";
  a.data = "pack " + version;
  VydFixtureFile b;
  b.path = "data/x.bin";
  b.data = "data " + version;
  fx.files = {a, b};
  if (!respatch.empty())
    fx.vypRawKeys["respatch"] = respatch;
  VydFixtureOutput out;
  EXPECT_TRUE(vyd_fixture_build(fx, out));
  return out.manifest;
}

std::string read_text(const VyPath &p)
{
  std::vector<uint8_t> b;
  return vy_read_file(p, b) ? std::string(b.begin(), b.end()) : std::string("(missing)");
}

// Waits (bounded) until the condition holds.
template <class F> bool wait_for(F cond)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond())
  {
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::yield();
  }
  return true;
}

bool has_event(const std::vector<std::string> &events, const std::string &e)
{
  return std::find(events.begin(), events.end(), e) != events.end();
}

struct PatchCall
{
  std::string root, image, mount;
};

// Reads of the manifest's own keys, patches and checked folder names (no service needed).
TEST(VypUpdateManifest, ReadsPatchesAndChecksTheirFolders)
{
  struct Case
  {
    const char *what;
    std::string respatch;
    bool ok;
    std::vector<std::pair<std::vector<std::string>, std::string>> folderPatches;
    std::string resPatch;
  };
  const std::string entryAB = "d7:foldersl1:a0:1:be5:patch3:PABe";
  const std::vector<Case> cases = {
    {"no patch", "", true, {}, ""},
    {"one res patch", bstr("IMAGE"), true, {}, "IMAGE"},
    {"not bytes: no patch", "i5e", true, {}, ""},
    {"folders a, empty, b", "l" + entryAB + "e", true, {{{"a", "b"}, "PAB"}}, ""},
    {"entry without patch", "ld7:foldersl1:aee" + entryAB + "e", true, {{{"a", "b"}, "PAB"}}, ""},
    {"entry with only empty folders", "ld7:foldersl0:e5:patch1:Xee", true, {}, ""},
    {"nested folder", "ld7:foldersl5:x/y/ze5:patch1:Zee", true, {{{"x/y/z"}, "Z"}}, ""},
    {"parent folder", "ld7:foldersl2:..e5:patch1:Xee", false, {}, ""},
    {"leaves the game", "ld7:foldersl4:a/..e5:patch1:Xee", false, {}, ""},
    {"climbs out", "ld7:foldersl6:../etce5:patch1:Xee", false, {}, ""},
    {"absolute", "ld7:foldersl4:/etce5:patch1:Xee", false, {}, ""},
    {"backslash", "ld7:foldersl4:a\\..e5:patch1:Xee", false, {}, ""},
    {"home", "ld7:foldersl2:~xe5:patch1:Xee", false, {}, ""},
    {"unsafe folder without patch", "ld7:foldersl2:..ee", false, {}, ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string m = make_manifest("2.0", c.respatch);
    VypUpdateManifest out;
    ASSERT_EQ(read_vyp_update_manifest(reinterpret_cast<const uint8_t *>(m.data()), m.size(), true, out), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(std::string(out.resPatch.begin(), out.resPatch.end()), c.resPatch);
    ASSERT_EQ(out.folderPatches.size(), c.folderPatches.size());
    for (size_t i = 0; i < c.folderPatches.size(); ++i)
    {
      EXPECT_THAT(out.folderPatches[i].folders, ::testing::ElementsAreArray(c.folderPatches[i].first));
      EXPECT_EQ(std::string(out.folderPatches[i].data.begin(), out.folderPatches[i].data.end()), c.folderPatches[i].second);
    }
    // A clean install reads no patch.
    ASSERT_TRUE(read_vyp_update_manifest(reinterpret_cast<const uint8_t *>(m.data()), m.size(), false, out));
    EXPECT_TRUE(out.resPatch.empty() && out.folderPatches.empty());
  }

  // Not a manifest at all, or without its own keys.
  const std::vector<std::string> bad = {"", "garbage", "d3:vypd7:project1:gee", "d3:vypd7:version1:1ee",
    "d3:vypd7:project0:7:version1:1ee", "le", make_manifest("2.0").substr(0, 40)};
  for (const std::string &b : bad)
  {
    VypUpdateManifest out;
    EXPECT_FALSE(read_vyp_update_manifest(reinterpret_cast<const uint8_t *>(b.data()), b.size(), true, out)) << b;
  }
  // The downloader must be able to load it: project and version alone are not a manifest.
  const std::string bare = "d3:vypd7:project4:game7:version3:2.0ee";
  VypUpdateManifest out;
  EXPECT_FALSE(read_vyp_update_manifest(reinterpret_cast<const uint8_t *>(bare.data()), bare.size(), true, out));
}

TEST(VypFileSwap, AFailureAnywhereKeepsTheCurrentManifest)
{
  TempFolder tmp;
  const VyPath m = tmp.path("game.vyp");
  const VyPath old = tmp.path("game_old.vyp");
  const std::vector<uint8_t> v2 = {'v', '2'};
  auto files = [&] {
    std::vector<std::string> names;
    for (const VyPath &p : vy_find_files(tmp.path(), "*", false))
      names.push_back(p.getName().str());
    std::sort(names.begin(), names.end());
    return names;
  };

  // The new manifest cannot be renamed into place: nothing changed, no temporary file left.
  ASSERT_TRUE(vy_write_string_file(m, "v1"));
  ASSERT_TRUE(vy_write_string_file(old, "v0"));
  fail_rename_to = m.str();
  {
    VypFileSwap swap(m);
    EXPECT_EQ(swap.install(v2), VypFileSwap::WRITE_FAILED);
  }
  EXPECT_EQ(read_text(m), "v1");
  EXPECT_EQ(read_text(old), "v0");
  EXPECT_THAT(files(), ::testing::ElementsAre("game.vyp", "game_old.vyp"));

  // The previous one cannot become "_old": the new one is taken back.
  fail_rename_to = old.str();
  {
    VypFileSwap swap(m);
    EXPECT_EQ(swap.install(v2), VypFileSwap::OLD_FAILED);
  }
  fail_rename_to.clear();
  EXPECT_EQ(read_text(m), "v1");
  EXPECT_THAT(files(), ::testing::ElementsAre("game.vyp", "game_old.vyp"));

  // Installed, then restored: the previous manifest is back and "_old" keeps it too.
  {
    VypFileSwap swap(m);
    EXPECT_TRUE(swap.hasCurrent());
    ASSERT_EQ(swap.install(v2), VypFileSwap::INSTALLED);
    EXPECT_EQ(read_text(m), "v2");
    EXPECT_EQ(read_text(old), "v1");
    EXPECT_TRUE(swap.restore());
    EXPECT_EQ(read_text(m), "v1");
    EXPECT_EQ(read_text(old), "v1");
  }
  EXPECT_THAT(files(), ::testing::ElementsAre("game.vyp", "game_old.vyp"));

  // A clean install removes a stale "_old"; restoring it leaves no manifest, as before.
  ASSERT_TRUE(vy_delete_file(m));
  {
    VypFileSwap swap(m);
    EXPECT_FALSE(swap.hasCurrent());
    ASSERT_EQ(swap.install(v2), VypFileSwap::INSTALLED);
    EXPECT_EQ(read_text(m), "v2");
    EXPECT_FALSE(vy_exists(old));
    EXPECT_TRUE(swap.restore());
  }
  EXPECT_TRUE(files().empty());
}

class ManifestUpdate : public ::testing::Test
{
protected:
  static testsupport::HttpsTestServer *server;
  static void SetUpTestSuite()
  {
    server = new testsupport::HttpsTestServer();
    ASSERT_TRUE(server->start()) << server->error();
  }
  static void TearDownTestSuite()
  {
    VyHttp::instance()->stopAll();
    delete server;
    server = nullptr;
  }

  void SetUp() override
  {
    VyHttp::instance()->setCaFile("localhost", VyPath(server->caFile()));
    server->clearRequests();
    session = vy_create_session(nullptr);
    session->setString(IVyplex2Session::VypDownloadUrl, server->url("/vyitem/get_vyp.php").c_str());
    set_launcher_session(session);
    launcher = std::make_unique<FakeLauncher>();
    rec = std::make_unique<ScriptRecorder>();
    ShellServices s = shell_services();
    s.patchGameResources = [this](const char *root, const void *image, int size, const char *mount, IGameResPatchProgressBar *pb,
                             bool dryRun, const char *cacheFn, const char *listFn) {
      EXPECT_FALSE(dryRun);
      EXPECT_STREQ(cacheFn, "grp_hdr.vromfs.bin");
      EXPECT_STREQ(listFn, "resPacks.blk");
      patches.push_back({root, std::string(static_cast<const char *>(image), size_t(size)), mount});
      return patcher ? patcher(pb) : 100;
    };
    install_shell_services(std::move(s));
    game = tmp.path("game");
    ASSERT_TRUE(vy_create_folders(game.join("res")));
    manifest = vyd_manifest_path(game, "game");
    project = get_downloader_project("game", game.c_str());
    lib = launcher->lib("game", game.str());
    ASSERT_NE(lib, nullptr);
    // The downloader's comparison lists the changed files on its thread; poll delivers them.
    lib->onCompare = [this] {
      if (deliverFileList)
        lib->queue([this](IVyplex2DownloaderProjectCB *c) {
          VydStrings list(changed);
          c->onFileList(&list);
        });
    };
  }
  void TearDown() override
  {
    fail_rename_to.clear();
    DownloaderProject::fileListWaitMs = 10 * 60 * 1000;
    launcher.reset();
    rec.reset();
    set_launcher_session(nullptr);
    session->release();
  }

  void serve(const std::string &bytes)
  {
    server->canned("/files/game.vyp", answer(bytes));
    server->canned("/vyitem/get_vyp.php", answer(vy_md5_hex(bytes.data(), bytes.size()) + "\n" + server->url("/files/game.vyp")));
  }
  void start(const std::string &tag = "")
  {
    project->updateVyp(manifest.str(), "game", tag, rec->r1("progress"), rec->r0("done"), rec->r1("error"), rec->r1("state"));
  }
  // Delivers the downloader's events and the queued script calls until the update has ended
  // (done or an error), then waits for its worker.
  void finish()
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto ended = [&] {
      for (const std::string &e : rec->events())
        if (e == "done" || e.rfind("error ", 0) == 0)
          return true;
      return false;
    };
    while (!ended() && std::chrono::steady_clock::now() < until)
    {
      lib->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    project->stop();
    lib->drain();
  }

  TempFolder tmp;
  IVyplex2Session *session = nullptr;
  std::unique_ptr<FakeLauncher> launcher;
  std::unique_ptr<ScriptRecorder> rec;
  VyPath game, manifest;
  DownloaderProject *project = nullptr;
  FakeLibraryProject *lib = nullptr;
  std::vector<PatchCall> patches;
  std::function<int(IGameResPatchProgressBar *)> patcher;
  std::vector<std::string> changed;
  bool deliverFileList = true;
};

testsupport::HttpsTestServer *ManifestUpdate::server = nullptr;
} // namespace

TEST_F(ManifestUpdate, NewManifestReplacesTheCurrentOneAndThePatcherReportsThroughTheWorker)
{
  const std::string v1 = make_manifest("1.0"), v2 = make_manifest("2.0", bstr("NEW IMAGE"));
  ASSERT_TRUE(vy_write_string_file(manifest, v1));
  serve(v2);
  changed = {"res/a.grp"};
  std::vector<bool> skipped;
  patcher = [&](IGameResPatchProgressBar *pb) {
    pb->setStage(0);
    pb->setStage(2);
    pb->setProgress(345);
    pb->setProgress(349);
    // A newer progress call takes the place of a queued one: the next waits for the main loop.
    wait_for([] { return script_cb_queue().size() == 0; });
    pb->setProgress(1000);
    skipped = {pb->isPackSkipped(game.join("res/a.grp").c_str()), pb->isPackSkipped(game.join("RES/A.grp").c_str()),
      pb->isPackSkipped(game.join("res/b.grp").c_str()), pb->isPackSkipped(""), pb->isPackSkipped(nullptr), pb->isCancelled()};
    return 80;
  };
  start();
  finish();

  EXPECT_EQ(read_text(manifest), v2);
  EXPECT_EQ(read_text(vyd_old_manifest_path(manifest)), v1);
  EXPECT_EQ(lib->compares.load(), 1);
  EXPECT_THAT(rec->events(), ::testing::ElementsAre("state 7", "state 8", "state 10", "progress 34", "progress 100", "done"));
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].root, game.str());
  EXPECT_EQ(patches[0].image, "NEW IMAGE");
  EXPECT_EQ(patches[0].mount, "res");
  // Only listed packs are patched (paths compared without letter case).
  EXPECT_THAT(skipped, ::testing::ElementsAre(false, false, true, false, false, false));
  const auto requests = server->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].query, "consist=1&proj=game&tag=");
  EXPECT_EQ(project->lastAction(), DownloaderProject::ACTION_UPDATE_VYP);

  // Again with a tag, and with no changed file listed: no pack is skipped.
  rec->clear();
  patches.clear();
  server->clearRequests();
  changed.clear();
  patcher = [&](IGameResPatchProgressBar *pb) {
    skipped = {pb->isPackSkipped(game.join("res/b.grp").c_str())};
    return 100;
  };
  start("beta");
  finish();
  EXPECT_THAT(rec->events(), ::testing::ElementsAre("state 7", "done"));
  EXPECT_THAT(skipped, ::testing::ElementsAre(false));
  ASSERT_FALSE(server->requests().empty());
  EXPECT_EQ(server->requests()[0].query, "consist=1&proj=game&tag=beta");
  // The previous manifest is now the one installed by the first run.
  EXPECT_EQ(read_text(vyd_old_manifest_path(manifest)), v2);
}

TEST_F(ManifestUpdate, CleanInstallIgnoresThePatchesAndDropsAStaleOldManifest)
{
  LogCapture log;
  ASSERT_TRUE(vy_write_string_file(vyd_old_manifest_path(manifest), "stale"));
  const std::string v2 = make_manifest("2.0", bstr("NEW IMAGE"));
  serve(v2);
  start();
  finish();
  EXPECT_THAT(rec->events(), ::testing::ElementsAre("state 7", "done"));
  EXPECT_EQ(read_text(manifest), v2);
  EXPECT_FALSE(vy_exists(vyd_old_manifest_path(manifest)));
  EXPECT_TRUE(patches.empty());
  EXPECT_NE(log.text().find("No previous .vyp file found, so it is clean install"), std::string::npos);
}

TEST_F(ManifestUpdate, FolderPatchesGoToEachCheckedFolderOnce)
{
  ASSERT_TRUE(vy_write_string_file(manifest, make_manifest("1.0")));
  ASSERT_TRUE(vy_create_folders(game.join("a")));
  ASSERT_TRUE(vy_create_folders(game.join("b")));
  ASSERT_TRUE(vy_create_folders(game.join("res")));
  // "respatch" as a list: a, an empty name and b with one patch; an element without patch
  // bytes yields nothing; a second entry for res.
  serve(make_manifest("2.0", "ld7:foldersl1:b0:1:ae5:patch3:PABed7:foldersl1:cee" "d7:foldersl3:rese5:patch1:Ree"));
  start();
  finish();
  EXPECT_THAT(rec->events(), ::testing::ElementsAre("state 7", "done"));
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[0].mount, "a");
  EXPECT_EQ(patches[0].image, "PAB");
  EXPECT_EQ(patches[1].mount, "b");
  EXPECT_EQ(patches[1].image, "PAB");
  EXPECT_EQ(patches[2].mount, "res");
  EXPECT_EQ(patches[2].image, "R");
}

// Every failure reaches the error closure once, reports no "done" and leaves the installed
// manifest as it was (a late failure also leaves a copy of it as "_old").
TEST_F(ManifestUpdate, FailuresReachTheErrorClosureAndKeepThePreviousManifest)
{
  struct Case
  {
    const char *what;
    std::function<void()> arrange;
    std::string event;
    size_t patchCalls;
  };
  const std::string v1 = make_manifest("1.0"), v0 = make_manifest("0.9");
  const std::string good = make_manifest("2.0", bstr("IMG"));
  const std::vector<Case> cases = {
    {"no such manifest", [&] { server->canned("/vyitem/get_vyp.php", answer("NOITEM")); }, "error 10", 0},
    {"service fails", [&] { server->canned("/vyitem/get_vyp.php", answer("", 500)); }, "error 8", 0},
    {"corrupt manifest", [&] { serve("d3:vyp" + std::string(300, 'x')); }, "error 4", 0},
    {"manifest without version", [&] { serve("d3:vypd7:project4:gameee"); }, "error 4", 0},
    {"patch folder leaves the game", [&] { serve(make_manifest("2.0", "ld7:foldersl5:../ose5:patch1:Xee")); }, "error 4", 0},
    {"absolute patch folder", [&] { serve(make_manifest("2.0", "ld7:foldersl4:/tmpe5:patch1:Xee")); }, "error 4", 0},
    {"manifest cannot be written", [&] {
       serve(good);
       fail_rename_to = manifest.str();
     }, "error 9", 0},
    {"previous cannot become old", [&] {
       serve(good);
       fail_rename_to = vyd_old_manifest_path(manifest).str();
     }, "error 1", 0},
    {"patcher fails", [&] {
       serve(good);
       patcher = [](IGameResPatchProgressBar *) { return -1; };
     }, "error 0", 1},
    {"patcher throws", [&] {
       serve(good);
       patcher = [](IGameResPatchProgressBar *) -> int { throw OrvekException(7, "broken pack"); };
     }, "error 0", 1},
    {"patch target missing", [&] {
       ASSERT_TRUE(vy_create_folders(game.join("there")));
       serve(make_manifest("2.0", "ld7:foldersl7:missing5:theree5:patch1:Xee"));
     }, "error 0", 1},
    {"no list of changed files", [&] {
       serve(good);
       deliverFileList = false;
       DownloaderProject::fileListWaitMs = 200;
     }, "error 0", 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(vy_write_string_file(manifest, v1));
    ASSERT_TRUE(vy_write_string_file(vyd_old_manifest_path(manifest), v0));
    rec->clear();
    patches.clear();
    patcher = nullptr;
    deliverFileList = true;
    c.arrange();
    start();
    finish();
    fail_rename_to.clear();
    EXPECT_THAT(rec->events(), ::testing::ElementsAre("state 7", c.event));
    EXPECT_EQ(patches.size(), c.patchCalls);
    EXPECT_EQ(read_text(manifest), v1);
    std::vector<std::string> left;
    for (const VyPath &p : vy_find_files(game, "*", false))
      left.push_back(p.getName().str());
    // No temporary name is left beside the manifest.
    EXPECT_THAT(left, ::testing::UnorderedElementsAre("game.vyp", "game_old.vyp"));
  }
}

TEST_F(ManifestUpdate, AnotherActionStopsTheUpdateWithoutAnyReport)
{
  ASSERT_TRUE(vy_write_string_file(manifest, make_manifest("1.0")));
  serve(make_manifest("2.0", bstr("IMG")));
  // The first run waits for a file list that never comes; the check stops it.
  deliverFileList = false;
  start();
  ASSERT_TRUE(wait_for([&] { return lib->compares.load() == 1; }));
  project->check(rec->r1("check.progress"), rec->r1("check.result"), rec->r0("check.failed"));
  lib->drain();
  for (const std::string &e : rec->events())
    EXPECT_TRUE(e == "state 7") << e;
  EXPECT_TRUE(patches.empty());
  EXPECT_EQ(lib->calls.back(), "check");

  // Stopped while the patcher runs: it sees the cancellation, and nothing is reported.
  rec->clear();
  deliverFileList = true;
  VyEvent inPatcher;
  bool cancelled = false;
  patcher = [&](IGameResPatchProgressBar *pb) {
    inPatcher.set();
    // Works until it is told to stop, as the patcher does.
    cancelled = wait_for([pb] { return pb->isCancelled(); });
    pb->setStage(3);
    return -1;
  };
  start();
  ASSERT_TRUE(wait_for([&] {
    lib->drain();
    return inPatcher.isSet();
  }));
  project->stop();
  lib->drain();
  EXPECT_TRUE(cancelled);
  for (const std::string &e : rec->events())
    EXPECT_TRUE(e == "state 7") << e;
}

namespace
{
struct FakeVypFile final : IVyplex2VypFile
{
  std::string path;
  int64_t size;
  int32_t state;
  std::vector<std::string> tags;
  const char *getPath() const override { return path.c_str(); }
  const char *getHash() const override { return ""; }
  int64_t getSize() const override { return size; }
  uint32_t getTagCount() const override { return uint32_t(tags.size()); }
  const char *getTag(uint32_t i) const override { return tags[i].c_str(); }
  bool hasUnpackType() const override { return false; }
  int32_t getUnpackType() const override { return 0; }
  bool isInPack(const char *) const override { return false; }
  int32_t getState() const override { return state; }
};

struct FakeVyp final : IVyplex2Vyp
{
  std::vector<FakeVypFile> files;
  bool *released;
  const char *getProject() const override { return "game"; }
  const char *getVersion() const override { return "1.0"; }
  int32_t getPieceLength() const override { return 16384; }
  uint32_t size() const override { return uint32_t(files.size()); }
  const IVyplex2VypFile *getFile(uint32_t i) const override { return &files[i]; }
  void release() override
  {
    *released = true;
    delete this;
  }
};
} // namespace

namespace
{
// The library's status of a manifest of one 7-byte file at `path` with status `state`.
std::function<IVyplex2Vyp *()> one_file_status(const char *path, int32_t state)
{
  return [path, state] {
    auto *v = new FakeVyp;
    static bool released;
    v->released = &released;
    FakeVypFile f;
    f.path = path;
    f.size = 7;
    f.state = state;
    v->files = {f};
    return v;
  };
}
} // namespace

TEST(ProjectStatusFile, OneFileBlockPerManifestFileNamedAfterTheWholeProjectName)
{
  FakeLauncher l;
  TempFolder tmp;
  ASSERT_TRUE(vy_create_folders(tmp.path("content")));
  bool released = false;
  auto status = [&released] {
    auto *v = new FakeVyp;
    v->released = &released;
    auto file = [](const char *path, int64_t size, int32_t state, std::vector<std::string> tags) {
      FakeVypFile f;
      f.path = path;
      f.size = size;
      f.state = state;
      f.tags = std::move(tags);
      return f;
    };
    v->files = {file("res\\a.grp", 5000000000LL, 1, {"pack_hd", "mac"}), file("data/x.bin", 7, 3, {}), file("data/y.bin", 8, 1, {})};
    return v;
  };
  LogCapture log;
  for (const char *name : {"game.dev", "game.live"})
  {
    DownloaderProject *p = get_downloader_project(name, tmp.str().c_str());
    l.lib(name, tmp.str())->vypStatus = status;
    p->saveStatus();
  }
  EXPECT_TRUE(released);
  for (const char *file : {"content/game.dev.blk", "content/game.live.blk"})
  {
    SCOPED_TRACE(file);
    DataBlock blk;
    ASSERT_TRUE(blk.load(tmp.str(file).c_str()));
    ASSERT_EQ(blk.blockCount(), 3);
    const DataBlock *a = blk.getBlock(0);
    EXPECT_STREQ(a->getBlockName(), "file");
    EXPECT_STREQ(a->getStr("path", ""), "res/a.grp");
    EXPECT_EQ(a->getInt64("size", 0), 5000000000LL);
    EXPECT_EQ(a->getInt("status", 0), 1);
    const DataBlock *tags = a->getBlockByName("tags");
    ASSERT_NE(tags, nullptr);
    ASSERT_EQ(tags->paramCount(), 2);
    EXPECT_STREQ(tags->getStrByIndex(0), "pack_hd");
    EXPECT_STREQ(tags->getStrByIndex(1), "mac");
    EXPECT_EQ(blk.getBlock(1)->getBlockByName("tags"), nullptr);
    EXPECT_EQ(blk.getBlock(1)->getInt("status", 0), 3);
  }
  EXPECT_FALSE(vy_exists(tmp.path("content/game.blk")));
  const std::string text = log.text();
  EXPECT_NE(text.find("2 files with status 1"), std::string::npos);
  EXPECT_LT(text.find("2 files with status 1"), text.find("1 files with status 3"));

  // Without a loaded manifest nothing is written.
  DownloaderProject *none = get_downloader_project("other", tmp.str().c_str());
  none->saveStatus();
  EXPECT_NE(log.text().find("Couldn't get .vyp status for project other"), std::string::npos);
  EXPECT_FALSE(vy_exists(tmp.path("content/other.blk")));
}

// A first download that stopped before any file of the game's "content" folder was written
// leaves no such folder; the status file is written all the same (a check reads it next).
TEST(ProjectStatusFile, WrittenWhenTheContentFolderIsNotThereYet)
{
  FakeLauncher l;
  TempFolder tmp;
  ASSERT_FALSE(vy_exists(tmp.path("content")));
  DownloaderProject *p = get_downloader_project("game", tmp.str().c_str());
  l.lib("game", tmp.str())->vypStatus = one_file_status("content/base.pak", 3);
  p->saveStatus();
  ASSERT_TRUE(vy_exists(tmp.path("content/game.blk")));
  DataBlock blk;
  ASSERT_TRUE(blk.load(tmp.str("content/game.blk").c_str()));
  ASSERT_EQ(blk.blockCount(), 1);
  EXPECT_EQ(blk.getBlock(0)->getInt("status", 0), 3);
}

// The status file is written to a new file renamed over its name: a link in its place is
// replaced, and the file it points to (or another hard link of it) keeps its bytes.
TEST(ProjectStatusFile, ALinkInItsPlaceIsReplacedAndItsTargetKept)
{
  FakeLauncher l;
  for (bool hard : {false, true})
  {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    TempFolder tmp;
    ASSERT_TRUE(vy_create_folders(tmp.path("content")));
    ASSERT_TRUE(vy_write_string_file(tmp.path("keep.txt"), "precious"));
    const std::string status = tmp.str("content/game.blk");
    ASSERT_EQ((hard ? link : symlink)(tmp.str("keep.txt").c_str(), status.c_str()), 0);
    DownloaderProject *p = get_downloader_project("game", tmp.str().c_str());
    l.lib("game", tmp.str())->vypStatus = one_file_status("data/x.bin", 1);
    p->saveStatus();
    EXPECT_EQ(read_text(tmp.path("keep.txt")), "precious");
    struct stat st;
    ASSERT_EQ(lstat(status.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    DataBlock blk;
    ASSERT_TRUE(blk.load(status.c_str()));
    EXPECT_EQ(blk.blockCount(), 1);
  }
}

TEST_F(ManifestUpdate, ScriptFunctionPassesItsClosuresInTheOperationsOrder)
{
  // The script gives progress, state, done, error; the manifest is the project name with
  // ".vyp" appended, where the downloader reads it.
  const std::string v2 = make_manifest("2.0");
  serve(v2);
  updateVyp(game.c_str(), "game.old", "", rec->r1("p"), rec->r1("s"), rec->r0("d"), rec->r1("e"));
  DownloaderProject *p = find_downloader_project("game.old", game.c_str());
  ASSERT_NE(p, nullptr);
  FakeLibraryProject *l = launcher->lib("game.old", game.str());
  l->onCompare = [l] { l->queue([](IVyplex2DownloaderProjectCB *c) { c->onFileList(nullptr); }); };
  EXPECT_TRUE(wait_for([&] {
    l->drain();
    return has_event(rec->events(), "d");
  }));
  p->stop();
  EXPECT_THAT(rec->events(), ::testing::ElementsAre("s 7", "d"));
  EXPECT_EQ(read_text(game.join("game.old.vyp")), v2);
  EXPECT_FALSE(vy_exists(game.join("game.vyp")));
  EXPECT_EQ(server->requests()[0].query, "consist=1&proj=game%2eold&tag=");

  // Without a name: logged, and no project.
  LogCapture log;
  updateVyp(game.c_str(), "", "", rec->r1("p"), rec->r1("s"), rec->r0("d"), rec->r1("e"));
  EXPECT_NE(log.text().find("Update .vyp"), std::string::npos);
  EXPECT_NE(log.text().find("Wrong function parameters"), std::string::npos);
  EXPECT_EQ(find_downloader_project("", game.c_str()), nullptr);
}
