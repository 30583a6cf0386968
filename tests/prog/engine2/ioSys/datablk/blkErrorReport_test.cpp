/*
 * Tests how BLK store errors are reported, by catching every log call through a filter hook and
 * provoking errors through the store. With no error pipe, a type conflict or a missing required
 * param logs one error line, tagged with the BLK source position. An ErrorPipeScope sends reports
 * to a CollectingPipe instead of the log, together with the fatal flag, and a quiet block reports
 * only to a pipe. Pipe scopes nest and apply only to their own thread, and a set fatal switch with
 * no pipe ends the program with exit code 1.
 */
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/coreUtil/fmtArg.h"
#include "blkTestUtil.h"

namespace
{
struct LoggedLine
{
  int level;
  std::string file;
  std::string text;
};
std::vector<LoggedLine> logged;

// Sees every log call with its source position; keeps the BLK ones off the log.
int capture_hook(int code, const char *format, const FmtArg *args, int count, const char *ctx_file, int)
{
  // When the call is the plain "%s" form with one string argument, that argument is the message;
  // for any other call the unformatted format string is kept.
  std::string text = count == 1 && args[0].kind == FMT_STR && std::string(format) == "%s" ? args[0].s : format;
  logged.push_back({code, ctx_file ? ctx_file : "", text});
  return 0;
}

struct LogCapture
{
  LogFilterHook prev;
  // The previous hook is saved in prev and restored by the destructor, so logging returns to
  // normal after each test; logged is cleared so each test sees only its own calls.
  LogCapture() : prev(log_set_filter_hook(capture_hook)) { logged.clear(); }
  ~LogCapture() { log_set_filter_hook(prev); }
};

void make_conflict(DataBlock &b)
{
  b.addStr("x", "s");
  // The name x already holds a string, so adding an int of that name fails with -1 and raises
  // exactly one conflict report.
  EXPECT_EQ(b.addInt("x", 1), -1);
}
} // namespace

TEST(BlkErrorReport, WithoutPipeOneErrorLineWithTheSourcePosition)
{
  // With the fatal switches cleared, the conflict is only reported and the test keeps running.
  BlkSwitchesCleared cleared;
  LogCapture capture;
  DataBlock b;
  make_conflict(b);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, LOGLEVEL_ERR);
  // The first check ties the logged file to BLK_SOURCE_POS, and the second pins that value to the
  // datablk directory.
  EXPECT_EQ(logged[0].file, BLK_SOURCE_POS);
  EXPECT_EQ(logged[0].file, "prog/engine2/ioSys/datablk");
  EXPECT_EQ(logged[0].text, "BLK param 'x' already exists with type: TYPE_STRING in file <unknown>");
}

TEST(BlkErrorReport, RequiredGetterWithoutPipeLogsOneLine)
{
  BlkSwitchesCleared cleared;
  LogCapture capture;
  DataBlock b;
  b.getNameMap()->setSrcName("settings.blk");
  // The required getter returns 0 for the missing param, and the report names the block, the param
  // and the source name set just above.
  EXPECT_EQ(b.addNewBlock("video")->getIntRequired("width"), 0);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, LOGLEVEL_ERR);
  EXPECT_EQ(logged[0].file, "prog/engine2/ioSys/datablk");
  EXPECT_EQ(logged[0].text, "BLK param missing: block='video', param='width' in file <settings.blk>");
}

TEST(BlkErrorReport, PipeTakesTheReportInsteadOfTheLog)
{
  BlkSwitchesCleared cleared;
  LogCapture capture;
  CollectingPipe pipe;
  {
    DataBlock::ErrorPipeScope scope(&pipe);
    DataBlock b;
    make_conflict(b);
    blk_fatal_on_type_error = true; // reaches the pipe as the fatal flag, never the fatal path
    // Setting a real on x, which holds a string, is a second conflict; the pipe gets it with fatal
    // true, while the first entry was made with the switch still cleared.
    b.setReal("x", 2);
  }
  EXPECT_TRUE(logged.empty());
  ASSERT_EQ(pipe.entries.size(), 2u);
  EXPECT_FALSE(pipe.entries[0].fatal);
  EXPECT_TRUE(pipe.entries[1].fatal);
  EXPECT_EQ(pipe.entries[1].text, "BLK param 'x' already exists with type: TYPE_STRING in file <unknown>");
}

TEST(BlkErrorReport, QuietBlockReportsOnlyToAPipe)
{
  BlkSwitchesCleared cleared;
  LogCapture capture;
  DataBlock b;
  b.setQuiet(true);
  make_conflict(b);
  EXPECT_TRUE(logged.empty());

  CollectingPipe pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  // The quiet block that logged nothing above still delivers its conflict to a pipe once one is in
  // scope.
  EXPECT_EQ(b.addReal("x", 1), -1);
  EXPECT_EQ(pipe.entries.size(), 1u);
  EXPECT_TRUE(logged.empty());
}

TEST(BlkErrorReport, PipeScopesNestAndStayOnTheirThread)
{
  CollectingPipe outer, inner;
  EXPECT_EQ(blk_get_error_pipe(), nullptr);
  {
    DataBlock::ErrorPipeScope a(&outer);
    EXPECT_EQ(blk_get_error_pipe(), &outer);
    {
      DataBlock::ErrorPipeScope b(&inner);
      EXPECT_EQ(blk_get_error_pipe(), &inner);
      DataBlock::ErrorPipeScope keep(nullptr);
      EXPECT_EQ(blk_get_error_pipe(), &inner) << "null keeps the current pipe";
    }
    EXPECT_EQ(blk_get_error_pipe(), &outer);
    DataBlock::IErrorReporterPipe *seen = &outer;
    // seen starts as &outer, so it becomes null only if the new thread really finds no pipe.
    std::thread([&] { seen = blk_get_error_pipe(); }).join();
    EXPECT_EQ(seen, nullptr);
  }
  EXPECT_EQ(blk_get_error_pipe(), nullptr);
}

TEST(BlkErrorReport, FileLabel)
{
  DataBlock b;
  // A name map with no names gives "empty"; with names but no source name, or an empty one, it
  // gives "unknown".
  EXPECT_STREQ(blk_file_label(b.getNameMap()), "empty");
  b.addInt("x", 1);
  EXPECT_STREQ(blk_file_label(b.getNameMap()), "unknown");
  b.getNameMap()->setSrcName("");
  EXPECT_STREQ(blk_file_label(b.getNameMap()), "unknown");
  b.getNameMap()->setSrcName("a.blk");
  EXPECT_STREQ(blk_file_label(b.getNameMap()), "a.blk");
}

TEST(BlkErrorReportDeathTest, SwitchSetWithoutPipeEndsTheProgram)
{
  // The "threadsafe" style re-runs the test binary to execute the death statement in a fresh
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      BlkSwitchesCleared cleared;
      blk_fatal_on_type_error = true;
      DataBlock b;
      b.addStr("x", "s");
      b.addInt("x", 1);
    },
    testing::ExitedWithCode(1), "");
}
