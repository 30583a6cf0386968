// The launcher's scenarios end to end: the real program started from a scratch bundle whose
// page (tests/launcher/shell/scenarioBundle) has one button per action of the game project and
// whose script logs each step. The test presses the buttons and reads the page through the
// driver channel's page commands, waits on the dated log's lines and checks the exit status and
// the game folder. The services are this program's: the HTTPS update service (manifests, game
// and launcher versions, the plugin's update) and two web seeds of one small demo game with two
// versions, made once for the whole program (one seed sends at full speed, one is throttled so
// that a download can be interrupted).
#include "closedPort.h"
#include "tests/launcher/shell/demoGameServices.h"
#include "tests/launcher/shell/launcherProgram.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>

namespace
{
using launchertest::expect_in_order;
using launchertest::GameVersion;
using launchertest::LauncherProgram;
namespace fs = std::filesystem;

const char *const kLauncherVersion = "1.0.0";

std::string query_field(const std::string &query, const std::string &name)
{
  for (size_t at = 0; at < query.size();)
  {
    size_t end = query.find('&', at);
    if (end == std::string::npos)
      end = query.size();
    const std::string pair = query.substr(at, end - at);
    if (pair.rfind(name + "=", 0) == 0)
      return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

// The services and the demo game, shared by every test of this file: the service answers for
// the project "demo" only, announces the launcher's and plugins' versions and hands out the
// plugins' updates; the slow seed sends version 1.0 in about ten seconds. Version 1.0: a
// program, two packs and a readme. 2.0: the readme changed, level1 dropped, level2 added; the
// rest the same.
struct World : launchertest::DemoGameServices
{
  std::string launcherVersion = kLauncherVersion; // the launcher version it announces
  std::map<std::string, std::string> pluginVersions; // plugin id -> version it announces
  std::map<std::string, std::string> pluginFiles;    // plugin id -> zip it hands out

  bool make()
  {
    if (!DemoGameServices::make("/tmp/velkrin_scenariosXXXXXX",
          {file("bin/game.bin", 600000), file("content/base.pak", 500000), file("content/level1.pak", 400000),
            file("readme.txt", 0, "Velkrin demo game\n")},
          {file("bin/game.bin", 600000), file("content/base.pak", 500000), file("content/level2.pak", 300000),
            file("readme.txt", 0, "Velkrin demo game, version 2.0\n")},
          160000))
      return false;
    serve();
    return true;
  }

  void serve()
  {
    using testsupport::HttpRequest;
    using testsupport::HttpResponse;
    service.on("/vyitem/get_version.php", [this](const HttpRequest &q) {
      return text(query_field(q.query, "proj") == "demo" ? current() : "NOITEM");
    });
    service.on("/vyitem/get_vyp.php", [this](const HttpRequest &q) {
      if (query_field(q.query, "proj") != "demo")
        return text("NOITEM");
      const std::string v = current();
      const std::string &m = version(v).manifest;
      return text(vy_md5_hex(m.data(), m.size()) + "\n" + base() + "/files/demo-" + v + ".vyp\n");
    });
    service.on("/launcher/version.php", [this](const HttpRequest &q) {
      std::lock_guard<std::mutex> l(mutex);
      const std::string id = query_field(q.query, "app_id");
      auto plugin = pluginVersions.find(id);
      return text(plugin != pluginVersions.end() ? plugin->second : launcherVersion);
    });
    service.on("/launcher/update.php", [this](const HttpRequest &q) {
      std::lock_guard<std::mutex> l(mutex);
      const std::string id = query_field(q.query, "app_id");
      auto plugin = pluginFiles.find(id);
      if (plugin == pluginFiles.end())
        return text("NOITEM");
      return text(vy_md5_hex(plugin->second.data(), plugin->second.size()) + "\n" + base() + "/files/" + id + ".zip\n");
    });
    service.on("*", [this](const HttpRequest &q) {
      std::lock_guard<std::mutex> l(mutex);
      HttpResponse r;
      for (const auto &[id, zip] : pluginFiles)
        if (q.path == "/files/" + id + ".zip")
        {
          r.body = zip;
          r.contentType = "application/zip";
          return r;
        }
      r.status = 404;
      r.body = "no such file";
      return r;
    });
  }

  // Before each test (under the mutex): the launcher's version as the bundle's, no plugin.
  void reset()
  {
    launcherVersion = kLauncherVersion;
    pluginVersions.clear();
    pluginFiles.clear();
  }

  // Waits (bounded) until the service has had `n` requests for the path.
  bool waitRequests(const std::string &path, size_t n)
  {
    for (;;)
    {
      const std::vector<testsupport::HttpRequest> all = service.requests();
      if (size_t(std::count_if(all.begin(), all.end(), [&](const auto &r) { return r.path == path; })) >= n)
        return true;
      if (!service.waitRequests(all.size() + 1, launchertest::kWaitMs))
        return false;
    }
  }
};

using WorldTest = launchertest::SharedWorldTest<World>;
World *&world = WorldTest::world;

// Bytes of a size as the downloader writes it ("1.0MB", "472KB", "12B").
double size_of(const std::string &text)
{
  size_t used = 0;
  const double n = std::stod(text, &used);
  const std::string unit = text.substr(used, 2);
  return unit == "GB" ? n * 1073741824.0 : unit == "MB" ? n * 1048576.0 : unit == "KB" ? n * 1024.0 : n;
}

// A launcher of the scenario bundle: the test page and script, the service's CA as the bundle's
// CA file, the settings of one run in "test_env.json"; the downloader and every service on
// loopback.
class Launcher : public LauncherProgram
{
public:
  Launcher(const fs::path &dir, const std::string &env) : LauncherProgram(dir), game(dir / "game")
  {
    write_skin("settings.blk", "size:ip2=640,480\nappIdMac:t=\"velkrin\"\n");
    write_skin("version.txt", std::string(kLauncherVersion) + "\n");
    for (const char *name : {"main.html", "script.nut"})
      fs::copy_file(fs::path(VELKRIN_SOURCE_DIR) / "tests/launcher/shell/scenarioBundle" / name,
        bundle / "Contents/Resources/skin" / name);
    fs::copy_file(world->service.caFile(), bundle / "Contents/Resources/ca-bundle.crt");
    setEnv(env);
    extraEnv = {"VELKRIN_DOWNLOADER_LOCAL=1", "VELKRIN_UPDATE_SERVICE=" + world->base(),
      "VELKRIN_UPDATE_FAILBACK=127.0.0.2"};
  }

  // The settings of the next run; `more` is added to the table (JSON members).
  void setEnv(const std::string &more, const std::string &service = "", const std::string &seed = "")
  {
    write_skin("test_env.json", "{ \"gameFolder\": \"" + game.string() + "\", \"service\": \"" +
                                  (service.empty() ? world->base() : service) + "\", \"seed\": \"" +
                                  (seed.empty() ? world->fastSeed->url("/") : seed) + "\"" +
                                  (more.empty() ? "" : ", " + more) + " }\n");
  }

  // Starts the program and waits until its script's start is done.
  void run()
  {
    start({"-data", "skin", "-reload", "1"});
    ASSERT_TRUE(connect_driver());
    ASSERT_TRUE(wait_log("Message loop started")) << log_text();
    ASSERT_TRUE(wait_log("[test] init complete")) << log_text();
  }

  // The page through the driver channel.
  std::string text(const std::string &id) { return ask_page("page-text", "#" + id); }
  std::string value(const std::string &id) { return ask_page("page-value", "#" + id); }
  // Presses a button and waits for the script's line that ends its action.
  bool press(const std::string &id, const std::string &done)
  {
    return click(id) && wait_log("[test] " + done);
  }

  // The game folder holds the files of a version.
  void expect_game(const GameVersion &v) { launchertest::expect_game(game, v); }

  fs::path game;
};

class LauncherScenarios : public WorldTest
{
protected:
  void publish(const std::string &v)
  {
    std::lock_guard<std::mutex> l(world->mutex);
    world->published = v;
  }
};
} // namespace

// Install, a check that repairs a damaged file, the update to 2.0, a purify and the uninstall,
// each pressed on the page; the page shows each end, the game folder follows, status 0 at quit.
TEST_F(LauncherScenarios, InstallCheckRepairUpdatePurifyAndUninstall)
{
  shelltest::Scratch s;
  Launcher p(s.dir, "");
  p.run();
  testsupport::WebSeedServer &seed = *world->fastSeed;

  // Install 1.0.
  const uint64_t beforeInstall = seed.rangeBytes();
  ASSERT_TRUE(p.press("btn_install", "install done")) << p.log_text();
  EXPECT_EQ(p.text("status"), "install done");
  EXPECT_EQ(p.value("progress"), "100");
  EXPECT_EQ(p.text("progress_text"), "100%");
  p.expect_game(world->v1);
  EXPECT_GE(seed.rangeBytes() - beforeInstall, uint64_t(world->v1.bytes));

  // A check of the intact install finds nothing.
  ASSERT_TRUE(p.press("btn_check", "check ok")) << p.log_text();

  // A damaged pack (its end cut off, which the fast check sees): the check finds it, the
  // repair fetches the missing pieces only and restores it.
  fs::resize_file(p.game / "content/base.pak", 500000 - 100000);
  const uint64_t beforeRepair = seed.rangeBytes();
  ASSERT_TRUE(p.press("btn_check", "repair done")) << p.log_text();
  EXPECT_EQ(p.text("status"), "repair done");
  p.expect_game(world->v1);
  const uint64_t repaired = seed.rangeBytes() - beforeRepair;
  EXPECT_GT(repaired, 0u);
  EXPECT_LT(repaired, uint64_t(world->v1.bytes) / 4) << "the repair fetched more than the damaged piece";

  // The service publishes 2.0: the update brings its manifest and its changed files only.
  publish("2.0");
  const uint64_t beforeUpdate = seed.rangeBytes();
  ASSERT_TRUE(p.press("btn_update", "update done")) << p.log_text();
  EXPECT_EQ(p.text("status"), "update done");
  p.expect_game(world->v2);
  EXPECT_FALSE(fs::exists(p.game / "content/level1.pak"));
  EXPECT_EQ(shelltest::read_file(p.game / "demo.vyp"), world->v2.manifest);
  EXPECT_EQ(shelltest::read_file(p.game / "demo_old.vyp"), world->v1.manifest);
  EXPECT_LT(seed.rangeBytes() - beforeUpdate, uint64_t(world->v2.bytes) / 2);

  // Purify: stray "*.tmp" files go, those the ignore mask names and the game's files stay.
  shelltest::write_file((p.game / "stray.tmp").string(), "x");
  shelltest::write_file((p.game / "content/old.tmp").string(), "x");
  shelltest::write_file((p.game / "keep.tmp").string(), "kept");
  ASSERT_TRUE(p.press("btn_purify", "purify done")) << p.log_text();
  EXPECT_FALSE(fs::exists(p.game / "stray.tmp"));
  EXPECT_FALSE(fs::exists(p.game / "content/old.tmp"));
  EXPECT_TRUE(fs::exists(p.game / "keep.tmp"));
  p.expect_game(world->v2);

  // Uninstall: the game's files go.
  ASSERT_TRUE(p.press("btn_uninstall", "uninstall done")) << p.log_text();
  EXPECT_EQ(p.text("status"), "uninstall done");
  for (const auto &[path, content] : world->v2.files)
    EXPECT_FALSE(fs::exists(p.game / path)) << path;

  EXPECT_EQ(p.quit(), 0);
  const std::string log = p.log_text();
  expect_in_order(log, {"[test] install manifest 1.0", "[test] install done", "[test] check ok",
                          "[test] check found damaged files", "[test] repair done", "[test] update manifest 2.0",
                          "[test] update done", "[test] purify done", "[test] uninstall done",
                          "[test] exit during idle", "Exit with code 0\n"});
  // No action of the script ended in its error closure.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(line.find("[test] ") != std::string::npos && line.find(" error ") != std::string::npos) << line;
}

// Quit while the download runs: the transfer is stopped on the way out (status 0); the next
// start finishes the install and fetches only what was missing.
TEST_F(LauncherScenarios, AQuitDuringTheDownloadResumesOnTheNextStart)
{
  shelltest::Scratch s;
  Launcher p(s.dir, "");
  testsupport::WebSeedServer &seed = *world->slowSeed;
  p.setEnv("", "", seed.url("/"));
  p.run();
  const uint64_t start = seed.rangeBytes();
  ASSERT_TRUE(p.press("btn_install", "install passed 25% of the download")) << p.log_text();
  EXPECT_EQ(p.quit(), 0);
  const uint64_t first = seed.rangeBytes() - start;
  const std::string firstLog = p.log_text();
  expect_in_order(firstLog, {"[test] install passed 25%", "[test] exit during install", "Exit with code 0\n"});
  EXPECT_EQ(p.log_text().find("[test] install done"), std::string::npos);

  // The next start, its own log: the resume data is used, the finished file is not fetched
  // again and the download plans less than the whole game.
  p.logs = s.dir / "logs2";
  p.run();
  ASSERT_TRUE(p.press("btn_install", "install done")) << p.log_text();
  p.expect_game(world->v1);
  EXPECT_EQ(p.quit(), 0);
  EXPECT_GT(first, 0u);
  const std::string log = p.log_text();
  expect_in_order(log, {"Resume data used", "Will download ", "[test] install done", "Exit with code 0\n"});
  const size_t plan = log.find("Will download ");
  ASSERT_NE(plan, std::string::npos) << log;
  const std::string line = log.substr(plan, log.find('\n', plan) - plan);
  EXPECT_LT(size_of(line.substr(14)), size_of(line.substr(line.find(" of total ") + 10))) << line << "\n" << firstLog;
}

// The version checks the script makes at start: the launcher's against the service's
// "/launcher/version.php", the game's against the installed manifest and the service's game
// version, the periodic game check that raises needRestartLauncher, and a service that is down.
TEST_F(LauncherScenarios, VersionChecksAtStart)
{
  struct Case
  {
    const char *name;
    const char *serviceLauncher; // the launcher version the service announces
    const char *serviceGame;     // the game version it publishes
    bool installed;              // the game's 1.0 manifest is in the game folder
    bool serviceDown;
    const char *period;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
    {"current launcher, no game", kLauncherVersion, "1.0", false, false, "0",
      {"[test] launcher version differs: false", "[test] game version differs: true"}},
    {"newer launcher, current game", "1.1.0", "1.0", true, false, "0",
      {"[test] launcher version differs: true", "[test] game version differs: false"}},
    {"newer game, checked every second", kLauncherVersion, "2.0", true, false, "1",
      {"[test] launcher version differs: false", "[test] game version differs: true"}},
    {"service down", kLauncherVersion, "1.0", true, true, "0",
      // A failed check is told apart from a current version: the closures get null.
      {"doing failback call", "[test] launcher version differs: null", "[test] game version differs: null"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(world->mutex);
      world->launcherVersion = c.serviceLauncher;
      world->published = c.serviceGame;
    }
    shelltest::Scratch s;
    Launcher p(s.dir, "");
    if (c.installed)
    {
      fs::create_directories(p.game);
      shelltest::write_file((p.game / "demo.vyp").string(), world->v1.manifest);
    }
    const std::string down = "https://127.0.0.1:" + std::to_string(testsupport::closed_port());
    p.setEnv(std::string("\"checks\": true, \"period\": ") + c.period, c.serviceDown ? down : "");
    world->service.clearRequests();
    p.run();
    for (const std::string &line : c.lines)
      ASSERT_TRUE(p.wait_log(line)) << line << "\n" << p.log_text();
    if (std::string(c.period) != "0")
    {
      // The periodic check asks again after its period (real time) and finds the newer
      // version; a tick after its answer sees the flag.
      ASSERT_TRUE(world->waitRequests("/vyitem/get_version.php", 2));
      bool raised = false;
      for (int tick = 1; tick <= 3000 && !raised; ++tick)
      {
        p.say("advance 3000");
        ASSERT_TRUE(p.wait_log("[test] tick " + std::to_string(tick) + ",")) << p.log_text();
        raised = p.log_text().find("[test] tick " + std::to_string(tick) + ", needRestartLauncher true") !=
                 std::string::npos;
      }
      EXPECT_TRUE(raised) << p.log_text();
    }
    EXPECT_EQ(p.quit(), 0);
    bool askedGameVersion = false;
    for (const auto &r : world->service.requests())
      askedGameVersion |= r.path == "/vyitem/get_version.php";
    // A game that is not installed needs no question to the service.
    EXPECT_EQ(askedGameVersion, c.installed && !c.serviceDown);
  }
}

// mountPlugin from the script: the plugin's archive in the bundle is mounted at once (MOUNT_LOCAL),
// the service's newer archive replaces it (MOUNT_UPDATE, its text on the page, the old archive
// kept aside); a current plugin stays as it is; a missing one that the service has not either
// ends in MOUNT_FAIL.
TEST_F(LauncherScenarios, PluginUpdaterFromTheScript)
{
  const std::string oldZip = vyd_fixture_zip({{"version.txt", "1\n"}, {"hello.txt", "hello from 1"}});
  const std::string newZip = vyd_fixture_zip({{"version.txt", "2\n"}, {"hello.txt", "hello from 2"}});
  struct Case
  {
    const char *name;
    bool local;
    const char *serviceVersion; // null: the service knows no such plugin
    std::vector<std::string> lines;
    const char *page;
    const std::string *archive; // the archive in the bundle afterwards (null: none)
    size_t results;             // calls of the script's closure
  };
  const Case cases[] = {
    {"newer on the service", true, "2", {"[test] plugin result 1: hello from 1", "[test] plugin result 2: hello from 2"},
      "hello from 2", &newZip, 2},
    {"current", true, "1", {"[test] plugin result 1: hello from 1", "Plugin news already mounted and have no updates"},
      "hello from 1", &oldZip, 1},
    {"neither local nor on the service", false, nullptr, {"Plugin news doesn't loaded yet", "[test] plugin result 0: "},
      "", nullptr, 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(world->mutex);
      world->pluginVersions.clear();
      world->pluginFiles.clear();
      if (c.serviceVersion)
      {
        world->pluginVersions["news"] = c.serviceVersion;
        world->pluginFiles["news"] = std::string(c.serviceVersion) == "2" ? newZip : oldZip;
      }
    }
    shelltest::Scratch s;
    Launcher p(s.dir, "");
    const fs::path archive = p.bundle / "Contents/Resources/launcher_plug/news.zip";
    if (c.local)
    {
      fs::create_directories(archive.parent_path());
      shelltest::write_file(archive.string(), oldZip);
    }
    p.setEnv("\"plugin\": \"news\"");
    p.run();
    for (const std::string &line : c.lines)
      ASSERT_TRUE(p.wait_log(line)) << line << "\n" << p.log_text();
    EXPECT_EQ(p.text("plugin"), c.page);
    EXPECT_EQ(p.quit(), 0);
    if (c.archive)
      EXPECT_TRUE(shelltest::read_file(archive) == *c.archive);
    else
      EXPECT_FALSE(fs::exists(archive));
    // The immediate result and one from the worker at most: a current plugin gets none later.
    const std::string log = p.log_text();
    const size_t results = [&] {
      size_t n = 0;
      for (size_t at = log.find("[test] plugin result"); at != std::string::npos; at = log.find("[test] plugin result", at + 1))
        ++n;
      return n;
    }();
    EXPECT_EQ(results, c.results) << log;
  }
}

// F5 (the "Reload Skin" item of a launcher started with the option "reload"): the resources are
// mounted again (an edited file is read afresh), the page stays as it is, the script starts from
// scratch and its start functions run again; bound variables keep their values.
TEST_F(LauncherScenarios, F5ReloadsTheResourcesAndRestartsTheScript)
{
  shelltest::Scratch s;
  Launcher p(s.dir, "");
  p.setEnv("\"label\": \"before\"");
  p.run();
  EXPECT_EQ(p.text("label"), "before");
  ASSERT_TRUE(p.click("btn_count"));
  ASSERT_TRUE(p.click("btn_count"));
  EXPECT_EQ(p.text("counter"), "clicks 2");

  p.setEnv("\"label\": \"after\"");
  // F5: key code 96, the function key's character U+F708.
  p.say("key 96 - \xEF\x9C\x88");
  ASSERT_TRUE(p.wait_log("Reload complete")) << p.log_text();
  // The edited settings reached the new script; the page kept what the old one had set.
  EXPECT_EQ(p.text("label"), "after");
  EXPECT_EQ(p.text("counter"), "clicks 2");
  // The script's own state starts again; the bound variable stays.
  ASSERT_TRUE(p.click("btn_count"));
  EXPECT_EQ(p.text("counter"), "clicks 1");
  EXPECT_EQ(p.quit(), 0);
  expect_in_order(p.log_text(), {"[test] script body ran", "[test] init complete, clicks 0, needHQPack false",
                                   "Reloading...", "Shutdown script machine...", "[test] script body ran",
                                   "[test] init complete, clicks 0, needHQPack true", "Reload complete",
                                   "Exit with code 0\n"});
}
