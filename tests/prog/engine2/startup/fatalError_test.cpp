/*
 * Checks the fatal-error, quit, crash-signal and assert paths of the startup code, mostly in death
 * tests. In these, the child process sends the log to stderr through log_to_stderr and marks each
 * hook call with a short tagged text, so the expected-output pattern fixes the order of log lines
 * and hooks. Two-thread tests read scheduler states from /proc to hold the quit lock until the
 * other thread is blocked on it. Plain tests cover the recorded source position, the relaunch
 * argument vector, a throwing hook and the demo idle timer.
 */
#include "prog/engine2/startup/fatalError.h"
#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdexcept>
#include <string.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// In the dying child the log goes to stderr, where the death test reads it.
void log_to_stderr()
{
  time_init();
  init_quit_critsec();
  LogFileHooks hooks;
  // Only the main log index opens, lazily, on a duplicate of stderr, so closing the log file
  // leaves stderr itself open; any other index reports failure.
  hooks.open_lazy = [](int index) {
    if (index != LOG_FILE_MAIN)
      return false;
    log_handles[index] = log_handle_from_file(fdopen(dup(STDERR_FILENO), "w"));
    return true;
  };
  log_set_file_hooks(hooks);
  // Auto flush puts each line on stderr at once, so it is not lost in a stdio buffer when the
  // child ends by _exit or a signal.
  log_set_auto_flush(true);
}

// Writes straight to the descriptor, past stdio buffers and the log, so marks appear in the order
// they happen relative to flushed log lines; the (void)! silences the unused-result warning.
void mark(const char *text) { (void)!write(STDERR_FILENO, text, strlen(text)); }

// The pattern fixes this order: pre hook, the message with "./../" cut from the file name, a stack
// text, then the handler. The quit hooks then run twice, once after the handler and once after the
// report, and the process exits with 1.
TEST(FatalDeathTest, OrderlyFatalLogsRunsHooksInOrderAndExitsWithOne)
{
  EXPECT_EXIT(
    {
      log_to_stderr();
      pre_fatal_hook = [] { mark("<pre>"); };
      fatal_handler = [](const char *msg, const char *stack, const char *file, int line) {
        mark("<handler:");
        mark(msg);
        mark(":");
        mark(file);
        mark(":");
        mark(std::to_string(line).c_str());
        // Only the stack's opening words are checked, since its frames vary.
        mark(strncmp(stack, "Call stack (", 12) == 0 ? ":stack>" : ":nostack>");
        return true;
      };
      quit_hook_1 = [] { mark("<q1>"); };
      quit_hook_2 = [] { mark("<q2>"); };
      fatal_report_hook = [](const char *title, const char *msg, const char *) {
        mark("<report:");
        mark(title);
        mark(":");
        mark(msg);
        mark(">");
      };
      auto a = fmt_args("disk", 7);
      fatal_at("./../src/engine/thing.cpp", 42, true, "%s failed %d", a.data(), int(a.size()));
    },
    ::testing::ExitedWithCode(1),
    "<pre>.*FATAL ERROR:\nsrc/engine/thing.cpp,42:\n    disk failed 7\nCall stack \\([0-9]+ frames\\):\n.*"
    "<handler:disk failed 7:src/engine/thing.cpp:42:stack>"
    "<q1><q2>(.|\n)*<report:FATAL ERROR:disk failed 7>"
    "<q1><q2>(.|\n)*Exit with code 1\n");
}

// Set only by the quit hook, so the report hook can tell whether quit hooks ran before it.
static bool q1_ran = false;

TEST(FatalDeathTest, AbruptFatalSkipsQuitHooksAndExitsWithMinusOne)
{
  // fatal_printf_abrupt carries no position, so "<unknown>,0" is printed; exit code -1 reaches the
  // parent as 255, since only the low 8 bits survive.
  EXPECT_EXIT(
    {
      log_to_stderr();
      quit_hook_1 = [] { q1_ran = true; };
      fatal_report_hook = [](const char *, const char *, const char *) { mark(q1_ran ? "<q1 ran>" : "<no quit hooks>"); };
      fatal_printf_abrupt("abrupt %s", "stop");
    },
    ::testing::ExitedWithCode(255), "FATAL ERROR:\n<unknown>,0:\n    abrupt stop\n.*<no quit hooks>.*Exit with code -1\n");
}

TEST(FatalDeathTest, FatalMacroAndCArgumentList)
{
  // ORV_FATAL records this file and its own line, so the pattern matches any line number.
  EXPECT_EXIT(
    {
      log_to_stderr();
      ORV_FATAL("value %d of %s", 3, "x");
    },
    ::testing::ExitedWithCode(1), "FATAL ERROR:\n.*fatalError_test\\.cpp,[0-9]+:\n    value 3 of x\n");
}

TEST(FatalDeathTest, NestedFatalInsideHandlerSkipsTheHandler)
{
  // The inner fatal error is logged after the handler mark, and the process still ends with code
  // 1.
  EXPECT_EXIT(
    {
      log_to_stderr();
      fatal_handler = [](const char *, const char *, const char *, int) -> bool {
        mark("<handler>");
        fatal_at("inner.cpp", 2, true, "inner", nullptr, 0);
      };
      fatal_at("outer.cpp", 1, true, "outer", nullptr, 0);
    },
    ::testing::ExitedWithCode(1), "FATAL ERROR:\nouter.cpp,1:\n    outer\n(.|\n)*<handler>(.|\n)*FATAL ERROR:\ninner.cpp,2:\n    inner\n");
}

// Shared across the two threads: first_in_handler releases the second thread, and second_tid and
// second_logged let the handler wait until that thread has logged and sleeps. on_second_thread is
// per thread, so the filter hook can tell who is logging.
std::atomic<bool> first_in_handler{false};
std::atomic<long> second_tid{0};
std::atomic<bool> second_logged{false};
thread_local bool on_second_thread = false;

// The scheduler state letter of one thread of this process ('S' while it sleeps or blocks).
char thread_state(long tid)
{
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter follows the last ')' and a space, since the name in parentheses may itself
  // hold spaces or parentheses; for example "12 (a b) S ..." gives 'S'. A failed read yields '?'.
  size_t at = all.rfind(')');
  return at != std::string::npos && at + 2 < all.size() ? all[at + 2] : '?';
}

// A second thread's fatal error waits for the first one, which ends the process.
TEST(FatalDeathTest, FatalErrorsFromTwoThreadsAreSerialised)
{
  // The pattern needs the second thread's enter_quit_critsec line after the first handler, and no
  // mark after the first report. So the process ends before the second thread's handler or report
  // runs.
  EXPECT_EXIT(
    {
      log_to_stderr();
      // Notes when the second thread's first log line (the wait for the quit lock) passes.
      log_set_filter_hook([](int, const char *, const FmtArg *, int, const char *, int) {
        if (on_second_thread)
          second_logged = true;
        // Returning 1 lets every line through; the hook only observes.
        return 1;
      });
      fatal_handler = [](const char *msg, const char *, const char *, int) {
        mark("<handler:");
        mark(msg);
        mark(">");
        first_in_handler = true;
        // Holds the quit lock until the second thread has logged its wait and blocks on
        // the lock (rather than for a fixed time a busy machine may not give it).
        const int64_t t0 = ticks_now();
        // Gives up after 10 seconds (10000000 microseconds), so a stuck thread fails the pattern
        // instead of hanging the test.
        while (!(second_logged && thread_state(second_tid) == 'S') && usec_since(t0) < 10000000)
          sleep_msec(1);
        return true;
      };
      fatal_report_hook = [](const char *, const char *msg, const char *) {
        mark("<report:");
        mark(msg);
        mark(">");
      };
      std::thread([] {
        on_second_thread = true;
        second_tid = syscall(SYS_gettid);
        // Starts its own fatal error only once the first thread is in the handler and so holds the
        // quit lock.
        while (!first_in_handler)
          sleep_msec(1);
        fatal_at("second.cpp", 2, true, "second", nullptr, 0);
      }).detach();
      fatal_at("first.cpp", 1, true, "first", nullptr, 0);
    },
    ::testing::ExitedWithCode(1), "<handler:first>.*\\[D\\]  enter_quit_critsec\n.*<report:first>[^<]*$");
}

std::atomic<bool> first_in_pre_hook{false};
std::atomic<long> waiter_tid{0};
std::atomic<bool> waiter_logged{false};
std::atomic<int> handlers_done{0};
thread_local bool on_waiter_thread = false;

// Two threads fail at once. The first holds the quit lock, before it has logged anything,
// until the second is blocked on that lock; its handler then lets the lock go so that the
// second reports too. Each report must name its own source position, not the one the other
// thread recorded meanwhile.
TEST(FatalDeathTest, FatalErrorsFromTwoThreadsEachReportTheirOwnPosition)
{
  // Each report must carry its own file and line, first then second, with the "./" prefix cut.
  EXPECT_EXIT(
    {
      log_to_stderr();
      log_set_filter_hook([](int, const char *, const FmtArg *, int, const char *, int) {
        if (on_waiter_thread)
          waiter_logged = true;
        return 1;
      });
      pre_fatal_hook = [] {
        // Only the first thread waits here, holding the quit lock before anything is logged, while
        // the second thread records its own position.
        if (on_waiter_thread)
          return;
        first_in_pre_hook = true;
        const int64_t t0 = ticks_now();
        while (!(waiter_logged && thread_state(waiter_tid) == 'S') && usec_since(t0) < 10000000)
          sleep_msec(1);
      };
      fatal_handler = [](const char *msg, const char *, const char *file, int line) {
        mark(("<handler:" + std::string(msg) + ":" + file + ":" + std::to_string(line) + ">").c_str());
        // The report hook waits for this count to reach 2.
        handlers_done++;
        return false; // leaves the quit lock to the other thread
      };
      // The process ends only after both threads have reported.
      fatal_report_hook = [](const char *, const char *, const char *) {
        // Keeps the first thread from ending the process until both handlers have run, for at most
        // 10 seconds.
        const int64_t t0 = ticks_now();
        while (handlers_done < 2 && usec_since(t0) < 10000000)
          sleep_msec(1);
      };
      std::thread([] {
        on_waiter_thread = true;
        waiter_tid = syscall(SYS_gettid);
        while (!first_in_pre_hook)
          sleep_msec(1);
        fatal_at("./src/second.cpp", 22, true, "second", nullptr, 0);
      }).detach();
      fatal_at("./src/first.cpp", 11, true, "first", nullptr, 0);
    },
    ::testing::ExitedWithCode(1),
    "FATAL ERROR:\nsrc/first.cpp,11:\n    first\n(.|\n)*<handler:first:src/first.cpp:11>(.|\n)*"
    "FATAL ERROR:\nsrc/second.cpp,22:\n    second\n(.|\n)*<handler:second:src/second.cpp:22>");
}

TEST(FatalDeathTest, NullFileKeepsThePreviousContext)
{
  // A null file, or a negative line, in fatal_at keeps the context from fatal_record_context, with
  // its "..\\" prefix removed. Each case runs in its own child, so the first context cannot carry
  // into the second.
  EXPECT_EXIT(
    {
      log_to_stderr();
      fatal_record_context("..\\lib/a.cpp", 9);
      fatal_at(nullptr, 5, true, "m1", nullptr, 0);
    },
    ::testing::ExitedWithCode(1), "FATAL ERROR:\nlib/a.cpp,9:\n    m1\n");
  EXPECT_EXIT(
    {
      log_to_stderr();
      fatal_record_context("b.cpp", 4);
      fatal_at("c.cpp", -1, true, "m2", nullptr, 0);
    },
    ::testing::ExitedWithCode(1), "FATAL ERROR:\nb.cpp,4:\n    m2\n");
}

TEST(FatalError, AnExceptionFromAHookUnwindsAndClearsTheFlag)
{
  // Not a death test: the exception leaves fatal_at, and fatal_in_progress is reset while
  // unwinding.
  pre_fatal_hook = [] { throw std::runtime_error("hook failed"); };
  EXPECT_THROW(fatal_at("x.cpp", 1, true, "msg", nullptr, 0), std::runtime_error);
  EXPECT_FALSE(fatal_in_progress);
  // The guard was left: the same hook runs (and throws) again on the next fatal path.
  EXPECT_THROW(fatal_at("x.cpp", 2, true, "msg", nullptr, 0), std::runtime_error);
  // Cleared so later tests in this process run without the throwing hook.
  pre_fatal_hook = nullptr;
}

TEST(FatalContext, LeadingDotsAndSlashesAreSkipped)
{
  struct
  {
    const char *in, *out;
  } cases[] = {{"./a/b.cpp", "a/b.cpp"}, {"..\\x.cpp", "x.cpp"}, {"../../../p/q.cpp", "p/q.cpp"}, {"/abs/f.cpp", "abs/f.cpp"},
    {"plain.cpp", "plain.cpp"}};
  // Leading '.', '/' and '\\' characters are dropped: "../../../p/q.cpp" becomes "p/q.cpp" and
  // "/abs/f.cpp" becomes "abs/f.cpp".
  for (auto &c : cases)
  {
    fatal_record_context(c.in, 3);
    EXPECT_STREQ(fatal_context_file(), c.out);
    EXPECT_EQ(fatal_context_line(), 3);
  }
  // A null file keeps both the previous file and the previous line, 3 rather than 8.
  fatal_record_context(nullptr, 8);
  EXPECT_STREQ(fatal_context_file(), "plain.cpp");
  EXPECT_EQ(fatal_context_line(), 3);
}

TEST(FatalDeathTest, MessageIsCutAt4095AndTheHookAppends)
{
  // A 5000-character message reaches the handler cut to 4095 characters.
  EXPECT_EXIT(
    {
      log_to_stderr();
      fatal_handler = [](const char *msg, const char *, const char *, int) {
        mark((std::string("<len=") + std::to_string(strlen(msg)) + ">").c_str());
        return true;
      };
      std::string big(5000, 'm');
      fatal_printf("%s", big.c_str());
    },
    ::testing::ExitedWithCode(1), "<len=4095>");
  EXPECT_EXIT(
    {
      log_to_stderr();
      fatal_message_hook = [](char *tail, int room, int zero) {
        EXPECT_EQ(zero, 0);
        return snprintf(tail, size_t(room), " [+extra]");
      };
      fatal_printf("base");
    },
    ::testing::ExitedWithCode(1), "FATAL ERROR:\n<unknown>,0:\n    base \\[\\+extra\\]\n");
  EXPECT_EXIT(
    {
      log_to_stderr();
      fatal_message_hook = [](char *tail, int room, int) {
        // Even when the hook fills all the room without a terminator, the handler still sees a
        // string of 4095 characters.
        memset(tail, 'h', size_t(room)); // fills the rest and leaves no terminator
        return room;
      };
      fatal_handler = [](const char *msg, const char *, const char *, int) {
        mark((std::string("<len=") + std::to_string(strlen(msg)) + ">").c_str());
        return true;
      };
      fatal_printf("abc");
    },
    ::testing::ExitedWithCode(1), "<len=4095>");
}

TEST(QuitDeathTest, QuitProgramRunsHooksLogsAndExits)
{
  // quit_requested is already set when the quit hooks run; the exit line is logged and the given
  // code returned.
  EXPECT_EXIT(
    {
      log_to_stderr();
      quit_hook_1 = [] { mark(quit_requested ? "<q1 requested>" : "<q1>"); };
      quit_hook_2 = [] { mark("<q2>"); };
      quit_program(3);
    },
    ::testing::ExitedWithCode(3), "<q1 requested><q2>(.|\n)*\\[D\\]  Exit with code 3\n\n$");
  // With code -1 no hook mark comes before the exit line (the pattern allows no '<'), and the
  // parent sees 255.
  EXPECT_EXIT(
    {
      log_to_stderr();
      quit_hook_1 = [] { mark("<q1>"); };
      quit_program(-1);
    },
    ::testing::ExitedWithCode(255), "^[^<]*Exit with code -1\n");
}

// sh -c takes the argument after the script as $0. So with engine_argc 3 and "extra-arg" appended,
// the relaunched shell prints that argument and exits with 7.
char *relaunch_sh[] = {(char *)"/bin/sh", (char *)"-c", (char *)"echo relaunched \"$0\" >&2; exit 7", nullptr};
const char *relaunch_extra[] = {"extra-arg", nullptr};
char *relaunch_missing[] = {(char *)"/nonexistent/program", nullptr};

TEST(QuitDeathTest, RelaunchExecutesTheSavedArguments)
{
  EXPECT_EXIT(
    {
      log_to_stderr();
      engine_argc = 3;
      engine_argv = relaunch_sh;
      quit_program(0, true, relaunch_extra);
    },
    ::testing::ExitedWithCode(7), "relaunched extra-arg");
  // A program that cannot be run still ends the process with the given code 4.
  EXPECT_EXIT(
    {
      log_to_stderr();
      engine_argc = 1;
      engine_argv = relaunch_missing;
      quit_program(4, true, nullptr);
    },
    ::testing::ExitedWithCode(4), "Exit with code 4");
}

// The output holds 32 entries, and in each case below the entry after the last filled one is null.
// 40 saved arguments are cut to 31. With 29 saved, only x0 and x1 of the extras fit. With 2 saved,
// all 5 extras follow, ending at index 7.
TEST(Quit, RelaunchVectorLimits)
{
  std::vector<std::string> store;
  for (int i = 0; i < 40; i++)
    store.push_back(std::string("a") + std::to_string(i));
  std::vector<const char *> saved;
  for (auto &s : store)
    saved.push_back(s.c_str());
  saved.push_back(nullptr);
  const char *extra[] = {"x0", "x1", "x2", "x3", "x4", nullptr};

  const char *out[32];
  build_relaunch_argv(out, 40, saved.data(), nullptr);
  for (int i = 0; i < 31; i++)
    EXPECT_STREQ(out[i], store[i].c_str());
  EXPECT_EQ(out[31], nullptr);

  build_relaunch_argv(out, 29, saved.data(), extra);
  for (int i = 0; i < 29; i++)
    EXPECT_STREQ(out[i], store[i].c_str());
  EXPECT_STREQ(out[29], "x0");
  EXPECT_STREQ(out[30], "x1");
  EXPECT_EQ(out[31], nullptr);

  build_relaunch_argv(out, 2, saved.data(), extra);
  EXPECT_STREQ(out[1], "a1");
  EXPECT_STREQ(out[2], "x0");
  EXPECT_STREQ(out[6], "x4");
  EXPECT_EQ(out[7], nullptr);
}

// The handler writes a prepared line and never waits for the log's lock, so a crash while
// another thread holds it does not hang.
TEST(CrashDeathTest, HandlerWritesItsLineAndTheProcessDies)
{
  // install_crash_signal_handlers returns -1 here. Another thread then holds log_critsec for good,
  // so a handler waiting on it would hang. The pattern shows the pre hook, the timed [E] line and
  // the mark after the first signal, and fatal_in_progress stays set once the handler returns.
  EXPECT_EXIT(
    {
      time_init();
      pre_fatal_hook = [] { mark("<pre>"); };
      EXPECT_EQ(install_crash_signal_handlers(), -1);
      std::atomic<bool> held{false};
      std::thread holder([&] {
        critsec_enter(&log_critsec);
        held = true;
        for (;;)
          sleep_msec(1000);
      });
      holder.detach();
      while (!held)
        sleep_msec(1);
      raise(SIGSEGV); // the handler runs, restores the default action and returns
      mark("<after first>");
      EXPECT_TRUE(fatal_in_progress);
      raise(SIGSEGV); // now the default action ends the process
      mark("<not reached>");
      _exit(0);
    },
    ::testing::KilledBySignal(SIGSEGV),
    "<pre> *[0-9]+\\.[0-9][0-9] \\[E\\] see crash log in ~/Library/Logs/DiagnosticReports/engine_core_tests_\\*\\.crash\n"
    "<after first>$");
}

TEST(CrashDeathTest, HandlerAppendsToTheMainLogFile)
{
  // Static so the captureless main_path lambda can use it; the pid in the name keeps concurrent
  // runs apart.
  static std::string path = std::string(P_tmpdir) + "/velkrin_crash_" + std::to_string(getpid()) + ".txt";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("before\n", f);
  fclose(f);
  // The child names the main log only by path; the crash handler appends its line after the
  // "before" text, which the parent reads after the child dies.
  EXPECT_EXIT(
    {
      time_init();
      LogFileHooks hooks;
      hooks.main_path = [] { return path.c_str(); };
      log_set_file_hooks(hooks);
      install_crash_signal_handlers();
      raise(SIGBUS);
      raise(SIGBUS);
    },
    ::testing::KilledBySignal(SIGBUS), "see crash log");
  f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[512] = {};
  EXPECT_GT(fread(text, 1, sizeof(text) - 1, f), 0u);
  fclose(f);
  remove(path.c_str());
  EXPECT_STRNE(strstr(text, "before\n"), nullptr);
  EXPECT_NE(strstr(text, "[E] see crash log in ~/Library/Logs/DiagnosticReports/engine_core_tests_*.crash\n"), nullptr) << text;
}

TEST(AssertReport, DefaultReportIsLoggedAndFalse)
{
  // Logs the condition with file, line, function and the formatted text, returns false, and
  // _exit(0) gives the parent a code to check.
  EXPECT_EXIT(
    {
      log_to_stderr();
      auto a = fmt_args(5);
      bool r = assert_report_default(false, "f.cpp", 10, "func", "x > 0", "x=%d", a.data(), 1);
      mark(r ? "<true>" : "<false>");
      _exit(0);
    },
    ::testing::ExitedWithCode(0), "\\[E\\]  assert failed in f\\.cpp:10,func\\(\\) :\n\"x > 0\"\n\nx=5\n\n<false>");
}

TEST(DemoMode, IdleTimeout)
{
  // Not timed out yet: checked only when less than the timeout really passed since the
  // idle timer started (a busy machine may hold this thread up longer).
  auto expect_not_yet = [](int startedMs) {
    const bool timedOut = demo_idle_timed_out();
    if (getCurTime() - startedMs < 30)
    {
      EXPECT_FALSE(timedOut);
    }
  };
  // A 30 ms idle timeout has passed after sleeping 35 ms. Resetting the timer restarts it, and
  // both demo mode off and a timeout of 0 make the check false.
  int started = getCurTime();
  set_demo_mode(true, 30);
  EXPECT_TRUE(is_demo_mode());
  expect_not_yet(started);
  sleep_msec(35);
  EXPECT_TRUE(demo_idle_timed_out());
  started = getCurTime();
  reset_demo_idle_timer();
  expect_not_yet(started);
  set_demo_mode(false, 30);
  sleep_msec(35);
  EXPECT_FALSE(demo_idle_timed_out());
  set_demo_mode(true, 0);
  EXPECT_FALSE(demo_idle_timed_out());
}

} // namespace
