#include "downloadTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydPathError.h"
#include "vyplex/downloader/vydSyncFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace
{
// Records the library's syncs in the same list as the project's callbacks (made on the
// action thread), each with whether the resume data was still on disk at that moment.
class SyncRecordingCallback : public RecordingCallback
{
public:
  explicit SyncRecordingCallback(VyPath resumeFile) : RecordingCallback(false), resume(std::move(resumeFile))
  {
    vyd_set_sync_hook([this](const VyPath &path) { add("synced " + path.str() + (vy_exists(resume) ? " resume" : "")); });
  }
  ~SyncRecordingCallback() { vyd_set_sync_hook(nullptr); }

private:
  VyPath resume;
};

// Files that cross piece boundaries, two inside a folder.
VydFixture sync_game()
{
  VydFixture fx;
  fx.project = "game";
  fx.version = "1.0";
  fx.name = "game";
  fx.pieceLength = 16384;
  fx.files = {fixture_file("data/a.bin", 300000), fixture_file("data/b.bin", 70001), fixture_file("c.txt", 5000)};
  return fx;
}

int index_of(const std::vector<std::string> &lines, const std::string &line)
{
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line)
      return int(i);
  return -1;
}

bool part_way(const std::vector<std::string> &lines)
{
  for (const auto &l : lines)
    if (l.rfind("progress ", 0) == 0)
    {
      const double p = std::atof(l.c_str() + 9);
      if (p > 0 && p < 100)
        return true;
    }
  return false;
}
} // namespace

TEST(VydSyncFiles, FilesThenTheirFoldersDeepestFirstUpToTheRootAndFailuresAreReported)
{
  TempFolder tmp;
  const VyPath root = tmp.path().join("game");
  ASSERT_TRUE(vy_create_folders(root.join("data/maps")));
  ASSERT_TRUE(vy_write_string_file(root.join("data/maps/a.bin"), "a"));
  ASSERT_TRUE(vy_write_string_file(root.join("data/b.bin"), "b"));
  ASSERT_TRUE(vy_write_string_file(root.join("c.txt"), "c"));
  std::mutex mutex;
  std::vector<std::string> seen;
  vyd_set_sync_hook([&](const VyPath &p) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(p.str());
  });
  LogCapture log;
  // A file that is not there has nothing in the cache: skipped, not a failure.
  EXPECT_TRUE(vyd_sync_files({root.join("data/maps/a.bin"), root.join("data/b.bin"), root.join("c.txt"),
    root.join("data/gone.bin")}, root));
  const std::vector<std::string> expected = {root.join("data/maps/a.bin").str(), root.join("data/b.bin").str(),
    root.join("c.txt").str(), root.join("data/maps").str(), root.join("data").str(), root.str()};
  EXPECT_EQ(seen, expected);

  // A link is never followed (the download replaced every link): its sync fails, the
  // others still happen and the failure is logged.
  ASSERT_EQ(symlink(root.join("c.txt").c_str(), root.join("link.bin").c_str()), 0);
  // The first failure is handed back with its errno (the download names it in its error).
  seen.clear();
  VydPathError failure;
  EXPECT_FALSE(vyd_sync_files({root.join("link.bin"), root.join("c.txt")}, root, &failure));
  EXPECT_EQ(seen, (std::vector<std::string>{root.join("c.txt").str(), root.str()}));
  EXPECT_TRUE(log.contains("Couldn't sync file " + root.join("link.bin").str() + ", errno " + std::to_string(ELOOP)));
  EXPECT_EQ(failure.path, root.join("link.bin"));
  EXPECT_EQ(failure.error, ELOOP);
  vyd_set_sync_hook(nullptr);
}

TEST(VydSyncFiles, ManyFilesAreSyncedWithOneFileSystemCommitInTheSameOrderWithTheSameFailures)
{
  // A game of many files: each file's data is still waited for on its own (a failure is
  // the file's), what names them is committed once. The syncs are reported as before.
  TempFolder tmp;
  const VyPath root = tmp.path().join("game");
  ASSERT_TRUE(vy_create_folders(root.join("data/maps")));
  std::vector<VyPath> files;
  std::vector<std::string> expected;
  for (int i = 0; i < 1500; ++i)
  {
    files.push_back(root.join(i % 2 ? "data/maps" : "data").join("f" + std::to_string(i)));
    ASSERT_TRUE(vy_write_string_file(files.back(), std::string(size_t(i % 50), 'x')));
    expected.push_back(files.back().str());
  }
  // A file that is not there is skipped; a link is never followed.
  files.push_back(root.join("data/gone.bin"));
  ASSERT_EQ(symlink(files[0].c_str(), root.join("link.bin").c_str()), 0);
  files.insert(files.begin() + 700, root.join("link.bin"));
  for (const char *folder : {"data/maps", "data", ""})
    expected.push_back(*folder ? root.join(folder).str() : root.str());
  std::mutex mutex;
  std::vector<std::string> seen;
  vyd_set_sync_hook([&](const VyPath &p) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(p.str());
  });
  LogCapture log;
  VydPathError failure;
  EXPECT_FALSE(vyd_sync_files(files, root, &failure));
  vyd_set_sync_hook(nullptr);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(failure.path, root.join("link.bin"));
  EXPECT_EQ(failure.error, ELOOP);
  EXPECT_TRUE(log.contains("Couldn't sync file " + root.join("link.bin").str() + ", errno " + std::to_string(ELOOP)));
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
    [](const std::string &l) { return l.rfind("Synced 1502 files and 3 folders in ", 0) == 0; }));
}

// A FIFO put where a written file belongs is never waited for (nobody writes to it): the
// sync names it as what stands in the way and goes on with the rest, and the writeback a
// completed file starts leaves it alone.
TEST(VydSyncFiles, AFifoInAFilesPlaceIsNamedNeverWaitedFor)
{
  TempFolder tmp;
  const VyPath root = tmp.path().join("game");
  ASSERT_TRUE(vy_create_folders(root));
  ASSERT_TRUE(vy_write_string_file(root.join("c.txt"), "c"));
  const VyPath fifo = root.join("a.bin");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (bool whole : {true, false})
  {
    SCOPED_TRACE(whole ? "the sync of the written files" : "the writeback of a completed file");
    VydPathError failure;
    bool synced = true;
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread sync([&] {
      if (whole)
        synced = vyd_sync_files({fifo, root.join("c.txt")}, root, &failure);
      else
        vyd_start_writeback(fifo);
      done.set_value();
    });
    // A guard, not a measure: a sync that waits for a writer is let go by one, and fails.
    const bool waited = ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    const int writer = waited ? open(fifo.c_str(), O_WRONLY | O_NONBLOCK) : -1;
    sync.join();
    if (writer >= 0)
      close(writer);
    EXPECT_FALSE(waited);
    if (whole)
    {
      EXPECT_FALSE(synced);
      EXPECT_EQ(failure.path, fifo);
      EXPECT_EQ(failure.error, 0);
      EXPECT_EQ(failure.obstacle, VydObstacle::fifo);
    }
  }
}

TEST(VydDownload, WrittenFilesAndTheirFoldersAreSyncedBeforeTheResumeDataGoesAndDoneIsSaid)
{
  // A slow seed first: the download is stopped part way and leaves resume data.
  PublishedGame game(sync_game(), 10000);
  const VyPath resume = vyd_resume_path(game.manifest);
  {
    OwnedLoader loader = owned_local_loader(game.tmp.path("home"));
    loader->addHttpSeed(game.server->url("/").c_str(), 1);
    RecordingCallback cb;
    auto *project = loader->openProject("game", game.install.c_str(), &cb);
    project->download();
    ASSERT_TRUE(poll_until(project, cb, part_way)) << ::testing::PrintToString(cb.lines());
    project->stop();
    ASSERT_TRUE(poll_until(project, cb, [](const std::vector<std::string> &l) { return has_line(l, "terminated"); }));
    ASSERT_FALSE(has_line(cb.lines(), "downloaddone"));
  }
  ASSERT_TRUE(vy_exists(resume));

  // Then a fast one: the download resumes and completes.
  testsupport::WebSeedServer fast(game.seedRoot.str());
  ASSERT_TRUE(fast.start());
  OwnedLoader loader = owned_local_loader(game.tmp.path("home"));
  loader->addHttpSeed(fast.url("/").c_str(), 1);
  SyncRecordingCallback cb(resume);
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  project->download();
  ASSERT_TRUE(poll_until(project, cb, [](const std::vector<std::string> &l) { return has_line(l, "downloaddone"); }))
    << ::testing::PrintToString(cb.lines());
  project->stop();
  ASSERT_TRUE(poll_until(project, cb, [](const std::vector<std::string> &l) { return has_line(l, "terminated"); }));
  const auto lines = cb.lines();
  const int done = index_of(lines, "downloaddone");
  // Every file and every folder that names one, up to the project folder, was synced
  // while the resume data was still there, and before done was said.
  for (const char *path : {"data/a.bin", "data/b.bin", "c.txt", "data", ""})
  {
    const std::string line = "synced " + (*path ? game.install.join(path).str() : game.install.str()) + " resume";
    const int at = index_of(lines, line);
    EXPECT_GE(at, 0) << line << "\n" << ::testing::PrintToString(lines);
    EXPECT_LT(at, done) << line;
  }
  for (const auto &l : lines)
  {
    if (l.rfind("synced ", 0) == 0)
    {
      EXPECT_EQ(l.find(game.install.str()), 7u) << "synced outside the project folder: " << l;
    }
  }
  EXPECT_FALSE(vy_exists(resume));
  EXPECT_EQ(game.verify(), "");
}
