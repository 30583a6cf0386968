// mountPlugin with the shell's AppUpdater against the local update service (127.0.0.1, fail-back
// 127.0.0.2): a plugin that is current, one that is newer on the service, corrupt downloads and
// a service that is down. Each reaches the script's closure once with its result (MOUNT_FAIL 0,
// MOUNT_LOCAL 1, MOUNT_UPDATE 2), besides the immediate result of a mount asked for at once.
#include "launcher/script_api/pluginUpdater.h"

#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/shellServices.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/shell/appUpdater.h"
#include "launcher/shell/nativeTable.h"
#include "tests/launcher/script_api/scriptApiTestUtil.h"
#include "tests/support/closedPort.h"
#include "tests/support/manifestFixture.h"
#include "tests/support/suiteHttpsService.h"
#include "vyplex/session/vyHttp.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using testsupport::HttpRequest;
using testsupport::HttpResponse;
namespace fs = std::filesystem;

namespace
{
// Reads the whole file as bytes; if the file cannot be opened the stream fails at once and the
// result is empty.
std::string read_text(const fs::path &p)
{
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh temporary bundle folder, updater addresses pointed at the test server,
// and a script root holding the results array and the onMount closure that the helpers below read.
class PluginUpdaterTest : public testsupport::SuiteHttpsService<sapitest::ScriptApiTest>
{
protected:
  void SetUp() override
  {
    // The service must be up before anything below, since server() supplies both the CA file and
    // the first updater address.
    ASSERT_NO_FATAL_FAILURE(SuiteHttpsService::SetUp());
    script_shutdown_event.reset();
    // Mounts are global, so anything left by an earlier test is dropped before this one mounts
    // under "plug".
    mounted_resources().unmountAll();
    VyHttp::instance()->setCaFile("localhost", VyPath(server().caFile()));
    savedAddresses = app_updater_addresses();
    app_updater_addresses() = {server().url(""), "127.0.0.2"};
    // mkdtemp replaces the XXXXXX in place and creates the folder, so the template must be a
    // writable array.
    char tmpl[] = "/tmp/velkrin_pluginXXXXXX";
    bundle = mkdtemp(tmpl);
    // Matches what bundleResourcePath below builds for the name "launcher_plug": bundle +
    // "/Contents/Resources" + "/" + "launcher_plug", as the blocked-folder test's log line shows.
    plugins = bundle / "Contents/Resources/launcher_plug";
    ShellServices services;
    const std::string resources = (bundle / "Contents/Resources").string();
    // The lambda captures the path by value because the local string ends with SetUp.
    services.bundleResourcePath = [resources](const char *name) { return resources + "/" + name; };
    services.newAppUpdater = new_app_updater;
    install_shell_services(services);
    // onMount appends every result code it gets, so ::results keeps the order in which the closure
    // was called.
    ASSERT_TRUE(pivontest::run(R"(
      ::results <- []
      function onMount(r) { ::results.append(r) }
    )"));
  }
  void TearDown() override
  {
    // Prints the captured log lines only when the test failed, to show what the updater did.
    if (HasFailure())
      for (const std::string &line : log.texts())
        fprintf(stderr, "log: %s\n", line.c_str());
    // Workers are stopped before the queue is drained, so nothing they post arrives after the
    // drain.
    script_threads.stopAll();
    // runNext is called until it reports nothing left, which empties the queue.
    while (script_cb_queue().runNext())
      ;
    // Default services, so no later test reaches this test's bundle path or updater factory.
    install_shell_services(ShellServices());
    app_updater_addresses() = savedAddresses;
    // Unmounting comes before the bundle folder is removed.
    mounted_resources().unmountAll();
    fs::remove_all(bundle);
    ScriptApiTest::TearDown();
  }

  PivonObject closure() { return root().slotValue("onMount"); }
  // Converts the script array to integers in call order, e.g. {1, 2} for an immediate local mount
  // followed by an update.
  std::vector<int64_t> results()
  {
    PivonObject a = root().slotValue("results");
    std::vector<int64_t> out;
    for (PVInteger i = 0; i < a.length(); i++)
      out.push_back(a.slotValue(i).asInteger());
    return out;
  }
  // Pumps until at least n results are present; the tests assert on its truth value.
  bool waitResults(size_t n) { return sapitest::pump_until([&] { return results().size() >= n; }); }
  // Ends the workers (each has finished by then) and runs what they posted: the final results.
  std::vector<int64_t> finalResults()
  {
    script_threads.stopAll();
    while (script_cb_queue().runNext())
      ;
    return results();
  }
  std::string mounted(const char *name)
  {
    MountedBytes b = mounted_resources().getBytes(name);
    return b ? std::string(b->begin(), b->end()) : std::string("<none>");
  }
  void installLocal(const std::string &zip)
  {
    // mkdtemp made only the bundle folder, so the plugins' folder is created first.
    fs::create_directories(plugins);
    // myplugin.zip is the name the updater stores for the identifier "myplugin", as the tests read
    // it back after an update.
    std::ofstream(plugins / "myplugin.zip", std::ios::binary) << zip;
  }
  void serviceVersion(const std::string &version)
  {
    // The body is the service's version, compared with the local one: "1.0" against a local "1.0"
    // means no download, "2.0" means one.
    HttpResponse r;
    r.body = version;
    server().canned("/launcher/version.php", r);
  }
  // update.php answers with two lines, an MD5 hex digest and the download URL. An empty digest
  // gives the file's true MD5, so any other digest, such as 32 'b's, forces a mismatch.
  void offer(const std::string &file, const std::string &type = "application/zip", const std::string &digest = "")
  {
    HttpResponse answer;
    answer.body = (digest.empty() ? vy_md5_hex(file.data(), file.size()) : digest) + "\n" +
                  server().url("/files/myplugin.zip");
    server().canned("/launcher/update.php", answer);
    HttpResponse f;
    f.body = file;
    f.contentType = type;
    server().canned("/files/myplugin.zip", f);
  }
  // Counts only regular files, so a leftover temporary file beside myplugin.zip would make the
  // count exceed 1.
  size_t filesInPluginFolder()
  {
    size_t n = 0;
    for (auto &e : fs::directory_iterator(plugins))
      n += e.is_regular_file();
    return n;
  }

  AppUpdaterAddresses savedAddresses;
  fs::path bundle, plugins;
  // v1's version entry ends in a newline; the update request sends it trimmed, as ver=1%2e0.
  const std::string v1 = vyd_fixture_zip({{"version.txt", "1.0\n"}, {"page.txt", "v1"}});
  // The upper-case "Version.TXT" without a newline still counts as the version entry: v2 mounts,
  // while the corrupt row with no version entry is refused.
  const std::string v2 = vyd_fixture_zip({{"Version.TXT", "2.0"}, {"page.txt", "v2"}});
};

TEST_F(PluginUpdaterTest, ACurrentPluginMountedAtOnceIsReportedOnceAsLocal)
{
  installLocal(v1);
  serviceVersion("1.0");
  // With mountNow true the local archive is mounted during the call and reported as 1. The worker
  // then finds the same version and adds nothing.
  mountPlugin("plug", "myplugin", true, closure());
  // The immediate result comes during the call.
  EXPECT_EQ(results(), std::vector<int64_t>{1});
  EXPECT_EQ(mounted("plug/page.txt"), "v1");
  ASSERT_TRUE(sapitest::wait_until([&] { return log.has("Plugin myplugin already mounted and have no updates"); }));
  EXPECT_EQ(finalResults(), std::vector<int64_t>{1});
  EXPECT_TRUE(log.has("Immediately mounted plugin myplugin"));
  EXPECT_TRUE(log.has("Plugin myplugin version 1.0"));
  auto asked = requestsTo("/launcher/version.php");
  ASSERT_EQ(asked.size(), 1u);
  // The version check sends only the identifier. No download is asked for, because the versions
  // match.
  EXPECT_EQ(asked[0].query, "app_id=myplugin");
  EXPECT_TRUE(requestsTo("/launcher/update.php").empty());
}

TEST_F(PluginUpdaterTest, ACurrentPluginMountedByTheWorkerIsReportedOnce)
{
  installLocal(v1);
  serviceVersion("1.0");
  mountPlugin("plug", "myplugin", false, closure());
  EXPECT_TRUE(results().empty());
  ASSERT_TRUE(waitResults(1));
  // Without an immediate mount, the worker's single report for a current plugin is 2, not 1.
  EXPECT_EQ(finalResults(), std::vector<int64_t>{2});
  EXPECT_EQ(mounted("plug/page.txt"), "v1");
}

TEST_F(PluginUpdaterTest, ANewerPluginIsStoredOverTheOldOneAndMounted)
{
  installLocal(v1);
  serviceVersion("2.0");
  offer(v2);
  mountPlugin("plug", "myplugin", true, closure());
  ASSERT_TRUE(waitResults(2));
  // Two results: the immediate 1 from the old archive, then the worker's 2 after storing and
  // mounting v2.
  EXPECT_EQ(finalResults(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(read_text(plugins / "myplugin.zip"), v2);
  EXPECT_EQ(mounted("plug/page.txt"), "v2");
  EXPECT_EQ(filesInPluginFolder(), 1u);
  // The trimmed local version goes with the download.
  auto asked = requestsTo("/launcher/update.php");
  ASSERT_EQ(asked.size(), 1u);
  // The dot is sent percent-encoded as %2e.
  EXPECT_EQ(asked[0].query, "app_id=myplugin&consist=1&ver=1%2e0");
  EXPECT_TRUE(log.has("Updating plugin myplugin..."));
}

TEST_F(PluginUpdaterTest, AFirstPluginIsDownloadedAndMounted)
{
  serviceVersion("2.0");
  offer(v2);
  mountPlugin("plug", "myplugin", true, closure());
  // Nothing local means nothing can be mounted at once, so no immediate result comes.
  EXPECT_TRUE(results().empty());
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(finalResults(), std::vector<int64_t>{2});
  EXPECT_EQ(read_text(plugins / "myplugin.zip"), v2);
  EXPECT_EQ(mounted("plug/page.txt"), "v2");
  EXPECT_TRUE(log.has("Plugin myplugin doesn't loaded yet"));
  auto asked = requestsTo("/launcher/update.php");
  ASSERT_EQ(asked.size(), 1u);
  // With no local archive the version sent is "-", encoded as %2d.
  EXPECT_EQ(asked[0].query, "app_id=myplugin&consist=1&ver=%2d");
}

TEST_F(PluginUpdaterTest, AnUpdateThatCannotBeStoredIsMountedFromMemory)
{
  // The resources' folder is a file: the plugins' folder cannot be made.
  std::ofstream(bundle / "blocker") << "file";
  // bundleResourcePath now points below a regular file, so creating launcher_plug under it fails.
  ShellServices services = shell_services();
  const std::string blocked = (bundle / "blocker").string();
  services.bundleResourcePath = [blocked](const char *name) { return blocked + "/" + name; };
  install_shell_services(services);
  serviceVersion("2.0");
  offer(v2);
  mountPlugin("plug", "myplugin", true, closure());
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(finalResults(), std::vector<int64_t>{2});
  // The download is mounted from its bytes although it could not be written to disk.
  EXPECT_EQ(mounted("plug/page.txt"), "v2");
  EXPECT_TRUE(log.has("Couldn't create folder " + blocked + "/launcher_plug"));
}

TEST_F(PluginUpdaterTest, ACorruptDownloadKeepsTheOldPluginAndReportsItOnceAsLocal)
{
  struct Row
  {
    const char *what;
    std::string file;
    std::string type;
    std::string digest;
  };
  const Row rows[] = {
    {"bad MD5", vyd_fixture_zip({{"version.txt", "2.0"}, {"page.txt", "v2"}}), "application/zip", std::string(32, 'b')},
    {"broken zip", "PK\x03\x04 no archive at all", "application/zip", ""},
    {"no version entry", vyd_fixture_zip({{"page.txt", "v2"}}), "application/zip", ""},
    {"entry leaving the folder", vyd_fixture_zip({{"version.txt", "2.0"}, {"../page.txt", "v2"}}), "application/zip", ""},
    {"type with parameters", v2, "application/zip; charset=binary", ""},
  };
  serviceVersion("2.0");
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.what);
    // Each row starts from an empty result list, no mounts and a fresh v1 archive, so rows do not
    // see each other's results.
    ASSERT_TRUE(pivontest::run("::results.clear()"));
    mounted_resources().unmountAll();
    installLocal(v1);
    offer(row.file, row.type, row.digest);
    // mountNow false, so the only result is the worker's: 1 means it fell back to the local v1.
    mountPlugin("plug", "myplugin", false, closure());
    ASSERT_TRUE(waitResults(1));
    EXPECT_EQ(finalResults(), std::vector<int64_t>{1});
    EXPECT_EQ(read_text(plugins / "myplugin.zip"), v1);
    EXPECT_EQ(mounted("plug/page.txt"), "v1");
    EXPECT_EQ(filesInPluginFolder(), 1u);
  }
}

TEST_F(PluginUpdaterTest, ACorruptDownloadAfterTheImmediateMountAddsNoSecondResult)
{
  serviceVersion("2.0");
  // The offered archive lacks a version entry. Offering before installLocal is fine, since the
  // service answers only when asked.
  offer(vyd_fixture_zip({{"page.txt", "v2"}}));
  installLocal(v1);
  mountPlugin("plug", "myplugin", true, closure());
  EXPECT_EQ(results(), std::vector<int64_t>{1});
  // The log line shows that the worker reached its report after the failed update and dropped it,
  // because the immediate 1 was already sent.
  ASSERT_TRUE(sapitest::wait_until([&] { return log.has("Plugin myplugin result already reported"); }));
  EXPECT_EQ(finalResults(), std::vector<int64_t>{1});
  EXPECT_EQ(read_text(plugins / "myplugin.zip"), v1);
  EXPECT_EQ(mounted("plug/page.txt"), "v1");
}

TEST_F(PluginUpdaterTest, ACorruptFirstDownloadFails)
{
  serviceVersion("2.0");
  offer("PK\x03\x04 no archive at all");
  mountPlugin("plug", "myplugin", true, closure());
  ASSERT_TRUE(waitResults(1));
  // A corrupt first download leaves nothing to fall back on: result 0, and no archive is stored.
  EXPECT_EQ(finalResults(), std::vector<int64_t>{0});
  EXPECT_FALSE(fs::exists(plugins / "myplugin.zip"));
  EXPECT_EQ(mounted("plug/page.txt"), "<none>");
}

TEST_F(PluginUpdaterTest, AServiceThatCannotBeReachedLeavesTheLocalPlugin)
{
  // Nothing listens on this port; 0 means none could be found.
  const int port = testsupport::closed_port();
  ASSERT_NE(port, 0);
  app_updater_addresses() = {"https://localhost:" + std::to_string(port), "127.0.0.2"};
  installLocal(v1);
  mountPlugin("plug", "myplugin", false, closure());
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(finalResults(), std::vector<int64_t>{1});
  EXPECT_EQ(mounted("plug/page.txt"), "v1");
  EXPECT_TRUE(log.has("Couldn't check plugin myplugin version, error 7 (Couldn't connect to server)"));
  // The connection never reached the test server, so it saw no request at all.
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(PluginUpdaterTest, AServiceThatIsDownLeavesTheLocalPlugin)
{
  HttpResponse down;
  down.status = 503;
  server().canned("/launcher/version.php", down);

  // Without an immediate mount the worker mounts the old archive and says so.
  installLocal(v1);
  mountPlugin("plug", "myplugin", false, closure());
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(finalResults(), std::vector<int64_t>{1});
  EXPECT_EQ(mounted("plug/page.txt"), "v1");
  auto asked = requestsTo("/launcher/version.php");
  // The first address failed with 503, so the version check was repeated from the fail-back
  // address.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].localAddress, "127.0.0.2");
  EXPECT_TRUE(log.has("Couldn't check plugin myplugin version, error 22 (HTTP response code said error)"));

  // With it, the script hears once.
  ASSERT_TRUE(pivontest::run("::results.clear()"));
  // Cleared so the wait below matches this run's log line, not one left from the first run.
  log.clear();
  mountPlugin("plug", "myplugin", true, closure());
  ASSERT_TRUE(sapitest::wait_until([&] { return log.has("Plugin myplugin result already reported"); }));
  EXPECT_EQ(finalResults(), std::vector<int64_t>{1});

  // Nothing local: nothing to mount.
  ASSERT_TRUE(pivontest::run("::results.clear()"));
  // The service is still down, so with no archive left the result is 0.
  fs::remove(plugins / "myplugin.zip");
  mountPlugin("plug", "myplugin", true, closure());
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(finalResults(), std::vector<int64_t>{0});
}

TEST_F(PluginUpdaterTest, ScriptsCallItThroughTheNativeTable)
{
  // The table's row, bound in the root table as the script machine binds it.
  HPIVONVM vm = PivonVM::vm();
  for (const NativeRow &row : launcher_native_table())
    if (std::string(row.name) == "mountPlugin")
    {
      // Stack: root table, name, closure. newslot at -3 stores the closure in the root table and
      // pops the name and the closure; the pop then removes the root table.
      pv_pushroottable(vm);
      pv_pushstring(vm, row.name, -1);
      ASSERT_TRUE(push_native_closure(vm, row));
      pv_newslot(vm, -3, false);
      pv_pop(vm, 1);
    }
  installLocal(v1);
  serviceVersion("1.0");
  // mountNow is taken by its truth value: null is false.
  ASSERT_TRUE(pivontest::run("mountPlugin(\"plug\", \"myplugin\", null, onMount)"));
  EXPECT_TRUE(results().empty());
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(finalResults(), std::vector<int64_t>{2});
  ASSERT_TRUE(pivontest::run("mountPlugin(\"plug\", \"myplugin\", 1, onMount)"));
  // The second call reports 1 during the run; its worker, finding the same version, adds no
  // further result.
  EXPECT_EQ(results(), (std::vector<int64_t>{2, 1}));
  // A text is no value that can be false.
  EXPECT_FALSE(pivontest::run("mountPlugin(\"plug\", \"myplugin\", \"yes\", onMount)"));
  // The call with "yes" fails before doing anything, so no third result ever arrives.
  EXPECT_EQ(finalResults(), (std::vector<int64_t>{2, 1}));
}

TEST_F(PluginUpdaterTest, AStopDuringTheDownloadPostsNothingAndKeepsTheOldPlugin)
{
  installLocal(v1);
  serviceVersion("2.0");
  offer(v2);
  HttpResponse stalled;
  stalled.body = v2;
  stalled.contentType = "application/zip";
  // The stall outlasts the test, so only stopping the workers ends the download.
  stalled.stallMs = 15000;
  server().canned("/files/myplugin.zip", stalled);
  mountPlugin("plug", "myplugin", false, closure());
  // Waits until the download has really started, so the stop lands in the middle of it.
  ASSERT_TRUE(sapitest::wait_until([&] { return !requestsTo("/files/myplugin.zip").empty(); }));
  // Stopping the workers cancels the download and waits until it can call nothing more.
  EXPECT_TRUE(finalResults().empty());
  EXPECT_EQ(read_text(plugins / "myplugin.zip"), v1);
  EXPECT_EQ(filesInPluginFolder(), 1u);
}

TEST_F(PluginUpdaterTest, WrongArgumentsDoNothing)
{
  serviceVersion("1.0");
  installLocal(v1);
  // An empty identifier, an empty mount name, a null closure and a non-closure value are each
  // refused before any mount, result or request.
  mountPlugin("plug", "", true, closure());
  mountPlugin("", "myplugin", true, closure());
  mountPlugin("plug", "myplugin", true, PivonObject());
  mountPlugin("plug", "myplugin", true, root().slotValue("results"));
  // An identifier is one file name in the plugins' folder.
  mountPlugin("plug", "../myplugin", true, closure());
  mountPlugin("plug", "sub/myplugin", true, closure());
  EXPECT_TRUE(results().empty());
  EXPECT_EQ(mounted("plug/page.txt"), "<none>");
  EXPECT_TRUE(finalResults().empty());
  // None of the refused calls reached the service.
  EXPECT_TRUE(server().requests().empty());
}
} // namespace
