/*
 * Exercises the launcher module's script-facing helpers against a launcher bundle in a scratch
 * folder: game folder and bundle resolution, bundle icon copying, path-limited shell execution,
 * fixed platform answers, Steam detection, per-host CA registration, file-list and size
 * formatting, MD5 text, and the callback items that carry answers between threads and the script.
 * The fixture installs shell services whose resource lookup points into the scratch Resources
 * folder and whose shellExecute only records its requests in `starts`. The mac_game_* globals are
 * cleared on both setup and teardown, so each test begins with no game set.
 */
#include "launcher/script_api/launcherModule.h"

#include "launcher/script_api/scriptCall.h"
#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "launcher/script_api/shellServices.h"
#include "tests/launcher/script_api/scriptApiTestUtil.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydNetStatus.h"
#include "vyplex/session/iVyplex2Strings.h"
#include "vyplex/session/vyHttp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace sapitest;
namespace fs = std::filesystem;

namespace
{
// One request that reached the recording shellExecute: path and arguments as given, and whether it
// was to open as a bundle.
struct StartCall
{
  std::string path, args;
  bool asBundle;
};

// A launcher bundle in a scratch folder: <root>/Launcher.app/Contents/Resources, with the game
// bundle beside the launcher's resources.
class LauncherModuleTest : public ScriptApiTest
{
protected:
  void SetUp() override
  {
    ScriptApiTest::SetUp();
    // mkdtemp fills in the trailing XXXXXX inside the buffer, so the template must be a writable
    // string; the pointer it returns names the folder it made.
    std::string tmpl = (fs::temp_directory_path() / "velkrin_module_XXXXXX").string();
    root = mkdtemp(tmpl.data());
    resources = root / "Launcher.app/Contents/Resources";
    fs::create_directories(resources);
    ShellServices services;
    fs::path res = resources;
    // Names resolve under the scratch Resources folder and are canonicalized, so a relative game
    // path such as "../Game.app" comes out absolute inside Launcher.app/Contents; a null name
    // yields the Resources folder itself.
    services.bundleResourcePath = [res](const char *name) { VyPath p((res / (name ? name : "")).string());
      return p.canonicalize().str(); };
    // Records the request and reports success without starting anything; the fourth flag is
    // ignored.
    services.shellExecute = [this](const char *path, const char *args, bool asBundle, bool) {
      starts.push_back({path, args, asBundle});
      return true;
    };
    install_shell_services(services);
    // With no game folder set, getGameDir falls back to the Resources folder, as the first test
    // checks.
    mac_game_bundle.clear();
    mac_game_dir.clear();
    mac_game_resource_name.clear();
  }
  void TearDown() override
  {
    // Empty services replace the ones whose lambdas capture this fixture, so later tests cannot
    // reach a destroyed object.
    install_shell_services(ShellServices());
    mac_game_bundle.clear();
    mac_game_dir.clear();
    mac_game_resource_name.clear();
    fs::remove_all(root);
    ScriptApiTest::TearDown();
  }
  // All three values are relative to Resources: after canonicalization the bundle is
  // Launcher.app/Contents/Game.app and the game folder sits in its Resources; "gameres" is both
  // the source subfolder and the file stem copy_bundle_icon reads.
  void setGame()
  {
    mac_game_bundle = "../Game.app";
    mac_game_dir = "../Game.app/Contents/Resources/game";
    mac_game_resource_name = "gameres";
  }

  fs::path root, resources;
  std::vector<StartCall> starts;
};

TEST_F(LauncherModuleTest, GameFolderAndBundleAreResolvedInTheLauncherBundle)
{
  EXPECT_EQ(std::string(getGameDir()), resources.string()); // before setMacGameFolder
  setGame();
  EXPECT_EQ(std::string(getGameDir()), (root / "Launcher.app/Contents/Game.app/Contents/Resources/game").string());
  EXPECT_EQ(get_game_bundle_path().str(), (root / "Launcher.app/Contents/Game.app").string());
}

// The icon already in the bundle is kept while the missing Info.plist is copied from
// gameres/gameres.plist, and the game folder is created; then, with both the bundle plist and its
// source removed, the copy fails and logs both paths.
TEST_F(LauncherModuleTest, CopyBundleIconCopiesOnlyWhatIsMissing)
{
  setGame();
  fs::create_directories(resources / "gameres");
  std::ofstream(resources / "gameres/gameres.icns") << "icon";
  std::ofstream(resources / "gameres/gameres.plist") << "plist";
  const fs::path bundle = root / "Launcher.app/Contents/Game.app";
  fs::create_directories(bundle / "Contents/Resources");
  std::ofstream(bundle / "Contents/Resources/gameres.icns") << "old icon";
  EXPECT_TRUE(copy_bundle_icon());
  EXPECT_TRUE(fs::is_directory(bundle / "Contents/Resources/game"));
  std::ifstream icon(bundle / "Contents/Resources/gameres.icns"), plist(bundle / "Contents/Info.plist");
  std::string i, p;
  std::getline(icon, i);
  std::getline(plist, p);
  EXPECT_EQ(i, "old icon"); // never overwritten
  EXPECT_EQ(p, "plist");

  // A missing source fails with the copy's line.
  fs::remove(bundle / "Contents/Info.plist");
  fs::remove(resources / "gameres/gameres.plist");
  EXPECT_FALSE(copy_bundle_icon());
  EXPECT_TRUE(log.has("Couldn't copy " + (resources / "gameres/gameres.plist").string() + " to " +
                      (bundle / "Contents/Info.plist").string()));
}

// Empty or null paths fail; only paths inside the game folder or the game bundle reach the shell,
// so of the eight attempts exactly two are recorded.
TEST_F(LauncherModuleTest, ShellExecuteStartsOnlyProgramsOfTheGameOrTheBundles)
{
  setGame();
  const fs::path game = root / "Launcher.app/Contents/Game.app/Contents/Resources/game";
  fs::create_directories(game / "bin");
  std::ofstream(game / "bin/run.sh") << "#!/bin/sh\n";
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(root / "elsewhere", game / "out");

  EXPECT_FALSE(shellExecute("", "x", "", 0));
  EXPECT_FALSE(shellExecute(nullptr, "x", "", 0));
  // The backslash is taken as a separator before the check, as the recorded bin/run.sh shows.
  EXPECT_TRUE(shellExecute((game / "bin\\run.sh").c_str(), "-a b", "", 0));
  // The trailing slash is dropped and a bundle path is started as a bundle.
  EXPECT_TRUE(shellExecute((root / "Launcher.app/Contents/Game.app/").c_str(), nullptr, "", 0));
  // Outside: refused without asking the shell.
  for (const std::string &p : {std::string("/bin/sh"), (root / "elsewhere").string(), (game / "out").string(),
         (game / "../../../../../../elsewhere").string()})
    EXPECT_FALSE(shellExecute(p.c_str(), "", "", 0)) << p;
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].path, (game / "bin/run.sh").string());
  EXPECT_EQ(starts[0].args, "-a b");
  EXPECT_FALSE(starts[0].asBundle);
  EXPECT_EQ(starts[1].path, (root / "Launcher.app/Contents/Game.app").string());
  EXPECT_TRUE(starts[1].asBundle);
  // run_exe_on_exit goes the same way.
  ASSERT_TRUE(script_machine_hooks().shellExecute);
  EXPECT_FALSE(script_machine_hooks().shellExecute("/bin/sh", "-c true"));
}

// Registry getters return the default they were given, setters and deletes fail, and the raw
// execution calls fail without reaching the recording shell.
TEST_F(LauncherModuleTest, PlatformStubsAnswerFixedValues)
{
  EXPECT_FALSE(regValueExists(0, "k", "n"));
  EXPECT_STREQ(getRegString(0, "k", "n", "default text"), "default text");
  EXPECT_EQ(getRegInt(0, "k", "n", 7), 7);
  EXPECT_FALSE(setRegString(0, "k", "n", "v"));
  EXPECT_FALSE(setRegInt(0, "k", "n", 1));
  EXPECT_FALSE(deleteRegValue(0, "k", "n"));
  EXPECT_FALSE(shellExecuteRaw("/bin/sh", "", "", 0));
  EXPECT_FALSE(executeProcess("/bin/sh", "", "", 0));
  EXPECT_TRUE(starts.empty());
}

// Any environment name starting with SteamAppId counts, even with a suffix or an empty value;
// every variable set here is unset again so the process environment is left as found.
TEST_F(LauncherModuleTest, SteamStartIsAnyEntryBeginningWithSteamAppId)
{
  unsetenv("SteamAppId");
  unsetenv("SteamAppIdX");
  EXPECT_FALSE(is_launched_from_steam());
  setenv("SteamAppIdX", "", 1);
  EXPECT_TRUE(is_launched_from_steam());
  unsetenv("SteamAppIdX");
  setenv("SteamAppId", "480", 1);
  EXPECT_TRUE(is_launched_from_steam());
  unsetenv("SteamAppId");
}

// An uppercase scheme, plain http and an empty host register nothing; a port is dropped from the
// host, so two news.example URLs on different ports add one entry.
TEST_F(LauncherModuleTest, CaIsRegisteredOncePerHttpsHost)
{
  seen_https_hosts.clear();
  setup_ca_for_url("HTTPS://upper.example/x");
  setup_ca_for_url("http://plain.example/x");
  setup_ca_for_url("https:///nohost");
  EXPECT_TRUE(seen_https_hosts.empty());
  setup_ca_for_url("https://news.example:8443/a");
  setup_ca_for_url("https://news.example/b");
  EXPECT_EQ(seen_https_hosts, (std::set<std::string>{"news.example"}));
  EXPECT_EQ(VyHttp::instance()->settings().caFiles.count("news.example"), 1u);
  seen_https_hosts.clear();
}

// A list owned by the test, so release does nothing; get answers null past the end.
struct Strings : IVyplex2Strings
{
  std::vector<const char *> items;
  void release() override {}
  uint32_t size() const override { return uint32_t(items.size()); }
  const char *get(uint32_t i) const override { return i < items.size() ? items[i] : nullptr; }
};

// At most five entries are written, one per line, a null entry as an empty line; with more, one
// extra line from the format carries the count of the rest, so seven items give "...and 2 more".
// Exactly five adds nothing, and an empty list leaves out empty, so each call replaces what out
// held.
TEST_F(LauncherModuleTest, FileListShowsFiveEntriesAndTheOverflow)
{
  Strings list;
  list.items = {"a", "b", nullptr, "d", "e", "f", "g"};
  String out;
  format_file_list(out, &list, "...and %d more");
  EXPECT_STREQ(out.str(), "a\nb\n\nd\ne\n...and 2 more\n");
  list.items.resize(5);
  format_file_list(out, &list, "...and %d more");
  EXPECT_STREQ(out.str(), "a\nb\n\nd\ne\n");
  list.items.clear();
  format_file_list(out, &list, "x");
  EXPECT_STREQ(out.str(), "");
  // A localized format whose conversion does not fit the number reads nothing beyond it.
  list.items = {"1", "2", "3", "4", "5", "6"};
  format_file_list(out, &list, "%s more");
  EXPECT_EQ(std::string(out.str()).substr(0, 10), "1\n2\n3\n4\n5\n");
}

// A wait before delivery times out false, and a delivery marked failed stores 2 whatever value
// came with it.
TEST(ScriptCallTest, SyncCallStoresTheValueOrTwoAndOutlivesAWaiterThatGaveUp)
{
  auto call = std::make_shared<SyncScriptCall>();
  EXPECT_FALSE(call->wait(10)); // bounded
  call->deliver(true, 5);
  EXPECT_TRUE(call->wait(0));
  EXPECT_EQ(call->result(), 5);
  auto failed = std::make_shared<SyncScriptCall>();
  failed->deliver(false, 5);
  EXPECT_EQ(failed->result(), 2);

  // The version callback delivers 1 with a result object, 0 without, and deletes itself; a
  // waiter that gave up first leaves the receiver alive for the late answer.
  std::weak_ptr<SyncScriptCall> late;
  {
    auto receiver = std::make_shared<SyncScriptCall>();
    late = receiver;
    // The callback holds its own reference to the receiver: after the test drops its pointer the
    // receiver stays alive until onResult, run on another thread, deletes the callback, and then
    // the weak pointer expires.
    auto *cb = new check_game_update::VersionCb(receiver);
    EXPECT_FALSE(receiver->wait(5));
    receiver.reset();
    EXPECT_FALSE(late.expired());
    int object = 0;
    std::thread([cb, &object] { cb->onResult(0, nullptr, 0, &object); }).join();
  }
  EXPECT_TRUE(late.expired());
  auto none = std::make_shared<SyncScriptCall>();
  (new check_game_update::VersionCb(none))->onResult(0, nullptr, 0, nullptr);
  EXPECT_TRUE(none->wait(0));
  EXPECT_EQ(none->result(), 0);
  // A failed check is a failure, not "current".
  auto failedCheck = std::make_shared<SyncScriptCall>();
  (new check_game_update::VersionCb(failedCheck))->onResult(0, nullptr, 17, nullptr);
  EXPECT_TRUE(failedCheck->wait(0));
  EXPECT_EQ(failedCheck->result(), 2);
  (new check_game_update::VersionCb(nullptr))->onResult(0, nullptr, 0, nullptr);
}

class CallbackPayloadTest : public ScriptApiTest
{
};

// script_wait_event on the main thread runs queued callbacks while it waits, so the posted item
// calls yes, stores true and sets done; an event nobody sets returns false after the timeout.
TEST_F(CallbackPayloadTest, MainThreadWaitRunsTheWorkItWaitsFor)
{
  // A poster on the main thread waiting for its item's destruction would wait for itself.
  ASSERT_TRUE(pivontest::run("function yes() { return true }"));
  bool answer = false;
  VyEvent done;
  PivonObject *c = new PivonObject(root().slotValue("yes"));
  post_script_callback(new BoolScriptCbOwnerVoidAsync(c, &answer, &done));
  EXPECT_TRUE(script_wait_event(done, 20000));
  EXPECT_TRUE(answer);
  VyEvent never;
  EXPECT_FALSE(script_wait_event(never, 20)); // bounded
}

// The cases pin unit steps: 1024 bytes stay unit 0 with value 1024 while 1025 become 1.0 of unit
// 1; 512 KiB already reads 0.5 of unit 2; 700 MiB reads 0.6 of unit 3, that is 0.68 cut to a
// tenth.
TEST(ScaleSizeTest, EdgesOfEachUnit)
{
  struct Case
  {
    int64_t bytes;
    float value;
    int unit;
  } cases[] = {
    {int64_t(700) << 20, 0.6f, 3}, {int64_t(512) << 20, 0.5f, 3}, {int64_t(512) << 10, 0.5f, 2},
    {1024, 1024.0f, 0},            {1025, 1.0f, 1},               {1536, 1.5f, 1},
    {0, 0.0f, 0},                  {int64_t(3) << 30, 3.0f, 3},
  };
  for (const Case &c : cases)
  {
    ScaledSize s = scale_size(c.bytes);
    EXPECT_EQ(s.unit, c.unit) << c.bytes;
    EXPECT_FLOAT_EQ(s.value, c.value) << c.bytes;
  }
}

TEST(Md5HexTest, DigestOrZeros)
{
  // Empty and null input both give 32 zeros.
  EXPECT_STREQ(md5_hex("abc").str(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_STREQ(md5_hex("").str(), "00000000000000000000000000000000");
  EXPECT_STREQ(md5_hex(nullptr).str(), "00000000000000000000000000000000");
}

// The item builds a table from the status and calls the held closure, which stores it as ::net;
// each size comes as a value plus a unit index (_m): 700 MiB gives 0.6 and 3, 1536 bytes 1.5 and
// 1, and speed sums the p2p and HTTP rates, 512 KiB each, into 1.0 of unit 2.
TEST_F(CallbackPayloadTest, NetworkTableCarriesScaledValuesAndCounts)
{
  ASSERT_TRUE(pivontest::run("function net(t) { ::net <- t }"));
  PivonObject held = root().slotValue("net");
  VydNetStatus s;
  s.totalSize = int64_t(700) << 20;
  s.downloaded = 1536;
  s.remaining = 1024;
  s.p2pRate = int64_t(512) << 10;
  s.httpRate = int64_t(512) << 10;
  s.uploadRate = 10;
  s.p2pPeers = 3;
  s.httpSeeds = 2;
  s.eta = 77;
  s.activeTime = 5;
  ScriptCbCalleeNetwork item(&held, true, s);
  item.run();
  PivonObject t = root().slotValue("net");
  EXPECT_FLOAT_EQ(t.floatSlot("total", 0), 0.6f);
  EXPECT_EQ(t.intSlot("total_m", -1), 3);
  EXPECT_FLOAT_EQ(t.floatSlot("downloaded", 0), 1.5f);
  EXPECT_EQ(t.intSlot("downloaded_m", -1), 1);
  EXPECT_FLOAT_EQ(t.floatSlot("speed", 0), 1.0f);
  EXPECT_EQ(t.intSlot("speed_m", -1), 2);
  EXPECT_EQ(t.intSlot("rest_m", -1), 0);
  EXPECT_EQ(t.intSlot("p2p_seeds", 0), 3);
  EXPECT_EQ(t.intSlot("http_seeds", 0), 2);
  EXPECT_EQ(t.intSlot("eta", 0), 77);
  EXPECT_EQ(t.intSlot("active", 0), 5);
}

// The scaled pairs move in tenths of their unit, 107 MB at a GiB; the table also gives the
// remaining size to the byte, and the last reason a source gave (none: empty).
TEST_F(CallbackPayloadTest, NetworkTableCarriesTheExactRestAndTheSourcesReason)
{
  ASSERT_TRUE(pivontest::run("function net(t) { ::net <- t }"));
  PivonObject held = root().slotValue("net");
  VydNetStatus s;
  s.remaining = (int64_t(3) << 30) + 12345;
  {
    ScriptCbCalleeNetwork item(&held, true, s);
    item.run();
  }
  PivonObject t = root().slotValue("net");
  EXPECT_FLOAT_EQ(t.floatSlot("rest", 0), 3.0f);
  EXPECT_EQ(t.intSlot("rest_bytes", -1), (int64_t(3) << 30) + 12345);
  EXPECT_STREQ(t.stringSlot("source_error", "absent"), "");

  // snprintf keeps the reason within the fixed sourceError buffer and terminated.
  std::snprintf(s.sourceError, sizeof s.sourceError, "%s", "http://127.0.0.1:41311/: Connection refused");
  {
    ScriptCbCalleeNetwork item(&held, true, s);
    item.run();
  }
  t = root().slotValue("net");
  EXPECT_STREQ(t.stringSlot("source_error", ""), "http://127.0.0.1:41311/: Connection refused");
}

// The closure gets the table and its returned table is written back as strings: true gives "1",
// 1.5 gives "1.5", a nested table gives an empty string, integer keys are skipped, and keys it did
// not return keep their old values.
TEST_F(CallbackPayloadTest, CdnExchangeWritesTheAnswerBackUnlessCancelled)
{
  ASSERT_TRUE(pivontest::run(R"(
    function cdn(t) { t.min_speed = 7; t.flag <- true; t.f <- 1.5; t.nested <- {}; t[5] <- "x"; t.neg <- -1; return t }
    function answersNull(t) { ::seen <- t.hb_check; return null }
  )"));
  TableScriptCbOwnerCdnTable::Table table{{"min_speed", "1"}, {"hb_check", "30"}};
  VyEvent event;
  PivonObject *c = new PivonObject(root().slotValue("cdn"));
  post_script_callback(new TableScriptCbOwnerCdnTable(c, &table, &event));
  EXPECT_FALSE(script_cb_queue().runNext());
  EXPECT_TRUE(event.isSet());
  EXPECT_EQ(table["min_speed"], "7");
  EXPECT_EQ(table["flag"], "1");
  EXPECT_EQ(table["f"], "1.5");
  EXPECT_EQ(table["nested"], "");
  EXPECT_EQ(table["neg"], "-1");
  EXPECT_EQ(table["hb_check"], "30");
  EXPECT_EQ(table.count("5"), 0u);

  // A null answer writes nothing but still sets the event; a cancelled item runs on its copy
  // and touches neither.
  TableScriptCbOwnerCdnTable::Table second{{"hb_check", "9"}};
  VyEvent e2;
  PivonObject *c2 = new PivonObject(root().slotValue("answersNull"));
  post_script_callback(new TableScriptCbOwnerCdnTable(c2, &second, &e2));
  script_cb_queue().runNext();
  EXPECT_TRUE(e2.isSet());
  EXPECT_EQ(second.size(), 1u);
  EXPECT_STREQ(root().slotValue("seen").asString(), "9");

  auto posterTable = std::make_unique<TableScriptCbOwnerCdnTable::Table>(TableScriptCbOwnerCdnTable::Table{{"hb_check", "4"}});
  auto posterEvent = std::make_unique<VyEvent>();
  PivonObject *c3 = new PivonObject(root().slotValue("cdn"));
  auto *item = new TableScriptCbOwnerCdnTable(c3, posterTable.get(), posterEvent.get());
  post_script_callback(item);
  item->cancel();
  posterTable.reset(); // the poster may go once it cancelled
  posterEvent.reset();
  // Running the cancelled item after the poster freed its table and event is the check itself: it
  // must finish without reaching either.
  script_cb_queue().runNext();
}
} // namespace
