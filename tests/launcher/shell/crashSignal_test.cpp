// Real crashes, each in a child process (a death test): the crash handler catches the signal,
// writes the dump record into the log folder, starts the crash-report tool, sends one
// "on_crash.occurences" statistic and ends the process with exit code 1.
#include "httpsTestServer.h"
#include "launcher/shell/crashReporting.h"
#include "launcher/shell/statistics.h"
#include "prog/engine2/osApiWrappers/logFile.h"
#include "prog/engine2/startup/fatalError.h"
#include "shellTestSupport.h"
#include "stackOverflow.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

using shelltest::ScratchFolder;
using Args = std::vector<std::string>;

namespace
{
enum class How
{
  ForbiddenWrite,
  StackOverflow,
  FatalError,
  Abort,
  Raise,
};

// A page that may not be touched (a null pointer would be caught by the sanitizer first).
volatile int *g_forbidden = nullptr;

void engine_log_sink(const char *text)
{
  if (std::string(text) != "\n")
    debug("%s", text);
}

// What a crashing launcher has done before the crash: its log file in the scratch folder,
// the updater log routed into it, crash reporting set up with the executable there.
[[noreturn]] void crash_in_child(const std::string &dir, int statsPort, How how, int sig = 0)
{
  log_start_file((dir + "/launcher.log").c_str(), true, false, 0, false);
  vy_log_set_sink(engine_log_sink);
  stats_set_service("127.0.0.1", uint16_t(statsPort));
  static std::string args[] = {dir + "/launcher", "-token", "s3cret", "-data", "my skin"};
  static char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
  engine_argc = 5;
  engine_argv = argv;
  setup_crash_reporting_for(VyPath(dir + "/launcher"), "0.9.4.231");
  debug("before the crash");
  switch (how)
  {
    case How::ForbiddenWrite: *g_forbidden = 1; break;
    case How::StackOverflow: shelltest::overflow_stack(); break;
    case How::FatalError: ORV_FATAL("boom %d", 7);
    case How::Abort: abort();
    case How::Raise: raise(sig); break;
  }
  _exit(3); // the crash did not end the process
}

std::vector<std::string> dump_files(const std::string &folder)
{
  std::vector<std::string> out;
  if (DIR *d = opendir(folder.c_str()))
  {
    while (dirent *e = readdir(d))
    {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0)
        out.push_back(name);
    }
    closedir(d);
  }
  return out;
}

struct CrashSignalTest : ::testing::Test
{
  void SetUp() override
  {
    // The child must share this process's scratch folder and statistics receiver.
    GTEST_FLAG_SET(death_test_style, "fast");
    shelltest::install_helper(tool, 0755);
  }

  // Checks what one crash left: the record (returned), the tool's command line, the statistic.
  std::string check_report(const std::string &firstLines)
  {
    const std::vector<std::string> dumps = dump_files(dir.path());
    EXPECT_EQ(dumps.size(), 1u);
    if (dumps.size() != 1)
      return {};
    const std::string id = dumps[0].substr(0, dumps[0].size() - 4);
    const std::string record = shelltest::read_file(dir / dumps[0]);
    EXPECT_EQ(record.rfind("Velkrin crash dump\nid: " + id + "\n" + firstLines, 0), 0u) << record;
    EXPECT_NE(record.find("\nstack: "), std::string::npos) << record;
    EXPECT_EQ(record.substr(record.size() - 4), "end\n") << record;

    const Args argv = shelltest::recorded_argv(tool);
    EXPECT_EQ(shelltest::value_of(argv, "--ProductName"), "Launcher");
    EXPECT_EQ(shelltest::value_of(argv, "--Version"), "0.9.4.231");
    EXPECT_EQ(shelltest::value_of(argv, "--useragent"), "VL");
    EXPECT_EQ(shelltest::value_of(argv, "--dump_id"), id);
    EXPECT_EQ(shelltest::value_of(argv, "--log"), dir / "launcher.log");
    // The launcher's own command line after "--", its secret masked.
    const Args tail = {"--", dir / "launcher", "-token", "***", "-data", "\\\"my skin\\\""};
    EXPECT_TRUE(argv.size() >= tail.size() && Args(argv.end() - long(tail.size()), argv.end()) == tail)
      << ::testing::PrintToString(argv);
    for (const std::string &a : argv)
      EXPECT_EQ(a.find("s3cret"), std::string::npos);

    EXPECT_EQ(udp.receive(10000), "production.launcher.win.on_crash.occurences:1|c");
    EXPECT_EQ(udp.receive(200), "");
    const std::string log = shelltest::read_file(dir / "launcher.log");
    EXPECT_NE(log.find("Sending stat. Bucket: on_crash.occurences; Value: 1\n"), std::string::npos) << log;
    return record;
  }

  ScratchFolder dir;
  const std::string tool = dir / "zuvezaru";
  testsupport::UdpReceiver udp;
};
} // namespace

TEST_F(CrashSignalTest, ASegmentationFaultIsReportedAndEndsTheLauncherWithCodeOne)
{
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  g_forbidden = static_cast<volatile int *>(page);
  char address[32];
  snprintf(address, sizeof(address), "0x%016lx", (unsigned long)(uintptr_t)page);
  EXPECT_EXIT(crash_in_child(dir.path(), udp.port(), How::ForbiddenWrite), ::testing::ExitedWithCode(1), "");
  munmap(page, 4096);
  // SEGV_ACCERR: the page is mapped without access.
  const std::string record =
    check_report("reason: signal\nsignal: 11 SIGSEGV\ncode: 2\naddress: " + std::string(address) + "\n");
  EXPECT_NE(record.find("\nthread: "), std::string::npos);
  // The stack goes on past the signal frame into the function that faulted.
  const size_t pc = record.find("\npc: 0x");
  ASSERT_NE(pc, std::string::npos);
  char frame[40];
  snprintf(frame, sizeof(frame), "[0x%lx]\n", strtoul(record.c_str() + pc + 5, nullptr, 16));
  EXPECT_NE(record.find(frame), std::string::npos) << record;
}

TEST_F(CrashSignalTest, AStackOverflowIsHandledOnTheAlternateStack)
{
  EXPECT_EXIT(crash_in_child(dir.path(), udp.port(), How::StackOverflow), ::testing::ExitedWithCode(1), "");
  check_report("reason: signal\nsignal: 11 SIGSEGV\n");
}

TEST_F(CrashSignalTest, AFatalErrorMakesAnExplicitDumpTheSameWay)
{
  EXPECT_EXIT(crash_in_child(dir.path(), udp.port(), How::FatalError), ::testing::ExitedWithCode(1), "");
  const std::string record = check_report("reason: explicit request\n");
  EXPECT_NE(record.find("\nexception: boom 7\nfile: "), std::string::npos) << record;
  EXPECT_NE(record.find("crashSignal_test.cpp\nline: "), std::string::npos) << record;
}

TEST_F(CrashSignalTest, AnAbortIsReported)
{
  EXPECT_EXIT(crash_in_child(dir.path(), udp.port(), How::Abort), ::testing::ExitedWithCode(1), "");
  check_report("reason: signal\nsignal: 6 SIGABRT\n");
}

TEST_F(CrashSignalTest, EveryCrashSignalIsReported)
{
  const struct
  {
    int sig;
    const char *name;
  } signals[] = {{SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}};
  for (const auto &s : signals)
  {
    SCOPED_TRACE(s.name);
    EXPECT_EXIT(crash_in_child(dir.path(), udp.port(), How::Raise, s.sig), ::testing::ExitedWithCode(1), "");
    check_report("reason: signal\nsignal: " + std::to_string(s.sig) + " " + s.name + "\n");
    for (const std::string &name : dump_files(dir.path()))
      remove((dir / name).c_str());
    remove((tool + ".argv").c_str());
  }
}
