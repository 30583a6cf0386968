/*
 * Unit tests of the project script functions against a fake launcher, whose fake downloader and
 * library projects record each call they receive as a text line. Every test builds a FakeLauncher
 * and a ScriptRecorder first, then compares the recorded call lists or script events with what a
 * script call should cause. Project callbacks are queued on a fake library project and delivered
 * by drain(), so event order is decided by the test. The last tests check that rates, seed URLs,
 * peers and ports from scripts are clamped or filtered before they reach the downloader.
 */
#include "projectTestSupport.h"

#include "launcher/script_api/downloaderScriptFunctions.h"
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/peerAddress.h"
#include "launcher/script_api/projectScriptFunctions.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;

namespace
{
// Every call overwrites the same root slot "tmpValue", so the value is read back at once, before
// the next script run.
PivonObject script_value(ScriptRecorder &s, const char *expr)
{
  s.run((std::string("tmpValue <- ") + expr).c_str());
  return PivonVM::rootTable()->slotValue("tmpValue");
}
} // namespace

// Each action lacks its folder or its project name (empty or null); queries then answer false or
// an empty string, and the fake downloader must end with no project.
TEST(ProjectScriptFunctions, ActionsWithoutFolderOrNameCreateNoProject)
{
  FakeLauncher fl;
  ScriptRecorder s;
  checkFilesFast("/g", "", s.r1("p"), s.r1("r"), s.r0("f"));
  checkFilesFast(nullptr, "game", s.r1("p"), s.r1("r"), s.r0("f"));
  downloadFiles("", "game", PivonObject(), PivonObject(), PivonObject(), PivonObject(), PivonObject(), PivonObject());
  uninstallGame("/g", nullptr, PivonObject(), PivonObject(), PivonObject());
  forceSeeding("", "", PivonObject());
  purifyGame("/g", "", script_value(s, "\"*\""), PivonObject(), PivonObject());
  EXPECT_FALSE(pauseDownload("", "game"));
  EXPECT_FALSE(resumeDownload("/g", ""));
  stopDownload("", "");
  EXPECT_STREQ(getErrorDesc("/g", ""), "");
  EXPECT_FALSE(vypExist("", "game"));
  ignoreRunningExe("/g", "game", "");
  enableContentPack("/g", "game", "");
  setPackPriority("/g", "game", nullptr, 1);
  EXPECT_STREQ(getLocalGameVersion("", "game"), "");
  EXPECT_TRUE(fl.downloader.projects.empty());
}

// The expected list follows the queue order exactly, with each callback reaching the closure of
// its own slot; the float progress 3.0f shows up as "progress 3".
TEST(ProjectScriptFunctions, DownloadAndUpdatePassTheirClosuresInSlotOrder)
{
  FakeLauncher fl;
  ScriptRecorder s;
  downloadFiles("/g", "game", s.r1("progress"), s.r1("state"), s.r0("done"), s.r1("error"), s.net("status"), s.r1("pack"));
  FakeLibraryProject *lib = fl.lib("game", "/g");
  ASSERT_NE(lib, nullptr);
  lib->queueStatus(VY2_STATE_DOWNLOADING, VY2_STATE_PREPARING);
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onProgress(3.0f); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onPackComplete("p1"); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onError(7); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onDownloadDone(); });
  lib->drain();
  EXPECT_THAT(s.events(), ElementsAre("state 4", "progress 3", "pack p1", "error 7", "done"));
  EXPECT_EQ(lib->calls.back(), "download");

  // A table lacking "pack": the update runs with a null pack closure.
  s.clear();
  // The table has no "pack" and no "status" slot, so the queued onPackComplete("p2") must add no
  // event and only the state and done lines appear.
  s.run("updClosures <- { progress = rec1(\"u.progress\"), state = rec1(\"u.state\"), done = rec0(\"u.done\"), error = rec1(\"u.error\") }");
  updateGameVersion("/g", "game", PivonVM::rootTable()->slotValue("updClosures"));
  EXPECT_EQ(lib->calls.back(), "update");
  lib->queueStatus(VY2_STATE_CHECKING, VY2_STATE_UNKNOWN);
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onPackComplete("p2"); });
  lib->queue([](IVyplex2DownloaderProjectCB *c) { c->onDownloadDone(); });
  lib->drain();
  EXPECT_THAT(s.events(), ElementsAre("u.state 1", "u.done"));
}

TEST(ProjectScriptFunctions, PurifyConvertsItsMaskLists)
{
  FakeLauncher fl;
  ScriptRecorder s;
  // Creating the project first lets the call count be taken before any purify attempt.
  get_downloader_project("game", "/g");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  const size_t before = lib->calls.size();
  purifyGame("/g", "game", PivonObject(), PivonObject(), PivonObject());        // null masks: nothing
  purifyGame("/g", "game", script_value(s, "[\"a\", 3]"), PivonObject(), PivonObject()); // a number: nothing
  purifyGame("/g", "game", script_value(s, "\"*.tmp\""), script_value(s, "7"), PivonObject()); // bad ignore list
  EXPECT_EQ(lib->calls.size(), before);
  purifyGame("/g", "game", script_value(s, "\"*.tmp\""), PivonObject(), PivonObject());
  EXPECT_EQ(lib->calls.back(), "purifyMasks *.tmp |");
  purifyGame("/g", "game", script_value(s, "[]"), script_value(s, "[\"keep/*\", \"x\"]"), PivonObject());
  EXPECT_EQ(lib->calls.back(), "purifyMasks | keep/* x");
}

TEST(ProjectScriptFunctions, SettingsAndQueries)
{
  FakeLauncher fl;
  ScriptRecorder s;
  shell_services().bundleResourcePath = [](const char *name) { return std::string("/bundle/Contents/Resources/") + name; };
  mac_game_dir = "game";
  // The number 5 in the list is skipped while both strings are kept; the plain number 12 below
  // adds no mask at all.
  addCleanupMask("/g", "game", script_value(s, "[\"*.log\", 5, \"tmp/*\"]"));
  addCleanupIgnoreMask("/g", "game", script_value(s, "\"keep.log\""));
  addCleanupMask("/g", "game", script_value(s, "12"));
  enableContentPack("/g", "game", "hq");
  // With mac_game_dir set, the pack folder is built from the bundle resource path plus the game
  // dir and "content", as in the expected "packFolder" line.
  enableContentPacks("/g", "game");
  setPackPriority("/g", "game", "hq", 2);
  forceWin32("/g", "game");
  ignoreRunningExe("/g", "game", "bin/game");
  FakeLibraryProject *lib = fl.lib("game", "/g");
  // The list opens with an exclusion the project records before any of the script's calls.
  EXPECT_THAT(lib->calls, ElementsAre("exclude harvane_downloader.exe", "cleanup *.log", "cleanup tmp/*", "cleanupIgnore keep.log",
                            "enablePack hq", "packFolder /bundle/Contents/Resources/game/content", "priority hq 2",
                            "globalOption", "exclude bin/game"));
  lib->errorText = "disk full";
  EXPECT_STREQ(getErrorDesc("/g", "game"), "disk full");
  // Pausing fails while the fake project is not downloading and succeeds once its state is
  // VY2_STATE_DOWNLOADING.
  EXPECT_FALSE(pauseDownload("/g", "game"));
  lib->state = VY2_STATE_DOWNLOADING;
  EXPECT_TRUE(pauseDownload("/g", "game"));
  EXPECT_TRUE(resumeDownload("/g", "game"));
  stopDownload("/g", "game");
  EXPECT_EQ(lib->calls.back(), "reset");
  setSeedingOn(true);
  EXPECT_TRUE(get_downloader_project("game", "/g")->seeding);
  // mac_game_dir is a global, so it is reset for the tests that follow.
  mac_game_dir.clear();
}

TEST(ProjectScriptFunctions, RatesFromScriptsAreLoweredToTheLargestLimitInsteadOfWrapping)
{
  FakeLauncher fl;
  ScriptRecorder s;
  // The natives are registered under their names in the root table: the root table, the name and
  // the closure are pushed, the new slot goes into the table at -3, and the table is popped last.
  const NativeRow rows[] = {native_row<&setDownloadLimit>("setDownloadLimit"), native_row<&setUploadLimit>("setUploadLimit")};
  HPIVONVM v = PivonVM::vm();
  pv_pushroottable(v);
  for (const NativeRow &row : rows)
  {
    pv_pushstring(v, row.name, -1);
    ASSERT_TRUE(push_native_closure(v, row));
    ASSERT_EQ(pv_newslot(v, -3, false), PV_OK);
  }
  pv_pop(v, 1);
  // Cleared so the comparison holds only the calls the script makes.
  fl.downloader.calls.clear();
  // 4 GiB/s + 1 would arrive as 1 byte/s cut to 32 bits; 3e9 as a negative libtorrent rate.
  s.run("setDownloadLimit(4294967297); setUploadLimit(4294967296); setDownloadLimit(3000000000);"
        "setUploadLimit(2147483647); setDownloadLimit(1048576.9); setUploadLimit(-1)");
  // Fractions are truncated (1048576.9 gives 1048576) and a negative limit becomes 0.
  EXPECT_THAT(fl.downloader.calls, ElementsAre("down 2147483647", "up 2147483647", "down 2147483647", "up 2147483647",
                                     "down 1048576", "up 0"));
}

// From the URL list only the http and https entries pass; the number, the ftp and file URLs, the
// one with a user part, the empty string and the empty table add nothing.
TEST(ProjectScriptFunctions, DownloaderSettingsPassValidatedValues)
{
  FakeLauncher fl;
  ScriptRecorder s;
  fl.downloader.calls.clear();
  forceHttpSeed(script_value(s, "\"http://127.0.0.1:8080/seed/\""));
  forceHttpSeed(script_value(s, "[\"https://cdn.example.org/g\", 4, \"ftp://x/\", \"file:///etc\", \"http://u@evil/\", \"\"]"));
  forceHttpSeed(script_value(s, "{}"));
  EXPECT_FALSE(forceAddPeer("host", 0));
  EXPECT_FALSE(forceAddPeer("", 6881));
  EXPECT_FALSE(forceAddPeer("bad host", 6881));
  // Ports outside 1 to 65535 fail even with a valid host.
  EXPECT_FALSE(forceAddPeer("127.0.0.1", 70000));
  EXPECT_FALSE(forceAddPeer("127.0.0.1", -1));
  EXPECT_TRUE(forceAddPeer("127.0.0.1", 6881));
  EXPECT_TRUE(forceAddPeer("peer-1.example.org", 1));
  setForeignCdnTimeout(9);
  setDownloadLimit(-1);
  setUploadLimit(1024);
  setDHT(false);
  setPeerExchange(true);
  setUTP(false);
  setIncomingEncryption(true);
  setOutcomingEncryption(false);
  setEncryptionLevel(3);
  setPreferRc4(true);
  EXPECT_THAT(fl.downloader.calls,
    ElementsAre("seed http://127.0.0.1:8080/seed/", "seed https://cdn.example.org/g", "peer 127.0.0.1 6881",
      "peer peer-1.example.org 1", "foreignCdnTimeout 9", "down 0", "up 1024", "dht 0", "pex 1", "utp 0", "encIn 1",
      "encOut 0", "encLevel 3", "rc4 1"));
  // The launcher's downloader starts with DHT off.
  fl.downloader.calls.clear();
  set_launcher_downloader(&fl.downloader);
  EXPECT_THAT(fl.downloader.calls, ElementsAre("dht 0"));
}

TEST(PeerAddress, HostsPortsAndSeedUrls)
{
  struct Case
  {
    const char *text;
    bool host;
    bool seed;
  };
  // Host cases cover IPv4, bare and bracketed IPv6 and hostnames, and reject a leading hyphen, an
  // empty label, a trailing dot and IPv4 with too few parts or a part above 255. Seed cases accept
  // either scheme in any case but refuse a missing, zero, out-of-range or empty port, a user part,
  // a missing host and other schemes. No text is both a host and a seed URL.
  const Case cases[] = {
    {"127.0.0.1", true, false},
    {"::1", true, false},
    {"[::1]", true, false},
    {"peer.example.org", true, false},
    {"a-b.c", true, false},
    {"-a.b", false, false},
    {"a..b", false, false},
    {"a.b.", false, false},
    {"1.2.3", false, false},
    {"256.1.1.1", false, false},
    {"bad host", false, false},
    {"", false, false},
    {"http://127.0.0.1:8080/seed/", false, true},
    {"HTTPS://cdn.example.org", false, true},
    {"http://[::1]:80/x", false, true},
    {"http://[::1]x/", false, false},
    {"http://host:0/", false, false},
    {"http://host:65536/", false, false},
    {"http://host:/", false, false},
    {"http://user@host/", false, false},
    {"http:///path", false, false},
    {"ftp://host/", false, false},
    {"file:///etc/passwd", false, false},
    {"http://ho st/", false, false},
    {"javascript:alert(1)", false, false},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(is_valid_peer_host(c.text), c.host) << c.text;
    EXPECT_EQ(is_valid_seed_url(c.text), c.seed) << c.text;
  }
  // The valid range runs from 1 to 65535, both ends included.
  EXPECT_TRUE(is_valid_peer_port(1));
  EXPECT_TRUE(is_valid_peer_port(65535));
  EXPECT_FALSE(is_valid_peer_port(0));
  EXPECT_FALSE(is_valid_peer_port(65536));
}
