/*
 * Exercises the OS wrapper layer through its public calls: thread-local block reservation and
 * lookup, recursive critical sections, the tick clock and sleeps, platform and language queries,
 * main-thread records, call-stack text and the bounded console writer. The tests share
 * process-wide state, so their order matters where they touch it. The exhaustion test uses up the
 * whole 1024-byte TLS space, and any later reservation in the same process is refused. Tests that
 * change signal handlers, timers, environment variables, the sleep hook or the console mirror put
 * them back before they end.
 */
#include "prog/engine2/osApiWrappers/callStack.h"
#include "prog/engine2/osApiWrappers/console.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/osApiWrappers/platform.h"
#include "prog/engine2/osApiWrappers/threadLocal.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "tests/prog/engine2/osApiWrappers/logCapture.h"
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <thread>

using ::testing::HasSubstr;

namespace
{

// One row of the layout table: the bytes already used, the size asked for, the expected offset,
// and the used count after the call.
struct TlsCase
{
  int used;
  int size;
  int64_t offset; // -1: refused
  int usedAfter;
};

TEST(ThreadLocalBlock, ReservationLayout)
{
  // The rows fit one rule. The offset is the used count rounded up to the largest power of two not
  // above the size, and a size of 0 takes one byte. A block that would end past 1024 is refused
  // and nothing changes. For example, 5+3 aligns to 2, giving offset 6 and used 9. For 1023+2, the
  // offset aligns to 1024 and the block would end at 1026, so it is refused.
  const TlsCase cases[] = {
    {5, 3, 6, 9},
    {33, 16, 48, 64},
    {7, 1, 7, 8},
    {7, 0, 7, 8},
    {1, 8, 8, 16},
    {3, 4, 4, 8},
    {1009, 8, 1016, 1024}, // ends exactly at 1024
    {1008, 16, 1008, 1024},
    {1009, 16, -1, 1009},   // would end at 1040
    {1010, 15, -1, 1010},   // would end at 1025 (offset 1010 rounded to 1016 + 15 = 1031)
    {1023, 2, -1, 1023},    // offset 1024 + 2
    {1023, 1, 1023, 1024},
    {1024, 1, -1, 1024},
  };
  for (const TlsCase &c : cases)
  {
    // The slot count starts at 2 so the checks can see that a success adds exactly one slot. The
    // slot starts at 12345 so they can see that a refusal still writes -1 over the old value.
    int32_t used = c.used, slots = 2;
    int64_t slot = 12345;
    bool ok = tls_layout_reserve(&used, &slots, &slot, c.size);
    EXPECT_EQ(slot, c.offset) << c.used << "+" << c.size;
    EXPECT_EQ(ok, c.offset >= 0);
    EXPECT_EQ(used, c.usedAfter);
    EXPECT_EQ(slots, ok ? 3 : 2);
  }
}

TEST(ThreadLocalBlock, BlocksArePerThreadAndZeroFilled)
{
  // -1 and 1024, just outside the block, give null instead of a pointer.
  EXPECT_EQ(tls_get(-1), nullptr);
  EXPECT_EQ(tls_get(1024), nullptr);
  int64_t slot = -1;
  tls_reserve(&slot, 8);
  ASSERT_GE(slot, 0);
  uint64_t *mine = (uint64_t *)tls_get(slot);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(*mine, 0u);
  *mine = 77;
  EXPECT_EQ(tls_get(slot), mine);
  // The same offset in another thread reaches a separate zero-filled block, and that thread's
  // write of 5 must leave this thread's 77 unchanged.
  std::thread([slot, mine] {
    uint64_t *other = (uint64_t *)tls_get(slot);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, mine);
    EXPECT_EQ(*other, 0u);
    *other = 5;
  }).join();
  EXPECT_EQ(*mine, 77u);
}

TEST(ThreadLocalBlock, ExhaustionIsLoggedAndYieldsMinusOne)
{
  LogCapture cap;
  int64_t slot = 0;
  // guard caps the loop at 100 reservations so that a reserve which never refuses cannot hang the
  // test; at 64 bytes each, at most 16 fit in 1024.
  int guard = 0;
  do
    tls_reserve(&slot, 64);
  while (slot >= 0 && ++guard < 100);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(tls_get(slot), nullptr);
  // The key count in the message depends on how many reservations earlier tests made, so any
  // number is accepted.
  EXPECT_THAT(cap.text(), ::testing::MatchesRegex(".*\\[E\\]  no more TLS space, 1024 bytes total used for [0-9]+ keys\n"));
}

TEST(CritSec, RecursiveEntryAndCounter)
{
  CritSec cs;
  critsec_create(&cs, "test");
  // Both entries by this thread are counted in entries. A try_enter from another thread fails
  // while any entry is held and succeeds once both are left.
  critsec_enter(&cs);
  critsec_enter(&cs);
  EXPECT_EQ(cs.entries, 2);
  std::atomic<int> got{-1};
  std::thread([&] { got = critsec_try_enter(&cs); }).join();
  EXPECT_EQ(got, 0);
  critsec_leave(&cs);
  critsec_leave(&cs);
  EXPECT_EQ(cs.entries, 0);
  std::thread([&] {
    got = critsec_try_enter(&cs);
    // A successful try_enter is left again so that the section is not owned by a thread that has
    // ended.
    if (got)
      critsec_leave(&cs);
  }).join();
  EXPECT_EQ(got, 1);

  critsec_enter(&cs);
  critsec_enter(&cs);
  critsec_enter(&cs);
  // leave_all drops every entry at once and returns how many there were, and reenter takes that
  // number back. This lets a caller release the section fully and later restore its depth.
  EXPECT_EQ(critsec_leave_all(&cs), 3);
  EXPECT_EQ(cs.entries, 0);
  critsec_reenter(&cs, 2);
  EXPECT_EQ(cs.entries, 2);
  EXPECT_EQ(critsec_leave_all(&cs), 2);
  critsec_destroy(&cs);
  // A null section is accepted by destroy.
  critsec_destroy(nullptr);
}

TEST(CritSec, TryEnterWithTimeout)
{
  CritSec cs;
  critsec_create(&cs);
  std::atomic<bool> held{false}, release{false};
  // The owner thread holds the section until release is set, so the waits below meet a section
  // held by another thread.
  std::thread owner([&] {
    critsec_enter(&cs);
    held = true;
    while (!release)
      sleep_msec(1);
    critsec_leave(&cs);
  });
  while (!held)
    sleep_msec(1);
  int64_t t0 = ticks_now();
  // A 20 ms wait must fail after taking most of that time; the 15000 us bound leaves 5 ms of slack
  // below the 20 ms asked.
  EXPECT_FALSE(critsec_try_enter_timeout(&cs, 20));
  EXPECT_GE(usec_since(t0), 15000);
  EXPECT_FALSE(critsec_try_enter_timeout(&cs, 0));
  // The releaser lets the owner go after about 10 ms, so the long wait below can succeed only by
  // waiting for that leave.
  std::thread releaser([&] {
    sleep_msec(10);
    release = true;
  });
  EXPECT_TRUE(critsec_try_enter_timeout(&cs, 10000)); // generous: the owner may be scheduled late
  critsec_leave(&cs);
  owner.join();
  releaser.join();
  critsec_destroy(&cs);
}

TEST(OsTime, ClockAndConversions)
{
  time_init();
  int64_t a = ticks_now();
  int t0 = getCurTime();
  sleep_msec(20);
  int t1 = getCurTime();
  EXPECT_GE(t1 - t0, 19);
  EXPECT_LT(t1 - t0, 10000); // milliseconds, not microseconds; a busy machine may wake us late
  EXPECT_GE(usec_since(a), 19000);
  // ticks_add_usec and ticks_to_usec must round-trip: adding 1500 us and converting the difference
  // back gives exactly 1500.
  EXPECT_EQ(ticks_to_usec(ticks_add_usec(a, 1500) - a), 1500);
  sleep_msec(0);
  int64_t b = ticks_now();
  sleep_msec(-5);
  EXPECT_LT(usec_since(b), 5000000); // a negative time is no sleep, not an endless one
}

static void on_alarm(int) {}

TEST(OsTime, SleepGoesOnAfterSignals)
{
  // A SIGALRM every 5 ms hits the 60 ms sleep about a dozen times, and sleep_msec must resume
  // after each one so that the total stays at least 59000 us.
  struct sigaction sa = {}, old = {};
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, &old);
  itimerval every_5ms = {{0, 5000}, {0, 5000}}, off = {};
  setitimer(ITIMER_REAL, &every_5ms, nullptr);
  int64_t t0 = ticks_now();
  sleep_msec(60);
  int elapsed = usec_since(t0);
  // The timer and the old handler are restored before any check, so later tests run without
  // alarms.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(elapsed, 59000);
}

static std::atomic<int> profile_calls{0};
TEST(OsTime, SleepProfileHook)
{
  profile_calls = 0;
  // The hook runs once per sleep with a null name, event number 6 and the slept time in
  // microseconds, so a 2 ms sleep must report at least 1000.
  sleep_profile_hook = [](const char *name, int event, int usec) {
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(event, 6);
    EXPECT_GE(usec, 1000);
    profile_calls++;
  };
  sleep_msec(2);
  // The hook is cleared before the count is checked, so sleeps in other tests do not reach this
  // lambda.
  sleep_profile_hook = nullptr;
  EXPECT_EQ(profile_calls, 1);
}

TEST(OsTime, LocalTimeAndTsc)
{
  // A null record gives -1, and the milliseconds field comes back as 0 from this call.
  EXPECT_EQ(get_local_time(nullptr), -1);
  LocalTime lt{};
  ASSERT_EQ(get_local_time(&lt), 0);
  EXPECT_GE(lt.year, 2020);
  EXPECT_GE(lt.month, 1);
  EXPECT_LE(lt.month, 12);
  EXPECT_LE(lt.hour, 23);
  EXPECT_EQ(lt.milliseconds, 0);
  // calibrate_tsc sets the global tsc_ticks_per_usec that is read below.
  calibrate_tsc();
  EXPECT_GT(tsc_ticks_per_usec, 0u);
}

TEST(Platform, NamesAndIds)
{
  // These two values hold only on the macOS build of the tests.
  EXPECT_STREQ(platform_name(), "macosx");
  EXPECT_EQ(get_platform_id(), 5);
  // names[i - 1] is the name for id i, for ids 1 to 15. Ids 0 and 16 give "unknown", and an
  // unknown name or null gives id 0.
  const char *names[] = {"win32", "win64", "iOS", "android", "macosx", "ps3", "ps4", "xbox360", "linux64", "linux32",
    "xboxOne", "xboxScarlett", "tvOS", "nswitch", "ps5"};
  for (int i = 1; i <= 15; i++)
  {
    EXPECT_STREQ(platform_name_by_id(i), names[i - 1]);
    EXPECT_EQ(platform_id_by_name(names[i - 1]), i);
  }
  EXPECT_EQ(platform_id_by_name("nswitch"), 14);
  EXPECT_EQ(platform_id_by_name("amiga"), 0);
  EXPECT_EQ(platform_id_by_name(nullptr), 0);
  EXPECT_STREQ(platform_name_by_id(16), "unknown");
  EXPECT_STREQ(platform_name_by_id(0), "unknown");
  // models[i] is the expected text for model i, and ids without a name give an empty string.
  const char *models[] = {"", "", "PRO", "", "S", "X", "LOCKHART", "ANACONDA", ""};
  for (int i = 0; i <= 8; i++)
    EXPECT_STREQ(console_model_name(i), models[i]) << i;
}

TEST(Platform, ProcessIdentity)
{
  EXPECT_EQ(get_process_id(), getpid());
  // The process name is the test binary's name, so renaming the target breaks this check.
  EXPECT_STREQ(get_process_name(), "engine_core_tests");
}

struct LangCase
{
  // The four values are set as LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order; null means
  // the variable is unset.
  const char *language, *lc_all, *lc_messages, *lang, *expected;
};

TEST(Platform, PreferredLanguage)
{
  const char *vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // The caller's values are saved so that the loop at the end can restore or unset each variable.
  std::string saved[4];
  bool had[4];
  for (int i = 0; i < 4; i++)
  {
    const char *v = getenv(vars[i]);
    had[i] = v != nullptr;
    saved[i] = v ? v : "";
  }
  // The rows fix the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG, skipping unset and empty
  // variables. "C" and "POSIX" give "en", and only the first colon-separated LANGUAGE entry
  // counts. The codeset and any "@" part are dropped, '_' becomes '-', and the result is cut to 31
  // characters.
  const LangCase cases[] = {
    {nullptr, nullptr, nullptr, nullptr, "en"},
    {nullptr, nullptr, nullptr, "C", "en"},
    {nullptr, nullptr, nullptr, "POSIX", "en"},
    {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de-DE"},
    {nullptr, nullptr, "fr_FR", "de_DE.UTF-8", "fr-FR"},
    {nullptr, "ja_JP.UTF-8", "fr_FR", "de_DE", "ja-JP"},
    {"pt_BR:pt:en", "C", nullptr, nullptr, "pt-BR"},
    {"", "", "", "ru_RU.KOI8-R", "ru-RU"},
    {nullptr, nullptr, nullptr, "sr_RS@latin", "sr-RS"},
    {nullptr, nullptr, nullptr, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ", "abcdefghijklmnopqrstuvwxyzABCDE"},
  };
  for (const LangCase &c : cases)
  {
    const char *vals[] = {c.language, c.lc_all, c.lc_messages, c.lang};
    for (int i = 0; i < 4; i++)
      vals[i] ? setenv(vars[i], vals[i], 1) : unsetenv(vars[i]);
    EXPECT_STREQ(get_preferred_language(), c.expected);
  }
  for (int i = 0; i < 4; i++)
    had[i] ? setenv(vars[i], saved[i].c_str(), 1) : unsetenv(vars[i]);
}

TEST(Threads, MainThreadAndHandles)
{
  // record_main_thread must run first; is_main_thread then compares the calling thread with the
  // recorded one.
  record_main_thread();
  EXPECT_TRUE(is_main_thread());
  EXPECT_TRUE(pthread_equal(main_thread_id(), current_thread_id()));
  bool other = true;
  std::thread([&] { other = is_main_thread(); }).join();
  EXPECT_FALSE(other);
  int w = 0, a = 0;
  set_main_window(&w);
  set_app_handle(&a);
  EXPECT_EQ(get_main_window(), &w);
  EXPECT_EQ(get_app_handle(), &a);
  set_main_window_title("title");
  set_main_window(nullptr);
  EXPECT_EQ(get_main_window(), nullptr);
}

TEST(CallStack, CaptureAndText)
{
  char out[8192];
  // Null frames give the text "n/a".
  EXPECT_STREQ(call_stack_to_text(out, sizeof(out), nullptr, 64), "n/a");

  void *frames[64];
  capture_call_stack(frames, 64, 0);
  call_stack_to_text(out, sizeof(out), frames, 64);
  int n = 0;
  // The text starts with a header giving the frame count, followed by one line per frame that
  // begins with two spaces, so the count of "\n  " must equal that number.
  ASSERT_EQ(sscanf(out, "Call stack (%d frames):\n", &n), 1);
  EXPECT_GT(n, 1);
  EXPECT_LE(n, 64);
  int lines = 0;
  for (const char *p = out; (p = strstr(p, "\n  ")) != nullptr; p++)
    lines++;
  EXPECT_EQ(lines, n);

  // After clear_call_stack, the text reports 0 frames and has no frame lines.
  clear_call_stack(frames, 64);
  call_stack_to_text(out, sizeof(out), frames, 64);
  EXPECT_STREQ(out, "Call stack (0 frames):\n");

  // Cut silently and always terminated.
  capture_call_stack(frames, 64, 0);
  char small[40];
  // The buffer is filled with 'q' first, so the length check passes only if the writer put a
  // terminator inside the buffer.
  memset(small, 'q', sizeof(small));
  call_stack_to_text(small, sizeof(small), frames, 64);
  EXPECT_LT(strlen(small), sizeof(small));
  EXPECT_EQ(strncmp(small, "Call stack (", 12), 0);
}

TEST(Console, BoundedWriter)
{
  char buf[10];
  // room starts at the buffer size and counts the free bytes, including the one the terminator
  // needs: "12-" leaves 10-3=7.
  BufWriter w{buf, sizeof(buf)};
  buf_writer_printf(&w, "%d-", 12);
  EXPECT_STREQ(buf, "12-");
  EXPECT_EQ(w.room, 7);
  buf_writer_append(&w, "abc", 3);
  EXPECT_STREQ(buf, "12-abc");
  EXPECT_EQ(w.room, 4);
  // A write that does not fit stores room-1 of its bytes plus the terminator, and room drops to 0.
  // With 4 bytes left, only "def" goes in, and further writes change nothing.
  buf_writer_append(&w, "defgh", 5);
  EXPECT_STREQ(buf, "12-abcdef");
  EXPECT_EQ(w.room, 0);
  buf_writer_append(&w, "x", 1);
  buf_writer_printf(&w, "%s", "y");
  EXPECT_STREQ(buf, "12-abcdef");

  char buf2[6];
  BufWriter w2{buf2, sizeof(buf2)};
  // Formatted text is cut the same way: 6 bytes hold "too l" and the terminator.
  buf_writer_printf(&w2, "%s", "too long for it");
  EXPECT_STREQ(buf2, "too l");
  EXPECT_EQ(w2.room, 0);
}

TEST(Console, MirrorFileGetsTheText)
{
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  // While a mirror file is set, console text also goes to it; setting null stops that before the
  // file is read back.
  set_console_mirror_file(f);
  EXPECT_EQ(get_console_mirror_file(), f);
  console_printf("console %d\n", 42);
  console_write("plain\n");
  set_console_mirror_file(nullptr);
  rewind(f);
  char text[64] = {};
  EXPECT_GT(fread(text, 1, sizeof(text) - 1, f), 0u);
  EXPECT_STREQ(text, "console 42\nplain\n");
  fclose(f);
}

} // namespace
