/*
 * Tests AsyncWriterCB, a file writer that hands blocks to POSIX aio_write and gathers new data
 * while a write is in flight. state() moves from IDLE to IN_FLIGHT when a block is submitted and
 * goes to FAILED when a write or a submission fails, after which data is dropped. tell() counts
 * every byte given to write(), dropped ones included, while filePos() counts only bytes the file
 * has taken. The static submitOverride replaces the submit call, so each test that sets it clears
 * it again before later writers run. Each test works in a scratch folder of its own, which
 * TearDown removes.
 */
#include "prog/engine2/ioSys/asyncWriter.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tests/prog/engine2/osApiWrappers/fileTestUtil.h"

using namespace filetest;

namespace
{
class AsyncWriterTest : public ::testing::Test
{
protected:
  std::string dir;
  void SetUp() override { dir = make_scratch_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string at(const std::string &rel) const { return dir + "/" + rel; }
};

TEST_F(AsyncWriterTest, GathersWhileAWriteIsInFlight)
{
  std::string path = at("a.txt");
  AsyncWriterCB *w = AsyncWriterCB::create(path.c_str(), 1000);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->state(), AsyncWriterCB::STATE_IDLE);
  w->write("0123456789", 10);
  // The first block goes out at once, so the next write has to gather behind it.
  EXPECT_EQ(w->state(), AsyncWriterCB::STATE_IN_FLIGHT); // submitted at once
  w->write("abcdefghij", 10);
  EXPECT_EQ(w->tell(), 20);
  // flush waits for the block in flight and submits and waits for whatever was gathered behind it.
  w->flush();
  EXPECT_EQ(w->state(), AsyncWriterCB::STATE_IDLE);
  EXPECT_EQ(w->filePos(), 20);
  EXPECT_EQ(read_file(path), "0123456789abcdefghij");
  delete w;
}

TEST_F(AsyncWriterTest, AboveThresholdWaitsAndKeepsOrder)
{
  std::string path = at("b.txt");
  AsyncWriterCB *w = AsyncWriterCB::create(path.c_str(), 100);
  ASSERT_NE(w, nullptr);
  std::string expect;
  // Chunk lengths run 1 to 150 and then 1 to 50, which is 11325 + 1275 = 12600 bytes, far over the
  // 100 given to create, so writes must wait for one another while the file stays in order.
  for (int i = 0; i < 200; i++)
  {
    std::string chunk(size_t(1 + i % 150), char('a' + i % 26));
    w->write(chunk.data(), int(chunk.size()));
    expect += chunk;
  }
  EXPECT_EQ(w->tell(), int(expect.size()));
  delete w; // closes, which flushes
  EXPECT_EQ(read_file(path), expect);
}

TEST_F(AsyncWriterTest, ZeroBytesToAnIdleWriterDoNothing)
{
  AsyncWriterCB *w = AsyncWriterCB::create(at("c.txt").c_str(), 100);
  ASSERT_NE(w, nullptr);
  w->write("", 0);
  EXPECT_EQ(w->state(), AsyncWriterCB::STATE_IDLE);
  EXPECT_EQ(w->tell(), 0);
  EXPECT_EQ(w->getBlockLevel(), 0);
  // A writer created this way reports an empty target name.
  EXPECT_STREQ(w->getTargetName(), "");
  delete w;
}

TEST_F(AsyncWriterTest, AppendStartsAtTheEnd)
{
  std::string path = at("d.txt");
  write_file(path, "old;");
  AsyncWriterCB *w = AsyncWriterCB::create(path.c_str(), 100, true);
  ASSERT_NE(w, nullptr);
  // In append mode the position starts at the old end, 4 bytes here for "old;".
  EXPECT_EQ(w->filePos(), 4);
  w->write("new", 3);
  delete w;
  EXPECT_EQ(read_file(path), "old;new");

  w = AsyncWriterCB::create(path.c_str(), 100); // truncates
  delete w;
  EXPECT_EQ(read_file(path), "");

  // A path in a folder that does not exist makes create return nullptr.
  EXPECT_EQ(AsyncWriterCB::create((dir + "/no/such/folder/f").c_str(), 100), nullptr);

  std::string templ = dir + "/tmpXXXXXX";
  // createTemp fills in the template in place, so templ holds the real file name afterwards and
  // can be read back.
  w = AsyncWriterCB::createTemp(templ.data(), 100);
  ASSERT_NE(w, nullptr);
  w->write("t", 1);
  delete w;
  EXPECT_EQ(read_file(templ), "t");
}

TEST_F(AsyncWriterTest, InvalidDescriptorFailsAndDropsLaterData)
{
  AsyncWriterCB *w = AsyncWriterCB::create(at("e.txt").c_str(), 100);
  ASSERT_NE(w, nullptr);
  w->write("first", 5);
  w->flush();
  // Closing the descriptor makes the next submission fail, which sets the writer to FAILED.
  close(w->fileDescriptor()); // the descriptor becomes invalid behind the writer's back
  w->write("second", 6);
  w->flush();
  EXPECT_EQ(w->state(), AsyncWriterCB::STATE_FAILED);
  w->write("third", 5);
  // 16 = 5 + 6 + 5: the two failed writes still count in tell, though only "first" reached the
  // file.
  EXPECT_EQ(w->tell(), 16); // dropped bytes are still counted
  EXPECT_EQ(read_file(at("e.txt")), "first");
  delete w;
}

struct SubmitScript
{
  // Static inline so the plain function pointers given to submitOverride can reach shared state.
  static inline int calls = 0;
  static inline int64_t busy_for_ms = 0;
  static inline int64_t busy_until_ms = 0;
  static int64_t now_ms()
  {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds from a monotonic clock, so a wall-clock change cannot move the busy window.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  // Refuses with "try again" for busy_for_ms from its first call on, then submits for real.
  static int busy_then_ok(struct aiocb *cb)
  {
    if (calls++ == 0)
      busy_until_ms = now_ms() + busy_for_ms;
    if (now_ms() < busy_until_ms)
    {
      // EAGAIN reports a full queue; the writer is expected to back off and retry rather than
      // fail.
      errno = EAGAIN;
      return -1;
    }
    return aio_write(cb);
  }
  static int always_refused(struct aiocb *)
  {
    calls++;
    // EINVAL is a hard refusal, unlike EAGAIN.
    errno = EINVAL;
    return -1;
  }
};

TEST_F(AsyncWriterTest, FullQueueBacksOffAndRetries)
{
  SubmitScript::calls = 0;
  SubmitScript::busy_for_ms = 30;
  AsyncWriterCB::submitOverride = SubmitScript::busy_then_ok;
  AsyncWriterCB *w = AsyncWriterCB::create(at("busy.txt").c_str(), 100);
  ASSERT_NE(w, nullptr);
  w->write("patience", 8);
  w->flush();
  // Cleared before the assertions so a failing check cannot leave the hook set for later tests.
  AsyncWriterCB::submitOverride = nullptr;
  EXPECT_EQ(w->state(), AsyncWriterCB::STATE_IDLE);
  delete w;
  EXPECT_EQ(read_file(at("busy.txt")), "patience");
  // 30 ms of refusals: a spinning retry would call thousands of times; backing off calls a few dozen.
  EXPECT_GT(SubmitScript::calls, 1);
  EXPECT_LT(SubmitScript::calls, 200);
}

TEST_F(AsyncWriterTest, SeventeenRefusedSubmissionsFail)
{
  SubmitScript::calls = 0;
  AsyncWriterCB::submitOverride = SubmitScript::always_refused;
  AsyncWriterCB *w = AsyncWriterCB::create(at("refused.txt").c_str(), 100);
  ASSERT_NE(w, nullptr);
  w->write("lost", 4);
  AsyncWriterCB::submitOverride = nullptr;
  // The writer tries 17 times before it gives up and sets FAILED.
  EXPECT_EQ(SubmitScript::calls, 17);
  EXPECT_EQ(w->state(), AsyncWriterCB::STATE_FAILED);
  w->write("also lost", 9);
  // 13 = 4 + 9 bytes: both writes count although nothing was written.
  EXPECT_EQ(w->tell(), 13);
  delete w;
  EXPECT_EQ(read_file(at("refused.txt")), "");
}

TEST_F(AsyncWriterTest, ShortWriteSendsTheRest)
{
  // A file size limit makes the system write only part of the block. The rest must be sent again
  // (here it fails, as the limit still holds), not taken as written.
  struct rlimit old_lim;
  getrlimit(RLIMIT_FSIZE, &old_lim);
  // Ignoring SIGXFSZ keeps the process alive when the size limit is hit, so the write returns
  // short instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old_lim;
  // Lowers only the soft limit, which the test can raise again later.
  lim.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);

  AsyncWriterCB *w = AsyncWriterCB::create(at("f.txt").c_str(), 1000);
  ASSERT_NE(w, nullptr);
  std::string data(150, 'x');
  w->write(data.data(), 150);
  w->flush();
  // Values are saved before the limit is restored, so the checks see the state under the limit.
  int pos = w->filePos(), state = w->state();
  delete w;

  // Restores the limit and the handler before any EXPECT, so a failure cannot leave them in place
  // for later tests.
  setrlimit(RLIMIT_FSIZE, &old_lim);
  signal(SIGXFSZ, old_handler);
  // Only 100 of the 150 bytes fit under the limit, and the retry of the remaining 50 also fails.
  EXPECT_EQ(pos, 100);
  EXPECT_EQ(state, AsyncWriterCB::STATE_FAILED);
  EXPECT_EQ(read_file(at("f.txt")).size(), 100u);
}
} // namespace
