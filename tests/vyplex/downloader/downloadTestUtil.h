// What the download tests share: a game published from a fixture on a local web seed
// (127.0.0.1) with its manifest in an empty install folder and a check of the installed files
// against it, loaders and libtorrent sessions that stay on loopback (DHT, LSD, UPnP and NAT-PMP
// off), and a bounded poll of a project until its recorded reports match.
#pragma once

#include "installCheck.h"
#include "localSessionSettings.h"
#include "manifestTestUtil.h"
#include "projectTestUtil.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydLoader.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "webSeedServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

// A game published on a local web seed: the original files below
// seed/<project>/<version>/<torrent name>/, the manifest copied into the install folder.
struct PublishedGame
{
  TempFolder tmp;
  VydFixture fixture;
  VydFixtureOutput out;
  VyPath seedRoot;
  VyPath install; // the project folder, empty at start
  VyPath manifest;
  std::unique_ptr<testsupport::WebSeedServer> server;

  explicit PublishedGame(const VydFixture &fx, uint64_t throttle = 0) : fixture(fx)
  {
    seedRoot = tmp.path().join("seed");
    VyPath original = seedRoot.join(fx.project).join(fx.version).join(fx.name);
    install = tmp.path().join("install").join("game");
    vy_create_folders(install);
    manifest = vyd_manifest_path(install, "game");
    EXPECT_TRUE(vyd_fixture_write(fx, original, tmp.path().join("published.vyp"), &out));
    EXPECT_TRUE(vy_write_string_file(manifest, out.manifest));
    server = std::make_unique<testsupport::WebSeedServer>(seedRoot.str(), throttle);
    EXPECT_TRUE(server->start());
  }

  // Every file of the manifest on disk with the SHA-1 the manifest lists; the first
  // difference otherwise.
  std::string verify() const { return verify_install(install, manifest); }
};

// A loader that listens on 127.0.0.1 only (no DHT, LSD, UPnP, NAT-PMP) with its home in
// the test folder.
inline VydLoader *local_loader(const VyPath &home)
{
  auto *loader = static_cast<VydLoader *>(vyd_create_loader(true, home.c_str()));
  loader->setPortRange(0, 0);
  return loader;
}

// A local_loader that is released when it goes.
using OwnedLoader = std::unique_ptr<VydLoader, void (*)(VydLoader *)>;
inline OwnedLoader owned_local_loader(const VyPath &home)
{
  return OwnedLoader(local_loader(home), [](VydLoader *l) { l->release(); });
}

// Polls the project until the predicate holds over the recorded lines (or the guard).
template <class Pred>
bool poll_until(IVyplex2DownloaderProject *project, RecordingCallback &cb, Pred pred, uint32_t guardMs = 60000)
{
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (std::chrono::steady_clock::now() < until)
  {
    while (project->poll())
    {
    }
    if (pred(cb.lines()))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline bool has_line(const std::vector<std::string> &lines, const std::string &line)
{
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
