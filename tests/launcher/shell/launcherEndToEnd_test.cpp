// The launcher end to end: the real program (or its test build) started from a scratch bundle,
// with the helper-program stand-in as the self-updater and as the crash-report tool. The
// self-update round trip to the relaunch, the failure marker, crashes from a script native, from a
// real SIGSEGV on the main thread, from stack overflows on other threads and from crash signals in
// quick succession, and the exit status that always equals the exit code the log names.
#include "manifestFixture.h"
#include "tests/launcher/shell/launcherProgram.h"

#include <algorithm>
#include <dirent.h>
#include <sys/prctl.h>

namespace
{
using launchertest::expect_in_order;
using launchertest::kWaitMs;
using launchertest::LauncherProgram;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const char *const kSettings = "size:ip2=640,480\nappIdMac:t=\"velkrin\"\n";
const char *const kPage = "<html><body><p>hello</p></body></html>";

// Every script of these tests: the tick reports whether the self-updater's request was seen
// and hands over to the self-updater when it was.
const char *const kUpdateScript = "function on3SecTick() {\n"
                                  "  print(\"tick have update \" + (launcherHaveUpdate ? \"yes\" : \"no\") + \"\\n\")\n"
                                  "  if (launcherHaveUpdate) exitToUpdateLauncher()\n"
                                  "}\n";

void write_bundle(LauncherProgram &p, const std::string &script)
{
  p.write_skin("settings.blk", kSettings);
  p.write_skin("main.html", kPage);
  p.write_skin("script.nut", script);
}

bool exists(const fs::path &path) { return fs::exists(path); }

// The one dump record in the log folder: its id and text.
std::pair<std::string, std::string> the_dump_record(const fs::path &logs)
{
  std::vector<fs::path> dumps;
  for (const auto &e : fs::directory_iterator(logs))
    if (e.path().extension() == ".dmp")
      dumps.push_back(e.path());
  EXPECT_EQ(dumps.size(), 1u);
  if (dumps.size() != 1)
    return {};
  return {dumps[0].stem().string(), shelltest::read_file(dumps[0])};
}

// The crash-report tool's stand-in, installed beside the program: its path.
std::string install_crash_tool(LauncherProgram &p)
{
  const std::string tool = p.beside("zuvezaru");
  shelltest::install_helper(tool, 0755);
  return tool;
}

// What every crash of a running launcher leaves: the dump record beside the log (returned), the
// crash-report tool's argument vector with the launcher's command line masked, the statistic,
// exit status 1 and no relaunch.
std::string check_crash_report(LauncherProgram &p, const std::string &tool, const std::string &recordLines)
{
  EXPECT_EQ(p.wait_exit(), 1);
  const auto [id, record] = the_dump_record(p.logs);
  EXPECT_EQ(record.rfind("Velkrin crash dump\nid: " + id + "\n" + recordLines, 0), 0u) << record;
  EXPECT_NE(record.find("\nstack: "), std::string::npos) << record;

  const Args argv = shelltest::recorded_argv(tool);
  EXPECT_EQ(argv.empty() ? "" : argv[0], tool);
  EXPECT_EQ(shelltest::value_of(argv, "--ProductName"), "velkrin");
  EXPECT_EQ(shelltest::value_of(argv, "--Version"), "0.9.4.231");
  EXPECT_EQ(shelltest::value_of(argv, "--dump_id"), id);
  EXPECT_EQ(shelltest::value_of(argv, "--dump_dir"), p.logs.string() + "/");
  EXPECT_EQ(shelltest::value_of(argv, "--useragent"), "VL");
  EXPECT_EQ(shelltest::value_of(argv, "--crashtype"), "Exception");
  const Args tail = {"--", p.exe.string(), "-log_dir", p.logs.string(), "-data", "skin", "-token", "***"};
  EXPECT_TRUE(argv.size() >= tail.size() && Args(argv.end() - long(tail.size()), argv.end()) == tail)
    << ::testing::PrintToString(argv);
  for (const std::string &a : argv)
    EXPECT_EQ(a.find("s3cr3t"), std::string::npos);

  // The two start counters, then the crash's one statistic.
  EXPECT_EQ(p.stats.receive(kWaitMs), "production.launcher.win.on_launcher_start:1|c");
  EXPECT_EQ(p.stats.receive(kWaitMs), "production.launcher.win.on_launcher_start_in_foreground:1|c");
  EXPECT_EQ(p.stats.receive(kWaitMs), "production.launcher.win.on_crash.occurences:1|c");

  const std::string log = p.log_text();
  expect_in_order(log, {"Message loop started", "Sending stat. Bucket: on_crash.occurences; Value: 1"});
  // The report tool offers the next step: the crashed launcher does not relaunch itself.
  EXPECT_EQ(log.find("Trying to run new"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exit with code"), std::string::npos) << log;
  return record;
}

// The bundle as installed: the resources in the archive "launcherr.dat" (no "data" option),
// three idle ticks on the launcher's clock, the quit key, status 0.
TEST(LauncherEndToEnd, StartsFromTheResourceArchiveTicksThreeTimesAndQuitsWithCodeZero)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  const fs::path archive = p.bundle / "Contents/Resources/launcherr.dat";
  shelltest::write_file(archive.string(),
    vyd_fixture_zip({{"settings.blk", kSettings}, {"version.txt", "2.0.1\n"}, {"main.html", kPage},
      {"lang.csv", "\"ID\";\"English\"\n\"title\";\"Velkrin\"\n"},
      {"script.nut", "::ticks <- 0\nfunction on3SecTick() { ::ticks++; print(\"tick \" + ::ticks + \"\\n\") }\n"}}));
  ASSERT_TRUE(p.start_loop({}));
  for (int tick = 1; tick <= 3; ++tick)
  {
    p.say("advance 3000");
    ASSERT_TRUE(p.wait_log("tick " + std::to_string(tick)));
  }
  EXPECT_EQ(p.quit(), 0);
  const std::string log = p.log_text();
  expect_in_order(log, {"Mounting " + archive.string() + "...", "Launcher ID: velkrin", "Launcher version: 2.0.1\n",
                          "Loaded skin main.html", "Message loop started", "tick 1", "tick 2", "tick 3",
                          "Quit command received", "Stopping vyload...", "Exit with code 0\n"});
  EXPECT_EQ(log.find("tick 4"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exit with code 1"), std::string::npos) << log;
}

TEST(LauncherEndToEnd, SelfUpdateRequestEndsInTheExitSequenceAndARelaunch)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  write_bundle(p, kUpdateScript);
  const std::string updater = p.beside("harvane_selfupdater");
  const std::string request = p.beside("launcher_restart.rq");
  shelltest::install_helper(updater, 0755);
  // The stand-in writes the restart request as soon as it runs; a stale one is removed first.
  shelltest::write_file(updater + ".restart", "");
  shelltest::write_file(request, "stale\n");
  ASSERT_TRUE(p.start_loop({"-data", "skin"}));
  EXPECT_EQ(shelltest::recorded_argv(updater),
    (Args{updater, "-appid", "velkrin", "-localversion", "0.9.4.231", "-execpath", "velkrin_launcher",
      "-notify_user_about_failure"}));

  // The loop finds the request (within its 3-second watch); the scripts hear of it at the next tick.
  ASSERT_TRUE(p.wait_log("Launcher restart request found"));
  p.say("advance 3000");
  // The exit sequence starts the new instance with the launcher's own arguments.
  EXPECT_EQ(p.hear_starting("launch "),
    "launch program " + p.exe.string() + " [-log_dir] [" + p.logs.string() + "] [-data] [skin]");
  EXPECT_EQ(p.wait_exit(), 0);

  const std::string log = p.log_text();
  expect_in_order(log,
    {"Startapp command line  " + updater +
        " -appid velkrin -localversion 0.9.4.231 -execpath velkrin_launcher -notify_user_about_failure\n",
      "Forked child process with pid ", "Message loop started", "Launcher restart request found",
      "tick have update yes", "Removed " + request + " to let startapp restart Launcher after update",
      "Exit to apply new Launcher update", "Quit command received",
      "Trying to run new " + p.exe.string() + " -log_dir " + p.logs.string() + " -data skin \n", "Stopping vyload...",
      "Stopped for ", "Exit with code 0\n"});
  EXPECT_EQ(log.find("tick have update no"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exit with code 1"), std::string::npos) << log;
  // Removing the request was the launcher's consent to the self-updater's restart.
  EXPECT_FALSE(exists(request));
}

TEST(LauncherEndToEnd, AFailureMarkerSkipsTheSelfUpdaterOnTheNextStart)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  write_bundle(p, kUpdateScript);
  const std::string updater = p.beside("harvane_selfupdater");
  const std::string marker = p.beside("startapp.failed");
  shelltest::install_helper(updater, 0755);
  shelltest::write_file(updater + ".fail", "");

  // First start: the self-updater runs and leaves its failure marker.
  ASSERT_TRUE(p.start_loop({"-data", "skin"}));
  ASSERT_EQ(shelltest::recorded_argv(updater).size(), 8u);
  ASSERT_TRUE(exists(marker));
  ASSERT_EQ(p.quit(), 0);
  fs::remove(updater + ".argv");

  // Second start (its own log folder): the marker is removed and the self-updater skipped.
  p.logs = s.dir / "logs2";
  ASSERT_TRUE(p.start_loop({"-data", "skin"}));
  EXPECT_EQ(p.quit(), 0);
  const std::string log = p.log_text();
  expect_in_order(log, {updater + " seems failed last time because " + marker + " exist\n",
                          "Running with no startapp", "Message loop started", "Exit with code 0\n"});
  EXPECT_EQ(log.find("Startapp command line"), std::string::npos) << log;
  EXPECT_EQ(log.find("Forked child process"), std::string::npos) << log;
  EXPECT_FALSE(exists(marker));
  EXPECT_FALSE(exists(updater + ".argv"));
}

// A relaunch that cannot start the executable (gone, or replaced by a file that others may
// write, which is never started) ends the normal quit with code 1; the rest of the sequence runs.
TEST(LauncherEndToEnd, AFailedRelaunchEndsTheNormalQuitWithCodeOne)
{
  const struct
  {
    const char *name;
    bool replaceWritable;
    const char *why;
  } cases[] = {
    {"executable gone", false, "Couldn't run "},
    {"executable writable by others", true, ": writable by other users\n"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    shelltest::Scratch s;
    LauncherProgram p(s.dir);
    write_bundle(p, "function on3SecTick() { exitToUpdateLauncher() }\n");
    // Real starts: the relaunch really tries to start the executable.
    p.recordOnly = false;
    ASSERT_TRUE(p.start_loop({"-data", "skin"}));
    // The running program keeps its file; the path now names another one, or none.
    fs::remove(p.exe);
    if (c.replaceWritable)
    {
      fs::copy_file(VELKRIN_HELPER_RECORDER, p.exe);
      fs::permissions(p.exe, fs::perms(0777));
    }
    p.say("advance 3000");
    EXPECT_EQ(p.wait_exit(), 1);
    const std::string log = p.log_text();
    // No request file: nothing removed, the quit and the restart flag still happen.
    expect_in_order(log, {"Running with no startapp", "Message loop started", "Exit to apply new Launcher update",
                            "Quit command received", "Trying to run new ", c.why, "Stopping vyload...", "Stopped for ",
                            "Exit with code 1\n"});
    EXPECT_EQ(log.find("Removed "), std::string::npos) << log;
    EXPECT_EQ(log.find("Exit with code 0"), std::string::npos) << log;
    // The replacement was not started (it would have recorded its arguments) and keeps its mode.
    EXPECT_FALSE(exists(p.exe.string() + ".argv"));
    if (c.replaceWritable)
    {
      EXPECT_EQ(shelltest::file_mode(p.exe.string()), 0777u);
    }
  }
}

// Starts that must fail after the bundle was found: each ends with status 1 and its lines.
TEST(LauncherEndToEnd, StartsThatMustFailEndWithCodeOne)
{
  const struct
  {
    const char *name;
    const char *script;
    bool withKit;
    std::vector<std::string> lines;
  } cases[] = {
    {"a compile error in script.nut", "function onInitComplete( {\n", true,
      {"Launcher version: 0.9.4.231", "Running with no startapp", "Couldn't init Launcher", "Exit with code 1\n",
        "Exit with code 1\n"}},
    // The kit is loaded at init, so its absence ends the start before any page.
    {"no UI kit", kUpdateScript, false, {"Running with no startapp", "Initializing Sciter..."}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    shelltest::Scratch s;
    LauncherProgram p(s.dir);
    write_bundle(p, c.script);
    if (!c.withKit)
      fs::remove(p.bundle / "Contents/Frameworks/" UI_KIT_LIBRARY_NAME);
    p.start({"-data", "skin"});
    ASSERT_TRUE(p.connect_driver());
    EXPECT_EQ(p.wait_exit(), 1);
    const std::string log = p.log_text();
    expect_in_order(log, c.lines);
    EXPECT_EQ(log.find("Sciter successfully initialized"), std::string::npos) << log;
    EXPECT_EQ(log.find("Message loop started"), std::string::npos) << log;
  }
}

// A script's request beyond the script memory budget is a script error: the script catches
// it (or the error is logged), and the launcher goes on ticking until it is asked to quit.
TEST(LauncherEndToEnd, AHugeRequestOfAScriptIsAScriptErrorAndTheLauncherGoesOn)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  write_bundle(p, "::ticks <- 0\n"
                  "function on3SecTick() {\n"
                  "  ::ticks++\n"
                  "  if (::ticks == 1) { try { local huge = array(1 << 56) } catch (e) { print(\"caught \" + e + \"\\n\") } }\n"
                  "  if (::ticks == 2) { local s = \"x\"; while (true) s += s }\n"
                  "  print(\"tick \" + ::ticks + \"\\n\")\n"
                  "}\n");
  // A small budget keeps the doubling string small.
  p.extraEnv.push_back("VELKRIN_SCRIPT_MEMORY_MB=16");
  ASSERT_TRUE(p.start_loop({"-data", "skin"}));
  p.say("advance 3000");
  ASSERT_TRUE(p.wait_log("tick 1"));
  p.say("advance 3000");
  // Tick 1's own line holds "not enough memory" too: wait for the uncaught error of tick 2, so
  // that the next advance cannot reach the clock before tick 2 has run.
  ASSERT_TRUE(p.wait_log("AN ERROR HAS OCCURRED [not enough memory]"));
  p.say("advance 3000");
  ASSERT_TRUE(p.wait_log("tick 3"));
  EXPECT_EQ(p.quit(), 0);
  const std::string log = p.log_text();
  expect_in_order(log, {"caught not enough memory", "tick 1", "AN ERROR HAS OCCURRED [not enough memory]", "tick 3", "Exit with code 0\n"});
  EXPECT_EQ(log.find("tick 2"), std::string::npos) << log;
  EXPECT_EQ(log.find("FATAL ERROR"), std::string::npos) << log;
}

// The engine's own exhaustion stays fatal: with a budget above what the machine can give, the
// same kind of request reaches the engine's allocator, whose fatal error is reported.
TEST(LauncherEndToEnd, AFatalErrorInAScriptNativeIsReportedAndEndsWithCodeOne)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  write_bundle(p, "function on3SecTick() {\n"
                  "  print(\"asking for too much\\n\")\n"
                  "  local huge = array(1 << 56)\n"
                  "  print(\"still running\\n\")\n"
                  "}\n");
  const std::string tool = install_crash_tool(p);
  // A budget of 2^62 bytes lets the 2^60-byte array through to the allocator.
  p.extraEnv.push_back("VELKRIN_SCRIPT_MEMORY_MB=4398046511104");
  // The sanitizer lets the impossible allocation fail as it does without it.
  p.extraEnv.push_back("ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0");
  ASSERT_TRUE(p.start_loop({"-data", "skin", "-token", "s3cr3t"}));
  p.say("advance 3000");
  const std::string record = check_crash_report(p, tool, "reason: explicit request\n");
  EXPECT_NE(record.find("\nexception: Not enough memory to alloc "), std::string::npos) << record;
  const std::string log = p.log_text();
  expect_in_order(log, {"asking for too much", "FATAL ERROR", "Not enough memory to alloc "});
  EXPECT_EQ(log.find("still running"), std::string::npos) << log;
}

TEST(LauncherEndToEnd, ASegmentationFaultInTheLoopIsReportedAndEndsWithCodeOne)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir, VELKRIN_LAUNCHER_TEST_BUILD_PATH);
  write_bundle(p, kUpdateScript);
  const std::string tool = install_crash_tool(p);
  p.extraEnv.push_back("VELKRIN_TEST_BUILD_STEP=segv");
  ASSERT_TRUE(p.start_loop({"-data", "skin", "-token", "s3cr3t"}));
  p.say("advance 1000");
  // SEGV_ACCERR: the page is mapped without access.
  check_crash_report(p, tool, "reason: signal\nsignal: 11 SIGSEGV\ncode: 2\n");
  const std::string log = p.log_text();
  expect_in_order(log, {"Message loop started", "test build: segv"});
  EXPECT_EQ(log.find("test build: no fault"), std::string::npos) << log;
}

// While it lives, programs that the launcher left behind are adopted by the test process, so
// that their end can be awaited.
struct AdoptOrphans
{
  AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// How often the helper stand-in at `tool` was started, once every program still running below
// the test process has ended (-1 while the launcher itself still runs: it did not end in time).
int helper_starts(const LauncherProgram &p, const std::string &tool)
{
  if (p.pid() > 0)
    return -1;
  while (waitpid(-1, nullptr, 0) > 0)
  {
  }
  const std::string starts = shelltest::read_file(tool + ".starts");
  return int(std::count(starts.begin(), starts.end(), '\n'));
}

// A stack used up on a thread other than the main one, one the launcher starts itself and one a
// library starts (the web server's request thread): the crash handler still runs, on the thread's
// own signal stack.
TEST(LauncherEndToEnd, AStackOverflowOnAnotherThreadIsReportedAndEndsWithCodeOne)
{
  struct Case
  {
    const char *step;
    const char *logged;
  };
  const Case cases[] = {
    {"overflow-thread", "test build: thread overflows its stack"},
    {"overflow-web-server-thread", "test build: request handler overflows its stack"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.step);
    AdoptOrphans adopt;
    shelltest::Scratch s;
    LauncherProgram p(s.dir, VELKRIN_LAUNCHER_TEST_BUILD_PATH);
    write_bundle(p, kUpdateScript);
    const std::string tool = install_crash_tool(p);
    p.extraEnv.push_back(std::string("VELKRIN_TEST_BUILD_STEP=") + c.step);
    // The address sanitizer gives the threads it sees start signal stacks of its own; without
    // them only the launcher's remain, as in a build without the sanitizer.
    const char *asan = getenv("ASAN_OPTIONS");
    p.extraEnv.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":use_sigaltstack=0");
    ASSERT_TRUE(p.start_loop({"-data", "skin", "-token", "s3cr3t"}));
    const pid_t pid = p.pid();
    p.say("advance 1000");
    const std::string record = check_crash_report(p, tool, "reason: signal\nsignal: 11 SIGSEGV\n");
    EXPECT_EQ(helper_starts(p, tool), 1);
    // The crashed thread is not the main one.
    EXPECT_EQ(record.find("\nthread: " + std::to_string(pid) + "\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("\nthread: " + std::to_string(pid) + " "), std::string::npos) << record;
    expect_in_order(p.log_text(), {"Message loop started", c.logged});
  }
}

// The threads of a process, the main one first.
std::vector<pid_t> threads_of(pid_t pid)
{
  std::vector<pid_t> threads{pid};
  if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str()))
  {
    while (dirent *e = readdir(d))
      if (const pid_t tid = pid_t(atoi(e->d_name)); tid > 0 && tid != pid)
        threads.push_back(tid);
    closedir(d);
  }
  return threads;
}

// The thread of the process with the name (0 when none has it).
pid_t thread_named(pid_t pid, const std::string &name)
{
  for (pid_t tid : threads_of(pid))
    if (shelltest::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm") ==
        name + "\n")
      return tid;
  return 0;
}

// Crash signals in quick succession, to the process (the kernel picks a thread for each) or to
// every thread in turn, the crash handler's own among them: the first is reported, the others
// wait for that report, which is written once and handed to the crash tool once. A signal sent
// to the crash handler's thread alone is reported too.
TEST(LauncherEndToEnd, CrashSignalsInQuickSuccessionGiveOneReport)
{
  enum class Target
  {
    Process,
    EveryThread,
    CrashHandlerThread,
  };
  struct Case
  {
    const char *name;
    Target target;
    int rounds;
  };
  const Case cases[] = {
    {"to the process", Target::Process, 20},
    {"to every thread", Target::EveryThread, 3},
    {"to the crash handler's thread", Target::CrashHandlerThread, 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    AdoptOrphans adopt;
    shelltest::Scratch s;
    LauncherProgram p(s.dir);
    write_bundle(p, kUpdateScript);
    const std::string tool = install_crash_tool(p);
    ASSERT_TRUE(p.start_loop({"-data", "skin", "-token", "s3cr3t"}));
    const pid_t pid = p.pid();
    std::vector<pid_t> targets = threads_of(pid);
    ASSERT_GT(targets.size(), 2u);
    if (c.target == Target::CrashHandlerThread)
    {
      targets = {thread_named(pid, "Crash handler")};
      ASSERT_NE(targets[0], 0);
    }
    for (int round = 0; round < c.rounds; ++round)
      if (c.target == Target::Process)
        kill(pid, SIGSEGV);
      else
        for (pid_t tid : targets)
          syscall(SYS_tgkill, pid, tid, SIGSEGV);
    check_crash_report(p, tool, "reason: signal\nsignal: 11 SIGSEGV\n");
    EXPECT_EQ(helper_starts(p, tool), 1);
  }
}

TEST(LauncherEndToEnd, ADownloaderThatDoesNotStopWithinItsLimitEndsTheProcessWithCode100)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir, VELKRIN_LAUNCHER_TEST_BUILD_PATH);
  write_bundle(p, kUpdateScript);
  p.extraEnv.push_back("VELKRIN_TEST_BUILD_STEP=hold-downloader");
  ASSERT_TRUE(p.start_loop({"-data", "skin"}));
  p.say("advance 1000");
  ASSERT_TRUE(p.wait_log("test build: hold-downloader"));
  EXPECT_EQ(p.quit(), 100);
  const std::string log = p.log_text();
  // The watchdog's limit during the release is 60 seconds: the first count past it is 61.
  expect_in_order(log, {"Quit command received", "Stopping vyload...", "test build: downloader release held",
                          "Watchdog hasn't been pinged for 61 seconds\n", "Process terminated\n"});
  EXPECT_EQ(log.find("Stopped for "), std::string::npos) << log;
  EXPECT_EQ(log.find("Exit with code"), std::string::npos) << log;
}
} // namespace
