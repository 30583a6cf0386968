/*
 * Exercises the polling project, which queues the reports that project code and worker threads
 * make and hands them to the launcher callback only inside poll, on the thread that calls it. Each
 * poll delivers one queued message, outside the queue's lock, and returns whether more remain, so
 * draining is a loop on poll. Progress reports coalesce into one message carrying the newest
 * value, while the other kinds keep their order. Unpack questions from an action travel the same
 * way and wait for a poll; destroying the project discards what is queued and stops its actions.
 */
#include "manifestTestUtil.h"
#include "projectTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydProjectPoll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>


TEST(VydProjectPoll, ProgressIsCoalescedAndOrderIsKept)
{
  TempFolder tmp;
  RecordingCallback cb;
  VydProjectPoll project(nullptr, "game", tmp.path(), &cb);
  // The construction report reaches the callback at once, never through the queue.
  EXPECT_EQ(cb.lines(), (std::vector<std::string>{"status 0 0"}));
  EXPECT_EQ(project.queued(), 0u);
  cb.clear();

  // Two progress reports leave one queued message; the recorded line reads 20.0 for the 20.2 sent
  // last.
  project.onProgress(10.7f);
  project.onProgress(20.2f);
  EXPECT_EQ(project.queued(), 1u);
  // The single message is delivered, and poll answers false because nothing remains behind it.
  EXPECT_FALSE(project.poll());
  EXPECT_EQ(cb.lines(), (std::vector<std::string>{"progress 20.0"}));
  cb.clear();

  project.onStatus(4, 2);
  project.onProgress(50);
  // Coalescing works across other kinds: the progress of 60 drops the queued 50 and arrives after
  // the error reported between them, so three polls deliver three messages.
  project.onError(5);
  project.onProgress(60);
  EXPECT_TRUE(project.poll());
  EXPECT_TRUE(project.poll());
  EXPECT_FALSE(project.poll());
  EXPECT_EQ(cb.lines(), (std::vector<std::string>{"status 4 2", "error 5", "progress 60.0"}));
  EXPECT_FALSE(project.poll()); // empty: nothing called
  EXPECT_EQ(cb.lines().size(), 3u);
}

TEST(VydProjectPoll, EveryReportKindIsQueuedAndDeliveredOnThePollingThread)
{
  TempFolder tmp;
  RecordingCallback cb;
  VydProjectPoll project(nullptr, "game", tmp.path(), &cb);
  // setState's report goes through the queue too, so "status 4 0" survives the clear below and is
  // delivered first.
  project.setState(4, false);
  cb.clear();
  std::thread reporter([&] {
    project.onTerminated();
    // With no list the check reports plain completion; with a list it reports the count of broken
    // entries, "broken 2".
    project.onCheckDone(nullptr);
    project.onCheckDone(new VydStrings({"a", "b"}));
    project.onFilesToDownload(nullptr); // nothing queued
    project.onFilesToDownload(new VydStrings({"x"}));
    project.onDownloadDone();
    project.onUninstallDone();
    project.onPurifyDone();
    project.onPackComplete("hd");
    project.onTorrentPause(true);
    VydNetStatus net;
    net.peers = 7;
    project.onNetStatus(&net);
    project.onFileList(new VydStrings({"f1", "f2", "f3"}));
    project.onFileList(nullptr);
  });
  reporter.join();
  EXPECT_TRUE(cb.lines().empty()); // nothing reaches the launcher before it polls
  while (project.poll())
  {
  }
  // After "terminated" comes a status back to 0 from 4, and the null file list still arrives as
  // "filelist 0", unlike the null download list.
  EXPECT_EQ(cb.lines(), (std::vector<std::string>{"status 4 0", "terminated", "status 0 4", "checkdone", "broken 2", "files 1",
                          "downloaddone", "uninstalldone", "purifydone", "pack hd", "pause 1", "net 7", "filelist 3",
                          "filelist 0"}));
  for (auto id : cb.threadIds())
    EXPECT_EQ(id, std::this_thread::get_id());
  // The termination left the state at 0.
  EXPECT_EQ(project.getState(), 0);
}

TEST(VydProjectPoll, AFloodOfProgressBecomesOneMessage)
{
  TempFolder tmp;
  RecordingCallback cb;
  VydProjectPoll project(nullptr, "game", tmp.path(), &cb);
  cb.clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      // Each thread ends on 2000 / 20 = 100, so whichever finishes last, the one remaining message
      // carries 100.
      for (int i = 0; i <= 2000; ++i)
        project.onProgress(float(i) / 20.0f);
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(project.queued(), 1u);
  EXPECT_FALSE(project.poll());
  EXPECT_EQ(cb.lines(), (std::vector<std::string>{"progress 100.0"}));
}

TEST(VydProjectPoll, DeliveryRunsOutsideTheLock)
{
  // A callback that reports back into the project and polls again from inside a
  // delivery: both need the queue's lock, which delivery must not hold.
  struct Reentrant : RecordingCallback
  {
    VydProjectPoll *project = nullptr;
    void onError(int32_t code) override
    {
      RecordingCallback::onError(code);
      if (code == 1)
      {
        std::thread other([&] { project->onError(2); }); // another thread: a plain lock would deadlock
        other.join();
        // This inner poll delivers "error 2", so the outer poll below finds the queue empty and
        // returns false.
        project->poll();
      }
    }
  };
  TempFolder tmp;
  Reentrant cb;
  VydProjectPoll project(nullptr, "game", tmp.path(), &cb);
  cb.project = &project;
  cb.clear();
  project.onError(1);
  EXPECT_FALSE(project.poll());
  EXPECT_EQ(cb.lines(), (std::vector<std::string>{"error 1", "error 2"}));
}

TEST(VydProjectPoll, DestructionDiscardsQueuedMessagesAndLateReports)
{
  TempFolder tmp;
  RecordingCallback cb;
  TestAction::Journal journal;
  // An action that keeps reporting until it is stopped.
  struct Chatty : TestAction
  {
    using TestAction::TestAction;
    void run() override
    {
      started.set();
      // Keeps reporting until the teardown sets the stop event, so reports race the destructor.
      for (int i = 0; !stopEvent.isSet(); i = (i + 1) % 100)
        project->onProgress(float(i));
      stopped();
    }
  };
  {
    VydProjectPoll project(nullptr, "game", tmp.path(), &cb);
    project.onStatus(1, 0);
    // A queued message holding a list, so the teardown has to discard messages that carry data,
    // not only plain ones.
    project.onFilesToDownload(new VydStrings({"owned"}));
    auto *action = new Chatty(&project, "chatty", journal);
    project.actionManager->queue(action);
    ASSERT_TRUE(action->started.wait(kHangGuardMs));
    // Cleared once the action runs; the destructor at the closing brace must deliver none of the
    // queued or late reports.
    cb.clear();
  }
  // Nothing queued was delivered, and the action's reports during the teardown went
  // to the queue, not to the launcher.
  EXPECT_TRUE(cb.lines().empty()) << ::testing::PrintToString(cb.lines());
}

namespace
{
// Answers unpack questions with "<destination>.moved" and notes the asking thread.
struct MovingCallback : RecordingCallback
{
  std::thread::id asked;
  IVyplex2String *unpackFile(const char *dest, const char *entry, int32_t type) override
  {
    asked = std::this_thread::get_id();
    add(std::string("unpack ") + entry + " " + std::to_string(type));
    // The answer replaces the destination, so the write the action journals shows which
    // destination it used.
    return new_test_text(std::string(dest) + ".moved");
  }
};

struct UnpackingAction : TestAction
{
  VyPath archive;
  using TestAction::TestAction;
  void run() override
  {
    started.set();
    // The return value of unpackArchive becomes the journal line the tests count.
    journal.add(unpackArchive(archive, 1) ? "unpacked" : "not unpacked");
    journal.anyDone.set();
  }
  bool unpackEntry(zip_file_t *, const VyPath &dest, const zip_stat_t &, int32_t) override
  {
    journal.add("write " + dest.getName().str());
    return true;
  }
};
} // namespace

TEST(VydProjectPoll, UnpackQuestionsAreAnsweredOnThePollingThread)
{
  TempFolder tmp;
  tmp.file("g/p.zip", vyd_fixture_zip({{"a.dylib", "A", 0, false, false}, {"b.dylib", "B", 0, false, false}}));
  MovingCallback cb;
  TestAction::Journal journal;
  VydProjectPoll project(nullptr, "game", tmp.path("g"), &cb);
  auto *action = new UnpackingAction(&project, "unpack", journal);
  action->archive = tmp.path("g/p.zip");
  project.actionManager->queue(action);
  // The main loop: poll until the action is done (bounded by the hang guard).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  // poll also answers false after delivering the last message, so the loop then waits up to 5 ms
  // for the done event before polling again.
  while (!journal.anyDone.isSet() && std::chrono::steady_clock::now() < deadline)
    if (!project.poll())
      journal.anyDone.wait(5);
  ASSERT_TRUE(journal.anyDone.isSet());
  const auto lines = journal.get();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "write a.dylib.moved"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "write b.dylib.moved"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "unpacked"), 1);
  // The unpack question was answered on the polling thread, not on the action's thread.
  EXPECT_EQ(cb.asked, std::this_thread::get_id());
}

TEST(VydProjectPoll, UnansweredUnpackQuestionEndsWithTheProject)
{
  TempFolder tmp;
  tmp.file("g/p.zip", vyd_fixture_zip({{"a.dylib", "A", 0, false, false}}));
  MovingCallback cb;
  TestAction::Journal journal;
  {
    VydProjectPoll project(nullptr, "game", tmp.path("g"), &cb);
    auto *action = new UnpackingAction(&project, "unpack", journal);
    action->archive = tmp.path("g/p.zip");
    project.actionManager->queue(action);
    // The question sits in the queue unanswered because nothing polls.
    ASSERT_TRUE(wait_until([&] { return project.queued() > 0; })); // the question waits
    // Nobody polls: destroying the project stops the action, which stops waiting.
  }
  const auto lines = journal.get();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "not unpacked"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "write a.dylib.moved"), 0);
}
