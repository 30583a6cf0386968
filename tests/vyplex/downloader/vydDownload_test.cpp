#include "downloadTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/oddFiles.h"
#include "vyplex/downloader/vydDownload.h"

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_stats.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Files that cross piece boundaries, one inside a folder, one smaller than a piece.
VydFixture small_game(const std::string &project = "game")
{
  VydFixture fx;
  fx.project = project;
  fx.version = "1.0";
  fx.name = "game";
  fx.pieceLength = 16384;
  fx.files = {fixture_file("data/a.bin", 300000), fixture_file("data/b.bin", 70001), fixture_file("c.txt", 5000)};
  // Each project its own torrent (the content decides the info-hash).
  fx.files[2].size = -1;
  fx.files[2].data = std::string(5000, project.back());
  return fx;
}

bool downloaded(const std::vector<std::string> &lines) { return has_line(lines, "downloaddone"); }

bool seeding(const std::vector<std::string> &lines)
{
  if (!downloaded(lines))
    return false;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind("status ", 0) == 0)
      return it->rfind("status 6", 0) == 0;
  return false;
}

bool terminated(const std::vector<std::string> &lines) { return has_line(lines, "terminated"); }

// A loader with its home in the game's test folder and the game's web seed added.
OwnedLoader seeded_loader(PublishedGame &game)
{
  OwnedLoader loader = owned_local_loader(game.tmp.path("home"));
  loader->addHttpSeed(game.server->url("/").c_str(), 1);
  return loader;
}

// Polls the project (downloading or updating) until it seeds, then stops it and polls until
// it has ended.
void stop_once_seeding(IVyplex2DownloaderProject *project, RecordingCallback &cb)
{
  ASSERT_TRUE(poll_until(project, cb, seeding)) << ::testing::PrintToString(cb.lines());
  project->stop();
  ASSERT_TRUE(poll_until(project, cb, terminated));
}

// Runs one download of the project to its seeding state, then stops it.
void download_to_seeding(VydLoader *loader, PublishedGame &game, RecordingCallback &cb)
{
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  ASSERT_NE(project, nullptr);
  project->download();
  stop_once_seeding(project, cb);
}

// A download action of the project "game" in `folder`, worked by hand on the test's thread
// (no action thread): the loader, the callback, the project and the action, released in the
// reverse order.
template <class Action = VydProject::Download>
struct ActionRig
{
  OwnedLoader loader;
  RecordingCallback cb{false};
  VydProject project;
  Action action;

  ActionRig(OwnedLoader l, const VyPath &folder)
    : loader(std::move(l)), project(loader.get(), "game", folder, &cb), action(&project, loader->storage.get())
  {
  }
};

// The resume data written at `path`, read back as the library reads it.
::testing::AssertionResult read_resume(const VyPath &path, lt::add_torrent_params &out)
{
  std::vector<uint8_t> bytes;
  if (!vy_read_file(path, bytes))
    return ::testing::AssertionFailure() << "no resume data at " << path.str();
  lt::error_code ec;
  out = lt::read_resume_data(lt::span<const char>(reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())), ec);
  if (ec)
    return ::testing::AssertionFailure() << ec.message();
  return ::testing::AssertionSuccess();
}
} // namespace

TEST(VydDownload, FetchesAGameFromAWebSeedIntoAnEmptyFolder)
{
  PublishedGame game(small_game());
  OwnedLoader loader = seeded_loader(game);
  RecordingCallback cb;
  LogCapture log;
  download_to_seeding(loader.get(), game, cb);
  EXPECT_EQ(game.verify(), "");
  const auto lines = cb.lines();
  // Preparing, checking (nothing on disk), downloading, done, seeding; then progress 100
  // and the files to fetch were announced.
  auto at = [&](const std::string &prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0)
        return int(i);
    return -1;
  };
  EXPECT_GE(at("status 2"), 0);
  EXPECT_LT(at("status 2"), at("status 4"));
  EXPECT_LT(at("status 4"), at("downloaddone"));
  EXPECT_GE(at("files 3"), 0);
  EXPECT_TRUE(has_line(lines, "progress 100.0"));
  EXPECT_FALSE(has_line(lines, "error 5"));
  EXPECT_GT(game.server->requests(), 0u);
  // Finished downloads leave no resume data and no update list behind.
  EXPECT_FALSE(vy_exists(vyd_resume_path(game.manifest)));
  EXPECT_FALSE(vy_exists(vyd_update_list_path(game.manifest)));
  EXPECT_TRUE(log.contains("HTTP seed " + game.server->url("/game/1.0") + " added"));
}

TEST(VydDownload, CompleteInstallFinishesWithoutFetchingAndACorruptPieceIsRepaired)
{
  PublishedGame game(small_game());
  OwnedLoader loader = seeded_loader(game);
  RecordingCallback cb;
  download_to_seeding(loader.get(), game, cb);
  ASSERT_EQ(game.verify(), "");

  // Everything present: the hand check finds it all, nothing is asked of the seed.
  const uint64_t before = game.server->requests();
  cb.clear();
  download_to_seeding(loader.get(), game, cb);
  EXPECT_EQ(game.server->requests(), before);
  EXPECT_EQ(game.verify(), "");

  // One flipped byte in the middle of a file: only that file is fetched again.
  {
    std::fstream f(game.install.join("data/a.bin").str(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100000);
    char c = 0;
    f.read(&c, 1);
    f.seekp(100000);
    c = char(c ^ 0x5a);
    f.write(&c, 1);
  }
  ASSERT_NE(game.verify(), "");
  cb.clear();
  const size_t asked = game.server->paths().size();
  download_to_seeding(loader.get(), game, cb);
  EXPECT_EQ(game.verify(), "");
  const auto paths = game.server->paths();
  ASSERT_GT(paths.size(), asked);
  for (size_t i = asked; i < paths.size(); ++i)
    EXPECT_EQ(paths[i], "/game/1.0/game/data/a.bin");
}

TEST(VydDownload, TwoProjectsDownloadingAtOnceKeepTheirOwnAlerts)
{
  PublishedGame one(small_game("one"));
  PublishedGame two(small_game("two"));
  OwnedLoader loader = owned_local_loader(one.tmp.path("home"));
  // A seed serves one torrent at a time: the second is added once the first torrent
  // holds the first.
  loader->addHttpSeed(one.server->url("/").c_str(), 1);
  RecordingCallback cb1, cb2;
  auto *p1 = loader->openProject("game", one.install.c_str(), &cb1);
  auto *p2 = loader->openProject("game", two.install.c_str(), &cb2);
  ASSERT_TRUE(p1 && p2);
  p1->download();
  ASSERT_TRUE(poll_until(p1, cb1, [](const auto &l) { return has_line(l, "status 4 1"); }));
  loader->addHttpSeed(two.server->url("/").c_str(), 1);
  p2->download();
  ASSERT_TRUE(poll_until(p1, cb1, seeding)) << ::testing::PrintToString(cb1.lines());
  ASSERT_TRUE(poll_until(p2, cb2, seeding)) << ::testing::PrintToString(cb2.lines());
  EXPECT_EQ(one.verify(), "");
  EXPECT_EQ(two.verify(), "");
  for (auto *cb : {&cb1, &cb2})
  {
    auto lines = cb->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "downloaddone"), 1);
  }
  p1->stop();
  p2->stop();
  ASSERT_TRUE(poll_until(p1, cb1, terminated));
  ASSERT_TRUE(poll_until(p2, cb2, terminated));
}

TEST(VydDownload, AFailedTorrentStartSetsAnErrorBeforeTheTermination)
{
  // The same torrent in two folders: the session refuses the second add.
  PublishedGame one(small_game());
  OwnedLoader loader = owned_local_loader(one.tmp.path("home"));
  VyPath second = one.tmp.path("other/game");
  vy_create_folders(second);
  ASSERT_TRUE(vy_write_string_file(vyd_manifest_path(second, "game"), one.out.manifest));
  RecordingCallback cb1, cb2;
  auto *p1 = loader->openProject("game", one.install.c_str(), &cb1);
  auto *p2 = loader->openProject("game", second.c_str(), &cb2);
  p1->download();
  ASSERT_TRUE(poll_until(p1, cb1, [](const auto &l) { return has_line(l, "status 4 1") || has_line(l, "status 4 2"); }))
    << ::testing::PrintToString(cb1.lines());
  LogCapture log;
  p2->download();
  ASSERT_TRUE(poll_until(p2, cb2, terminated)) << ::testing::PrintToString(cb2.lines());
  auto lines = cb2.lines();
  auto error = std::find(lines.begin(), lines.end(), "error 0");
  auto end = std::find(lines.begin(), lines.end(), "terminated");
  EXPECT_NE(error, lines.end());
  EXPECT_LT(error, end);
  p1->stop();
  ASSERT_TRUE(poll_until(p1, cb1, terminated));
}

TEST(VydDownload, IndexMappingRejectsIndicesFromTheEndOn)
{
  // Pad files between the files: three manifest entries, five torrent files.
  VydFixture fx = small_game();
  fx.padFiles = true;
  PublishedGame game(fx);
  ActionRig<> rig(owned_local_loader(game.tmp.path("home")), game.install);
  ASSERT_TRUE(rig.action.init());
  ASSERT_EQ(rig.action.fileStorage.num_files(), 5);
  LogCapture log;
  struct Case
  {
    size_t entry;
    int torrent;
    bool wrong;
  };
  for (const Case &c : {Case{0, 0, false}, Case{1, 2, false}, Case{2, 4, false}, Case{3, 0, true}, Case{9, 0, true}})
  {
    EXPECT_EQ(rig.action.torrentIndexOf(c.entry), c.torrent) << c.entry;
    EXPECT_EQ(log.contains("Wrong torrent file index " + std::to_string(c.entry)), c.wrong) << c.entry;
  }
  struct Back
  {
    int torrent;
    size_t entry;
    bool wrong;
  };
  for (const Back &c : {Back{0, 0, false}, Back{2, 1, false}, Back{4, 2, false}, Back{5, 3, false}, Back{6, 0, true},
         Back{-1, 0, true}})
  {
    EXPECT_EQ(rig.action.manifestIndexOf(c.torrent), c.entry) << c.torrent;
    EXPECT_EQ(log.contains("Wrong torrent file index " + std::to_string(c.torrent)), c.wrong) << c.torrent;
  }
}

TEST(VydDownload, TorrentFilesAreWorkedOnInsideTheProjectFolder)
{
  // The housekeeping (writable attributes, write permissions) gets the torrent's files
  // as full paths: every one of them, padding included, below the project folder, and
  // each real file exactly where its manifest entry says.
  VydFixture fx = small_game();
  fx.padFiles = true;
  PublishedGame game(fx);
  ActionRig<> rig(owned_local_loader(game.tmp.path("home")), game.install);
  ASSERT_TRUE(rig.action.init());
  const std::vector<VyPath> paths = rig.action.torrentFilePaths();
  ASSERT_EQ(paths.size(), size_t(rig.action.fileStorage.num_files()));
  const std::string prefix = game.install.str() + "/";
  for (size_t i = 0; i < paths.size(); ++i)
  {
    EXPECT_EQ(paths[i].str().rfind(prefix, 0), 0u) << paths[i].str();
    if (rig.action.fileStorage.pad_file_at(lt::file_index_t(int(i))))
      continue;
    const size_t entry = rig.action.manifestIndexOf(int(i));
    ASSERT_LT(entry, rig.project.manifest.files.size());
    EXPECT_EQ(paths[i].str(), game.install.join(rig.project.manifest.files[entry].path.str()).str());
  }
  EXPECT_TRUE(rig.action.housekeeping.checkWritePermissions(paths));
}

TEST(VydDownload, WaitsAreBoundedWhenNoAlertComes)
{
  PublishedGame game(small_game());
  ActionRig<> rig(owned_local_loader(game.tmp.path("home")), game.install);
  rig.action.tick.start(50);
  VyEvent never;
  EXPECT_FALSE(rig.action.waitForEvent(never, 200));
  never.set();
  EXPECT_TRUE(rig.action.waitForEvent(never, 200));
  // No torrent: pause, resume data and removal settle at once.
  LogCapture log;
  rig.action.pauseTorrent(true);
  rig.action.saveResumeData(true);
  rig.action.removeTorrent();
  EXPECT_TRUE(rig.action.pauseSettled.isSet());
  EXPECT_TRUE(rig.action.resumeSaved.isSet());
  EXPECT_TRUE(log.contains("Torrent handle invalid, nothing to pause"));
  EXPECT_TRUE(log.contains("Torrent handle invalid, nothing to resume"));
}

TEST(VydDownload, NetStatusIsCopiedWholeWhileItIsRefreshed)
{
  PublishedGame game(small_game());
  struct Probe : VydProject::Download
  {
    using Download::Download;
    void write(int64_t v)
    {
      std::lock_guard<std::mutex> lock(netMutex);
      netStatus.totalSize = netStatus.remaining = netStatus.wanted = netStatus.downloaded = v;
    }
  };
  ActionRig<Probe> rig(owned_local_loader(game.tmp.path("home")), game.install);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int64_t i = 0; !done; ++i)
      rig.action.write(i);
  });
  for (int i = 0; i < 20000; ++i)
  {
    VydNetStatus s;
    rig.action.getNetStatus(s);
    ASSERT_TRUE(s.totalSize == s.remaining && s.remaining == s.wanted && s.wanted == s.downloaded);
  }
  done = true;
  writer.join();
}

// A web seed whose port refuses: the download goes on, and its net status says which source
// failed and why, for a launcher to show while nothing arrives.
TEST(VydDownload, NetStatusCarriesTheLastReasonASourceGave)
{
  PublishedGame game(small_game());
  // Bound but not listening: connections to the port are refused, and no other socket takes it.
  const int closed = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closed, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr *>(&a), &len), 0);
  const std::string refusing = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";

  struct ReasonCallback : RecordingCallback
  {
    std::mutex m;
    std::string reason;
    void onNetStatus(const VydNetStatus *s) override
    {
      RecordingCallback::onNetStatus(s);
      std::lock_guard<std::mutex> lock(m);
      reason.assign(s->sourceError, strnlen(s->sourceError, sizeof s->sourceError));
    }
    std::string last()
    {
      std::lock_guard<std::mutex> lock(m);
      return reason;
    }
  } cb;
  OwnedLoader loader = owned_local_loader(game.tmp.path("home"));
  loader->addHttpSeed(refusing.c_str(), 1);
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  ASSERT_NE(project, nullptr);
  project->download();
  EXPECT_TRUE(poll_until(project, cb, [&](const auto &) { return !cb.last().empty(); }))
    << ::testing::PrintToString(cb.lines());
  const std::string reason = cb.last();
  EXPECT_EQ(reason.rfind(refusing, 0), 0u) << reason;
  EXPECT_NE(reason.find(": Connection refused"), std::string::npos) << reason;
  EXPECT_FALSE(has_line(cb.lines(), "downloaddone"));
  project->stop();
  EXPECT_TRUE(poll_until(project, cb, terminated));
  close(closed);
}

TEST(VydDescriptorReport, ListsFilesAndSocketsOfTheProcess)
{
  TempFolder tmp;
  VyPath path = tmp.path("open.bin");
  ASSERT_TRUE(vy_write_string_file(path, "x"));
  int file = open(path.c_str(), O_RDONLY);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);

  auto lines = vyd_descriptor_report();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Too many open files (", 0), 0u);
  int count = std::atoi(lines[0].c_str() + std::strlen("Too many open files ("));
  EXPECT_EQ(size_t(count), lines.size() - 1);
  const int port = ntohs(a.sin_port);
  EXPECT_TRUE(has_line(lines, "File " + path.str()));
  EXPECT_TRUE(has_line(lines, "Listening socket on port " + std::to_string(port)));
  bool connected = false;
  for (const auto &l : lines)
    connected |= l.rfind("Connected socket from port ", 0) == 0 &&
                 l.size() > 4 && l.substr(l.rfind(' ') + 1) == std::to_string(port);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(has_line(lines, "Other type 6"));
  for (int fd : {file, listener, client, pipes[0], pipes[1]})
    close(fd);
}

TEST(VydAlertRouter, AlertsOfATorrentNotRegisteredYetWaitForItAndOthersStayApart)
{
  PublishedGame one(small_game("one"));
  PublishedGame two(small_game("two"));
  lt::settings_pack pack = local_session_settings("127.0.0.1:0");
  pack.set_int(lt::settings_pack::alert_mask, int(lt::alert_category::status | lt::alert_category::storage));
  lt::session session{lt::session_params(pack)};
  VydAlertRouter router;
  auto add = [&](PublishedGame &g) {
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(g.out.manifest.data(), int(g.out.manifest.size()));
    p.save_path = g.install.getParent().str();
    p.flags = lt::torrent_flags::paused;
    return session.add_torrent(std::move(p));
  };
  lt::torrent_handle a = add(one);
  router.registerTorrent(a);
  lt::torrent_handle b = add(two);
  // Pump until both added alerts have been routed: b's waits as an orphan.
  bool aAdded = false;
  for (int i = 0; i < 600 && (!aAdded || router.orphanCount() == 0); ++i)
  {
    session.wait_for_alert(std::chrono::milliseconds(100));
    router.pump(session);
    for (const auto &c : router.take(a))
    {
      EXPECT_EQ(c.handle, a);
      aAdded |= c.type == lt::add_torrent_alert::alert_type;
    }
  }
  ASSERT_TRUE(aAdded);
  ASSERT_GT(router.orphanCount(), 0u);
  router.registerTorrent(b);
  EXPECT_EQ(router.orphanCount(), 0u);
  auto copies = router.take(b);
  ASSERT_FALSE(copies.empty());
  for (const auto &c : copies)
    EXPECT_EQ(c.handle, b);
  EXPECT_TRUE(std::any_of(copies.begin(), copies.end(),
    [](const VydAlertCopy &c) { return c.type == lt::add_torrent_alert::alert_type; }));
  router.unregisterTorrent(a);
  EXPECT_TRUE(router.take(a).empty());
}

namespace
{
// A second BitTorrent session seeding the published game on 127.0.0.2.
struct PeerSeed
{
  std::unique_ptr<lt::session> session;
  int port = 0;

  explicit PeerSeed(PublishedGame &game)
  {
    lt::settings_pack pack = local_session_settings("127.0.0.2:0");
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_int(lt::settings_pack::alert_mask, int(lt::alert_category::status));
    session = std::make_unique<lt::session>(lt::session_params(pack));
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(game.out.manifest.data(), int(game.out.manifest.size()));
    p.save_path = game.seedRoot.join(game.fixture.project).join(game.fixture.version).str();
    p.flags = {};
    lt::torrent_handle h = session->add_torrent(std::move(p));
    for (int i = 0; i < 600 && !h.status().is_seeding; ++i)
      session->wait_for_alert(std::chrono::milliseconds(100));
    port = session->listen_port();
  }
};
} // namespace

TEST(VydDownload, FetchesFromALoopbackPeerAloneAndTogetherWithAWebSeed)
{
  for (bool withWebSeed : {false, true})
  {
    SCOPED_TRACE(withWebSeed ? "peer and web seed" : "peer alone");
    PublishedGame game(small_game());
    PeerSeed peer(game);
    ASSERT_GT(peer.port, 0);
    OwnedLoader loader = owned_local_loader(game.tmp.path("home"));
    if (withWebSeed)
      loader->addHttpSeed(game.server->url("/").c_str(), 1);
    loader->addForcedPeer("127.0.0.2", peer.port);
    RecordingCallback cb;
    download_to_seeding(loader.get(), game, cb);
    EXPECT_EQ(game.verify(), "");
    if (!withWebSeed)
    {
      EXPECT_EQ(game.server->requests(), 0u);
    }
  }
}

TEST(VydDownload, FindsThePeerThroughATrackerOnly)
{
  PublishedGame game(small_game());
  PeerSeed peer(game);
  ASSERT_GT(peer.port, 0);
  game.server->setTrackerPeers({{"127.0.0.2", peer.port}});
  OwnedLoader loader = owned_local_loader(game.tmp.path("home"));
  const std::string announce = game.server->url("/announce");
  const char *urls[] = {announce.c_str()};
  loader->addTrackers(urls, 1);
  RecordingCallback cb;
  LogCapture log;
  download_to_seeding(loader.get(), game, cb);
  EXPECT_EQ(game.verify(), "");
  EXPECT_GT(game.server->announces(), 0u);
  EXPECT_TRUE(log.contains("Using global tracker " + announce));
  // Only the tracker answered: nothing was fetched over HTTP.
  for (const auto &p : game.server->paths())
    EXPECT_EQ(p, "/announce");
}

TEST(VydDownload, PauseResumeDataAndRemovalEndWhenTheirAlertsNeverCome)
{
  // A slow seed keeps the torrent downloading while the waits run.
  VydFixture fx = small_game();
  fx.files[0].size = 3000000;
  PublishedGame game(fx, 50000);
  ActionRig<> rig(seeded_loader(game), game.install);
  rig.action.confirmWaitMs = 300;
  rig.action.tick.start(50);
  ASSERT_TRUE(rig.action.init());
  ASSERT_TRUE(rig.action.startTorrent());
  bool downloading = false;
  for (int i = 0; i < 600 && !downloading; ++i)
  {
    rig.action.processAlerts();
    downloading = rig.action.handle.status().state == lt::torrent_status::downloading;
    rig.action.tick.wait(1000);
  }
  ASSERT_TRUE(downloading);
  // From here on the torrent's alerts reach nobody, as if the library dropped them.
  rig.loader->alertRouter.unregisterTorrent(rig.action.handle);
  LogCapture log;
  rig.action.pauseTorrent(true);
  EXPECT_TRUE(rig.action.pauseSettled.isSet());
  EXPECT_TRUE(rig.action.isPaused());
  rig.action.saveResumeData(true);
  EXPECT_TRUE(rig.action.resumeSaved.isSet());
  EXPECT_TRUE(log.contains("Torrent haven't generated resume info for reasonable time"));
  rig.action.removeTorrent();
  EXPECT_TRUE(rig.action.torrentRemoved.isSet());
  EXPECT_TRUE(log.contains("Torrent haven't removed for reasonable time"));
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
    return l.rfind("Waited ", 0) == 0 && l.find(" seconds for torrent stop") != std::string::npos;
  }));
}

TEST(VydDownload, RequestedPackIsFetchedCompletedAndVersionedAndOthersAreLeftOut)
{
  VydFixture fx = small_game();
  fx.files = {fixture_file("c.txt", 5000), fixture_file("hd/tex.bin", 200000, {"pack_hd"}),
    fixture_file("voice/en.bin", 50000, {"pack_voice"})};
  PublishedGame game(fx);
  OwnedLoader loader = seeded_loader(game);
  const VyPath requests = game.tmp.path("requests");
  vy_create_folders(requests);
  ASSERT_TRUE(vy_write_string_file(requests.join("hd.rq2"), ""));
  RecordingCallback cb;
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  project->setPackRequestsFolder(requests.c_str());
  project->download();
  ASSERT_NO_FATAL_FAILURE(stop_once_seeding(project, cb));
  const auto lines = cb.lines();
  EXPECT_TRUE(has_line(lines, "pack -"));
  EXPECT_TRUE(has_line(lines, "pack hd"));
  EXPECT_FALSE(has_line(lines, "pack voice"));
  std::vector<uint8_t> version;
  ASSERT_TRUE(vy_read_file(requests.join("hd.ver"), version));
  EXPECT_EQ(std::string(version.begin(), version.end()), "1.0");
  EXPECT_FALSE(vy_exists(requests.join("voice.ver")));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(vy_read_file(game.install.join("hd/tex.bin"), bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), game.out.contents[1]);
  EXPECT_FALSE(vy_exists(game.install.join("voice/en.bin")));
}

TEST(VydDownload, ReportedErrorsReachTheProjectAndOutOfRangeCodesAreLogged)
{
  TempFolder tmp;
  ActionRig<> rig(owned_local_loader(tmp.path("home")), tmp.path("game"));
  for (int32_t code : {0, 2, 8, 9, -2})
  {
    LogCapture log;
    rig.action.reportError(code);
    EXPECT_EQ(rig.project.getError(), code);
    EXPECT_EQ(log.contains("Error code " + std::to_string(code) + " is out of metrics name range"), code < 0 || code > 8)
      << code;
  }
}

TEST(VydDownload, AfterAFailedWriteResumeDataClaimsNoPartlyWrittenPiece)
{
  // The library counts blocks still being written as on disk. Once a write has failed
  // (a full disk, a file that cannot grow) such blocks may never get there: the next run
  // would take them as present and hash them from a file that does not hold them. Resume
  // data written after the error, and data written before it, keep only whole pieces.
  // Without a failed write the partly done pieces are kept.
  auto resume_with_partial_piece = [] {
    auto p = std::make_shared<lt::add_torrent_params>();
    p->info_hashes.v1 = lt::sha1_hash("01234567890123456789");
    p->have_pieces.resize(4, false);
    p->have_pieces.set_bit(lt::piece_index_t(3));
    lt::bitfield blocks(4, false);
    blocks.set_bit(0);
    blocks.set_bit(1);
    p->unfinished_pieces.emplace(lt::piece_index_t(0), blocks);
    return p;
  };
  VydAlertCopy fileError;
  fileError.type = lt::file_error_alert::alert_type;
  fileError.errorValue = EFBIG;
  fileError.fileOperation = lt::operation_t::file_truncate;
  fileError.fileName = "big.bin";
  enum Order
  {
    errorThenResume,
    resumeThenError,
    noError,
  };
  for (Order order : {errorThenResume, resumeThenError, noError})
  {
    SCOPED_TRACE(order == errorThenResume   ? "error, then resume data"
                 : order == resumeThenError ? "resume data, then error"
                                            : "no error");
    TempFolder tmp;
    ASSERT_TRUE(vy_create_folders(tmp.path("game")));
    ActionRig<> rig(owned_local_loader(tmp.path("home")), tmp.path("game"));
    VydAlertCopy saved;
    saved.type = lt::save_resume_data_alert::alert_type;
    saved.resume = resume_with_partial_piece();
    if (order == errorThenResume)
    {
      rig.action.handleAlert(fileError);
      // The stop that follows asks for resume data (saveResumeData waits for it afresh).
      rig.action.resumeSaved.reset();
    }
    rig.action.handleAlert(saved);
    if (order == resumeThenError)
      rig.action.handleAlert(fileError);
    if (order != noError)
    {
      EXPECT_EQ(rig.project.getError(), VY2_ERROR_SPACE);
    }
    lt::add_torrent_params read;
    ASSERT_TRUE(read_resume(vyd_resume_path(rig.project.vypPath), read));
    if (order == noError)
    {
      EXPECT_EQ(read.unfinished_pieces.size(), 1u);
      continue;
    }
    EXPECT_TRUE(read.unfinished_pieces.empty());
    ASSERT_EQ(read.have_pieces.size(), 4);
    EXPECT_TRUE(read.have_pieces.get_bit(lt::piece_index_t(3)));
    EXPECT_FALSE(read.have_pieces.get_bit(lt::piece_index_t(0)));
  }
}

TEST(VydDownload, ASingleFileTorrentLivesInsideTheFolderForEveryAction)
{
  // A torrent without a file list: its one file's path is its name. It is installed,
  // checked, updated, kept by purify and uninstalled at <folder>/<name>.
  auto single = [](const std::string &version, char fill) {
    VydFixture fx;
    fx.format = 1;
    fx.singleFile = true;
    fx.version = version;
    fx.pieceLength = 16384;
    fx.files = {fixture_file("game.bin", 0)};
    fx.files[0].size = -1;
    fx.files[0].data = std::string(70001, fill);
    return fx;
  };
  PublishedGame game(single("1.0", 'a'));
  const int64_t firstSize = vy_file_size(game.manifest);
  const int64_t firstTime = vy_file_mtime(game.manifest);
  // A single-file torrent's web seed serves the file below the version's URL.
  ASSERT_TRUE(vyd_fixture_write(single("1.0", 'a'), game.seedRoot.join("game/1.0"), game.tmp.path("v1.vyp")));
  OwnedLoader loader = seeded_loader(game);
  RecordingCallback cb;
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  ASSERT_NE(project, nullptr);
  project->download();
  ASSERT_NO_FATAL_FAILURE(stop_once_seeding(project, cb));
  EXPECT_FALSE(has_line(cb.lines(), "error 5"));
  EXPECT_TRUE(vy_is_folder(game.install));
  EXPECT_EQ(game.verify(), "");
  EXPECT_FALSE(vy_exists(vyd_update_list_path(game.manifest)));
  EXPECT_FALSE(vy_exists(game.install.join(".update")));

  // The fast check finds the file where the download put it.
  cb.clear();
  project->check();
  ASSERT_TRUE(poll_until(project, cb, [](const auto &l) {
    return has_line(l, "checkdone") || std::any_of(l.begin(), l.end(), [](const std::string &x) { return x.rfind("broken", 0) == 0; });
  })) << ::testing::PrintToString(cb.lines());
  EXPECT_TRUE(has_line(cb.lines(), "checkdone")) << ::testing::PrintToString(cb.lines());

  // Version 2 changes the file: the update fetches it into the same place.
  ASSERT_TRUE(vy_write_string_file(vyd_old_manifest_path(game.manifest), game.out.manifest));
  VydFixtureOutput two;
  ASSERT_TRUE(vyd_fixture_write(single("2.0", 'b'), game.seedRoot.join("game/2.0"), game.manifest, &two));
  // Version 2's manifest has version 1's size; with version 1's time too (as a rewrite
  // within the same second leaves it) the project must still not take its record of
  // version 1 for it (it would fetch version 1's file against version 2's hashes).
  ASSERT_EQ(vy_file_size(game.manifest), firstSize);
  ASSERT_TRUE(vy_set_file_mtime(game.manifest, firstTime));
  cb.clear();
  project->update();
  ASSERT_NO_FATAL_FAILURE(stop_once_seeding(project, cb));
  EXPECT_FALSE(has_line(cb.lines(), "error 5"));
  EXPECT_EQ(game.verify(), "");
  EXPECT_FALSE(vy_exists(vyd_update_list_path(game.manifest)));
  EXPECT_FALSE(vy_exists(game.install.join(".update")));

  // Purify keeps the game's file and drops a stranger; uninstall removes the file.
  ASSERT_TRUE(vy_write_string_file(game.install.join("stranger.txt"), "x"));
  cb.clear();
  project->purify(nullptr, 0);
  ASSERT_TRUE(poll_until(project, cb, [](const auto &l) { return has_line(l, "purifydone"); }))
    << ::testing::PrintToString(cb.lines());
  EXPECT_TRUE(vy_exists(game.install.join("game.bin")));
  EXPECT_FALSE(vy_exists(game.install.join("stranger.txt")));
  cb.clear();
  project->uninstall();
  ASSERT_TRUE(poll_until(project, cb, [](const auto &l) { return has_line(l, "uninstalldone"); }))
    << ::testing::PrintToString(cb.lines());
  EXPECT_FALSE(vy_exists(game.install.join("game.bin")));
}

namespace
{
// Runs a hook on the action's thread when the project enters a state (the hand check
// sets CHECKING between the first look at the files and the torrent's add).
class HookedCallback : public RecordingCallback
{
public:
  HookedCallback() : RecordingCallback(false) {}
  void onStatus(int32_t s, int32_t p) override
  {
    if (s == hookState && hook)
    {
      hook();
      hook = nullptr;
    }
    RecordingCallback::onStatus(s, p);
  }
  int32_t hookState = -1;
  std::function<void()> hook;
};
} // namespace

TEST(VydDownload, LinksInsideTheFolderAreReplacedNeverWrittenThrough)
{
  // A link where a file belongs, a link where a folder belongs, and a folder link put in
  // place after the first look at the files but before the torrent is added: each is
  // replaced by the real thing and nothing outside the folder changes.
  enum Kind
  {
    fileLink,
    folderLink,
    swappedIn,
  };
  for (Kind kind : {fileLink, folderLink, swappedIn})
  {
    SCOPED_TRACE(kind);
    PublishedGame game(small_game());
    const VyPath outside = game.tmp.path("outside");
    ASSERT_TRUE(vy_create_folders(outside));
    ASSERT_TRUE(vy_write_string_file(outside.join("c.txt"), "precious"));
    ASSERT_TRUE(vy_write_string_file(outside.join("a.bin"), "precious"));
    // Declared before the loader: the project's thread may still report to it until the
    // loader is released.
    HookedCallback cb;
    OwnedLoader loader = seeded_loader(game);
    if (kind == fileLink)
      ASSERT_EQ(symlink(outside.join("c.txt").c_str(), game.install.join("c.txt").c_str()), 0);
    else if (kind == folderLink)
      ASSERT_EQ(symlink(outside.c_str(), game.install.join("data").c_str()), 0);
    else
    {
      cb.hookState = VY2_STATE_CHECKING;
      cb.hook = [&] { ASSERT_EQ(symlink(outside.c_str(), game.install.join("data").c_str()), 0); };
    }
    LogCapture log;
    auto *project = loader->openProject("game", game.install.c_str(), &cb);
    ASSERT_NE(project, nullptr);
    project->download();
    ASSERT_NO_FATAL_FAILURE(stop_once_seeding(project, cb));
    EXPECT_EQ(game.verify(), "");
    auto text_of = [](const VyPath &path) {
      std::vector<uint8_t> bytes;
      return vy_read_file(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string("unreadable");
    };
    EXPECT_TRUE(text_of(outside.join("c.txt")) == "precious") << "written through a link";
    EXPECT_TRUE(text_of(outside.join("a.bin")) == "precious") << "written through a link";
    EXPECT_FALSE(vy_exists(outside.join("b.bin")));
    struct stat st;
    const std::string replaced = game.install.join(kind == fileLink ? "c.txt" : "data").str();
    ASSERT_EQ(lstat(replaced.c_str(), &st), 0);
    EXPECT_FALSE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(log.contains(kind == fileLink ? "Link " + replaced + " removed, the file is written in its place"
                                              : "Link " + replaced + " replaced by a folder"));
  }
}

// A FIFO, socket or device where a game file belongs, there before the download or a FIFO
// put there as the check of the files begins, is replaced by the game's file as a link is:
// the check does not wait on it and the download ends with every file in place.
TEST(VydDownload, AFifoSocketOrDeviceWhereAFileBelongsIsReplacedByTheGamesFile)
{
  struct Case
  {
    const char *name;
    OddFile kind;
    bool atCheck;
  } cases[] = {
    {"FIFO", OddFile::fifo, false},
    {"socket", OddFile::socket, false},
    {"character device", OddFile::device, false},
    {"FIFO put in place as the check begins", OddFile::fifo, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    PublishedGame game(small_game());
    HookedCallback cb;
    OwnedLoader loader = seeded_loader(game);
    const VyPath odd = game.install.join("c.txt");
    if (c.atCheck)
    {
      cb.hookState = VY2_STATE_CHECKING;
      cb.hook = [&] { EXPECT_TRUE(make_odd_file(odd, c.kind)); };
    }
    else if (!make_odd_file(odd, c.kind))
    {
      EXPECT_EQ(c.kind, OddFile::device) << std::strerror(errno);
      continue;
    }
    LogCapture log;
    auto *project = loader->openProject("game", game.install.c_str(), &cb);
    ASSERT_NE(project, nullptr);
    project->download();
    // A check waiting on the FIFO is let go (the test fails) instead of hanging the test.
    EXPECT_TRUE(returns_promptly([&] { stop_once_seeding(project, cb); }, odd, 50000));
    EXPECT_EQ(game.verify(), "");
    EXPECT_TRUE(log.contains("Non-regular file " + odd.str() + " removed, the file is written in its place"));
  }
}

// A game file that is a hard link (one name of a file outside the folder) gets a copy of
// its own before the torrent writes, and the outside file keeps its bytes. A link put in
// place while the torrent runs (a folder swapped for a symbolic link, a file for a
// symbolic or a hard link to an outside file) is never written through: the torrent's
// files are opened below the game folder without following links, and the download ends
// with an error naming the path, never as done.
TEST(VydDownload, LinksAppearingWhileTheTorrentRunsEndItWithAnError)
{
  enum Kind
  {
    hardLinkBefore,
    folderSwappedForALink,
    fileSwappedForAHardLink,
    fileSwappedForASymlink,
  };
  for (Kind kind : {hardLinkBefore, folderSwappedForALink, fileSwappedForAHardLink, fileSwappedForASymlink})
  {
    SCOPED_TRACE(kind);
    PublishedGame game(small_game(), 200000);
    const VyPath outside = game.tmp.path("outside");
    ASSERT_TRUE(vy_create_folders(outside));
    const std::string precious(5000, 'p');
    ASSERT_TRUE(vy_write_string_file(outside.join("c.txt"), precious));
    ASSERT_TRUE(vy_write_string_file(outside.join("a.bin"), precious));
    HookedCallback cb;
    OwnedLoader loader = seeded_loader(game);
    LogCapture log;
    VyPath named;
    // What the log says stands in the way, before the system's reason, whichever way the
    // link is met.
    std::string says;
    // The errors the download may end with: a link met when a file is opened is a file
    // error of the torrent (error 5); one put in place after the file was opened is found
    // at completion (error 1). Both name the path.
    std::set<std::string> errors = {"error " + std::to_string(VY2_ERROR_ACCESS_RIGHTS)};
    if (kind == hardLinkBefore)
      ASSERT_EQ(link(outside.join("c.txt").c_str(), game.install.join("c.txt").c_str()), 0);
    else
    {
      cb.hookState = VY2_STATE_DOWNLOADING;
      if (kind == folderSwappedForALink)
      {
        named = game.install.join("data");
        cb.hook = [&] {
          vy_create_folders(game.install.join("data"));
          ASSERT_EQ(rename(game.install.join("data").c_str(), game.install.join("data.moved").c_str()), 0);
          ASSERT_EQ(symlink(outside.c_str(), game.install.join("data").c_str()), 0);
        };
        errors.insert("error " + std::to_string(VY2_ERROR_DISK));
        says = "a link stands where a folder of the game belongs";
      }
      else if (kind == fileSwappedForAHardLink)
      {
        named = game.install.join("c.txt");
        cb.hook = [&] {
          unlink(game.install.join("c.txt").c_str());
          ASSERT_EQ(link(outside.join("c.txt").c_str(), game.install.join("c.txt").c_str()), 0);
        };
        errors.insert("error " + std::to_string(VY2_ERROR_DISK));
        says = "a hard link stands where the game file belongs";
      }
      else
      {
        named = game.install.join("data/a.bin");
        cb.hook = [&] {
          vy_create_folders(game.install.join("data"));
          unlink(game.install.join("data/a.bin").c_str());
          ASSERT_EQ(symlink(outside.join("a.bin").c_str(), game.install.join("data/a.bin").c_str()), 0);
        };
        errors.insert("error " + std::to_string(VY2_ERROR_DISK));
        says = "a link stands where the game file belongs";
      }
    }
    auto *project = loader->openProject("game", game.install.c_str(), &cb);
    ASSERT_NE(project, nullptr);
    project->download();
    if (kind == hardLinkBefore)
    {
      ASSERT_TRUE(poll_until(project, cb, seeding)) << ::testing::PrintToString(cb.lines());
      EXPECT_EQ(game.verify(), "");
    }
    else
    {
      ASSERT_TRUE(poll_until(project, cb, terminated)) << ::testing::PrintToString(cb.lines());
      const auto lines = cb.lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return errors.count(l) > 0; }))
        << ::testing::PrintToString(lines);
      EXPECT_FALSE(downloaded(lines)) << ::testing::PrintToString(lines);
      // The link itself, or the file the torrent could not open below it.
      const std::string text = project->getErrorText();
      EXPECT_TRUE(text == named.str() || text.rfind(named.str() + "/", 0) == 0) << text;
      const auto logged = log.lines();
      EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string &l) {
        return l.rfind("Error ", 0) == 0 && l.find(" (" + says) != std::string::npos &&
               l.find("): " + text) != std::string::npos;
      })) << says << "\n" << ::testing::PrintToString(logged);
    }
    for (const char *name : {"c.txt", "a.bin"})
    {
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(vy_read_file(outside.join(name), bytes));
      EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == precious) << "written through a link: " << name;
    }
    EXPECT_FALSE(vy_exists(outside.join("b.bin")));
    project->stop();
    EXPECT_TRUE(poll_until(project, cb, terminated));
  }
}

// Done is said only of a whole game: a selected file that is not, when the download has
// finished, a regular file of its entry's size (changed between the last write and the end)
// ends the download with an error naming it, and what is wrong is logged.
TEST(VydDownload, AGameFileChangedBeforeTheEndIsAnErrorNeverDone)
{
  const struct
  {
    const char *name;
    std::function<void(const VyPath &)> change;
    std::set<int32_t> codes;
    std::string says;
  } cases[] = {
    {"grown", [](const VyPath &f) { std::ofstream(f.str(), std::ios::app | std::ios::binary) << "more"; },
      {VY2_ERROR_DISK}, "the game file is 5004 bytes, its entry 5000 bytes"},
    {"cut", [](const VyPath &f) { ASSERT_EQ(truncate(f.c_str(), 100), 0); }, {VY2_ERROR_DISK},
      "the game file is 100 bytes, its entry 5000 bytes"},
    {"removed", [](const VyPath &f) { ASSERT_EQ(unlink(f.c_str()), 0); }, {VY2_ERROR_DISK}, std::strerror(ENOENT)},
    // Found by the sync of what was written or by the last look, whichever meets it first:
    // neither waits for a writer of the FIFO.
    {"a FIFO in its place",
      [](const VyPath &f) {
        ASSERT_EQ(unlink(f.c_str()), 0);
        ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
      },
      {VY2_ERROR_DISK, VY2_ERROR_ACCESS_RIGHTS}, "the game file is not a regular file but a FIFO"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    PublishedGame game(small_game());
    const VyPath file = game.install.join("c.txt");
    HookedCallback cb;
    OwnedLoader loader = seeded_loader(game);
    LogCapture log;
    // Done is set when the torrent has finished, on the action's thread, before the final
    // steps run.
    cb.hookState = VY2_STATE_DONE;
    cb.hook = [&] { c.change(file); };
    auto *project = loader->openProject("game", game.install.c_str(), &cb);
    ASSERT_NE(project, nullptr);
    project->download();
    ASSERT_TRUE(poll_until(project, cb, [](const auto &l) { return terminated(l) || downloaded(l); }))
      << ::testing::PrintToString(cb.lines());
    const auto lines = cb.lines();
    EXPECT_FALSE(downloaded(lines)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(c.codes.begin(), c.codes.end(),
      [&](int32_t code) { return has_line(lines, "error " + std::to_string(code)); }))
      << ::testing::PrintToString(lines);
    EXPECT_EQ(std::string(project->getErrorText()), file.str());
    const auto logged = log.lines();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string &l) {
      return l.rfind("Error ", 0) == 0 && l.find(" (" + c.says) != std::string::npos &&
             l.find("): " + file.str()) != std::string::npos;
    })) << ::testing::PrintToString(logged);
    project->stop();
  }
}

namespace
{
// Stops the project from the action's own thread at the first log line that starts with
// `prefix`: the stop lands in the step that follows that line.
struct StopAtLine
{
  static inline std::atomic<IVyplex2DownloaderProject *> project{nullptr};
  static inline std::string prefix;
  static void sink(const char *text)
  {
    LogCapture::sink(text);
    IVyplex2DownloaderProject *p = project.load();
    if (p && std::string(text).rfind(prefix, 0) == 0 && project.exchange(nullptr) == p)
      p->stop();
  }
};
} // namespace

// Once the torrent is added (still paused) the links on the way to its files are looked
// for again: a stop in the middle of that look ends the download without an access error.
TEST(VydDownload, AStopDuringTheLinkCheckAfterTheAddIsNoRefusal)
{
  PublishedGame game(small_game());
  OwnedLoader loader = seeded_loader(game);
  RecordingCallback cb;
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  ASSERT_NE(project, nullptr);
  LogCapture log;
  StopAtLine::prefix = "HTTP seed ";
  StopAtLine::project = project;
  VyLogSink saved = vy_log_set_sink(&StopAtLine::sink);
  project->download();
  const bool ended = poll_until(project, cb, terminated);
  vy_log_set_sink(saved);
  ASSERT_TRUE(ended) << ::testing::PrintToString(cb.lines());
  EXPECT_EQ(StopAtLine::project.load(), nullptr) << "the seed was never added";
  for (const std::string &line : cb.lines())
    EXPECT_NE(line.rfind("error ", 0), 0u) << ::testing::PrintToString(cb.lines());
  EXPECT_FALSE(downloaded(cb.lines()));
}

TEST(VydDownload, ALinkThatCannotBeReplacedFailsTheDownload)
{
  if (geteuid() == 0)
    GTEST_SKIP() << "a read-only folder does not stop root";
  PublishedGame game(small_game());
  const VyPath outside = game.tmp.path("outside");
  ASSERT_TRUE(vy_create_folders(outside));
  ASSERT_TRUE(vy_create_folders(game.install.join("data")));
  ASSERT_EQ(symlink(outside.join("a.bin").c_str(), game.install.join("data/a.bin").c_str()), 0);
  ASSERT_EQ(chmod(game.install.join("data").c_str(), 0555), 0);
  OwnedLoader loader = seeded_loader(game);
  RecordingCallback cb;
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  project->download();
  ASSERT_TRUE(poll_until(project, cb, terminated)) << ::testing::PrintToString(cb.lines());
  chmod(game.install.join("data").c_str(), 0755);
  EXPECT_TRUE(has_line(cb.lines(), "error 1"));
  EXPECT_FALSE(vy_exists(outside.join("a.bin")));
  EXPECT_EQ(game.server->requests(), 0u);
}

TEST(VydDownload, AManifestOfThreeHundredThousandFilesIsTakenAndAdded)
{
  // A game of 300,000 small files: its manifest is past the library's default limit of
  // three million bencoded items, which refused it before the torrent was ever added.
  // The download reads it, checks the (empty) folder, adds the torrent and is ready to
  // fetch. (The whole install of such a game is the large-manifest benchmark.)
  constexpr int kFiles = 300000;
  constexpr int64_t kSize = 64, kPieceLength = 1 << 20;
  // Written straight as bencode (digests are placeholders: nothing is on disk to check).
  std::string m;
  auto text = [&](const std::string &t) { m += std::to_string(t.size()) + ":" + t; };
  m = "d4:infod5:filesl";
  for (int i = 0; i < kFiles; ++i)
  {
    m += "d6:lengthi" + std::to_string(kSize) + "e4:pathl";
    text(std::string("s").append(std::to_string(i / 1000)));
    text(std::string("f").append(std::to_string(i)) + ".bin");
    m += "e4:sha1";
    text(std::string(20, char(i)));
    m += "e";
  }
  m += "e4:name4:game12:piece lengthi" + std::to_string(kPieceLength) + "e6:pieces";
  text(std::string(size_t((kFiles * kSize + kPieceLength - 1) / kPieceLength) * 20, '\0'));
  m += "e3:vypd7:project4:game7:version3:1.011:vyp_versioni2eee";
  TempFolder tmp;
  const VyPath install = tmp.path("install/game");
  ASSERT_TRUE(vy_create_folders(install));
  ASSERT_TRUE(vy_write_string_file(vyd_manifest_path(install, "game"), m));
  {
    lt::error_code ec;
    lt::torrent_info withDefaults(lt::span<const char>(m.data(), std::ptrdiff_t(m.size())), ec, lt::from_span);
    ASSERT_TRUE(ec) << "the manifest must be over the library's default limits";
  }
  LogCapture log;
  ActionRig<> rig(owned_local_loader(tmp.path("home")), install);
  ASSERT_TRUE(rig.action.init()) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(rig.action.fileStorage.num_files(), kFiles);
  ASSERT_TRUE(rig.action.startTorrent());
  ASSERT_TRUE(rig.action.handle.is_valid());
  EXPECT_EQ(rig.action.handle.torrent_file()->num_files(), kFiles);
  EXPECT_FALSE(log.contains("LT error: bencoded item count limit exceeded"));
  rig.action.stopEvent.set();
  rig.action.stopped();
}

namespace
{
// Holds the action's thread at the first log line that `at` picks until every torrent of the
// loader's session is in a state that `until` accepts: a moment that only a loaded machine
// and a fast local seed give otherwise. Logs what it sees to LogCapture.
struct HeldAtLine
{
  static inline std::atomic<lt::session *> session{nullptr};
  static inline std::atomic<bool> held{false};
  static inline bool (*at)(const std::string &line) = nullptr;
  static inline bool (*until)(const lt::torrent_status &status) = nullptr;

  // Takes the log (after a LogCapture was made); returns the sink it replaced.
  static VyLogSink install(
    VydLoader *loader, bool (*atLine)(const std::string &), bool (*untilState)(const lt::torrent_status &))
  {
    session = loader->getSession();
    held = false;
    at = atLine;
    until = untilState;
    return vy_log_set_sink(&sink);
  }

  static void sink(const char *text)
  {
    LogCapture::sink(text);
    if (held || !at(text))
      return;
    held = true;
    lt::session *s = session.load();
    wait_until([&] {
      for (const lt::torrent_handle &h : s->get_torrents())
        if (!until(h.status()))
          return false;
      return true;
    });
  }
};
} // namespace

TEST(VydDownload, FilesToFetchAreThoseMissingWhenTheDownloadBegan)
{
  // However far the download got before the action's thread came to announce the files
  // to fetch, the announcement names every file that was missing when it began.
  PublishedGame game(small_game());
  OwnedLoader loader = seeded_loader(game);
  LogCapture log;
  // Held at the log line of the first alert that can start the announcement, until the
  // torrent has every piece.
  VyLogSink saved = HeldAtLine::install(
    loader.get(),
    [](const std::string &line) {
      return line.rfind("LT: ", 0) == 0 &&
             (line.find("state changed to: downloading") != std::string::npos || line.find("resumed") != std::string::npos);
    },
    [](const lt::torrent_status &s) { return s.is_finished; });
  RecordingCallback cb;
  download_to_seeding(loader.get(), game, cb);
  vy_log_set_sink(saved);
  EXPECT_TRUE(HeldAtLine::held);
  EXPECT_TRUE(has_line(cb.lines(), "files 3")) << ::testing::PrintToString(cb.lines());
  EXPECT_EQ(game.verify(), "");
}

TEST(VydDownload, ATorrentAlreadySeedingWhenTheResumeIsReadReportsItsDoneFirst)
{
  // The launcher ends a download at its seeding state: that state may only come after the
  // final steps and the done event, and nothing of the download may follow the done event.
  PublishedGame game(small_game());
  OwnedLoader loader = seeded_loader(game);
  LogCapture log;
  // Held at "Torrent resumed" until the library has the torrent seeding: the state the poll
  // loop reads right after the resume is then ahead of the state changes still queued for
  // the action.
  VyLogSink saved = HeldAtLine::install(
    loader.get(), [](const std::string &line) { return line == "Torrent resumed"; },
    [](const lt::torrent_status &s) { return s.state == lt::torrent_status::seeding; });
  RecordingCallback cb;
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  ASSERT_NE(project, nullptr);
  project->download();
  const bool reached = poll_until(project, cb, [](const std::vector<std::string> &lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("status 6 ", 0) == 0; });
  });
  project->stop();
  ASSERT_TRUE(poll_until(project, cb, terminated));
  vy_log_set_sink(saved);
  ASSERT_TRUE(reached) << ::testing::PrintToString(cb.lines());
  EXPECT_TRUE(HeldAtLine::held);
  const auto lines = cb.lines();
  const auto done = std::find(lines.begin(), lines.end(), "downloaddone");
  const auto seeding = std::find_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("status 6 ", 0) == 0; });
  EXPECT_LT(done, seeding) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::find_if(done, lines.end(), [](const std::string &l) { return l.rfind("status 4 ", 0) == 0 || l.rfind("files ", 0) == 0; }),
    lines.end())
    << ::testing::PrintToString(lines);
  EXPECT_EQ(game.verify(), "");
  EXPECT_FALSE(vy_exists(vyd_resume_path(game.manifest)));
  EXPECT_FALSE(vy_exists(vyd_update_list_path(game.manifest)));
}

TEST(VydDownload, ASeedingChangeBeforeAnyFinishedOneGoesThroughTheFinalStepsFirst)
{
  // Whatever the library's previous state (a check of the files, of the resume data, or
  // downloading), a first seeding change runs the final steps: the done event comes before
  // the seeding state. A seeding action reports done, then seeding.
  struct Case
  {
    int previous;
    bool seedMode;
    std::vector<std::string> expected;
    // After the library's own finished and seeding changes that follow.
    std::vector<std::string> after;
  };
  // The final steps end in the seeding state, which the library's own later changes keep.
  const std::vector<std::string> download = {"status 5 0", "progress 100.0", "downloaddone", "status 6 5"};
  const Case cases[] = {
    {lt::torrent_status::checking_files, false, download, {}},
    {lt::torrent_status::checking_resume_data, false, download, {}},
    {lt::torrent_status::downloading, false,
      {"progress 100.0", "status 5 0", "progress 100.0", "downloaddone", "status 6 5"}, {}},
    {lt::torrent_status::checking_files, true, {"status 5 0", "status 6 5"}, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.previous) + (c.seedMode ? " seeding action" : ""));
    TempFolder tmp;
    ASSERT_TRUE(vy_create_folders(tmp.path("game")));
    ActionRig<> rig(owned_local_loader(tmp.path("home")), tmp.path("game"));
    rig.action.seedMode = c.seedMode;
    rig.cb.clear();
    LogCapture log;
    VydAlertCopy change;
    change.type = lt::state_changed_alert::alert_type;
    change.newState = lt::torrent_status::seeding;
    change.previousState = c.previous;
    rig.action.handleAlert(change);
    EXPECT_TRUE(log.contains("Torrent become seeding before finished"));
    EXPECT_EQ(rig.cb.lines(), c.expected);
    EXPECT_TRUE(rig.action.finishSeen);
    rig.cb.clear();
    change.newState = lt::torrent_status::finished;
    change.previousState = lt::torrent_status::downloading;
    rig.action.handleAlert(change);
    change.newState = lt::torrent_status::seeding;
    change.previousState = lt::torrent_status::finished;
    rig.action.handleAlert(change);
    EXPECT_EQ(rig.cb.lines(), c.after);
  }
}

TEST(VydDownload, DownloadProgressStaysBetweenZeroAndOne)
{
  // Over the bytes missing when the download began; the library's wanted and done counters
  // passing each other never take it past either end.
  TempFolder tmp;
  ActionRig<> rig(owned_local_loader(tmp.path("home")), tmp.path("game"));
  struct Case
  {
    int64_t missingAtStart, wanted, wantedDone;
    float progress;
  };
  for (const Case &c : {Case{1000, 5000, 4500, 0.5f}, Case{1000, 5000, 5000, 1.0f}, Case{1000, 5000, 5120, 1.0f},
         Case{1000, 5000, 3000, 0.0f}, Case{0, 5000, 100, 1.0f}})
  {
    rig.action.bytesToDownload = c.missingAtStart;
    lt::torrent_status st;
    st.total_wanted = c.wanted;
    st.total_wanted_done = c.wantedDone;
    EXPECT_FLOAT_EQ(rig.action.downloadProgress(st), c.progress) << c.wanted << " " << c.wantedDone;
  }
}

// A download with nothing to fetch ends at once: done when the manifest's selection is
// empty (every file filtered out), an error naming the manifest when the manifest lists
// no file of its torrent (a one-file torrent in the second format, whose file list the
// reader finds empty).
TEST(VydDownload, AnEmptySelectionEndsAtOnce)
{
  struct Case
  {
    const char *name;
    std::function<void(VydFixture &)> change;
    bool done;
  } cases[] = {
    {"every file filtered",
      [](VydFixture &fx) {
        fx.files = {fixture_file("hd/a.bin", 30000, {"pack_hd"}), fixture_file("hd/b.bin", 5000, {"pack_hd"})};
      },
      true},
    {"one-file torrent in the second format",
      [](VydFixture &fx) {
        fx.singleFile = true;
        fx.files = {fixture_file("game.bin", 70001)};
      },
      false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    VydFixture fx = small_game();
    c.change(fx);
    PublishedGame game(fx);
    OwnedLoader loader = seeded_loader(game);
    RecordingCallback cb;
    auto *project = loader->openProject("game", game.install.c_str(), &cb);
    ASSERT_NE(project, nullptr);
    project->download();
    if (c.done)
    {
      EXPECT_TRUE(poll_until(project, cb, seeding, 20000)) << ::testing::PrintToString(cb.lines());
      for (const std::string &line : cb.lines())
        EXPECT_NE(line.rfind("error", 0), 0u) << line;
    }
    else
    {
      EXPECT_TRUE(poll_until(project, cb, terminated, 20000)) << ::testing::PrintToString(cb.lines());
      EXPECT_TRUE(has_line(cb.lines(), "error " + std::to_string(VY2_ERROR_VYP))) << ::testing::PrintToString(cb.lines());
      EXPECT_FALSE(downloaded(cb.lines()));
      EXPECT_EQ(std::string(project->getErrorText()), game.manifest.str());
    }
    EXPECT_EQ(game.server->requests(), 0u);
    project->stop();
    EXPECT_TRUE(poll_until(project, cb, terminated));
  }
}

// A piece whose blocks come in order is hashed from the blocks as they are written: the
// download reads nothing back from disk for its hashes (the library's own disk I/O read
// every block back). Counted by the session's "disk.num_read_back".
TEST(VydDownload, PiecesArrivingInOrderAreHashedWithoutReadingThemBack)
{
  VydFixture fx = small_game();
  fx.pieceLength = 65536;
  PublishedGame game(fx);
  OwnedLoader loader = seeded_loader(game);
  RecordingCallback cb;
  download_to_seeding(loader.get(), game, cb);
  ASSERT_EQ(game.verify(), "");
  // No action pops the session's alerts any more: the stats are taken here.
  lt::session *session = loader->getSession();
  session->post_session_stats();
  const int written = lt::find_metric_idx("disk.num_blocks_written");
  const int readBack = lt::find_metric_idx("disk.num_read_back");
  ASSERT_GE(written, 0);
  ASSERT_GE(readBack, 0);
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i)
  {
    session->wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert *> alerts;
    session->pop_alerts(&alerts);
    for (lt::alert *a : alerts)
      if (auto *stats = lt::alert_cast<lt::session_stats_alert>(a))
      {
        found = true;
        const auto counters = stats->counters();
        // 375,001 bytes in 16 KiB blocks.
        EXPECT_GE(counters[written], 22);
        // A block may come twice (end game); none is read back in the normal run.
        EXPECT_LT(counters[readBack] * 10, counters[written]) << counters[readBack] << " of " << counters[written];
      }
  }
  EXPECT_TRUE(found);
}
