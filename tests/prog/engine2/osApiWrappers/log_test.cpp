/*
 * Checks how the engine log formats and routes lines, using LogCapture to read each destination
 * back. The prefix builder is tested directly: time in milliseconds shown as seconds with two
 * truncated decimals, a four-byte tag, an optional thread marker, and a shorter form for
 * continuations. The remaining tests drive the public calls and check the written text. They cover
 * levels and channels, continuations, one-line source context, formatter records and C argument
 * lists, very long messages, filter lists with the observer and filter hook, level copies and the
 * fatal companion, write counters with the size cap, the scramble hook, and threads.
 */
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "tests/prog/engine2/osApiWrappers/logCapture.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <string.h>
#include <thread>
#include <vector>

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace
{

struct PrefixCase
{
  const char *what;
  uint32_t tag;
  int timeMs;
  int marker;
  std::string expected;
};

// Four characters packed into one code, used as the tag argument of the prefix builder.
const uint32_t TAG_F = make_log_code('[', 'F', ']', ' ');
const uint32_t TAG_E = make_log_code('[', 'E', ']', ' ');
const uint32_t TAG_W = make_log_code('[', 'W', ']', ' ');
const uint32_t TAG_D = make_log_code('[', 'D', ']', ' ');
const uint32_t TAG_R = make_log_code('[', 'R', ']', ' ');

TEST(LogLineLayout, PrefixTable)
{
  // Time is truncated, not rounded, and right-aligned in six columns that widen as needed: 1234 ms
  // gives "  1.23", 999 gives "  0.99", and 1234567 gives "1234.56". A time of -1 marks a
  // continuation, which drops the time and, for debug, the tag as well.
  const PrefixCase cases[] = {
    {"debug at 1.234 s", TAG_D, 1234, -1, "  1.23 [D]  "},
    {"fatal at 0", TAG_F, 0, -1, "  0.00 [F]  "},
    {"error", TAG_E, 5009, -1, "  5.00 [E]  "},
    {"warning", TAG_W, 999, -1, "  0.99 [W]  "},
    {"remark", TAG_R, 60010, -1, " 60.01 [R]  "},
    {"wide seconds", TAG_D, 1234567, -1, "1234.56 [D]  "},
    {"script channel", uint32_t(LOG_CHANNEL_PIVN), 1234, -1, "  1.23 PIVN "},
    {"value 5: the byte and three blanks", 5, 0, -1, std::string("  0.00 \x05    ", 12)},
    {"zero bytes show as blanks", uint32_t(make_log_code('X', 0, 'Z', 'Q')), 10, -1, "  0.01 X ZQ "},
    {"fourth char blank below 0x1000000", uint32_t(make_log_code('A', 'B', 'C', 0)), 10, -1, "  0.01 ABC  "},
    {"marker 1 and up", TAG_E, 65432, 3, " 65.43 [E]  $03 "},
    {"marker 0 is not shown", TAG_E, 65432, 0, " 65.43 [E]  "},
    {"continuation debug has no prefix", TAG_D, -1, -1, ""},
    {"continuation warning has the tag only", TAG_W, -1, -1, "[W]  "},
    {"continuation channel", uint32_t(LOG_CHANNEL_PIVN), -1, 2, "PIVN "},
  };
  for (const PrefixCase &c : cases)
  {
    char buf[64];
    // Returns the number of characters written.
    int n = log_format_prefix(buf, sizeof(buf), c.tag, c.timeMs, c.marker);
    EXPECT_EQ(std::string(buf, n), c.expected) << c.what;
  }
}

TEST(LogLineLayout, PrefixIsCutToTheRoom)
{
  char buf[5];
  // A five-byte buffer leaves room for four characters and the terminator.
  int n = log_format_prefix(buf, sizeof(buf), TAG_D, 1234, -1);
  EXPECT_EQ(n, 4);
  EXPECT_STREQ(buf, "  1.");
}

class LogTest : public ::testing::Test
{
protected:
  LogCapture cap;
};

TEST_F(LogTest, LinesByLevelAndChannel)
{
  debug("hello %d", 5);
  logerr("bad %s", "thing");
  logwarn("careful");
  logremark("note");
  log_printf(LOG_CHANNEL_PIVN, "print from script");
  // Code -1 writes nothing, while code 5 on the next line shows as the raw byte plus three blanks.
  log_printf(-1, "never");
  log_printf(5, "five");
  std::string t = cap.text();
  std::regex re("^ *\\d+\\.\\d\\d \\[D\\]  hello 5\n"
                " *\\d+\\.\\d\\d \\[E\\]  bad thing\n"
                " *\\d+\\.\\d\\d \\[W\\]  careful\n"
                " *\\d+\\.\\d\\d \\[R\\]  note\n"
                " *\\d+\\.\\d\\d PIVN print from script\n"
                " *\\d+\\.\\d\\d \x05    five\n$");
  EXPECT_TRUE(std::regex_match(t, re)) << t;
  EXPECT_THAT(t, ::testing::Not(HasSubstr("never")));
}

TEST_F(LogTest, TimeStampsOff)
{
  // With timestamps off, debug lines carry no tag while other levels keep theirs.
  log_setup_time_prefix(false, false, 0);
  debug("plain");
  logerr("err");
  log_setup_time_prefix(true, false, 0);
  EXPECT_EQ(cap.text(), "plain\n[E]  err\n");
}

TEST_F(LogTest, ContinuationLines)
{
  // Text without a newline makes the next message a continuation: a debug continuation gets no
  // prefix, while a warning adds its tag inline.
  debug_printf_no_newline("part one, ");
  debug("part two");
  debug_printf_no_newline("w: ");
  logwarn("then warning");
  std::string t = cap.text();
  EXPECT_TRUE(std::regex_match(t, std::regex("^ *\\d+\\.\\d\\d \\[D\\]  part one, part two\n"
                                             " *\\d+\\.\\d\\d \\[D\\]  w: \\[W\\]  then warning\n$")))
    << t;
}

TEST_F(LogTest, SourcePositionAppliesToOneLine)
{
  // Leading "../", "..\\" and "./" are stripped from the file name, and the position is printed
  // only on the next line.
  log_set_context("../..\\./src/engine/a.cpp", 12);
  logerr("with position");
  logerr("without");
  // A checkpoint writes its own debug line of the form "cp: file,line".
  log_checkpoint("./app/delegate.mm", 40);
  std::string t = cap.text();
  EXPECT_THAT(t, HasSubstr("[E]  . src/engine/a.cpp,12: with position\n"));
  EXPECT_THAT(t, HasSubstr("[E]  without\n"));
  EXPECT_THAT(t, HasSubstr("[D]  cp: app/delegate.mm,40\n"));
}

TEST_F(LogTest, ContextWithoutNewlineMakesTheNextLineAContinuation)
{
  // Passing false as the last argument keeps the newline off line a, so b is appended as a
  // continuation with its tag inline.
  log_set_context("x.cpp", 1, 0, false);
  logerr("a");
  logerr("b");
  EXPECT_TRUE(std::regex_match(cap.text(), std::regex("^ *\\d+\\.\\d\\d \\[E\\]  \\. x\\.cpp,1: a\\[E\\]  b\n$"))) << cap.text();
}

TEST_F(LogTest, FormatterRecords)
{
  auto a = fmt_args("abc", 42, 2.5);
  log_message(LOGLEVEL_DEBUG, "%s=%d (%g)", a.data(), int(a.size()));
  // With no arguments the format is copied as is, so a lone "%" survives.
  log_message(LOGLEVEL_DEBUG, "100%", nullptr, 0);
  EXPECT_THAT(cap.text(), HasSubstr("[D]  abc=42 (2.5)\n"));
  EXPECT_THAT(cap.text(), HasSubstr("[D]  100%\n"));
}

static void log_va_list_entry(int level, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  // A count of -1 tells log_message the pointer refers to a C argument list rather than to
  // formatter records.
  log_message(level, format, (const FmtArg *)(void *)&ap, -1);
  va_end(ap);
}

TEST_F(LogTest, CArgumentListThroughLogMessage)
{
  log_va_list_entry(LOGLEVEL_ERR, "%s-%d", "va", 7);
  EXPECT_THAT(cap.text(), HasSubstr("[E]  va-7\n"));
}

// Long messages leave the stack buffer and are formatted again on the heap; a C argument
// list must be copied for the second pass or the arguments come out wrong.
TEST_F(LogTest, LongMessagesAreWrittenWhole)
{
  std::string big(20000, 'x');
  big[0] = 'S';
  big.back() = 'E';
  logerr("[%s|%d|%s]", big.c_str(), 1234, "tail");
  auto a = fmt_args(big.c_str(), 99);
  log_message(LOGLEVEL_WARN, "<%s/%d>", a.data(), int(a.size()));
  std::string t = cap.text();
  EXPECT_THAT(t, HasSubstr(std::string("[E]  [") + big + "|1234|tail]\n"));
  EXPECT_THAT(t, HasSubstr(std::string("[W]  <") + big + "/99>\n"));
  // Lengths right around the stack buffer's edge.
  for (int n = 8150; n < 8200; n += 7)
  {
    std::string s(n, 'y');
    debug("%s!", s.c_str());
    EXPECT_THAT(cap.text(), HasSubstr(std::string("[D]  ") + s + "!\n")) << n;
  }
}

TEST_F(LogTest, VeryLongCArgumentMessageIsCut)
{
  std::string big(200000, 'z');
  debug("%s", big.c_str());
  std::string t = cap.text();
  size_t start = t.find("[D]  ") + 5;
  size_t end = t.find('\n', start);
  // After the tag the line holds 131072 characters plus 7 more, far short of the 200000 requested.
  EXPECT_EQ(end - start, 131072u + 7u);
}

// A thread keeps the buffer of its longest line for later ones: every later line, shorter
// or longer, around that buffer's edge or past the C-argument cut, comes out as it would
// on its own.
TEST_F(LogTest, LongLinesAfterLongLinesOnOneThread)
{
  std::thread worker([] {
    const int sizes[] = {20000, 100, 20009, 20010, 20011, 19990, 131072 + 50, 8190, 20000};
    for (int n : sizes)
      debug("<%s>", std::string(size_t(n), 'a').c_str());
    std::string big(200000, 'r');
    auto a = fmt_args(big.c_str());
    log_message(LOGLEVEL_DEBUG, "<%s>", a.data(), 1); // records are cut only at 1 MiB
  });
  worker.join();
  std::string t = cap.text();
  std::vector<size_t> lengths;
  for (size_t pos = 0; (pos = t.find("[D]  ", pos)) != std::string::npos;)
  {
    size_t end = t.find('\n', pos);
    lengths.push_back(end - pos - 5);
    pos = end;
  }
  // Each line is n plus two for the angle brackets; the 131072 + 50 case is cut to the same length
  // as in the previous test, while the formatter record is kept whole at 200002.
  EXPECT_EQ(lengths, (std::vector<size_t>{20002, 102, 20011, 20012, 20013, 19992, 131072 + 7, 8192, 20002, 200002}));
}

TEST_F(LogTest, FilterLists)
{
  const int32_t allow_err[] = {1};
  // Allowing only code 1 keeps errors and drops debug and warnings; denying code 3 next drops
  // debug only, and empty lists let everything through.
  log_set_filter_lists(allow_err, 1, nullptr, 0, nullptr, 0);
  debug("d1");
  logerr("e1");
  logwarn("w1");
  const int32_t deny_debug[] = {3};
  log_set_filter_lists(nullptr, 0, deny_debug, 1, nullptr, 0);
  debug("d2");
  logerr("e2");
  logwarn("w2");
  log_printf(LOG_CHANNEL_PIVN, "p2");
  log_set_filter_lists(nullptr, 0, nullptr, 0, nullptr, 0);
  debug("d3");
  std::string t = cap.text();
  for (const char *absent : {"d1", "w1", "d2"})
    EXPECT_THAT(t, ::testing::Not(HasSubstr(absent))) << absent;
  for (const char *present : {"e1", "e2", "w2", "p2", "d3"})
    EXPECT_THAT(t, HasSubstr(present)) << present;
}

static std::vector<std::string> observed;
static int filter_hook_calls = 0;

TEST_F(LogTest, ObserverAndFilterHook)
{
  observed.clear();
  const int32_t observe[] = {LOG_CHANNEL_PIVN, LOGLEVEL_ERR};
  const int32_t deny[] = {LOGLEVEL_ERR};
  // The error code is both denied and observed; a denied line never reaches the observer, so only
  // the script line is seen.
  log_set_filter_lists(nullptr, 0, deny, 1, observe, 2);
  log_observer_hook = [](int code, const char *format, const FmtArg *, int) {
    observed.push_back(std::to_string(code) + ":" + format);
  };
  log_printf(LOG_CHANNEL_PIVN, "seen %d", 1);
  logerr("denied, so not observed");
  debug("not observed");
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0], std::to_string(LOG_CHANNEL_PIVN) + ":seen %d");

  // The final hook decides whatever the lists said.
  filter_hook_calls = 0;
  // Setting the hook returns the one it replaces: nullptr here, and the installed hook when it is
  // cleared later.
  EXPECT_EQ(log_set_filter_hook([](int code, const char *, const FmtArg *, int, const char *file, int line) {
    filter_hook_calls++;
    return (code == LOGLEVEL_ERR && file && strcmp(file, "f.cpp") == 0 && line == 3) ? 1 : 0;
  }),
    nullptr);
  log_set_context("f.cpp", 3);
  // The hook lets this error through although the deny list holds it, and holds back the debug
  // line the lists would allow; it is called once per line.
  logerr("let through by the hook");
  debug("held back by the hook");
  EXPECT_NE(log_set_filter_hook(nullptr), nullptr);
  EXPECT_EQ(filter_hook_calls, 2);
  std::string t = cap.text();
  EXPECT_THAT(t, HasSubstr("seen 1"));
  EXPECT_THAT(t, HasSubstr(". f.cpp,3: let through by the hook"));
  EXPECT_THAT(t, ::testing::Not(HasSubstr("held back")));
  EXPECT_THAT(t, ::testing::Not(HasSubstr("denied")));
}

TEST_F(LogTest, LevelCopiesAndFatalCompanion)
{
  debug("dbg");
  logwarn("wrn");
  logerr("err");
  log_printf(LOGLEVEL_FATAL, "ftl");
  // Every level lands in the main file, while each copy holds only its own level.
  EXPECT_THAT(cap.text(LOG_FILE_MAIN), MatchesRegex(".*dbg.*wrn.*err.*ftl.*"));
  EXPECT_TRUE(std::regex_match(cap.text(LOG_FILE_WARN), std::regex("^ *\\d+\\.\\d\\d \\[W\\]  wrn\n$")));
  EXPECT_TRUE(std::regex_match(cap.text(LOG_FILE_ERR), std::regex("^ *\\d+\\.\\d\\d \\[E\\]  err\n$")));
  EXPECT_TRUE(std::regex_match(cap.text(LOG_FILE_FATAL), std::regex("^ *\\d+\\.\\d\\d \\[F\\]  ftl\n$")));
  log_printf(LOGLEVEL_FATAL, "second");
  // The fatal companion keeps earlier fatal lines and appends new ones.
  EXPECT_THAT(cap.text(LOG_FILE_FATAL), MatchesRegex(".*ftl\n.*second\n"));

  log_set_level_copies(false);
  logerr("main only");
  EXPECT_THAT(cap.text(LOG_FILE_MAIN), HasSubstr("main only"));
  EXPECT_THAT(cap.text(LOG_FILE_ERR), ::testing::Not(HasSubstr("main only")));
  log_set_level_copies(true);
}

TEST_F(LogTest, WrittenCountersAndSizeCap)
{
  log_setup_time_prefix(false, false, 0);
  debug("12345");
  // Five characters plus the newline, with no prefix, count as 6.
  EXPECT_EQ(log_written[LOG_FILE_MAIN].load(), 6);
  // Once the main file has written as much as the cap, further lines to it are dropped, while the
  // error copy still receives its line.
  log_size_cap = 6;
  debug("dropped");
  logerr("kept in the error copy only");
  log_size_cap = 0;
  EXPECT_EQ(cap.text(), "12345\n");
  EXPECT_THAT(cap.text(LOG_FILE_ERR), HasSubstr("kept in the error copy only"));
}

static std::string scrambled_indexes;

TEST_F(LogTest, ScrambleHookSeesEveryWrite)
{
  scrambled_indexes.clear();
  LogFileHooks hooks = log_get_file_hooks();
  // The hook runs on each destination's bytes before they are written.
  hooks.scramble = [](char *bytes, int len, int index) {
    scrambled_indexes += char('0' + index);
    for (int i = 0; i < len; i++)
      bytes[i] ^= 0x20;
  };
  log_set_file_hooks(hooks);
  log_setup_time_prefix(false, false, 0);
  logerr("ab");
  // One error line goes to the main file (3) first, then to its error copy (1).
  EXPECT_EQ(scrambled_indexes, "31");
  // "[E]  ab\n" with each byte XOR 0x20 reads "{e}", two zero bytes, "AB" and "*".
  EXPECT_EQ(cap.text(), std::string("{e}\0\0AB*", 8));
}

TEST_F(LogTest, ThreadsNeverMixCharactersWithinALine)
{
  constexpr int threads = 4, lines = 300;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([t] {
      // Each thread's payload has its own letter and a length of 100 + 37 * t, so a mixed line
      // fails the regex or the length check.
      std::string payload(100 + t * 37, char('a' + t));
      for (int i = 0; i < lines; i++)
        debug("T%d %s %d", t, payload.c_str(), i);
    });
  for (auto &th : pool)
    th.join();
  std::string t = cap.text();
  std::regex line_re("^ *\\d+\\.\\d\\d \\[D\\]  T(\\d) ([a-d]+) (\\d+)$");
  int count = 0;
  size_t pos = 0;
  while (pos < t.size())
  {
    size_t nl = t.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = t.substr(pos, nl - pos);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
    int th = std::stoi(m[1]);
    EXPECT_EQ(m[2].str(), std::string(100 + th * 37, char('a' + th)));
    count++;
    pos = nl + 1;
  }
  EXPECT_EQ(count, threads * lines);
}

TEST_F(LogTest, ThreadMarkersAndBanner)
{
  record_main_thread();
  log_enable_thread_markers(true);
  std::thread worker([] {
    char name[32] = "worker-one";
    log_set_thread_name(name);
    strcpy(name, "overwritten"); // the log keeps its own copy
    debug("from worker");
    debug("again");
  });
  worker.join();
  debug("from main");
  log_enable_thread_markers(false);
  std::string t = cap.text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(t, m,
    std::regex("---\\$([0-9A-F]{2}) worker-one ---\n *\\d+\\.\\d\\d \\[D\\]  \\$([0-9A-F]{2}) from worker\n"
               " *\\d+\\.\\d\\d \\[D\\]  \\$([0-9A-F]{2}) again\n")))
    << t;
  // The banner and both lines carry the same two-digit hex marker, which is at least 1 for the
  // worker.
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[2], m[3]);
  EXPECT_GE(std::stoi(m[1], nullptr, 16), 1);
  // The main thread is number 1, so its marker is 00 and is not written; its banner is.
  EXPECT_TRUE(std::regex_search(t, std::regex("---\\$00  ---\n *\\d+\\.\\d\\d \\[D\\]  from main\n"))) << t;
}

TEST_F(LogTest, DroppedWithoutDestination)
{
  log_set_file_hooks(LogFileHooks{});
  // With no open hook no file is opened, so nothing is counted.
  debug("nowhere");
  EXPECT_EQ(log_written[LOG_FILE_MAIN].load(), 0);
}

TEST(LogTimeOfDay, PrefixShowsLocalTime)
{
  // The time-of-day prefix stays installed once set up, so check it in a child process.
  EXPECT_EXIT(
    {
      LogCapture cap;
      log_setup_time_prefix(true, true, 2);
      logerr("tod");
      fprintf(stderr, "%s", cap.text().c_str());
      fflush(stderr);
      _exit(0);
    },
    ::testing::ExitedWithCode(0), "^[ 12][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9][0-9] \\[E\\]  tod\n$");
}

} // namespace
