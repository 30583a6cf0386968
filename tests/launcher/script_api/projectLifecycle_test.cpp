// Game projects driven end to end against a real downloader and a local web seed: install,
// check, corrupt and repair, update to a newer version, purify and uninstall, with the script
// closures receiving each action's events in order; and two projects whose scripts use the
// same function names running at once.
#include "projectTestSupport.h"

#include "launcher/script_api/projectScriptFunctions.h"
#include "tests/support/manifestFixture.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vypManifest.h"
#include "webSeedServer.h"

#include <gmock/gmock.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
const uint32_t kGuardMs = getenv("PROJECT_TEST_GUARD") ? atoi(getenv("PROJECT_TEST_GUARD")) : 120000; // a hang guard, never a synchronisation delay

VydFixtureFile file_of(const std::string &path, int64_t size, const std::string &data = {})
{
  VydFixtureFile f;
  f.path = path;
  f.size = data.empty() ? size : -1;
  f.data = data;
  return f;
}

VydFixture demo(const std::string &project, const std::string &version)
{
  VydFixture fx;
  fx.project = project;
  fx.version = version;
  fx.name = project;
  fx.pieceLength = 16384;
  if (version == "1.0")
    fx.files = {file_of("data/a.bin", 300000), file_of("data/b.bin", 0, std::string(70001, project.back())), file_of("c.txt", 0, "old")};
  else
    fx.files = {file_of("data/a.bin", 300000), file_of("data/b.bin", 0, std::string(90001, 'B')), file_of("d.bin", 0, std::string(40000, 'd'))};
  return fx;
}

// Every file of the manifest present with the SHA-1 it lists; the first difference otherwise.
std::string verify(const VyPath &install, const VyPath &manifest)
{
  VypManifest m;
  if (!VypManifest::load(manifest, m, 0))
    return "manifest unreadable";
  for (const auto &e : m.files)
  {
    std::vector<uint8_t> data;
    if (!vy_read_file(install.join(e.path.str()), data))
      return "missing " + e.path.str();
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(data.data(), data.size(), digest);
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i)
      std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    if (e.hash != hex)
      return "differs " + e.path.str();
  }
  return "";
}

// A web seed with the demo games published, and the launcher's downloader on loopback only.
struct LocalLauncher
{
  TempFolder tmp;
  VyPath seedRoot = tmp.path("seed");
  std::unique_ptr<testsupport::WebSeedServer> server;
  // The downloader hands each seed to one torrent at a time: two projects at once need two.
  std::unique_ptr<testsupport::WebSeedServer> server2;
  IVyplex2Downloader *downloader = nullptr;
  ShellRecord shell;

  LocalLauncher()
  {
    if (getenv("PROJECT_TEST_LOG"))
      vy_log_set_sink([](const char *t) { fputs(t, stderr); });
    clear_downloader_projects();
    vy_create_folders(seedRoot);
    server = std::make_unique<testsupport::WebSeedServer>(seedRoot.str());
    EXPECT_TRUE(server->start());
    server2 = std::make_unique<testsupport::WebSeedServer>(seedRoot.str());
    EXPECT_TRUE(server2->start());
    // Loopback only: no DHT, local service discovery, UPnP or NAT-PMP.
    downloader = vyd_create_loader(true, tmp.path("home").c_str());
    downloader->setPortRange(0, 0);
    downloader->addHttpSeed(server->url("/").c_str(), 1);
    downloader->addHttpSeed(server2->url("/").c_str(), 1);
    set_launcher_downloader(downloader);
    install_recording_shell(shell);
  }
  ~LocalLauncher()
  {
    // The projects go before the downloader that owns their library projects.
    clear_downloader_projects();
    downloader->release();
    set_launcher_downloader(nullptr);
    install_shell_services(ShellServices{});
    server->stop();
    server2->stop();
  }
  // Publishes a version on the seed; answers its manifest text.
  std::string publish(const VydFixture &fx)
  {
    VydFixtureOutput out;
    EXPECT_TRUE(vyd_fixture_write(fx, seedRoot.join(fx.project).join(fx.version).join(fx.name), tmp.path("published_" + fx.project + fx.version + ".vyp"), &out));
    return out.manifest;
  }
  // An empty game folder holding the manifest.
  VyPath install(const std::string &project, const std::string &manifest)
  {
    VyPath folder = tmp.path("games").join(project);
    vy_create_folders(folder);
    EXPECT_TRUE(vy_write_string_file(vyd_manifest_path(folder, project), manifest));
    return folder;
  }
};

template <class Pred> bool pump_until(ScriptRecorder &s, Pred pred)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  while (std::chrono::steady_clock::now() < until)
  {
    while (poll_downloader_projects())
    {
    }
    if (pred(s.events()))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool has(const std::vector<std::string> &e, const std::string &line) { return std::find(e.begin(), e.end(), line) != e.end(); }

int index_of(const std::vector<std::string> &e, const std::string &line)
{
  auto it = std::find(e.begin(), e.end(), line);
  return it == e.end() ? -1 : int(it - e.begin());
}

// The events of one action make sense in order: progress never goes back within a state, the
// end comes after every progress report, and exactly once.
void expect_ordered(const std::vector<std::string> &e, const std::string &prefix, const std::string &end)
{
  int last = -1;
  int endAt = -1;
  for (size_t i = 0; i < e.size(); ++i)
  {
    if (e[i].rfind(prefix + ".state ", 0) == 0)
      last = -1;
    if (e[i].rfind(prefix + ".progress ", 0) == 0)
    {
      const int v = std::stoi(e[i].substr(prefix.size() + 10));
      EXPECT_GT(v, last) << e[i];
      last = v;
      EXPECT_EQ(endAt, -1) << "progress after the end: " << e[i];
    }
    if (e[i] == end)
    {
      EXPECT_EQ(endAt, -1) << "second end";
      endAt = int(i);
    }
  }
  EXPECT_GE(endAt, 0) << end;
}
} // namespace

TEST(ProjectLifecycle, InstallCheckRepairUpdatePurifyUninstall)
{
  LocalLauncher l;
  ScriptRecorder s;
  const std::string v1 = l.publish(demo("demo", "1.0"));
  const std::string v2 = l.publish(demo("demo", "2.0"));
  const VyPath folder = l.install("demo", v1);
  const VyPath manifest = vyd_manifest_path(folder, "demo");
  const char *f = folder.c_str();

  // Install.
  downloadFiles(f, "demo", s.r1("i.progress"), s.r1("i.state"), s.r0("i.done"), s.r1("i.error"), s.net("i.status"), s.r1("i.pack"));
  ASSERT_TRUE(pump_until(s, [](const auto &e) { return has(e, "i.done") && has(e, "i.state 0"); })) << ::testing::PrintToString(s.events());
  auto e = s.events();
  expect_ordered(e, "i", "i.done");
  EXPECT_LT(index_of(e, "i.state 4"), index_of(e, "i.done"));
  EXPECT_FALSE(has(e, "i.error 0"));
  EXPECT_EQ(verify(folder, manifest), "");
  // Seeding was not wanted: the project went idle after its download.
  EXPECT_EQ(get_downloader_project("demo", f)->library()->getState(), VY2_STATE_UNKNOWN);

  // Check: nothing broken.
  s.clear();
  checkFilesFast(f, "demo", s.r1("c.progress"), s.r1("c.result"), s.r0("c.failed"));
  ASSERT_TRUE(pump_until(s, [](const auto &e) { return has(e, "c.result true") || has(e, "c.result false"); }));
  EXPECT_TRUE(has(s.events(), "c.result true")) << ::testing::PrintToString(s.events());
  // The install's closures heard nothing of the check.
  for (const auto &line : s.events())
    EXPECT_NE(line.rfind("i.", 0), 0u) << line;

  // Corrupt one file: the check reports it, a download repairs it.
  {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(vy_read_file(folder.join("data/a.bin"), bytes));
    // Cut short: the fast check compares sizes and times.
    bytes.resize(bytes.size() - 1000);
    ASSERT_TRUE(vy_write_file(folder.join("data/a.bin"), bytes));
  }
  s.clear();
  checkFilesFast(f, "demo", s.r1("c.progress"), s.r1("c.result"), s.r0("c.failed"));
  ASSERT_TRUE(pump_until(s, [](const auto &e) { return has(e, "c.failed"); })) << ::testing::PrintToString(s.events());
  EXPECT_LT(index_of(s.events(), "c.result false"), index_of(s.events(), "c.failed"));
  EXPECT_TRUE(l.shell.boxes.empty());
  s.clear();
  downloadFiles(f, "demo", s.r1("r.progress"), s.r1("r.state"), s.r0("r.done"), s.r1("r.error"), PivonObject(), PivonObject());
  ASSERT_TRUE(pump_until(s, [](const auto &e) { return has(e, "r.done") && has(e, "r.state 0"); })) << ::testing::PrintToString(s.events());
  expect_ordered(s.events(), "r", "r.done");
  EXPECT_EQ(verify(folder, manifest), "");

  // Update to 2.0: the new manifest in place, the installed one kept as the previous one.
  ASSERT_TRUE(vy_move_file(manifest, vyd_old_manifest_path(manifest), false));
  ASSERT_TRUE(vy_write_string_file(manifest, v2));
  s.clear();
  s.run("updateClosures <- { progress = rec1(\"u.progress\"), state = rec1(\"u.state\"), done = rec0(\"u.done\"), error = rec1(\"u.error\"), status = recnet(\"u.status\") }");
  updateGameVersion(f, "demo", PivonVM::rootTable()->slotValue("updateClosures"));
  ASSERT_TRUE(pump_until(s, [](const auto &e) { return has(e, "u.done") && has(e, "u.state 0"); })) << ::testing::PrintToString(s.events());
  expect_ordered(s.events(), "u", "u.done");
  EXPECT_EQ(verify(folder, manifest), "");
  EXPECT_FALSE(vy_exists(folder.join("c.txt")));

  // Purify: a stray file the manifest does not list goes; the game stays.
  ASSERT_TRUE(vy_write_string_file(folder.join("stray.tmp"), "x"));
  s.clear();
  s.run("purifyMasks <- [\"*.tmp\"]");
  purifyGame(f, "demo", PivonVM::rootTable()->slotValue("purifyMasks"), PivonObject(), s.r0("p.done"));
  ASSERT_TRUE(pump_until(s, [](const auto &e) { return has(e, "p.done"); }));
  EXPECT_FALSE(vy_exists(folder.join("stray.tmp")));
  EXPECT_EQ(verify(folder, manifest), "");

  // Uninstall: the game's files go.
  s.clear();
  uninstallGame(f, "demo", s.r1("x.progress"), s.r0("x.done"), s.r1("x.error"));
  ASSERT_TRUE(pump_until(s, [](const auto &e) { return has(e, "x.done") || has(e, "x.error 1"); })) << ::testing::PrintToString(s.events());
  EXPECT_TRUE(has(s.events(), "x.done"));
  EXPECT_FALSE(vy_exists(folder.join("data/a.bin")));
  EXPECT_FALSE(vy_exists(folder.join("d.bin")));
  EXPECT_TRUE(l.shell.boxes.empty());
}

TEST(ProjectLifecycle, TwoProjectsWithTheSameFunctionNamesKeepTheirOwnEvents)
{
  LocalLauncher l;
  // Both projects' handlers are functions declared with the same names.
  ScriptRecorder s(R"(
function handlers(tag) {
  local function onProgress(v) { events.append(tag + ".progress " + v) }
  local function onState(v) { events.append(tag + ".state " + v) }
  local function onDone() { events.append(tag + ".done") }
  local function onError(v) { events.append(tag + ".error " + v) }
  local function onStatus(t) { events.append(tag + ".status") }
  return { progress = onProgress, state = onState, done = onDone, error = onError, status = onStatus }
}
)");
  const VyPath a = l.install("alpha", l.publish(demo("alpha", "1.0")));
  const VyPath b = l.install("bravo", l.publish(demo("bravo", "1.0")));
  s.run("ha <- handlers(\"alpha\"); hb <- handlers(\"bravo\")");
  PivonObject ha = PivonVM::rootTable()->slotValue("ha");
  PivonObject hb = PivonVM::rootTable()->slotValue("hb");
  updateGameVersion(a.c_str(), "alpha", ha);
  updateGameVersion(b.c_str(), "bravo", hb);
  ASSERT_TRUE(pump_until(s, [](const auto &e) {
    return has(e, "alpha.done") && has(e, "bravo.done") && has(e, "alpha.state 0") && has(e, "bravo.state 0");
  })) << ::testing::PrintToString(s.events());
  const auto e = s.events();
  for (const char *tag : {"alpha", "bravo"})
  {
    SCOPED_TRACE(tag);
    expect_ordered(e, tag, std::string(tag) + ".done");
    EXPECT_TRUE(has(e, std::string(tag) + ".state 4"));
    EXPECT_LT(index_of(e, std::string(tag) + ".state 4"), index_of(e, std::string(tag) + ".done"));
  }
  EXPECT_EQ(verify(a, vyd_manifest_path(a, "alpha")), "");
  EXPECT_EQ(verify(b, vyd_manifest_path(b, "bravo")), "");
}
