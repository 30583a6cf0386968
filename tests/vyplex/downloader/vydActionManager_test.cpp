/*
 * Tests of the project's action manager, driven through TestAction instances that write their
 * init, run, stop and deletion into a shared journal. Each test builds a VydProject over a
 * temporary folder with a non-polling RecordingCallback, queues actions, waits on journal lines or
 * events bounded by kHangGuardMs, then checks the journal, the captured log and the callback
 * lines. The manager deletes queued actions itself, so tests wait for "deleted" journal lines
 * instead of touching an action after queueing it.
 */
#include "manifestTestUtil.h"
#include "projectTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydProjectPoll.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
bool has(const std::vector<std::string> &lines, const std::string &line)
{
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// Returns lines.size() when the line is absent, so a missing line sorts after every present one.
size_t index_of(const std::vector<std::string> &lines, const std::string &line)
{
  return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}
} // namespace

TEST(VydActionManager, NewActionReplacesThePendingOneAndStopsTheRunningOne)
{
  TempFolder tmp;
  RecordingCallback cb(false);
  TestAction::Journal journal;
  LogCapture log;
  {
    // The project lives in an inner scope so its destruction, which ends the manager's work,
    // happens before the journal and log are checked.
    VydProject project(nullptr, "game", tmp.path(), &cb);
    auto *a = new TestAction(&project, "A", journal, true);
    project.actionManager->queue(a);
    ASSERT_TRUE(a->started.wait(kHangGuardMs));
    {
      // B and C are queued back to back while A runs: B never starts.
      VyMutexLock hold(project.actionManager->mutex);
      project.actionManager->queue(new TestAction(&project, "B", journal));
      project.actionManager->queue(new TestAction(&project, "C", journal));
    }
    // C is deleted by the manager once it ran: wait for the journal, not on C itself.
    ASSERT_TRUE(wait_until([&] { return has(journal.get(), "deleted C"); }));
  }
  const auto lines = journal.get();
  EXPECT_FALSE(has(lines, "run B"));
  EXPECT_TRUE(has(lines, "deleted B"));
  // If "stopped A" were missing, its index would equal lines.size() and this comparison would
  // fail.
  EXPECT_LT(index_of(lines, "stopped A"), index_of(lines, "run C"));
  EXPECT_TRUE(log.contains("Pending action \"B\" cancelled before run"));
  EXPECT_TRUE(log.contains("Action \"A\" stopped"));
  EXPECT_TRUE(log.contains("Going to action \"C\""));
  EXPECT_FALSE(log.contains("Going to action \"B\""));
  EXPECT_TRUE(log.contains("Delete complete action \"C\""));
  // The stopped action reported its end: terminated, then the state back to 0.
  EXPECT_TRUE(has(cb.lines(), "terminated"));
}

TEST(VydActionManager, FailedInitSetsTheManifestErrorAndTheNextActionRuns)
{
  TempFolder tmp;
  RecordingCallback cb(false);
  TestAction::Journal journal;
  LogCapture log;
  VydProject project(nullptr, "game", tmp.path(), &cb);
  // An initResult of 0 makes init return false, so run is never reached.
  project.actionManager->queue(new TestAction(&project, "broken", journal, false, 0));
  ASSERT_TRUE(wait_until([&] { return has(journal.get(), "deleted broken"); }));
  EXPECT_EQ(project.getError(), VY2_ERROR_VYP);
  EXPECT_TRUE(log.contains("Delete uninited action \"broken\""));
  EXPECT_TRUE(has(cb.lines(), "error 4"));

  // The base init loads the ".vyp": missing here, so it fails the same way.
  project.actionManager->queue(new TestAction(&project, "base", journal, false, -1));
  ASSERT_TRUE(wait_until([&] { return has(journal.get(), "deleted base"); }));
  EXPECT_FALSE(has(journal.get(), "run base"));

  // The queue is not blocked by the two failed inits: a working action still runs afterwards.
  project.actionManager->queue(new TestAction(&project, "next", journal));
  ASSERT_TRUE(wait_until([&] { return has(journal.get(), "deleted next"); }));
  EXPECT_TRUE(has(journal.get(), "run next"));
}

TEST(VydActionManager, CancelWithNothingToCancelAndDestructionWithAPendingAction)
{
  // The running action finishes only once the pending one is gone, so the manager can
  // never start the pending one before the project's destruction cancels it.
  VyEvent gate;
  // Run waits on an outside gate instead of stopEvent, so a stop request alone cannot end it.
  struct Gated : TestAction
  {
    VyEvent *gate = nullptr;
    using TestAction::TestAction;
    void run() override
    {
      journal.add("run " + name);
      started.set();
      gate->wait(kHangGuardMs);
      journal.add("stopped " + name);
    }
  };
  struct Opener : TestAction
  {
    VyEvent *gate = nullptr;
    using TestAction::TestAction;
    // Opening the gate in the destructor lets A finish only after "late" is deleted, which fixes
    // the order the test checks.
    ~Opener() override { gate->set(); }
  };
  TempFolder tmp;
  RecordingCallback cb(false);
  TestAction::Journal journal;
  LogCapture log;
  {
    VydProject project(nullptr, "game", tmp.path(), &cb);
    // A cancel on an idle manager must return without effect.
    project.actionManager->cancel(); // nothing pending, nothing running
    auto *a = new Gated(&project, "A", journal);
    // The gate is set before queueing because run reads it on the manager's thread.
    a->gate = &gate;
    project.actionManager->queue(a);
    ASSERT_TRUE(a->started.wait(kHangGuardMs));
    auto *late = new Opener(&project, "late", journal);
    late->gate = &gate;
    project.actionManager->queue(late);
    // Destruction cancels the pending action and waits for the running one.
  }
  const auto lines = journal.get();
  EXPECT_FALSE(has(lines, "run late"));
  EXPECT_TRUE(has(lines, "deleted late"));
  EXPECT_TRUE(has(lines, "stopped A"));
  EXPECT_TRUE(log.contains("Pending action \"late\" cancelled before run"));
  EXPECT_FALSE(log.contains("Going to action \"late\""));
}

TEST(VydActionManager, ForwardersReachOnlyARunningAction)
{
  TempFolder tmp;
  RecordingCallback cb(false);
  VydProject project(nullptr, "game", tmp.path(), &cb);
  EXPECT_FALSE(project.actionManager->isPaused());
  EXPECT_EQ(project.actionManager->queryType(kVydTypeDownload), nullptr);
  VydNetStatus status;
  EXPECT_FALSE(project.getNetStatus(&status));
  // A null status pointer is rejected the same way as when no action is running.
  EXPECT_FALSE(project.getNetStatus(nullptr));
  EXPECT_EQ(project.getPeers(), nullptr);
}

TEST(VydActionManager, SelectionAgainstTheManifestAndThePreviousOne)
{
  TempFolder tmp;
  RecordingCallback cb(false);
  VydFixture now;
  now.files = {fixture_file("core.bin", 10), fixture_file("hd/tex.dat", 20, {"pack_hd"}),
    fixture_file("changed.bin", 30), fixture_file("new.bin", 5), fixture_file("Case.bin", 8)};
  // Shared by both fixtures, so Case.bin hashes the same in the old manifest.
  now.files[4].data = "same bytes";
  ASSERT_TRUE(vyd_fixture_write(now, tmp.path("g"), tmp.path("g/game.vyp")));
  VydFixture old = now;
  old.files[2].data = std::string(30, 'x'); // other content, other hash
  old.files.erase(old.files.begin() + 3);   // new.bin is new
  old.files[3].path = "CASE.BIN";          // same file, other letter case
  // The old manifest is written beside the current one as game_old.vyp, while its files go to
  // another folder so the current files stay as they are.
  ASSERT_TRUE(vyd_fixture_write(old, tmp.path("o"), tmp.path("g/game_old.vyp")));

  VydProject project(nullptr, "game", tmp.path("g"), &cb);
  TestAction::Journal journal;
  // This action is never queued, so it stays owned by the test and only its selection is used.
  TestAction action(&project, "select", journal);
  LogCapture log;
  ASSERT_TRUE(project.loadManifest(true));
  ASSERT_TRUE(action.selectFiles());
  // Only hd/tex.dat is left out, because its pack_hd tag names a pack that is not enabled.
  EXPECT_EQ(action.selected, (std::vector<uint8_t>{1, 0, 1, 1, 1}));
  EXPECT_TRUE(log.contains("Skipped file hd/tex.dat"));
  // The second selection on the same manifest does not log the skipped files again.
  ASSERT_TRUE(action.selectFiles());
  EXPECT_EQ(log.count("Skipped file hd/tex.dat"), 1u);

  project.enablePack("hd");
  project.enableChangedFilesOnly();
  ASSERT_TRUE(action.selectFiles());
  // With changed files only, core.bin and hd/tex.dat match the old manifest, changed.bin differs,
  // new.bin has no old entry, and Case.bin matches CASE.BIN despite the letter case.
  EXPECT_EQ(action.selected, (std::vector<uint8_t>{0, 0, 1, 1, 0}));

  project.setPreviousVypPath(tmp.str("missing.vyp").c_str());
  EXPECT_FALSE(action.selectFiles());
  EXPECT_TRUE(log.contains("File " + tmp.str("missing.vyp") + " doesn't exist"));
}

TEST(VydActionManager, ArchiveWalkAsksTheLauncherForDestinations)
{
  struct Translating : RecordingCallback
  {
    Translating() : RecordingCallback(false) {}
    IVyplex2String *unpackFile(const char *dest, const char *entry, int32_t type) override
    {
      add(std::string("unpack ") + entry + " " + std::to_string(type));
      // Returning null keeps the destination the library proposed, which is why sub/x ends up as
      // x.
      if (std::string(entry) != "lib.dylib")
        return nullptr;
      return new_test_text(std::string(dest) + ".moved");
    }
  };
  struct Unpacking : TestAction
  {
    using TestAction::TestAction;
    bool unpackEntry(zip_file_t *entry, const VyPath &dest, const zip_stat_t &st, int32_t) override
    {
      if (dest.getName().str() == "refuse")
        return false;
      char buf[64] = {};
      // At most 63 bytes are read, so buf stays nul-terminated for the journal line.
      zip_fread(entry, buf, std::min<zip_uint64_t>(st.size, sizeof buf - 1));
      journal.add("write " + dest.getName().str() + "=" + buf);
      return true;
    }
  };
  TempFolder tmp;
  Translating cb;
  tmp.file("g/bin/pack.zip", vyd_fixture_zip({{"lib.dylib", "L", 0, false, false}, {"sub/x", "X", 0, false, false}}));
  VydProject project(nullptr, "game", tmp.path("g"), &cb);
  TestAction::Journal journal;
  Unpacking action(&project, "unpack", journal);
  // The 2 reaches the callback's type argument, as the "unpack sub/x 2" line checks.
  ASSERT_TRUE(action.unpackArchive(tmp.path("g/bin/pack.zip"), 2));
  EXPECT_TRUE(has(journal.get(), "write lib.dylib.moved=L"));
  EXPECT_TRUE(has(journal.get(), "write x=X"));
  EXPECT_TRUE(has(cb.lines(), "unpack sub/x 2"));

  tmp.file("g/bad.zip", vyd_fixture_zip({{"refuse", "R", 0, false, false}}));
  EXPECT_FALSE(action.unpackArchive(tmp.path("g/bad.zip"), 1));
  // A refused member leaves the error text as a newline followed by that member's destination
  // path.
  EXPECT_EQ(std::string(project.getErrorText()), "\n" + tmp.str("g/refuse"));
}
