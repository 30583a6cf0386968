/*
 * Tests VydLoader, which owns the libtorrent session and the downloader's projects, trackers,
 * seeds and forced peers. Settings given before the session exists are applied when getSession
 * creates it, and later setters reach the running session directly. Silent mode swaps in separate
 * limits and turns outgoing uTP off until it ends. openProject rejects incomplete arguments and
 * returns one project for a name and folder, with folder case ignored. Releasing the loader stops
 * and joins running project actions before it deletes the session.
 */
#include "projectTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydLoader.h"
#include "vyplex/downloader/vydProjectPoll.h"

#include <gtest/gtest.h>

#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>

namespace
{
// Every loader in tests keeps the network features off and listens on loopback only.
// The shared-file database goes to a temporary home folder.
std::unique_ptr<VydLoader, void (*)(VydLoader *)> local_loader(const TempFolder &home)
{
  auto *l = static_cast<VydLoader *>(vyd_create_loader(true, home.str().c_str()));
  // Set before the session exists, because the port range is read only when the session is
  // created.
  l->setPortRange(0, 0);
  // The deleter calls release() rather than delete. As the last test shows, release stops project
  // actions and ends the session.
  return {l, [](VydLoader *p) { p->release(); }};
}
} // namespace

TEST(VydLoader, LiveSettersReachTheSession)
{
  TempFolder home;
  LogCapture log;
  auto loader = local_loader(home);
  VydSessionStats stats;
  // Stats cannot be read before a session exists.
  EXPECT_FALSE(loader->getSessionStats(&stats)); // no session yet
  loader->setUploadLimit(2048);
  loader->enableUtp(false);
  // getSession creates the session lazily. The upload limit and uTP choice set above must already
  // be present in it.
  ASSERT_NE(loader->getSession(), nullptr);
  using sp = lt::settings_pack;
  auto s = loader->sessionSettings();
  EXPECT_EQ(s.get_int(sp::upload_rate_limit), 2048);
  EXPECT_FALSE(s.get_bool(sp::enable_outgoing_utp));
  EXPECT_FALSE(s.get_bool(sp::enable_dht));
  EXPECT_FALSE(s.get_bool(sp::enable_lsd));
  EXPECT_FALSE(s.get_bool(sp::enable_upnp));
  EXPECT_FALSE(s.get_bool(sp::enable_natpmp));
  EXPECT_EQ(s.get_str(sp::listen_interfaces).rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(s.get_str(sp::peer_fingerprint), "-vy3311-");
  // 50 is the connection limit this setup gives. Silent mode below never raises it.
  EXPECT_EQ(s.get_int(sp::connections_limit), 50);

  loader->setDownloadLimit(1048576);
  // The log shows 1048576 bytes per second as 1.00 MB/sec.
  EXPECT_TRUE(log.contains("Set download limit to 1048576 (1.00 MB/sec)"));
  loader->enableUtp(true);
  loader->setEncryptionIn(true);
  loader->setEncryptionOut(false);
  loader->setEncryptionLevel(0x102);
  loader->setPreferRc4(1);
  loader->enableDht(true); // stays off in a local-only downloader
  loader->enableLsd(true);
  s = loader->sessionSettings();
  EXPECT_EQ(s.get_int(sp::download_rate_limit), 1048576);
  EXPECT_TRUE(s.get_bool(sp::enable_incoming_utp));
  // In libtorrent's policy values, 0 is forced and 1 is enabled. Turning encryption on forces it
  // for incoming connections, while turning it off for outgoing ones still leaves it enabled
  // rather than disabled.
  EXPECT_EQ(s.get_int(sp::in_enc_policy), 0);
  EXPECT_EQ(s.get_int(sp::out_enc_policy), 1);
  EXPECT_EQ(s.get_int(sp::allowed_enc_level), 2);
  EXPECT_TRUE(s.get_bool(sp::prefer_rc4));
  EXPECT_FALSE(s.get_bool(sp::enable_dht));
  EXPECT_FALSE(s.get_bool(sp::enable_lsd));

  // Silent mode: a silent download limit of 0 keeps the normal limit; connections are
  // capped at 50.
  loader->setSilentLimits(0, 80);
  loader->setSilentMode(true);
  s = loader->sessionSettings();
  EXPECT_EQ(s.get_int(sp::download_rate_limit), 1048576);
  // A silent limit of 80 is above 50, so the count stays capped at 50.
  EXPECT_EQ(s.get_int(sp::connections_limit), 50);
  // Silent mode turns outgoing uTP off even though it was enabled above.
  EXPECT_FALSE(s.get_bool(sp::enable_outgoing_utp));
  loader->setSilentLimits(4096, 10);
  // Calling setSilentMode(true) again applies the new silent limits to the running session.
  loader->setSilentMode(true);
  s = loader->sessionSettings();
  EXPECT_EQ(s.get_int(sp::download_rate_limit), 4096);
  EXPECT_EQ(s.get_int(sp::connections_limit), 10);
  loader->setSilentMode(false);
  s = loader->sessionSettings();
  EXPECT_EQ(s.get_int(sp::download_rate_limit), 1048576);
  // Leaving silent mode restores both the normal download limit and outgoing uTP.
  EXPECT_TRUE(s.get_bool(sp::enable_outgoing_utp));
  EXPECT_TRUE(log.contains("Silent mode off"));

  // The port range is read only when the session is made.
  const std::string listen = s.get_str(sp::listen_interfaces);
  loader->setPortRange(40000, 40010);
  EXPECT_EQ(loader->sessionSettings().get_str(sp::listen_interfaces), listen);

  // Now that the session exists, stats can be read.
  EXPECT_TRUE(loader->getSessionStats(&stats));
  EXPECT_GE(stats.totalPayloadDownload, 0);
}

TEST(VydLoader, NewSessionInSilentModeUsesTheNormalLimitForZero)
{
  TempFolder home;
  auto loader = local_loader(home);
  loader->setDownloadLimit(3000);
  loader->setSilentLimits(0, 20);
  // Everything is set before the session exists, so the zero silent limit must fall back to 3000
  // at creation.
  loader->setSilentMode(true);
  loader->getSession();
  auto s = loader->sessionSettings();
  EXPECT_EQ(s.get_int(lt::settings_pack::download_rate_limit), 3000);
  EXPECT_EQ(s.get_int(lt::settings_pack::connections_limit), 20);
}

TEST(VydLoader, ProjectsAndSharedLists)
{
  TempFolder home;
  TempFolder tmp;
  LogCapture log;
  auto loader = local_loader(home);
  RecordingCallback polling(true), direct(false);
  // A null name, an empty folder or a null callback all give no project.
  EXPECT_EQ(loader->openProject(nullptr, tmp.str().c_str(), &polling), nullptr);
  EXPECT_EQ(loader->openProject("game", "", &polling), nullptr);
  EXPECT_EQ(loader->openProject("game", tmp.str().c_str(), nullptr), nullptr);
  IVyplex2DownloaderProject *a = loader->openProject("game", tmp.str("Folder").c_str(), &polling);
  ASSERT_NE(a, nullptr);
  // The callback built with true yields a VydProjectPoll; the one built with false yields another
  // project type.
  EXPECT_NE(dynamic_cast<VydProjectPoll *>(a), nullptr);
  // Same name and a folder differing only in letter case return the existing project, even with
  // another callback.
  EXPECT_EQ(loader->openProject("game", tmp.str("FOLDER").c_str(), &direct), a);
  IVyplex2DownloaderProject *b = loader->openProject("other", tmp.str("Folder").c_str(), &direct);
  EXPECT_EQ(dynamic_cast<VydProjectPoll *>(b), nullptr);

  loader->setHighbandCheckTime(0);
  // 0 is not kept; 60 is used instead.
  EXPECT_EQ(loader->highbandCheckTime, 60);
  const char *trackers[] = {"http://127.0.0.1:1/announce", nullptr, "http://127.0.0.2:1/announce"};
  // The null entry is skipped, so two trackers reach trackerLists[0]. The seeder call with count 1
  // fills trackerLists[2].
  loader->addTrackers(trackers, 3);
  loader->addSeederTrackers(trackers, 1);
  EXPECT_EQ(loader->trackerLists[0].size(), 2u);
  EXPECT_EQ(loader->trackerLists[2].size(), 1u);
  loader->addHttpSeed("127.0.0.1/seed", 0);
  // Both an empty and a null seed are ignored, leaving only two registry entries.
  loader->addSeed("");
  loader->addSeed(nullptr);
  loader->addHighbandSeed("http://127.0.0.2/hb");
  EXPECT_EQ(loader->seedRegistry.urls(), (std::vector<std::string>{"http://127.0.0.1/seed", "http://127.0.0.2/hb"}));
  loader->setStatsdPrefix("");
  loader->setStatsdPrefix("production.launcher.win");
  EXPECT_TRUE(log.contains("Enabled statsd with prefix production.launcher.win"));

  loader->addForcedPeer("127.0.0.2", 6881);
  // localhost is resolved to 127.0.0.1. forcedPeers is an ordered set, hence the order of the
  // expected pairs.
  loader->addForcedPeer("localhost", 6882);
  EXPECT_EQ(loader->forcedPeers, (std::set<std::pair<std::string, uint16_t>>{{"127.0.0.1", 6882}, {"127.0.0.2", 6881}}));
}

TEST(VydLoader, ForcedPeersReachTheRunningActionAndReleaseEndsTheSession)
{
  struct PeerAction : TestAction
  {
    using TestAction::TestAction;
    // Records each forced peer passed to the running action, so the journal proves the peer
    // reached it.
    void addPeer(const Peers &peers) override
    {
      for (const auto &[address, port] : peers)
        journal.add("peer " + address + ":" + std::to_string(port));
    }
  };
  TempFolder home, tmp;
  RecordingCallback cb(false);
  TestAction::Journal journal;
  LogCapture log;
  {
    auto loader = local_loader(home);
    auto *project = static_cast<VydProject *>(loader->openProject("game", tmp.str().c_str(), &cb));
    auto *action = new PeerAction(project, "peers", journal, true);
    project->actionManager->queue(action);
    // The peer must be added while the action is running. kHangGuardMs bounds the wait.
    ASSERT_TRUE(action->started.wait(kHangGuardMs));
    loader->addForcedPeer("127.0.0.2", 6881);
    loader->getSession();
    // Release: the project's action is stopped and joined before the session ends.
  }
  const auto lines = journal.get();
  // After the loader scope ends, the journal must hold the forced peer and the action's stop, and
  // the log must show the session deleted.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "peer 127.0.0.2:6881"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "stopped peers"), lines.end());
  EXPECT_TRUE(log.contains("Releasing LT session..."));
  EXPECT_TRUE(log.contains("LT session deleted"));
}
