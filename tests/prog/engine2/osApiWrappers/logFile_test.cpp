/*
 * Exercises log file setup through log_start_file. It covers how the target path is chosen: a
 * folder ending in a slash gives a dated name, a relative name resolves against the working
 * folder, and a trailing "#" gives a scrambled .clog. It also checks whether an earlier file is
 * deleted or appended to with a separator, the 0600 mode on every file, reading back the tail of a
 * scrambled log, per-thread line order under load, and paths that cannot be written. Each test
 * starts from fresh base paths and a scratch folder, and TearDown restarts with no destination.
 */
#include "prog/engine2/osApiWrappers/logFile.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "prog/engine2/osApiWrappers/log.h"
#include "tests/prog/engine2/osApiWrappers/fileTestUtil.h"

using namespace filetest;

namespace
{
// Every log file opened fresh starts with this header line.
const char *const HEADER_START = "BUILD TIMESTAMP:   ";

class LogFileTest : public ::testing::Test
{
protected:
  std::string dir;
  void SetUp() override
  {
    init_case_tables();
    clear_base_paths();
    add_base_path("");
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override
  {
    log_close_all();
    log_start_file(nullptr, true, false, 0, false); // no destinations any more
    clear_base_paths();
    std::filesystem::remove_all(dir);
  }
  std::string at(const std::string &rel) const { return dir + "/" + rel; }
};

TEST_F(LogFileTest, DatedFileInFolderWithHeaderAndFatalCompanion)
{
  log_start_file((dir + "/logs/").c_str(), true, false, 0, false);
  std::string path = log_get_path();
  // Metacharacters in the scratch path are escaped so it matches literally; the name is date and
  // time fields joined by underscores, then a double underscore and the process id.
  std::regex pattern(std::regex_replace(dir, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                     "/logs/\\d{4}_\\d{2}_\\d{2}_\\d{2}_\\d{2}_\\d{2}__" + std::to_string(getpid()) + "\\.txt");
  EXPECT_TRUE(std::regex_match(path, pattern)) << path;
  EXPECT_EQ(std::string(log_get_dir()), dir + "/logs/");
  EXPECT_EQ(std::string(log_get_fatal_path()), path + ".fatal");
  EXPECT_FALSE(std::filesystem::exists(path)); // opened by the first line only

  debug("hello %d", 7);
  logerr("broken");
  log_printf(LOGLEVEL_FATAL, "the end");
  flushDebugFile();
  std::string text = read_file(path);
  ASSERT_EQ(text.rfind(HEADER_START, 0), 0u) << text;
  // The header is its first line plus the blank line after it, hence the +2 past the first
  // newline.
  std::string header = text.substr(0, text.find('\n') + 2);
  // Month abbreviation, day padded with a space, year, then time of day.
  EXPECT_TRUE(std::regex_match(header, std::regex("BUILD TIMESTAMP:   [A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d{2}:\\d{2}:\\d{2}\n\n")))
    << header;
  EXPECT_NE(text.find("[D]  hello 7\n"), std::string::npos);
  EXPECT_NE(text.find("[E]  broken\n"), std::string::npos);
  std::string fatal = read_file(path + ".fatal");
  EXPECT_NE(fatal.find("[F]  the end\n"), std::string::npos);
  // The fatal companion receives only fatal lines.
  EXPECT_EQ(fatal.find("broken"), std::string::npos);
}

TEST_F(LogFileTest, RelativePathAndFreshStartDeletesOldFile)
{
  std::filesystem::path old = std::filesystem::current_path();
  // A relative name resolves against the working folder, so that folder is switched to the scratch
  // folder and restored before the file is read by absolute path.
  std::filesystem::current_path(dir);
  write_file(at("run.log"), "stale content\n");
  write_file(at("fatalerr"), "stale fatal\n");
  log_start_file("run.log", true, false, 0, false);
  EXPECT_EQ(std::string(log_get_path()), dir + "/run.log");
  // For this relative name the fatal companion is a fixed "fatalerr" in the same folder.
  EXPECT_EQ(std::string(log_get_fatal_path()), dir + "/fatalerr");
  // A fresh start deletes both earlier files before any line is written.
  EXPECT_FALSE(std::filesystem::exists(at("run.log")));
  EXPECT_FALSE(std::filesystem::exists(at("fatalerr")));
  debug("fresh");
  flushDebugFile();
  std::filesystem::current_path(old);
  std::string text = read_file(at("run.log"));
  EXPECT_EQ(text.find("stale"), std::string::npos);
  EXPECT_EQ(text.rfind(HEADER_START, 0), 0u);
}

TEST_F(LogFileTest, AppendModeWritesTheSeparator)
{
  std::string path = at("append.log");
  write_file(path, "previous run\n");
  log_start_file(path.c_str(), true, false, 0, true);
  debug("second run");
  flushDebugFile();
  std::string text = read_file(path);
  // Appending puts a blank line, a dashed rule and a blank line between the old content and the
  // new header.
  ASSERT_EQ(text.rfind("previous run\n\n-------\n\nBUILD TIMESTAMP:   ", 0), 0u) << text;
  EXPECT_NE(text.find("second run"), std::string::npos);

  // A line after log_close_all reopens the file for appending: separator again, no second header.
  log_close_all();
  debug("late line");
  flushDebugFile();
  std::string after = read_file(path);
  // The earlier content stays as an untouched prefix.
  ASSERT_EQ(after.rfind(text, 0), 0u);
  std::string tail = after.substr(text.size());
  EXPECT_EQ(tail.rfind("\n-------\n\n", 0), 0u) << tail;
  EXPECT_EQ(tail.find(HEADER_START), std::string::npos);
  EXPECT_NE(tail.find("late line"), std::string::npos);
}

TEST_F(LogFileTest, AppendToMissingFileHasNoSeparator)
{
  std::string path = at("new/append.log");
  // The missing "new" folder is created, and with no earlier content to separate from, the file
  // starts with the header.
  log_start_file(path.c_str(), true, false, 0, true);
  debug("only run");
  flushDebugFile();
  EXPECT_EQ(read_file(path).rfind(HEADER_START, 0), 0u);
}

// Log lines may carry secrets (addresses with access tokens): every log file is readable by
// its owner only, also a file kept from an earlier run with a wider mode.
TEST_F(LogFileTest, LogFilesAreTheirOwnersAlone)
{
  // Under umask 022 a default file would come out 0644, so 0600 shows the mode is set explicitly;
  // existing files are widened to 0644 first to show they get narrowed too.
  const mode_t oldMask = umask(022);
  struct Case
  {
    const char *name;
    bool append;
    bool existed;
  } cases[] = {{"fresh.log", false, false}, {"kept.log", true, true}, {"new/append.log", true, false},
    {"replaced.log", false, true}};
  for (const Case &c : cases)
  {
    std::string path = at(c.name);
    if (c.existed)
    {
      write_file(path, "earlier\n");
      chmod(path.c_str(), 0644);
    }
    log_start_file(path.c_str(), true, false, 0, c.append);
    debug("line");
    log_printf(LOGLEVEL_FATAL, "the end");
    flushDebugFile();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    ASSERT_EQ(stat((path + ".fatal").c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    // Closing ends each case so the next start opens its files anew.
    log_close_all();
  }
  // The fallback without asynchronous output opens its files the same way.
  FILE *f = log_fopen_private(at("plain.log").c_str(), "ab");
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct stat st;
  ASSERT_EQ(stat(at("plain.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(oldMask);
}

TEST_F(LogFileTest, ScrambledFolderLog)
{
  // A target ending in "#" asks for a scrambled log with a .clog name, whose raw bytes hold
  // neither header nor message text.
  log_start_file((dir + "/#").c_str(), true, false, 0, false);
  std::string path = log_get_path();
  ASSERT_GT(path.size(), 5u);
  EXPECT_EQ(path.substr(path.size() - 5), ".clog");
  debug("secret line");
  flushDebugFile();
  std::string raw = read_file(path);
  EXPECT_EQ(raw.find("BUILD"), std::string::npos);
  EXPECT_EQ(raw.find("secret"), std::string::npos);

  // The tail starts where the key restarts, so it reads back in clear.
  int pos = int(raw.size() % 128);
  // The expected length counts whole 128-byte key periods in the request, drops one when the
  // remainder is below the key position, then adds that position: with pos 50, a request of 300
  // gives (2 - 1) * 128 + 50 = 178.
  EXPECT_EQ(log_tail_length(300, 3), ((300 / 128) - (300 % 128 < pos ? 1 : 0)) * 128 + pos);
  char buf[4096];
  int n = log_read_tail(buf, sizeof(buf));
  ASSERT_GT(n, 0);
  std::string tail(buf, size_t(n));
  EXPECT_NE(tail.find("secret line\n"), std::string::npos) << tail;

  uint8_t zero_key[128] = {};
  log_set_scramble_key(zero_key, 0); // an all-zero key switches scrambling off
}

TEST(LogTailLength, Arithmetic)
{
  log_start_file(nullptr, true, false, 0, false); // key positions 0
  // Zero and negative requests give nothing.
  EXPECT_EQ(log_tail_length(0, 3), 0);
  EXPECT_EQ(log_tail_length(-5, 3), 0);
  // With key position 0 the request rounds down to whole periods: 300 gives 2 * 128 = 256, and 127
  // gives 0.
  EXPECT_EQ(log_tail_length(300, 3), 256);
  EXPECT_EQ(log_tail_length(127, 3), 0);
}

TEST_F(LogFileTest, BurstFromSeveralThreadsKeepsEveryLineInOrder)
{
  std::string path = at("burst.log");
  log_start_file(path.c_str(), true, false, 0, false);
  const int threads = 6, lines = 400;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([t] {
      for (int i = 0; i < lines; i++)
        debug("thread %d line %d %s", t, i, i % 7 == 0 ? std::string(3000, 'p').c_str() : "");
    });
  for (auto &th : pool)
    th.join();
  flushDebugFile();

  std::string text = read_file(path);
  EXPECT_EQ(text.rfind(HEADER_START, 0), 0u);
  std::vector<int> next(threads, 0);
  size_t start = 0;
  int total = 0;
  while (start < text.size())
  {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      break;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    int t, i;
    // Lines without the tag, such as the header, are skipped.
    size_t at_tag = line.find("[D]  thread ");
    if (at_tag == std::string::npos)
      continue;
    ASSERT_EQ(sscanf(line.c_str() + at_tag, "[D]  thread %d line %d", &t, &i), 2) << line;
    // next[t] is the index each thread should show next, so any loss or reordering within a thread
    // fails here.
    ASSERT_EQ(i, next[t]) << "thread " << t;
    next[t]++;
    total++;
  }
  EXPECT_EQ(total, threads * lines);
}

TEST_F(LogFileTest, UnwritableFolderDropsTheDestination)
{
  // A plain file where a folder is needed makes folder creation fail; the lines are dropped and no
  // log file appears.
  write_file(at("blocker"), "a file where a folder should be");
  log_start_file((dir + "/blocker/sub/x.log").c_str(), true, false, 0, false);
  debug("lost");
  debug("lost again");
  flushDebugFile();
  EXPECT_FALSE(std::filesystem::exists(at("blocker/sub/x.log")));
}

TEST_F(LogFileTest, TooLongPathIsRefusedNotCut)
{
  // A 600-character name is rejected whole: the path stays empty and nothing is created, rather
  // than a shortened name being used.
  std::string longp = dir + "/" + std::string(600, 'l') + ".log";
  log_start_file(longp.c_str(), true, false, 0, false);
  EXPECT_STREQ(log_get_path(), "");
  debug("goes nowhere");
  flushDebugFile();
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}
} // namespace
