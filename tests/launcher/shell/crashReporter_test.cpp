/*
 * Tests the crash reporter in three parts. First, how a CrashReporter's build info and settings
 * become the crash tool's command line. Second, how the launcher's own arguments are quoted and
 * masked before they reach that line. Third, the process-wide reporter that crash_reporter_install
 * sets up and crash_reporter_uninstall removes. An explicit crash_reporter_write_dump writes a
 * ".dmp" record in the dump folder, starts the tool at settings.toolPath and runs onCrash and
 * postDump in that order. EngineArgs and StderrToFile swap the engine's argument vector and
 * standard error for the length of a test, and each test that installs the reporter uninstalls it
 * at its end.
 */
#include "launcher/shell/crashReporter.h"
#include "launcher/shell/crashReporting.h"
#include "prog/engine2/startup/fatalError.h"
#include "shellTestSupport.h"
#include "vyplex/base/vyMachineId.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>

using shelltest::ScratchFolder;
using Args = std::vector<std::string>;

namespace
{
// The dump records ("*.dmp") in a folder.
std::vector<std::string> dump_files(const std::string &folder)
{
  std::vector<std::string> out;
  // A folder that cannot be opened gives an empty list.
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

// Sets the engine's argument copy for a test and puts the old one back.
class EngineArgs
{
public:
  // engine_argv points into this object's own vectors, so it is valid only while the object lives;
  // the destructor puts back the saved count and vector.
  explicit EngineArgs(Args args) : args(std::move(args))
  {
    // Uses this->args because the parameter of the same name has been moved from; the trailing
    // nullptr ends the vector the way argv is ended.
    for (std::string &a : this->args)
      pointers.push_back(a.data());
    pointers.push_back(nullptr);
    savedCount = engine_argc;
    savedVector = engine_argv;
    engine_argc = int(this->args.size());
    engine_argv = pointers.data();
  }
  ~EngineArgs()
  {
    engine_argc = savedCount;
    engine_argv = savedVector;
  }

private:
  Args args;
  std::vector<char *> pointers;
  int savedCount;
  char **savedVector;
};

// Standard error into a file while it lives.
class StderrToFile
{
public:
  explicit StderrToFile(const std::string &path) : path(path)
  {
    // The flush sends text already buffered to the old stream. dup keeps the old descriptor for
    // restore, and after dup2 the file lives on as fd 2, so fd is closed.
    fflush(stderr);
    saved = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrToFile() { restore(); }
  // Restores first so that everything written is flushed into the file before it is read.
  std::string text()
  {
    restore();
    return shelltest::read_file(path);
  }

private:
  void restore()
  {
    // saved is -1 once restored, so a destructor after text() does nothing.
    if (saved < 0)
      return;
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    saved = -1;
  }
  std::string path;
  int saved = -1;
};

struct Calls
{
  // Names of the callbacks in the order they ran, and a copy of the CrashInfo that postDump
  // received.
  std::vector<std::string> order;
  CrashInfo seen;
};
} // namespace

TEST(CrashReporter, TheToolCommandLineFollowsTheReportAndLeavesOutEmptyOptionalValues)
{
  CrashReporter r;
  r.version = "1.2.3";
  r.productName = "velkrinMac";
  r.buildId = "2020Nov20142258";
  r.startupTime = "1700000000";
  r.releaseChannel = "rel";
  r.extraArgs = {"/app/launcher", "-data", "\\\"my skin\\\""};
  r.settings.toolPath = "/app/zuvezaru";
  r.settings.language = "en-US";
  // An empty log path still gives "--log" with an empty value. Comments, system id and env are
  // left out when empty, and one "--url" or "--file" is given per entry.
  r.settings.logPath = "";
  r.settings.userAgent = "VL";
  r.settings.crashType = "Exception";
  // The largest uint64_t is printed in full, as unsigned.
  r.settings.userId = 18446744073709551615ull;
  r.settings.urls = {"https://a", "https://b"};
  r.settings.files = {"/x/one.txt", "/x/two.txt"};
  const Args expected = {"/app/zuvezaru", "--Version", "1.2.3", "--ProductName", "velkrinMac", "--BuildID",
    "2020Nov20142258", "--StartupTime", "1700000000", "--ReleaseChannel", "rel", "--Hang", "0", "--lang", "en-US",
    "--log", "", "--silent", "0", "--dump_id", "ID", "--dump_dir", "/logs", "--url", "https://a", "--url", "https://b",
    "--useragent", "VL", "--crashtype", "Exception", "--uid", "18446744073709551615", "--file", "/x/one.txt", "--file",
    "/x/two.txt", "--", "/app/launcher", "-data", "\\\"my skin\\\""};
  EXPECT_EQ(crash_tool_command_line(r, "/logs", "ID"), expected);

  // Comments, system id and env appear when given; the dump's own product name, crash type and
  // hang flag win over the reporter's.
  r.comments = "note";
  r.settings.systemId = "mac_1";
  r.settings.env = "test";
  r.settings.silent = true;
  r.settings.urls.clear();
  r.settings.files.clear();
  r.extraArgs.clear();
  r.settings.userId = 0;
  // These dump values replace the reporter's ProductName and crashtype, and hang 1 gives "--Hang"
  // "1".
  r.info.productName = "Other";
  r.info.crashType = "Hang";
  r.info.hang = 1;
  const Args second = {"/app/zuvezaru", "--Version", "1.2.3", "--ProductName", "Other", "--BuildID", "2020Nov20142258",
    "--StartupTime", "1700000000", "--ReleaseChannel", "rel", "--Comments", "note", "--Hang", "1", "--lang", "en-US",
    "--log", "", "--silent", "1", "--dump_id", "ID", "--dump_dir", "/logs", "--useragent", "VL", "--crashtype", "Hang",
    "--systemid", "mac_1", "--env", "test", "--uid", "0"};
  EXPECT_EQ(crash_tool_command_line(r, "/logs", "ID"), second);

  // At most 255 arguments.
  r.extraArgs.assign(400, "x");
  EXPECT_EQ(crash_tool_command_line(r, "/logs", "ID").size(), 255u);
}

TEST(CrashReporter, TheLaunchersCommandLineReachesTheToolQuotedAndWithSecretsMasked)
{
  // An argument with a space is wrapped in backslash-escaped quotes. The value after "-token"
  // becomes "***", "--password=" keeps its name with a masked value, and the rest pass as they
  // are.
  EXPECT_EQ(crash_report_extra_args({"/Apps/Velkrin Launcher/launcher", "-data", "my skin", "-token", "s3cret",
              "--password=pw", "-reload"}),
    (Args{"/Apps/Velkrin Launcher/launcher", "-data", "\\\"my skin\\\"", "-token", "***", "--password=***", "-reload"}));

  EngineArgs args({"/app/launcher", "-jwt", "abc def"});
  BuildInfo info;
  // With true it fills defaults and takes extraArgs from engine_argv with the value after "-jwt"
  // masked. A build id such as "2020Nov20142258" (year, month name, day, six digits) matches the
  // pattern. With false, version and extraArgs stay empty.
  build_info_init(info, true);
  EXPECT_EQ(info.version, "0.0.0.0");
  EXPECT_EQ(info.productName, "Unknown");
  EXPECT_TRUE(std::regex_match(info.buildId, std::regex("[0-9]{4}[A-Z][a-z]{2}[0-9]{1,2}[0-9]{6}"))) << info.buildId;
  EXPECT_TRUE(std::regex_match(info.startupTime, std::regex("[0-9]+")));
  EXPECT_EQ(info.releaseChannel, "rel");
  EXPECT_EQ(info.comments, "");
  EXPECT_EQ(info.extraArgs, (Args{"/app/launcher", "-jwt", "***"}));
  build_info_init(info, false);
  EXPECT_EQ(info.version, "");
  EXPECT_TRUE(info.extraArgs.empty());
}

TEST(CrashReporter, ReportFilesComeFromTheRepeatableSwitchInOrder)
{
  ScratchFolder dir;
  // The switch is read in three forms: a separate value, an empty "=" value (dropped), and
  // "--add_file_to_report:" with a value. The kept values stay in order, and "-data d" does not
  // count.
  EngineArgs args({"/app/launcher", "-add_file_to_report", "/x/a.txt", "-add_file_to_report=", "-data", "d",
    "--add_file_to_report:/x/b.txt"});
  CrashReportSettings settings;
  crash_report_settings_init(settings);
  settings.dumpFolder = dir.path();
  BuildInfo build;
  build_info_init(build, true);
  ASSERT_TRUE(crash_reporter_install(std::move(build), std::move(settings)));
  // A second install fails while one reporter is installed.
  EXPECT_FALSE(crash_reporter_install(BuildInfo{}, CrashReportSettings{}));
  EXPECT_EQ(crash_reporter_get()->settings.files, (std::list<std::string>{"/x/a.txt", "/x/b.txt"}));
  // After adding an empty name and a name already listed, then removing "/x/a.txt", only
  // "/x/b.txt" is left.
  crash_reporter_add_file("");
  crash_reporter_add_file("/x/a.txt");
  crash_reporter_remove_file("/x/a.txt");
  EXPECT_EQ(crash_reporter_get()->settings.files, (std::list<std::string>{"/x/b.txt"}));
  crash_reporter_uninstall();
  EXPECT_FALSE(crash_reporter_is_installed());
  // Once uninstalled, a dump request returns false.
  EXPECT_FALSE(crash_reporter_write_dump(CrashInfo{}));
}

TEST(CrashReporter, AnExplicitDumpWritesARecordStartsTheToolAndRunsTheCallbacks)
{
  ScratchFolder dir;
  const std::string tool = dir / "zuvezaru";
  // Mode 0755 lets the reporter start the helper, whose arguments recorded_argv reads back.
  shelltest::install_helper(tool, 0755);
  Calls calls;
  CrashReportSettings settings;
  crash_report_settings_init(settings);
  settings.dumpFolder = dir.path();
  settings.toolPath = tool;
  settings.logPath = dir / "launcher.log";
  // Each callback records its name, so the order in which they ran can be checked.
  settings.onCrash = [&](CrashInfo &) { calls.order.push_back("onCrash"); };
  settings.postDump = [&](CrashInfo &info) {
    calls.order.push_back("postDump");
    calls.seen = info;
  };
  BuildInfo build;
  build_info_init(build, true);
  build.productName = "Launcher";
  build.version = "0.9.4.231";
  build.extraArgs = {"/app/launcher"};
  ASSERT_TRUE(crash_reporter_install(std::move(build), std::move(settings)));

  CrashInfo info;
  info.exceptionText = "Not enough memory\nsecond line";
  info.file = "prog/x.cpp";
  info.line = 12;
  EXPECT_TRUE(crash_reporter_write_dump(info));
  EXPECT_EQ(calls.order, (Args{"onCrash", "postDump"}));
  EXPECT_TRUE(calls.seen.explicitRequest);
  EXPECT_TRUE(calls.seen.dumpSucceeded);
  EXPECT_STREQ(calls.seen.exceptionText, info.exceptionText);
  // The dump's description is cleared after the report.
  EXPECT_EQ(crash_reporter_get()->info.exceptionText, nullptr);

  const std::vector<std::string> dumps = dump_files(dir.path());
  ASSERT_EQ(dumps.size(), 1u);
  // The dump id is the file name without ".dmp", and the pattern requires a lowercase version-4
  // UUID.
  const std::string id = dumps[0].substr(0, dumps[0].size() - 4);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const std::string record = shelltest::read_file(dir / dumps[0]);
  // The check is rfind at position 0, so the record must start with these header lines. A second
  // exception line is indented by two spaces, and the record ends with "end".
  EXPECT_EQ(record.rfind("Velkrin crash dump\nid: " + id + "\nreason: explicit request\npid: " +
      std::to_string(getpid()) + "\nthread: ", 0), 0u) << record;
  EXPECT_NE(record.find("\nexception: Not enough memory\n  second line\nfile: prog/x.cpp\nline: 12\nstack: "),
    std::string::npos) << record;
  EXPECT_EQ(record.substr(record.size() - 4), "end\n");

  const Args argv = shelltest::recorded_argv(tool);
  const Args expectedHead = {tool, "--Version", "0.9.4.231", "--ProductName", "Launcher"};
  ASSERT_GE(argv.size(), expectedHead.size());
  // The first five arguments come from the tool path and the build info, and the last one from
  // build.extraArgs.
  EXPECT_EQ(Args(argv.begin(), argv.begin() + 5), expectedHead);
  EXPECT_EQ(shelltest::value_of(argv, "--dump_id"), id);
  EXPECT_EQ(shelltest::value_of(argv, "--dump_dir"), dir.path());
  EXPECT_EQ(shelltest::value_of(argv, "--log"), dir / "launcher.log");
  EXPECT_EQ(argv.back(), "/app/launcher");
  crash_reporter_uninstall();
}

TEST(CrashReporter, AToolThatIsNotTrustedIsNotStartedAndTheCallbacksStillRun)
{
  ScratchFolder dir;
  const std::string tool = dir / "zuvezaru";
  // Mode 0777 makes the reporter refuse to start the tool; the record is still written and
  // postDump still runs.
  shelltest::install_helper(tool, 0777);
  int post = 0, onCrash = 0;
  CrashReportSettings settings;
  crash_report_settings_init(settings);
  settings.dumpFolder = dir.path();
  settings.toolPath = tool;
  settings.silent = true; // a silent reporter runs no on-crash callback
  settings.onCrash = [&](CrashInfo &) { ++onCrash; };
  settings.postDump = [&](CrashInfo &) { ++post; };
  BuildInfo build;
  build_info_init(build, true);
  build.productName = "Launcher";
  ASSERT_TRUE(crash_reporter_install(std::move(build), std::move(settings)));
  // Redirected only after install, so the captured text holds just what the dump request printed.
  StderrToFile err(dir / "stderr.txt");
  EXPECT_TRUE(crash_reporter_write_dump(CrashInfo{}));
  // The message gives the product name, the tool path, error number 13 and the reason.
  EXPECT_EQ(err.text(), "Launcher: Could not execute " + tool + ": (13) writable by other users\n");
  EXPECT_EQ(post, 1);
  EXPECT_EQ(onCrash, 0);
  // The refusal leaves the tool's mode as it was.
  EXPECT_EQ(shelltest::file_mode(tool), 0777u);
  crash_reporter_uninstall();
}

TEST(CrashReporting, TheLaunchersSetUpNamesTheProductTheToolBesideTheExecutableAndTheFatalHook)
{
  ScratchFolder dir;
  // The tool path comes from the executable's folder, so "dir/launcher" gives "dir/zuvezaru";
  // fatal_handler is set to fatal_error_dump_hook until shutdown_crash_reporting clears it.
  setup_crash_reporting_for(VyPath(dir / "launcher"), "0.9.4.231");
  CrashReporter *r = crash_reporter_get();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->productName, "Launcher");
  EXPECT_EQ(r->version, "0.9.4.231");
  EXPECT_EQ(r->settings.userAgent, "VL");
  EXPECT_EQ(r->settings.toolPath, dir / "zuvezaru");
  EXPECT_EQ(r->settings.systemId, vy_machine_id());
  EXPECT_EQ(r->settings.crashType, "Exception");
  EXPECT_EQ(r->settings.language, "en-US");
  EXPECT_FALSE(r->settings.silent);
  EXPECT_EQ(fatal_handler, &fatal_error_dump_hook);

  // A launcher ID and version replace the product and version; empty values keep them.
  set_crash_reporter_id("velkrinMac", "1.2.3");
  EXPECT_EQ(r->productName, "velkrinMac");
  EXPECT_EQ(r->version, "1.2.3");
  // An empty product and a null version keep the values set before.
  set_crash_reporter_id("", nullptr);
  EXPECT_EQ(r->productName, "velkrinMac");
  EXPECT_EQ(r->version, "1.2.3");

  shutdown_crash_reporting();
  EXPECT_EQ(fatal_handler, nullptr);
  EXPECT_FALSE(crash_reporter_is_installed());
}
