#include "manifestTestUtil.h"
#include "projectTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/downloader/vydStorage.h"

#include "vyplex/base/vyBencode.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <set>
#include <atomic>
#include <algorithm>

namespace
{
// A game of `count` small files in folders of a thousand, none of them on disk.
VydFixture many_files_game(size_t count)
{
  VydFixture game;
  for (size_t i = 0; i < count; ++i)
  {
    game.files.push_back(fixture_file(std::string("d").append(std::to_string(i / 1000)).append("/f").append(std::to_string(i)).append(".bin"), 8));
    game.files.back().onDisk = false;
  }
  return game;
}

// Writes a game of one file (`path`, `size` bytes) as the installation "one" of `tmp`: the
// file and the manifest "one/game.vyp".
bool write_one_file_game(const TempFolder &tmp, const char *path, int64_t size)
{
  VydFixture fx;
  fx.files = {fixture_file(path, size)};
  return vyd_fixture_write(fx, tmp.path("one"), tmp.path("one/game.vyp"));
}
} // namespace

TEST(VydStorage, FindsAnotherInstallsFilesByDigestNeverItsOwn)
{
  TempFolder home;
  TempFolder tmp;
  VydFixture fx;
  fx.files = {fixture_file("data/a.bin", 100), fixture_file("b.bin", 50)};
  fx.files[0].mtime = 1600000000;
  fx.files[1].mtime = 1600000002;
  VydFixtureOutput out;
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path("one"), tmp.path("one/game.vyp"), &out));
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path("two"), tmp.path("two/game.vyp")));
  VypManifest rec;
  ASSERT_TRUE(parse_fixture(fx, rec));

  LogCapture log;
  VydStorage storage(home.path());
  const VyPath root = home.path("My Games/Harvane/downloads");
  EXPECT_EQ(storage.rootFolder(), root);
  storage.registerFolder(tmp.path("one"), "game");
  storage.registerFolder(tmp.path("two"), "game");
  const VyPath one = root.join("game").join(vy_sha1_hex(tmp.str("one").data(), tmp.str("one").size()));
  EXPECT_TRUE(vy_exists(one));
  EXPECT_EQ(vy_find_files(root.join("game"), "*", false).size(), 2u);

  storage.loadProject("game", nullptr);
  EXPECT_EQ(storage.placeCount(), 4u);
  EXPECT_TRUE(log.contains("Registered 2 files from " + tmp.str("one/game.vyp")));
  EXPECT_EQ(storage.findFile(rec.files[0].hash, tmp.path("one"), 100), tmp.path("two/data/a.bin"));
  EXPECT_EQ(storage.findFile(rec.files[0].hash, tmp.path("TWO"), 100), tmp.path("one/data/a.bin"));
  EXPECT_TRUE(storage.findFile(rec.files[0].hash, tmp.path("one"), 99).empty());
  EXPECT_TRUE(storage.findFile("unknown", tmp.path("one"), 100).empty());
  // A copy whose time differs from the manifest's is not offered.
  vy_set_file_mtime(tmp.path("two/b.bin"), 5);
  EXPECT_TRUE(storage.findFile(rec.files[1].hash, tmp.path("one"), 50).empty());

  // Loading again adds nothing; a vanished install loses its database file.
  const size_t registered = log.count("Registered 2 files from " + tmp.str("one/game.vyp"));
  ASSERT_TRUE(vy_delete_tree(tmp.path("two"), false));
  storage.loadProject("game", nullptr);
  EXPECT_EQ(storage.placeCount(), 4u);
  EXPECT_EQ(log.count("Registered 2 files from " + tmp.str("one/game.vyp")), registered);
  EXPECT_EQ(vy_find_files(root.join("game"), "*", false).size(), 1u);
  bool dropped = false;
  for (const auto &l : log.lines())
    dropped = dropped || l.rfind("Folder " + tmp.str("two") + " from ", 0) == 0;
  EXPECT_TRUE(dropped);
}

TEST(VydStorage, IdenticalFilesOfAGameAreLookedUpWithoutAPassOverThemPerFile)
{
  // Every file of the game has the same digest (identical content, as empty or copied
  // files have). Its own installation's places are passed over in one step, so a look
  // for each of its files costs no pass over all of them; within one pass a digest is
  // looked up once, so the places of an installation that lost its files are walked once.
  constexpr int kFiles = 20000;
  TempFolder home;
  TempFolder tmp;
  VydFixture game = many_files_game(kFiles);
  for (VydFixtureFile &file : game.files)
  {
    file.size = -1;
    file.data = "the same bytes";
    file.mtime = 1600000000;
  }
  // "one" installs the game; "two" has one file of the same bytes on disk.
  VydFixture other;
  other.files = {game.files[0]};
  other.files[0].onDisk = true;
  ASSERT_TRUE(vyd_fixture_write(game, tmp.path("one"), tmp.path("one/game.vyp")));
  ASSERT_TRUE(vyd_fixture_write(other, tmp.path("two"), tmp.path("two/game.vyp")));
  VypManifest rec;
  ASSERT_TRUE(parse_fixture(other, rec));
  const std::string digest = rec.files[0].hash;
  VydStorage storage(home.path());
  storage.registerFolder(tmp.path("one"), "game");
  storage.registerFolder(tmp.path("two"), "game");
  storage.loadProject("game", nullptr);
  ASSERT_EQ(storage.placeCount(), size_t(kFiles) + 1);
  const VyPath copy = tmp.path("two/d0/f0.bin");
  // A few seconds with sanitizers; a pass over the own places per file takes minutes.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(storage.findFile(digest, tmp.path("one"), 14), copy) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  // "zero" (before the others in order) lists the game too but has none of its files.
  ASSERT_TRUE(vyd_fixture_write(game, tmp.path("zero"), tmp.path("zero/game.vyp")));
  storage.registerFolder(tmp.path("zero"), "game");
  storage.loadProject("game", nullptr);
  VydStorage::FoundFiles found;
  EXPECT_EQ(storage.findFile(digest, tmp.path("one"), 14, &found), copy);
  // The answer stands for the rest of the pass; a new pass looks again.
  ASSERT_TRUE(vy_delete_file(copy));
  EXPECT_EQ(storage.findFile(digest, tmp.path("one"), 14, &found), copy);
  EXPECT_TRUE(storage.findFile(digest, tmp.path("one"), 15, &found).empty());
  EXPECT_TRUE(storage.findFile(digest, tmp.path("one"), 14).empty());
}

// A registration takes the lock batch by batch and lets a waiting reader in between two
// batches: a download that asks for a copy of each of its files while the database
// registers a large manifest is answered as it asks, not once the whole manifest is in.
TEST(VydStorage, AReaderIsLetInWhileALargeManifestIsRegistered)
{
  constexpr size_t kFiles = 20000;
  TempFolder home;
  TempFolder tmp;
  const VydFixture game = many_files_game(kFiles);
  ASSERT_TRUE(vyd_fixture_write(game, tmp.path("one"), tmp.path("one/game.vyp")));
  VydStorage storage(home.path());
  storage.registerFolder(tmp.path("one"), "game");
  std::atomic<bool> done{false};
  std::set<size_t> seen;
  std::thread reader([&] {
    while (!done)
      seen.insert(storage.placeCount());
  });
  storage.loadProject("game", nullptr);
  done = true;
  reader.join();
  EXPECT_EQ(storage.placeCount(), kFiles);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](size_t n) { return n > 0 && n < kFiles; }))
    << "counts read: " << ::testing::PrintToString(seen);
}

TEST(VydStorage, LoaderThreadAndUnsafeNames)
{
  TempFolder home;
  TempFolder tmp;
  ASSERT_TRUE(write_one_file_game(tmp, "a", 10));
  VydStorage storage(home.path());
  storage.registerFolder(tmp.path("one"), "game");
  storage.queueProject("game");
  EXPECT_TRUE(wait_until([&] { return storage.placeCount() == 1; }));
  // A project name is one folder of the database, never a path.
  storage.registerFolder(tmp.path("one"), "../escape");
  EXPECT_FALSE(vy_exists(home.path("My Games/Harvane/escape")));
  storage.stop();
}

TEST(VydStorage, ARecordBeingWrittenIsNeverTakenForABrokenOne)
{
  TempFolder home;
  TempFolder tmp;
  ASSERT_TRUE(write_one_file_game(tmp, "a", 10));
  VydStorage storage(home.path());
  storage.registerFolder(tmp.path("one"), "game");
  // The state another thread's registerFolder leaves for a moment: the record's bytes
  // half written under its temporary name, not yet renamed into place.
  const VyPath folder = home.path("My Games/Harvane/downloads/game");
  const std::string two = vy_sha1_hex(tmp.str("two").data(), tmp.str("two").size());
  const VyPath temp = folder.join(two + ".tmpq7x0k2ab");
  ASSERT_TRUE(vy_write_string_file(temp, "d6:folder"));
  storage.loadProject("game", nullptr);
  EXPECT_EQ(storage.placeCount(), 1u);
  EXPECT_TRUE(vy_exists(temp));
  EXPECT_EQ(vy_find_files(folder, "*", false).size(), 2u);
}

TEST(VydStorage, OneProjectOpenedInManyFoldersAtOnceKeepsEveryRecord)
{
  // The loader thread lists the database folder while the opening thread writes the
  // next folder's record: every folder must end up recorded, round after round.
  constexpr int kFolders = 100;
  TempFolder tmp;
  VydFixture fx;
  fx.files = {fixture_file("a", 10)};
  for (int i = 0; i < kFolders; ++i)
    ASSERT_TRUE(vyd_fixture_write(fx, tmp.path("f" + std::to_string(i)), tmp.path("f" + std::to_string(i) + "/game.vyp")));
  for (int round = 0; round < 2; ++round)
  {
    TempFolder home;
    const VyPath folder = home.path("My Games/Harvane/downloads/game");
    {
      VydStorage storage(home.path());
      for (int i = 0; i < kFolders; ++i)
      {
        // What opening a project does: queue the name for the loader, record the folder.
        storage.queueProject("game");
        storage.registerFolder(tmp.path(std::string("f").append(std::to_string(i))), "game");
      }
      storage.queueProject("game");
      EXPECT_TRUE(wait_until([&] { return storage.placeCount() == size_t(kFolders); }));
    }
    EXPECT_EQ(vy_find_files(folder, "*", false).size(), size_t(kFolders)) << "round " << round;
  }
}

// A FIFO, a device (through a link) and a socket among the records are skipped at once and
// left alone; the real record beside them is still read.
TEST(VydStorage, ARecordThatIsNotARegularFileIsSkippedAtOnce)
{
  TempFolder home;
  TempFolder tmp;
  ASSERT_TRUE(write_one_file_game(tmp, "a.bin", 100));
  VydStorage storage(home.path());
  storage.registerFolder(tmp.path("one"), "game");
  const VyPath folder = storage.rootFolder().join("game");
  const VyPath fifo = folder.join(std::string(40, 'a'));
  const VyPath device = folder.join(std::string(40, 'b'));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
  LogCapture log;
  auto loading = std::async(std::launch::async, [&] { storage.loadProject("game", nullptr); });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
  {
    // Let the stuck read end so that the test can report.
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    close(fd);
    loading.wait();
    ADD_FAILURE() << "the loader waited on a FIFO";
  }
  EXPECT_EQ(storage.placeCount(), 1u);
  EXPECT_TRUE(log.contains("Skipped " + fifo.str() + ": not a regular file"));
  EXPECT_TRUE(log.contains("Skipped " + device.str() + ": not a regular file"));
  struct stat st;
  EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_EQ(lstat(device.c_str(), &st), 0);
}

// However the caller typed the folder (relative, with "." and ".." components), the record
// holds the absolute normal form, is named after it, and one folder is one record; the
// project does not find its own files through another spelling of its folder.
TEST(VydStorage, FoldersAreStoredAbsoluteAndNormalised)
{
  TempFolder home;
  TempFolder tmp;
  VydFixture fx;
  fx.files = {fixture_file("a.bin", 100)};
  fx.files[0].mtime = 1600000000;
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path("one"), tmp.path("one/game.vyp")));
  VypManifest rec;
  ASSERT_TRUE(parse_fixture(fx, rec));
  VydStorage storage(home.path());
  const std::string relative = std::filesystem::relative(tmp.str("one"), std::filesystem::current_path()).string();
  ASSERT_NE(relative[0], '/');
  for (const std::string &typed : {relative, tmp.str("one") + "/../one/./", "./" + relative + "/."})
    storage.registerFolder(VyPath(typed), "game");
  const VyPath folder = storage.rootFolder().join("game");
  const VyPathSet records = vy_find_files(folder, "*", false);
  ASSERT_EQ(records.size(), 1u);
  const std::string absolute = tmp.str("one");
  EXPECT_EQ(records.begin()->getName().str(), vy_sha1_hex(absolute.data(), absolute.size()));
  VyBencode parser;
  ASSERT_TRUE(parser.parseFile(*records.begin()));
  EXPECT_EQ(parser.root["folder"].toString(), absolute);
  storage.loadProject("game", nullptr);
  EXPECT_EQ(storage.placeCount(), 1u);
  EXPECT_TRUE(storage.findFile(rec.files[0].hash, VyPath(relative), 100).empty());
  EXPECT_EQ(storage.findFile(rec.files[0].hash, tmp.path("two"), 100), tmp.path("one/a.bin"));
}
