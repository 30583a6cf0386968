/*
 * Tests the launcher's per-project downloader wrapper against FakeLauncher's fake library
 * projects, with closures from ScriptRecorder that record their name and argument. Each test
 * creates projects with get_downloader_project, starts an action or changes a setting, then queues
 * callbacks or status changes on the matching FakeLibraryProject. It delivers them with drain or
 * poll_downloader_projects and compares the recorded events, the library calls, the message boxes
 * in fl.shell.boxes and the statistics in fl.shell.stats. The tests cover registry keys, which
 * closures each action keeps, statistics from network reports, unpack paths inside the game
 * bundle, file lists, the bounded shutdown wait and zip sections of the manifest.
 */
#include "projectTestSupport.h"

#include "launcher/script_api/exitProgram.h"
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/mountedResources.h"
#include "tests/support/manifestFixture.h"
#include "launcher/script_api/scriptMachineHooks.h"

#include "launcher/script_api/launcherState.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/session/statsd.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
// Only the two rates and the downloaded amount vary. totalSize is always 700 MiB, with 2 peers and
// 1 HTTP seed.
VydNetStatus net_status(int64_t p2p, int64_t http, int64_t downloaded = 0)
{
  VydNetStatus s;
  s.p2pRate = p2p;
  s.httpRate = http;
  s.downloaded = downloaded;
  s.totalSize = 700ll << 20;
  s.p2pPeers = 2;
  s.httpSeeds = 1;
  return s;
}

// What the shutdown asked of the process: watchdog feeds and forgotten exit programs.
int feeds = 0;
struct ProcessHooksGuard
{
  // Fills the exit program record so forgotten() can tell whether the shutdown cleared it. The
  // destructor removes the hook and empties the record, so later tests start clean.
  ProcessHooksGuard()
  {
    feeds = 0;
    script_machine_hooks().feedWatchdog = [] { ++feeds; };
    exit_program() = ExitProgramRecord{};
    exit_program().program = "/bin/game";
    exit_program().arguments = "-x";
    exit_program().run = true;
  }
  ~ProcessHooksGuard()
  {
    script_machine_hooks().feedWatchdog = nullptr;
    exit_program() = ExitProgramRecord{};
  }
  // True only when both program and arguments have been cleared; run is checked on its own.
  static bool forgotten() { return !exit_program().program && !exit_program().arguments; }
};

// Returns the first item with that bucket, or nullptr when none matches.
const StatItem *find_stat(const std::vector<StatItem> &items, const std::string &bucket)
{
  for (const auto &i : items)
    if (i.bucket == bucket)
      return &i;
  return nullptr;
}
} // namespace

TEST(DownloaderProjects, RegistryKeysByNameAndFolderWithoutLetterCase)
{
  FakeLauncher fl;
  fl.shell.circuit = "test";
  fl.shell.seedingChecked = true;
  DownloaderProject *a = get_downloader_project("game", "/Games/Velkrin");
  // Letter case and a trailing slash in the folder are ignored, so both calls return the same
  // project.
  DownloaderProject *b = get_downloader_project("game", "/games/velkrin/");
  EXPECT_EQ(a, b);
  DownloaderProject *c = get_downloader_project("game.dev", "/Games/Velkrin");
  EXPECT_NE(a, c);
  EXPECT_NE(a->library(), c->library());
  EXPECT_EQ(fl.downloader.projects.size(), 2u);
  // The statistics prefix is the project name and the circuit; with an empty circuit it becomes
  // "production".
  EXPECT_EQ(a->statisticsPrefix(), "game.test");
  EXPECT_TRUE(a->seeding);
  // The only library call made when a project is created.
  EXPECT_THAT(fl.lib("game", "/Games/Velkrin")->calls, ElementsAre("exclude harvane_downloader.exe"));
  // The circuit is read once: a later change reaches only new projects.
  fl.shell.circuit = "";
  fl.shell.seedingChecked = false;
  EXPECT_EQ(get_downloader_project("other", "/g")->statisticsPrefix(), "other.production");
  EXPECT_FALSE(get_downloader_project("other", "/g")->seeding);
  // Reaches projects that already exist, not only new ones.
  set_seeding_for_all_projects(true);
  EXPECT_TRUE(get_downloader_project("other", "/g")->seeding);
  EXPECT_EQ(find_downloader_project("none", "/g"), nullptr);
}

TEST(DownloaderProjects, EveryActionStartsWithAllClosureSlotsEmpty)
{
  FakeLauncher fl;
  ScriptRecorder s;
  DownloaderProject *p = get_downloader_project("game", "/g");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  p->update(s.r1("u.progress"), s.r0("u.done"), s.r1("u.error"), s.r1("u.state"), s.net("u.status"), s.r1("u.pack"));
  // A check after an update: its states, progress and end reach only its own closures.
  p->check(s.r1("c.progress"), s.r1("c.result"), s.r0("c.failed"));
  lib->queueStatus(VY2_STATE_CHECKING, VY2_STATE_UNKNOWN);
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onProgress(50.0f); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onPackComplete("pack1"); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onCheckDone(); });
  lib->queueStatus(VY2_STATE_UNKNOWN, VY2_STATE_CHECKING);
  lib->drain();
  // Only the check's closures receive anything, and the check keeps no state or pack closure. So
  // the status changes and "pack1" reach nobody, and the update's closures stay silent.
  EXPECT_THAT(s.events(), ElementsAre("c.progress 50", "c.result true"));
  // An uninstall after a check: its broken-file report does not reach the check's closures.
  s.clear();
  p->check(s.r1("c2.progress"), s.r1("c2.result"), s.r0("c2.failed"));
  p->uninstall(s.r1("x.progress"), s.r0("x.done"), s.r1("x.error"));
  lib->queue([](IVyplex2DownloaderProjectCB *c) {
    IVyplex2Strings *files = new VySessionStrings({"a.bin"});
    c->onBrokenFiles(files);
    files->release();
  });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onUninstallDone(); });
  lib->drain();
  EXPECT_THAT(s.events(), ElementsAre("x.done"));
  ASSERT_EQ(fl.shell.boxes.size(), 1u);
  // The message box text is the kind, the caption key, '|', the text key, a blank line, then one
  // line per broken file.
  EXPECT_EQ(fl.shell.boxes[0], "error vyplex/uninstall|vyplex/uninstall_fail\n\na.bin\n");
  EXPECT_EQ(p->lastAction(), DownloaderProject::ACTION_UNINSTALL);
  // Each start stops the downloader's action before the new one is queued.
  EXPECT_THAT(lib->calls, ElementsAre("exclude harvane_downloader.exe", "stop", "update", "stop", "check", "stop", "check", "stop", "uninstall"));
}

TEST(DownloaderProjects, ActionsHoldTheirClosuresInTheirOrder)
{
  FakeLauncher fl;
  ScriptRecorder s;
  DownloaderProject *p = get_downloader_project("game", "/g");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  p->download(s.r1("progress"), s.r0("done"), s.r1("error"), s.r1("state"), s.net("status"), s.r1("pack"));
  lib->queueStatus(VY2_STATE_DOWNLOADING, VY2_STATE_PREPARING);
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onProgress(12.9f); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onProgress(12.2f); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onProgress(13.0f); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) {
    VydNetStatus st = net_status(1000, 3000, 4096);
    c->onNetStatus(&st);
  });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onPackComplete(""); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onPackComplete("hq"); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onError(5); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onError(6); }); // the one-shot slot is empty by now
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onDownloadDone(); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onDownloadDone(); });
  lib->queueStatus(VY2_STATE_SEEDING, VY2_STATE_DOWNLOADING);
  lib->drain();
  // Progress is cut to whole numbers: 12.9 gives 12, 12.2 gives 12 again and is not reported, 13.0
  // is reported. The empty pack name is skipped. Only the first error and the first done arrive.
  EXPECT_THAT(s.events(), ElementsAre("state 4", "progress 12", "progress 13", "status 0.6 3 4 2 1", "pack hq", "error 5",
                            "done", "state 6"));
  // Seeding was not wanted: the downloader's project is reset at once.
  EXPECT_EQ(lib->calls.back(), "reset");

  // Forced seeding keeps only the status closure: a later error reaches nobody.
  s.clear();
  p->seed(s.net("seed.status"));
  lib->queueStatus(VY2_STATE_SEEDING, VY2_STATE_UNKNOWN);
  lib->queue([](IVyplex2DownloaderProjectCB *c) {
    VydNetStatus st = net_status(0, 0, 1536);
    st.totalSize = 1536;
    c->onNetStatus(&st);
  });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onError(2); });
  lib->drain();
  // Only seed.status is called, and the error reaches no closure.
  EXPECT_THAT(s.events(), ElementsAre("seed.status 1.5 1 1.5 2 1"));
  EXPECT_EQ(p->lastAction(), DownloaderProject::ACTION_SEED);

  // Null closures are held and skipped.
  s.clear();
  // Null closures keep their slots. The progress and the done are dropped, and the error is still
  // delivered.
  p->uninstall(PivonObject(), PivonObject(), s.r1("u.error"));
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onProgress(40.0f); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onUninstallDone(); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onError(1); });
  lib->drain();
  EXPECT_THAT(s.events(), ElementsAre("u.error 1"));
}

TEST(DownloaderProjects, PurifyPassesItsMasksAndReportsLikeAnUninstall)
{
  FakeLauncher fl;
  ScriptRecorder s;
  DownloaderProject *p = get_downloader_project("game", "/g");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  p->purify(s.r0("purified"), {"*.tmp", "cache/*"}, {});
  // The masks are listed in order, then '|', then the second list, which is empty here.
  EXPECT_EQ(lib->calls.back(), "purifyMasks *.tmp cache/* |");
  lib->queue([](IVyplex2DownloaderProjectCB *c) {
    std::vector<std::string> seven;
    for (int i = 1; i <= 7; ++i)
      seven.push_back(std::string("f").append(std::to_string(i)));
    IVyplex2Strings *files = new VySessionStrings(seven);
    c->onBrokenFiles(files);
    files->release();
  });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onPurifyDone(); });
  lib->drain();
  EXPECT_THAT(s.events(), ElementsAre("purified"));
  ASSERT_EQ(fl.shell.boxes.size(), 1u);
  // Five paths, then the overflow text (the key itself without a translation).
  EXPECT_EQ(fl.shell.boxes[0], "error vyplex/uninstall|vyplex/uninstall_fail\n\nf1\nf2\nf3\nf4\nf5\nvyplex/uninstall_more\n");
}

TEST(DownloaderProjects, FastCheckWithBrokenFilesCallsResultThenFailedAndShowsNothing)
{
  FakeLauncher fl;
  ScriptRecorder s;
  DownloaderProject *p = get_downloader_project("game", "/g");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  p->check(s.r1("progress"), s.r1("result"), s.r0("failed"));
  lib->queue([](IVyplex2DownloaderProjectCB *c) {
    IVyplex2Strings *files = new VySessionStrings({"a", "b"});
    c->onBrokenFiles(files);
    files->release();
  });
  lib->drain();
  // A check that finds broken files calls result with false, then failed, and shows no message
  // box, unlike the uninstall above.
  EXPECT_THAT(s.events(), ElementsAre("result false", "failed"));
  EXPECT_THAT(fl.shell.boxes, IsEmpty());

  // A target instead of closures.
  struct Target : IScriptCall
  {
    std::vector<std::string> got;
    // deliver receives ok and a value: a finished check gives "1 1" and an error gives "0 0",
    // without its code 4.
    void deliver(bool ok, int v) override { got.push_back(std::to_string(ok) + " " + std::to_string(v)); }
  } target;
  p->checkWithTarget(&target);
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onCheckDone(); });
  lib->drain();
  p->checkWithTarget(&target);
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onError(4); });
  lib->drain();
  EXPECT_THAT(target.got, ElementsAre("1 1", "0 0"));
}

TEST(DownloaderProjects, NetworkReportsSendStatisticsEverySixtieth)
{
  FakeLauncher fl;
  ScriptRecorder s;
  DownloaderProject *p = get_downloader_project("game", "/g");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  p->download(s.r1("progress"), s.r0("done"), s.r1("error"), s.r1("state"), PivonObject(), s.r1("pack"));
  lib->queueStatus(VY2_STATE_DOWNLOADING, VY2_STATE_PREPARING);
  // The first 60 reports carry no HTTP speed and the next 60 carry 4096. Every 60th report sends
  // three items: the P2P average, the HTTP average and the occurrence counter, so 120 reports give
  // six items.
  for (int i = 0; i < 120; ++i)
    lib->queue([i](IVyplex2DownloaderProjectCB *c) {
      VydNetStatus st = net_status(2048, i < 60 ? 0 : 4096, (i + 1) * 10240);
      c->onNetStatus(&st);
    });
  lib->drain();
  auto at60 = std::vector<StatItem>(fl.shell.stats.begin(), fl.shell.stats.end());
  ASSERT_EQ(at60.size(), 6u);
  EXPECT_EQ(at60[0].bucket, "game.production.on_progress.download.speed.p2p.avg");
  // 2048 bytes per second are sent as 2.
  EXPECT_EQ(at60[0].value, 2);
  EXPECT_EQ(at60[0].kind, 3);
  EXPECT_EQ(at60[1].value, 0);
  EXPECT_EQ(at60[2].bucket, "game.production.on_progress.download.occurences");
  EXPECT_EQ(at60[4].value, 4); // the last sixty had HTTP speed 4 KiB/s
  // Paused: only the paused counter.
  fl.shell.stats.clear();
  // While paused, 60 reports send only the paused counter. All 180 reports still enter the speed
  // history.
  lib->paused = true;
  for (int i = 0; i < 60; ++i)
    lib->queue([](IVyplex2DownloaderProjectCB *c) {
      VydNetStatus st = net_status(1, 1, 1228800);
      c->onNetStatus(&st);
    });
  lib->drain();
  ASSERT_EQ(fl.shell.stats.size(), 1u);
  EXPECT_EQ(fl.shell.stats[0].bucket, "game.production.on_progress.paused.occurences");
  EXPECT_EQ(p->speeds().count(), 180u);
}

TEST(DownloaderProjects, DownloadSessionEndsWithPerProjectStatistics)
{
  FakeLauncher fl;
  ScriptRecorder s;
  DownloaderProject *a = get_downloader_project("a", "/g");
  DownloaderProject *b = get_downloader_project("b", "/g");
  FakeLibraryProject *la = fl.lib("a", "/g");
  FakeLibraryProject *lb = fl.lib("b", "/g");
  a->download(s.r1("a.p"), s.r0("a.done"), s.r1("a.e"), s.r1("a.state"), PivonObject(), PivonObject());
  b->download(s.r1("b.p"), s.r0("b.done"), s.r1("b.e"), s.r1("b.state"), PivonObject(), PivonObject());
  la->queueStatus(VY2_STATE_DOWNLOADING, VY2_STATE_PREPARING);
  lb->queueStatus(VY2_STATE_DOWNLOADING, VY2_STATE_PREPARING);
  for (int64_t kib : {100, 300, 600})
  {
    // a downloads over P2P at 100, 300 and 600 KiB/s, while b downloads over HTTP at 2 KiB/s with
    // twice a's downloaded amount.
    la->queue([kib](IVyplex2DownloaderProjectCB *c) {
      VydNetStatus st = net_status(kib * 1024, 0, kib * 1024);
      c->onNetStatus(&st);
    });
    lb->queue([kib](IVyplex2DownloaderProjectCB *c) {
      VydNetStatus st = net_status(0, 2048, kib * 2048);
      c->onNetStatus(&st);
    });
  }
  // Polling repeats until no project has anything left to deliver.
  while (poll_downloader_projects())
  {
  }
  // The session amount is the last downloaded value of each project: 600 KiB for a and 1200 KiB
  // for b.
  EXPECT_EQ(a->sessionDownloaded(), 600 * 1024);
  EXPECT_EQ(b->sessionDownloaded(), 1200 * 1024);
  // a is stopped (state 0: pause suffix), b finishes.
  la->queueStatus(VY2_STATE_UNKNOWN, VY2_STATE_DOWNLOADING);
  lb->queueStatus(VY2_STATE_DONE, VY2_STATE_DOWNLOADING);
  la->drain();
  lb->drain();
  const StatItem *aSize = find_stat(fl.shell.stats, "a.production.on_pause.session.download.size");
  const StatItem *bSize = find_stat(fl.shell.stats, "b.production.on_done.session.download.size");
  ASSERT_TRUE(aSize && bSize);
  EXPECT_EQ(aSize->value, 600);
  EXPECT_EQ(bSize->value, 1200);
  // The P2P average is (100 + 300 + 600) / 3 = 333.3, sent as 333. b's HTTP maximum, 2048 bytes
  // per second, is sent as 2.
  EXPECT_EQ(find_stat(fl.shell.stats, "a.production.on_pause.session.download.speed.p2p.avg")->value, 333);
  EXPECT_EQ(find_stat(fl.shell.stats, "a.production.on_pause.session.download.speed.p2p.min")->value, 100);
  EXPECT_EQ(find_stat(fl.shell.stats, "a.production.on_pause.session.download.speed.p2p.max")->value, 600);
  EXPECT_EQ(find_stat(fl.shell.stats, "b.production.on_done.session.download.speed.http.max")->value, 2);
  EXPECT_EQ(find_stat(fl.shell.stats, "a.production.on_pause.session.download.time")->kind, statsd::MetricTiming);
  // Eight session items per project, sixteen in all.
  EXPECT_EQ(fl.shell.stats.size(), 16u);
  // The last two events are the states each project ended in, 0 for a and 5 for b.
  EXPECT_THAT(s.events(), ElementsAre("a.state 4", "b.state 4", "a.state 0", "b.state 5"));
}

TEST(DownloaderProjects, UnpackPutsBundlePartsInsideTheBundleOnly)
{
  FakeLauncher fl;
  TempFolder tmp;
  const VyPath bundle = tmp.path().join("Game.app");
  // Both globals point the unpack paths into the temporary bundle, and mac_game_bundle is cleared
  // again at the end of the test.
  shell_services().bundleResourcePath = [&](const char *name) { return tmp.path().join(name).str(); };
  mac_game_bundle = "Game.app";
  DownloaderProject *p = get_downloader_project("game", "/g");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  ASSERT_TRUE(vy_create_folders(bundle.join("Contents/Frameworks")));
  ASSERT_TRUE(vy_create_folders(bundle.join("Contents/Resources")));
  ASSERT_TRUE(vy_create_folders(bundle.join("Contents/MacOS")));
  ASSERT_TRUE(vy_write_string_file(bundle.join("Contents/Frameworks/old.dylib"), "old"));
  ASSERT_TRUE(vy_write_string_file(bundle.join("Contents/Resources/keep.icns"), "keep"));
  ScriptRecorder s;
  p->download(PivonObject(), PivonObject(), PivonObject(), PivonObject(), PivonObject(), PivonObject());
  (void)lib;
  auto ask = [&](const char *entry, int kind) {
    IVyplex2String *r = p->unpackFile("ignored", entry, kind);
    std::string out = r ? r->get() : "<none>";
    if (r)
      r->release();
    return out;
  };
  // An unknown kind gives no path.
  EXPECT_EQ(ask("x", 7), "<none>");
  // A first Frameworks entry empties the folder of the previous version, once.
  EXPECT_EQ(ask("new.dylib", 1), bundle.join("Contents/Frameworks/new.dylib").str());
  EXPECT_FALSE(vy_exists(bundle.join("Contents/Frameworks/old.dylib")));
  ASSERT_TRUE(vy_write_string_file(bundle.join("Contents/Frameworks/new.dylib"), "new"));
  // The folder is emptied only for the first Frameworks entry, so new.dylib survives the second
  // one.
  EXPECT_EQ(ask("other.dylib", 1), bundle.join("Contents/Frameworks/other.dylib").str());
  EXPECT_TRUE(vy_exists(bundle.join("Contents/Frameworks/new.dylib")));
  // Resources are never emptied; a missing folder is made.
  EXPECT_EQ(ask("a/b.png", 0), bundle.join("Contents/Resources/a/b.png").str());
  EXPECT_TRUE(vy_exists(bundle.join("Contents/Resources/keep.icns")));
  EXPECT_EQ(ask("sig", 3), bundle.join("Contents/_CodeSignature/sig").str());
  EXPECT_TRUE(vy_is_folder(bundle.join("Contents/_CodeSignature")));
  // Names that leave the folder are refused (zip-slip), links inside are not followed.
  for (const char *bad : {"../../evil", "/etc/passwd", "a/../../x", "", "~/x", "a\\..\\b"})
    EXPECT_EQ(ask(bad, 2), "<none>") << bad;
  ASSERT_EQ(symlink(tmp.path().c_str(), bundle.join("Contents/MacOS/link").c_str()), 0);
  // The link points outside the bundle, so a name going through it is refused.
  EXPECT_EQ(ask("link/escape", 2), "<none>");
  mac_game_bundle.clear();
}

TEST(DownloaderProjects, OnFileListKeepsFullPathsAndSignals)
{
  FakeLauncher fl;
  DownloaderProject *p = get_downloader_project("game", "/g");
  // "A.bin" and "a.BIN" differ only in letter case and count as one file, and each entry is
  // prefixed with the project folder.
  IVyplex2Strings *files = new VySessionStrings({"b.bin", "A.bin", "a.BIN"});
  p->onFileList(files);
  files->release();
  EXPECT_TRUE(p->fileListEvent.isSet());
  auto changed = p->takeChangedFiles();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed.begin()->str(), "/g/A.bin");
}

TEST(DownloaderProjects, ShutdownWaitsForAllProjectsWithinOneBound)
{
  FakeLauncher fl;
  ScriptRecorder s;
  ProcessHooksGuard hooks;
  DownloaderProject *idle = get_downloader_project("idle", "/g");
  DownloaderProject *busy = get_downloader_project("busy", "/g");
  DownloaderProject *slow = get_downloader_project("slow", "/g");
  busy->download(s.r1("p"), s.r0("d"), s.r1("e"), s.r1("busy.state"), PivonObject(), PivonObject());
  // The states are set directly, so these projects count as busy without any event.
  fl.lib("busy", "/g")->state = VY2_STATE_DOWNLOADING;
  fl.lib("slow", "/g")->state = VY2_STATE_CHECKING;
  // busy reaches idle after its reset; slow only after a few more events.
  fl.lib("busy", "/g")->onReset = [&] {
    fl.lib("busy", "/g")->queue([](IVyplex2DownloaderProjectCB *c) { c->onTerminated(); });
    fl.lib("busy", "/g")->queueStatus(VY2_STATE_UNKNOWN, VY2_STATE_DOWNLOADING);
  };
  fl.lib("slow", "/g")->onReset = [&] {
    for (int i = 0; i < 50; ++i)
      fl.lib("slow", "/g")->queue([](IVyplex2DownloaderProjectCB *c) { c->onProgress(1.0f); });
    fl.lib("slow", "/g")->queueStatus(VY2_STATE_UNKNOWN, VY2_STATE_CHECKING);
  };
  // Everything becomes idle within the 30000 bound, so no question is asked and the exit program
  // stays.
  shutdown_downloader_projects(30000);
  EXPECT_TRUE(busy->idle());
  EXPECT_TRUE(slow->idle());
  EXPECT_GE(feeds, 2);
  // Even a project with no action gets a reset during shutdown.
  EXPECT_THAT(fl.lib("idle", "/g")->calls, ElementsAre("exclude harvane_downloader.exe", "reset"));
  (void)idle;
  EXPECT_THAT(fl.shell.boxes, IsEmpty());
  EXPECT_FALSE(ProcessHooksGuard::forgotten());
  // The stopped download's session statistics, then the shutdown counter; no time-out.
  ASSERT_EQ(fl.shell.stats.size(), 9u);
  EXPECT_EQ(fl.shell.stats[0].bucket, "busy.production.on_pause.session.download.time");
  EXPECT_EQ(fl.shell.stats[8].bucket, "on_shutdown.occurences");
  // The state call posted during the wait went with its closure, which the shutdown released.
  while (script_cb_queue().runNext())
  {
  }
  EXPECT_THAT(s.events(), IsEmpty());
  // The closures are released: a later event reaches nobody.
  s.clear();
  fl.lib("busy", "/g")->queueStatus(VY2_STATE_CHECKING, VY2_STATE_UNKNOWN);
  fl.lib("busy", "/g")->drain();
  EXPECT_THAT(s.events(), IsEmpty());
}

TEST(DownloaderProjects, ShutdownGivesUpOnceAfterTheBoundAndAsksOnce)
{
  FakeLauncher fl;
  fl.shell.answerYes = true;
  launcher_state().restart = false;
  get_downloader_project("stuck1", "/g");
  get_downloader_project("stuck2", "/g");
  fl.lib("stuck1", "/g")->state = VY2_STATE_DOWNLOADING;
  fl.lib("stuck2", "/g")->state = VY2_STATE_DOWNLOADING;
  ProcessHooksGuard hooks;
  const auto start = std::chrono::steady_clock::now();
  // One 300 bound covers both stuck projects together. The time-out asks one question, and the yes
  // answer sets restart and clears the exit program, while its run flag stays set.
  shutdown_downloader_projects(300);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(20000)); // one bound for both, not one each
  ASSERT_EQ(fl.shell.boxes.size(), 1u);
  EXPECT_EQ(fl.shell.boxes[0], "quest vyplex/err_torrent_stop_timeout_caption|vyplex/err_torrent_stop_timeout");
  EXPECT_TRUE(launcher_state().restart.load());
  EXPECT_TRUE(ProcessHooksGuard::forgotten());
  EXPECT_TRUE(exit_program().run);
  // The watchdog was fed through the wait, longer than its own limit would allow unfed.
  EXPECT_GE(feeds, 2);
  // The time-out counter comes before the shutdown counter. restart is reset at the end because
  // launcher_state is shared between tests.
  ASSERT_EQ(fl.shell.stats.size(), 2u);
  EXPECT_EQ(fl.shell.stats[0].bucket, "on_shutdown.err_timeout.occurences");
  EXPECT_EQ(fl.shell.stats[1].bucket, "on_shutdown.occurences");
  launcher_state().restart = false;
}

TEST(DownloaderProjects, SettingsAndQueriesReachTheDownloadersProject)
{
  FakeLauncher fl;
  TempFolder tmp;
  DownloaderProject *p = get_downloader_project("game", "/g");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  p->enablePack("hq");
  p->setPackRequestsFolder("/req");
  p->setFilePriority("hq", 3);
  // Recorded as "globalOption"; stop is recorded as "reset".
  p->forceWin32();
  p->ignoreRunningExe("bin/game");
  p->addCleanupMask("*.log");
  // An empty cleanup mask reaches the library project as no call at all.
  p->addCleanupMask("");
  p->addCleanupIgnoreMask("keep.log");
  p->stop();
  EXPECT_THAT(lib->calls, ElementsAre("exclude harvane_downloader.exe", "enablePack hq", "packFolder /req", "priority hq 3",
                            "globalOption", "exclude bin/game", "cleanup *.log", "cleanupIgnore keep.log", "reset"));
  lib->vypPath = tmp.path().join("game.vyp").str();
  // Follows the file at the library project's vyp path: false before it is written, true after.
  EXPECT_FALSE(p->vypExists());
  ASSERT_TRUE(vy_write_string_file(VyPath(lib->vypPath), "d"));
  EXPECT_TRUE(p->vypExists());
  // A single project in the checking state makes the whole answer false.
  EXPECT_TRUE(all_downloader_projects_idle());
  lib->state = VY2_STATE_CHECKING;
  EXPECT_FALSE(all_downloader_projects_idle());
}

TEST(DownloaderProjects, ZipSectionsOfTheManifestAreMountedForTheirHandlers)
{
  FakeLauncher fl;
  TempFolder tmp;
  ScriptRecorder s;
  // mounted_resources is shared, so it is emptied before and after the test.
  mounted_resources().unmountAll();
  DownloaderProject *p = get_downloader_project("game", "/g");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  lib->vypPath = tmp.path().join("game.vyp").str();
  // No handler: false, the manifest is not even looked for.
  EXPECT_FALSE(p->handleZipSections());
  p->setZipSectionHandler("ui", "ui", s.r1("ui"));
  // No manifest file: false.
  EXPECT_FALSE(p->handleZipSections());
  VydFixture fx;
  VydFixtureFile file;
  file.path = "a.bin";
  file.data = "abc";
  fx.files = {file};
  // The manifest's extra key "ui" holds a zip and "broken" holds text that is not a zip.
  fx.extraKeys["ui"] = vyd_fixture_zip({{"page.html", "<p>hi</p>"}});
  fx.extraKeys["broken"] = "not a zip";
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path().join("game"), VyPath(lib->vypPath)));
  p->setZipSectionHandler("absent", "absent", s.r1("absent"));
  p->setZipSectionHandler("broken", "broken", s.r1("first broken handler"));
  p->setZipSectionHandler("broken", "broken", s.r1("broken"));
  // The result is true once handlers exist and the manifest can be read. The handler calls are
  // queued and run only when the script queue is drained.
  EXPECT_TRUE(p->handleZipSections());
  while (script_cb_queue().runNext())
  {
  }
  // In section-name order; a second handler of a section took the place of the first.
  EXPECT_THAT(s.events(), ElementsAre("absent false", "broken false", "ui true"));
  EXPECT_NE(mounted_resources().findFile("ui/page.html"), nullptr);
  // The handlers stay until the shutdown releases them.
  s.clear();
  EXPECT_TRUE(p->handleZipSections());
  while (script_cb_queue().runNext())
  {
  }
  EXPECT_EQ(s.events().size(), 3u);
  // The shutdown releases the handlers, so the next call finds none and returns false.
  shutdown_downloader_projects(1000);
  EXPECT_FALSE(p->handleZipSections());
  // A manifest that cannot be read calls nobody.
  p->setZipSectionHandler("ui", "ui", s.r1("ui"));
  ASSERT_TRUE(vy_write_string_file(VyPath(lib->vypPath), "garbage"));
  s.clear();
  // A handler is registered but the manifest cannot be read: the result is true while no handler
  // is called.
  EXPECT_TRUE(p->handleZipSections());
  EXPECT_THAT(s.events(), IsEmpty());
  mounted_resources().unmountAll();
}
