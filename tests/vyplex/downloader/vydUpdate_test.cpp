/*
 * Tests moving an installed game from one manifest version to the next, forced seeding to a second
 * BitTorrent session, and the per-file decisions the update makes. version_one and version_two
 * describe one game with files kept, changed, retimed, dropped and added. A test installs version
 * one with its manifest saved as the previous one, publishes version two over a local HTTP server,
 * and drives the project through update or seed by polling its callback lines. piece_bytes_of
 * gives an upper bound on the bytes the server may serve, showing that a fast update fetches only
 * the pieces of changed files. Other tests call the update's steps directly to check which dropped
 * files are deleted and how size and time decide what is updated.
 */
#include "downloadTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydUpdate.h"

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>

#include <set>
#include <unistd.h>

namespace
{
constexpr int64_t kOldTime = 1600000000;
constexpr int64_t kNewTime = 1700000000;

// Given data, size is set to -1 and the data supplies the content; otherwise the file has the
// given size.
VydFixtureFile timed(const std::string &path, int64_t size, int64_t mtime, const std::string &data = {})
{
  VydFixtureFile f = fixture_file(path, size);
  f.mtime = mtime;
  if (!data.empty())
  {
    f.size = -1;
    f.data = data;
  }
  return f;
}

// Version 1 of a game: a.bin stays as it is, b.bin changes, e.bin keeps its content
// under a new time, c.txt and dbghelp.dll are dropped by version 2, which adds d.bin.
VydFixture version_one()
{
  VydFixture fx;
  fx.version = "1.0";
  fx.pieceLength = 16384;
  fx.files = {timed("data/a.bin", 200000, kOldTime), timed("data/b.bin", 0, kOldTime, std::string(70001, 'b')),
    timed("data/e.bin", 50000, kOldTime), timed("c.txt", 0, kOldTime, std::string(5000, 'c')),
    timed("dbghelp.dll", 0, kOldTime, "dll")};
  return fx;
}

VydFixture version_two()
{
  VydFixture fx;
  fx.version = "2.0";
  fx.pieceLength = 16384;
  fx.files = {timed("data/a.bin", 200000, kOldTime), timed("data/b.bin", 0, kNewTime, std::string(70001, 'B')),
    timed("data/e.bin", 50000, kNewTime), timed("d.bin", 0, kNewTime, std::string(40000, 'd'))};
  return fx;
}

// Only the most recent status line is checked, so a status that was reached and then left does not
// count.
bool last_status_is(const std::vector<std::string> &lines, const std::string &prefix)
{
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind("status ", 0) == 0)
      return it->rfind(prefix, 0) == 0;
  return false;
}

bool terminated(const std::vector<std::string> &lines) { return has_line(lines, "terminated"); }

// Byte count of the pieces that hold any byte of the named files.
int64_t piece_bytes_of(const std::string &manifest, const std::set<std::string> &names)
{
  // Parses the bencoded manifest as a torrent to get file offsets, sizes and the piece length.
  lt::torrent_info info(manifest.data(), int(manifest.size()));
  const lt::file_storage &fs = info.files();
  std::set<int> pieces;
  for (int i = 0; i < fs.num_files(); ++i)
  {
    lt::file_index_t f(i);
    // File paths start with the torrent's top folder, which is stripped before matching; pad files
    // and empty files hold no bytes of their own.
    if (fs.pad_file_at(f) || !names.count(VyPath(fs.file_path(f)).stripFirstPart().str()) || fs.file_size(f) == 0)
      continue;
    // For example, with 16384-byte pieces, a 70001-byte file at offset 200000 covers bytes 200000
    // to 270000, which are pieces 12 through 16.
    const int64_t first = fs.file_offset(f), last = first + fs.file_size(f) - 1;
    for (int64_t p = first / fs.piece_length(); p <= last / fs.piece_length(); ++p)
      pieces.insert(int(p));
  }
  // A piece shared by several named files enters the set once, so it is counted once.
  return int64_t(pieces.size()) * fs.piece_length();
}
} // namespace

TEST(VydUpdate, NextVersionFetchesOnlyChangedPiecesAndDeletesDroppedFiles)
{
  // Version 2 is published; version 1 is installed with its manifest as the previous one.
  PublishedGame game(version_two());
  const VyPath previous = vyd_old_manifest_path(game.manifest);
  // Version one goes into the install folder and its manifest to the previous-manifest path, which
  // is what lets the update compare the two versions.
  ASSERT_TRUE(vyd_fixture_write(version_one(), game.install, previous));
  auto loader = owned_local_loader(game.tmp.path("home"));
  // The local HTTP server serves the files, and its request log later shows what the update
  // fetched.
  loader->addHttpSeed(game.server->url("/").c_str(), 1);
  RecordingCallback cb;
  LogCapture log;
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  ASSERT_NE(project, nullptr);
  project->update();
  ASSERT_TRUE(poll_until(project, cb, [](const auto &l) { return has_line(l, "downloaddone") && last_status_is(l, "status 6"); }))
    << ::testing::PrintToString(cb.lines());
  project->stop();
  ASSERT_TRUE(poll_until(project, cb, terminated));

  EXPECT_EQ(game.verify(), "");
  EXPECT_FALSE(vy_exists(game.install.join("c.txt")));
  // dbghelp.dll is absent from version two, yet it stays on disk after the update, unlike c.txt.
  EXPECT_TRUE(vy_exists(game.install.join("dbghelp.dll")));
  EXPECT_EQ(vy_file_mtime(game.install.join("data/e.bin")), kNewTime);
  EXPECT_TRUE(log.contains("Calculated resume info for updated files"));
  // Two files: b.bin, whose content changed, and the new d.bin; e.bin only got a new time.
  EXPECT_TRUE(log.contains("Total 2 files to update"));
  // A finished update removes the update list; a list left behind is what marks an unfinished
  // update in the next test.
  EXPECT_FALSE(vy_exists(vyd_update_list_path(game.manifest)));

  // Only the changed and the new file were asked for, and no more than their pieces.
  // Requests for a piece an unchanged file shares with a changed one name both files.
  std::set<std::string> asked;
  for (const auto &p : game.server->paths())
    asked.insert(p);
  EXPECT_TRUE(asked.count("/game/2.0/game/data/b.bin"));
  EXPECT_TRUE(asked.count("/game/2.0/game/d.bin"));
  const int64_t changedPieces = piece_bytes_of(game.out.manifest, {"data/b.bin", "d.bin"});
  // Changed pieces must be fewer than all pieces, or the upper bound checked below would prove
  // nothing.
  ASSERT_LT(changedPieces, piece_bytes_of(game.out.manifest, {"data/a.bin", "data/b.bin", "data/e.bin", "d.bin"}));
  EXPECT_GT(game.server->rangeBytes(), 0u);
  EXPECT_LE(int64_t(game.server->rangeBytes()), changedPieces);
}

TEST(VydUpdate, FallsBackToTheFullCheckWithoutPreviousManifestOrAfterAnUnfinishedUpdate)
{
  for (bool unfinished : {false, true})
  {
    SCOPED_TRACE(unfinished ? "update list left behind" : "no previous manifest");
    PublishedGame game(version_two());
    ASSERT_TRUE(vyd_fixture_write(version_one(), game.install,
      unfinished ? vyd_old_manifest_path(game.manifest) : game.tmp.path("elsewhere.vyp")));
    if (unfinished)
    {
      VydStrings list({"data/b.bin"});
      // A leftover update list marks an update that never finished, so the fast path is refused.
      ASSERT_TRUE(vyd_write_update_list(game.manifest, list));
    }
    auto loader = owned_local_loader(game.tmp.path("home"));
    loader->addHttpSeed(game.server->url("/").c_str(), 1);
    RecordingCallback cb;
    LogCapture log;
    auto *project = loader->openProject("game", game.install.c_str(), &cb);
    project->update();
    ASSERT_TRUE(poll_until(project, cb, [](const auto &l) { return has_line(l, "downloaddone"); }))
      << ::testing::PrintToString(cb.lines());
    project->stop();
    ASSERT_TRUE(poll_until(project, cb, terminated));
    EXPECT_EQ(game.verify(), "");
    EXPECT_FALSE(log.contains("Calculated resume info for updated files"));
    EXPECT_TRUE(log.contains("Resume info with manually checked files used"));
    EXPECT_EQ(log.contains("Already updating, fast update skipped, full files check must be performed"), unfinished);
    // Dropped files go only when the previous manifest says they were ours.
    EXPECT_EQ(vy_exists(game.install.join("c.txt")), !unfinished);
  }
}

TEST(VydUpdate, DeletesOnlyDroppedFilesInsideTheFolder)
{
  TempFolder tmp;
  VyPath install = tmp.path("install/game");
  VyPath outside = tmp.path("outside");
  ASSERT_TRUE(vy_create_folders(install));
  ASSERT_TRUE(vy_create_folders(outside));
  ASSERT_TRUE(vy_write_string_file(outside.join("victim.txt"), "keep"));
  // A link inside the game folder that leads out of it.
  ASSERT_EQ(symlink(outside.c_str(), install.join("link").c_str()), 0);

  VydFixture old = version_one();
  // Listed through the link but not written by the fixture, so deleting this entry would reach
  // victim.txt outside the folder.
  old.files.push_back(timed("link/victim.txt", 0, kOldTime, "keep"));
  old.files.back().onDisk = false;
  // Dropped by version two under any letter case, so it is deleted even though version two has a
  // lower-case data/ folder.
  old.files.push_back(timed("Data/Gone.bin", 0, kOldTime, "gone"));
  const VyPath manifest = vyd_manifest_path(install, "game");
  ASSERT_TRUE(vyd_fixture_write(old, install, vyd_old_manifest_path(manifest)));
  VydFixture next = version_two();
  ASSERT_TRUE(vyd_fixture_write(next, tmp.path("v2"), manifest));
  // A file the new manifest still lists in other letters stays.
  ASSERT_TRUE(vy_write_string_file(install.join("D.BIN"), "x"));

  auto loader = owned_local_loader(tmp.path("home"));
  RecordingCallback cb(false);
  VydProject project(loader.get(), "game", install, &cb);
  VydProject::Update action(&project, loader->storage.get());
  ASSERT_TRUE(action.init());
  LogCapture log;
  // Runs only the delete step after init. c.txt and Data/Gone.bin go, the entry behind the link is
  // refused with a log line, and dbghelp.dll and the files version two still lists stay.
  action.deleteRemovedFiles();
  EXPECT_FALSE(vy_exists(install.join("c.txt")));
  EXPECT_FALSE(vy_exists(install.join("Data/Gone.bin")));
  EXPECT_TRUE(vy_exists(install.join("dbghelp.dll")));
  EXPECT_TRUE(vy_exists(install.join("data/a.bin")));
  EXPECT_TRUE(vy_exists(install.join("data/b.bin")));
  EXPECT_TRUE(vy_exists(install.join("D.BIN")));
  EXPECT_TRUE(vy_exists(outside.join("victim.txt")));
  EXPECT_TRUE(log.contains("Couldn't delete file: link/victim.txt"));
  EXPECT_TRUE(log.contains("File to delete: " + install.join("c.txt").str()));
}

namespace
{
// A second BitTorrent session on 127.0.0.2 that downloads the torrent into its own folder.
struct Leech
{
  std::unique_ptr<lt::session> session;
  lt::torrent_handle handle;

  Leech(const std::string &manifest, const VyPath &folder)
  {
    lt::settings_pack pack = local_session_settings("127.0.0.2:0");
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    // Only status alerts are raised, and the loop below pops them each round so the queue doesn't
    // grow.
    pack.set_int(lt::settings_pack::alert_mask, int(lt::alert_category::status));
    session = std::make_unique<lt::session>(lt::session_params(pack));
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(manifest.data(), int(manifest.size()));
    p.save_path = folder.str();
    // Clearing every flag leaves the leech unpaused and not auto-managed, so it starts at once.
    p.flags = {};
    handle = session->add_torrent(std::move(p));
  }
};
} // namespace

TEST(VydSeed, ASecondSessionCompletesFromUsAlone)
{
  TempFolder tmp;
  VyPath install = tmp.path("install/game");
  ASSERT_TRUE(vy_create_folders(install));
  const VyPath manifest = vyd_manifest_path(install, "game");
  VydFixtureOutput out;
  ASSERT_TRUE(vyd_fixture_write(version_two(), install, manifest, &out));
  auto loader = owned_local_loader(tmp.path("home"));
  RecordingCallback cb;
  LogCapture log;
  auto *project = loader->openProject("game", install.c_str(), &cb);
  // seed() creates resume data for forced seeding instead of checking files by hand, as the two
  // log checks below confirm.
  project->seed();
  ASSERT_TRUE(poll_until(project, cb, [](const auto &l) { return last_status_is(l, "status 6"); }))
    << ::testing::PrintToString(cb.lines()) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains("Creating resume info for forced seeding..."));
  EXPECT_FALSE(log.contains("Resume info with manually checked files used"));

  Leech leech(out.manifest, tmp.path("leech"));
  const int port = loader->getSession()->listen_port();
  ASSERT_GT(port, 0);
  // The leech dials our session's listening port directly.
  leech.handle.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), uint16_t(port)));
  bool done = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!done && std::chrono::steady_clock::now() < until)
  {
    // Calls poll() until it returns false on each round, so the project handles its pending work
    // while the leech downloads.
    while (project->poll())
    {
    }
    done = leech.handle.status().is_seeding;
    if (!done)
      leech.session->wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert *> alerts;
    leech.session->pop_alerts(&alerts);
  }
  EXPECT_TRUE(done);
  const auto got = leech.handle.status().total_payload_download;
  EXPECT_GT(got, 0);
  // Compares every file of version two byte for byte between the install and the leech's copy,
  // which sits under its game folder.
  for (const auto &f : version_two().files)
  {
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(vy_read_file(install.join(f.path), a));
    ASSERT_TRUE(vy_read_file(tmp.path("leech").join("game").join(f.path), b)) << f.path;
    EXPECT_TRUE(a == b) << f.path;
  }
  project->stop();
  ASSERT_TRUE(poll_until(project, cb, terminated));
}

TEST(VydUpdate, FastUpdateDecidesPerFileBySizeAndTime)
{
  enum Disk
  {
    resized,
    oldTime,
    strayTime
  };
  struct Case
  {
    const char *name;
    Disk disk;
    bool prepared;
    const char *line;
  };
  // data/a.bin gets one byte appended, the previous version's time, or a time ten seconds past the
  // new one; otherwise its content matches both versions.
  const Case cases[] = {
    {"size differs", resized, false,
      "File data/a.bin size mismatch (200001 instead of 200000), full files check must be performed"},
    {"time of the previous version", oldTime, true, "Set file "},
    {"time of neither version", strayTime, true, "File to update due to time mismatch: "},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    VyPath install = tmp.path("install/game");
    ASSERT_TRUE(vy_create_folders(install));
    const VyPath manifest = vyd_manifest_path(install, "game");
    ASSERT_TRUE(vyd_fixture_write(version_one(), install, vyd_old_manifest_path(manifest)));
    VydFixture next = version_two();
    // a.bin gets a new time in the new manifest; its content stays.
    next.files[0].mtime = kNewTime;
    ASSERT_TRUE(vyd_fixture_write(next, tmp.path("v2"), manifest));
    const VyPath a = install.join("data/a.bin");
    if (c.disk == resized)
    {
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(vy_read_file(a, bytes));
      ASSERT_TRUE(vy_write_string_file(a, std::string(bytes.begin(), bytes.end()) + "x"));
    }
    // The resized case keeps the old time, so only its size differs.
    vy_set_file_mtime(a, c.disk == strayTime ? kNewTime + 10 : kOldTime);

    auto loader = owned_local_loader(tmp.path("home"));
    RecordingCallback cb(false);
    VydProject project(loader.get(), "game", install, &cb);
    VydProject::Update action(&project, loader->storage.get());
    ASSERT_TRUE(action.init());
    VypManifest previous;
    std::vector<uint8_t> changed;
    // selectChangedFiles fills in the previous manifest, which fastUpdate then compares with the
    // files on disk.
    ASSERT_TRUE(action.selectChangedFiles(changed, &previous));
    LogCapture log;
    // fastUpdate returns true in all three cases; a size mismatch leaves preparedResume empty,
    // while the two time cases prepare it.
    EXPECT_TRUE(action.fastUpdate(changed, previous));
    EXPECT_EQ(!action.preparedResume.empty(), c.prepared);
    bool found = false;
    for (const auto &line : log.lines())
      found = found || line.rfind(c.line, 0) == 0;
    EXPECT_TRUE(found) << ::testing::PrintToString(log.lines());
    // At the previous version's time, a.bin counts as unchanged: its time is moved to the new one,
    // leaving b.bin and d.bin, two files.
    if (c.disk == oldTime)
    {
      EXPECT_EQ(vy_file_mtime(a), kNewTime);
      EXPECT_TRUE(log.contains("Total 2 files to update"));
    }
    // A time matching neither version adds a.bin to b.bin and d.bin, three files in all.
    if (c.disk == strayTime)
    {
      EXPECT_TRUE(log.contains("Total 3 files to update"));
    }
  }
}
