// Test support of the game-project tests that run a real downloader: demo games published on
// local web seeds (127.0.0.1), the launcher's downloader on loopback only (no DHT, local
// service discovery, UPnP or NAT-PMP), the install check (installCheck.h) and a bounded pump of the projects.
#pragma once

#include "projectTestSupport.h"

#include "tests/support/manifestFixture.h"
#include "tests/vyplex/downloader/installCheck.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vypManifest.h"
#include "webSeedServer.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace project_test
{
inline const uint32_t kGuardMs = getenv("PROJECT_TEST_GUARD") ? atoi(getenv("PROJECT_TEST_GUARD")) : 120000; // a hang guard, never a synchronisation delay

inline VydFixtureFile file_of(const std::string &path, int64_t size, const std::string &data = {})
{
  VydFixtureFile f;
  f.path = path;
  f.size = data.empty() ? size : -1;
  f.data = data;
  return f;
}

inline VydFixture demo(const std::string &project, const std::string &version)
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

// A web seed with the demo games published, and the launcher's downloader on loopback only.
struct LocalLauncher
{
  TempFolder tmp;
  VyPath seedRoot = tmp.path("seed");
  // One web seed for every project: a project that finds it in use takes it once the
  // project holding it has finished.
  std::unique_ptr<testsupport::WebSeedServer> server;
  IVyplex2Downloader *downloader = nullptr;
  ShellRecord shell;

  // throttle: bytes per second per connection of each web seed (0: none).
  explicit LocalLauncher(uint64_t throttle = 0)
  {
    if (getenv("PROJECT_TEST_LOG"))
      vy_log_set_sink([](const char *t) { fputs(t, stderr); });
    record_main_thread();
    script_cb_queue().clear();
    script_cb_queue().enable();
    clear_downloader_projects();
    vy_create_folders(seedRoot);
    server = std::make_unique<testsupport::WebSeedServer>(seedRoot.str(), throttle);
    EXPECT_TRUE(server->start());
    startDownloader();
    install_recording_shell(shell);
  }
  // Loopback only: no DHT, local service discovery, UPnP or NAT-PMP.
  void startDownloader()
  {
    downloader = vyd_create_loader(true, tmp.path("home").c_str());
    downloader->setPortRange(0, 0);
    downloader->addHttpSeed(server->url("/").c_str(), 1);
    set_launcher_downloader(downloader);
  }
  // The launcher's exit and next start: the projects and the downloader go, a new one comes.
  void restartDownloader()
  {
    clear_downloader_projects();
    downloader->release();
    startDownloader();
  }
  uint64_t seedBytes() const { return server->rangeBytes(); }
  ~LocalLauncher()
  {
    // The projects go before the downloader that owns their library projects.
    clear_downloader_projects();
    downloader->release();
    set_launcher_downloader(nullptr);
    install_shell_services(ShellServices{});
    server->stop();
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

// The array "events" of the root table.
inline std::vector<std::string> script_events()
{
  std::vector<std::string> out;
  if (!PivonVM::rootTable())
    return out;
  PivonObject a = PivonVM::rootTable()->slotValue("events");
  for (PVInteger i = 0; i < a.length(); ++i)
    out.push_back(a.stringSlot(i) ? a.stringSlot(i) : "?");
  return out;
}

// Delivers the projects' events (as the main loop does) until the predicate holds over the
// script's events, or the guard.
template <class Pred> bool pump_until(Pred pred)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  while (std::chrono::steady_clock::now() < until)
  {
    // The main loop's pump: queued script calls and project events in turn until both are idle.
    for (;;)
    {
      const bool delivered = poll_downloader_projects();
      while (script_cb_queue().runNext())
      {
      }
      if (!delivered)
        break;
    }
    if (pred(script_events()))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline bool has(const std::vector<std::string> &e, const std::string &line) { return std::find(e.begin(), e.end(), line) != e.end(); }

inline int index_of(const std::vector<std::string> &e, const std::string &line)
{
  auto it = std::find(e.begin(), e.end(), line);
  return it == e.end() ? -1 : int(it - e.begin());
}

// The events of one action make sense in order: progress never goes back within a state, the
// end comes after every progress report, and exactly once.
inline void expect_ordered(const std::vector<std::string> &e, const std::string &prefix, const std::string &end)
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
} // namespace project_test
