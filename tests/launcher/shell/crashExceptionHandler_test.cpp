/*
 * Tests CrashExceptionHandler in death-test children. Built with a folder, a filter callback, a
 * dump callback and a context, it writes a ".dmp" record on a crash signal or on an explicit
 * writeMinidump call, then calls the dump callback. The helper callbacks below decide how each
 * child ends. If they return, the signal's default action ends it. An _exit or a hang ends it with
 * a code, and a hang is cut off by the handler's time limit. The parent then counts the records
 * the child left in the scratch folder. A second handler is not installed while one lives, and
 * destroying the handler puts back the SIGABRT action that was set before it.
 */
#include "launcher/shell/crashExceptionHandler.h"
#include "shellTestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using shelltest::ScratchFolder;

namespace
{
// Counts names longer than four characters that end in ".dmp"; a folder that cannot be opened
// gives 0.
int count_dumps(const std::string &folder)
{
  int n = 0;
  if (DIR *d = opendir(folder.c_str()))
  {
    while (dirent *e = readdir(d))
    {
      const std::string name = e->d_name;
      // The comparison yields a bool, so each matching name adds exactly 1.
      n += name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0;
    }
    closedir(d);
  }
  return n;
}

// Filter callbacks: with refuse no record is written (see AFilterThatRefusesLeavesNoRecord), while
// accept lets the dump go ahead.
bool refuse(void *) { return false; }
bool accept(void *) { return true; }
bool dump_returns(const char *, const char *, void *, bool) { return true; }
// Never returns, since pause waits forever; only the handler's time limit (100 in the test that
// uses it) can end the child.
bool dump_hangs(const char *, const char *, void *, bool)
{
  for (;;)
    pause();
}

// Ends the child with code 1 from inside the first report, so a second crashing thread cannot add
// a record after it.
bool dump_ends_process(const char *, const char *, void *, bool) { _exit(1); }

struct Seen
{
  std::string folder, id;
  bool succeeded = false;
  int calls = 0;
};
// Copies what the handler passed and returns its success flag, so writeMinidump's result follows
// whether the record could be written.
bool dump_records(const char *folder, const char *id, void *context, bool succeeded)
{
  Seen &seen = *static_cast<Seen *>(context);
  seen.folder = folder;
  seen.id = id;
  seen.succeeded = succeeded;
  ++seen.calls;
  return succeeded;
}

void quiet_handler(int) {}

// An explicit dump during which another process sends SIGSEGV to the dumping thread: the first
// call has a child process send it and waits for that child (the signal arrives meanwhile); the
// second call, the signal's report, ends the process with code 7.
struct SignalledDuringDump
{
  // pid and tid are taken when the object is built, on the thread that later calls writeMinidump,
  // so tgkill hits that very thread.
  pid_t pid = getpid();
  pid_t tid = pid_t(syscall(SYS_gettid));
  int calls = 0;
};
bool dump_while_signalled(const char *, const char *, void *context, bool succeeded)
{
  SignalledDuringDump &d = *static_cast<SignalledDuringDump *>(context);
  // The second call is the signal's report and exits with 7; any further call exits with 8, so an
  // extra report fails the expected code 7.
  if (++d.calls > 1)
    _exit(d.calls == 2 ? 7 : 8);
  const pid_t sender = fork();
  if (sender == 0)
  {
    syscall(SYS_tgkill, d.pid, d.tid, SIGSEGV);
    _exit(0);
  }
  // Waiting for the sender keeps the first callback running until the signal has gone out, so the
  // signal lands during the explicit dump.
  waitpid(sender, nullptr, 0);
  return succeeded;
}

struct CrashExceptionHandlerTest : ::testing::Test
{
  // The fast style forks the death statement straight from this process, so the child writes into
  // the same scratch folder the parent then reads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  ScratchFolder dir;
};
} // namespace

TEST_F(CrashExceptionHandlerTest, WhenTheCallbacksReturnTheSignalTakesItsDefaultAction)
{
  EXPECT_EXIT(
    {
      CrashExceptionHandler handler(dir.path(), accept, dump_returns, nullptr);
      raise(SIGFPE);
      _exit(3);
    },
    ::testing::KilledBySignal(SIGFPE), "");
  EXPECT_EQ(count_dumps(dir.path()), 1);
}

TEST_F(CrashExceptionHandlerTest, AFilterThatRefusesLeavesNoRecord)
{
  EXPECT_EXIT(
    {
      CrashExceptionHandler handler(dir.path(), refuse, dump_returns, nullptr);
      raise(SIGILL);
      _exit(3);
    },
    ::testing::KilledBySignal(SIGILL), "");
  EXPECT_EQ(count_dumps(dir.path()), 0);
}

TEST_F(CrashExceptionHandlerTest, CallbacksThatNeverEndAreCutOffWithExitCodeOne)
{
  EXPECT_EXIT(
    {
      CrashExceptionHandler handler(dir.path(), accept, dump_hangs, nullptr, 100);
      raise(SIGBUS);
      _exit(3);
    },
    ::testing::ExitedWithCode(1), "crash handling did not finish in time");
  // The record is written before the dump callback runs, so it exists even though the callback
  // hung.
  EXPECT_EQ(count_dumps(dir.path()), 1);
}

TEST_F(CrashExceptionHandlerTest, TwoThreadsCrashingAtOnceGiveOneReport)
{
  EXPECT_EXIT(
    {
      CrashExceptionHandler handler(dir.path(), accept, dump_ends_process, nullptr);
      std::thread a([] { raise(SIGSEGV); });
      std::thread b([] { raise(SIGSEGV); });
      a.join();
      b.join();
      _exit(3);
    },
    ::testing::ExitedWithCode(1), "");
  // Only one of the two simultaneous SIGSEGVs produces a record; dump_ends_process exits before
  // the other can.
  EXPECT_EQ(count_dumps(dir.path()), 1);
}

TEST_F(CrashExceptionHandlerTest, ASignalSentDuringAnExplicitDumpIsReportedAfterIt)
{
  EXPECT_EXIT(
    {
      SignalledDuringDump seen;
      CrashExceptionHandler handler(dir.path(), accept, dump_while_signalled, &seen);
      handler.writeMinidump("exception: test\n");
      _exit(3);
    },
    ::testing::ExitedWithCode(7), "");
  // Two records: one from the explicit dump and one from the SIGSEGV reported after it.
  EXPECT_EQ(count_dumps(dir.path()), 2);
}

TEST_F(CrashExceptionHandlerTest, OneHandlerAtATimeAndTheOldSignalActionsComeBack)
{
  struct sigaction quiet{}, seen{};
  quiet.sa_handler = quiet_handler;
  sigemptyset(&quiet.sa_mask);
  struct sigaction old{};
  ASSERT_EQ(sigaction(SIGABRT, &quiet, &old), 0);
  {
    Seen first;
    // A null filter is accepted and every dump goes ahead.
    CrashExceptionHandler handler(dir.path(), nullptr, dump_records, &first);
    ASSERT_TRUE(handler.installed());
    // While the first handler lives the second is not installed, and its writeMinidump returns
    // false.
    CrashExceptionHandler second(dir.path(), nullptr, dump_returns, nullptr);
    EXPECT_FALSE(second.installed());
    EXPECT_FALSE(second.writeMinidump("x"));

    // An explicit request runs on the calling thread.
    EXPECT_TRUE(handler.writeMinidump("exception: test\n"));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.folder, dir.path());
    EXPECT_TRUE(first.succeeded);
    EXPECT_TRUE(shelltest::exists(dir / (first.id + ".dmp")));
    // The text given to writeMinidump appears in the record on its own line, followed by the
    // stack.
    EXPECT_NE(shelltest::read_file(dir / (first.id + ".dmp")).find("\nexception: test\nstack: "), std::string::npos);
  }
  ASSERT_EQ(sigaction(SIGABRT, nullptr, &seen), 0);
  // With both handlers destroyed, SIGABRT has the action set before them again, not the crash
  // handler's.
  EXPECT_EQ(seen.sa_handler, &quiet_handler);
  // Puts back the test process's own SIGABRT action.
  sigaction(SIGABRT, &old, nullptr);

  // A dump folder that cannot take the record: the callback hears of the failure.
  Seen failed;
  // The handler installs even though the folder does not exist; only the write fails,
  // writeMinidump returns false and the callback receives succeeded false. A null text is
  // accepted.
  CrashExceptionHandler handler(dir / "missing", nullptr, dump_records, &failed);
  ASSERT_TRUE(handler.installed());
  EXPECT_FALSE(handler.writeMinidump(nullptr));
  EXPECT_EQ(failed.calls, 1);
  EXPECT_FALSE(failed.succeeded);
}
