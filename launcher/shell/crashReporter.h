// The crash reporter: what a crash report says about the build and the run, the settings of
// the reports, and the glue between the crash handler (which writes the dump record) and the
// outside crash-report tool, which is started after each dump with a command line that
// describes the build, the run and the dump.
#pragma once

#include "launcher/shell/crashExceptionHandler.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

struct BuildInfo
{
  std::string version;
  std::string productName;
  std::string buildId;
  std::string startupTime;
  std::string releaseChannel;
  std::string comments;
  std::vector<std::string> extraArgs;
};

// Defaults: version "0.0.0.0", product "Unknown", the build's compile date and time as the
// build id ("2020Nov20142258"), the start-up time in seconds since 1970, channel "rel", the
// process's command line (secret values masked; an argument after the first that holds a
// blank enclosed in backslash-quote pairs). Without defaults every member is empty.
void build_info_init(BuildInfo &info, bool defaults);
// The extra arguments made of a command line as build_info_init makes them.
std::vector<std::string> crash_report_extra_args(const std::vector<std::string> &commandLine);

// The dump being made. Texts point at storage that outlives the dump.
struct CrashInfo
{
  int hang = 0;
  const char *crashType = nullptr;
  const char *exceptionText = nullptr;
  const char *file = nullptr;
  int line = 0;
  bool explicitRequest = false;
  bool dumpSucceeded = false;
  const char *productName = nullptr;
};

using CrashCallback = std::function<void(CrashInfo &)>;

struct CrashReportSettings
{
  bool silent = false;
  bool doubleCrashDump = false;
  std::vector<std::string> urls;
  std::string userAgent;
  std::string dumpFolder;
  std::string logPath;
  std::list<std::string> files;
  std::string toolPath;
  std::string systemId;
  uint64_t userId = 0;
  std::string crashType;
  std::string language;
  std::string env;
  CrashCallback postDump;
  CrashCallback onCrash;
  CrashCallback preDump;
};

// Defaults: silent from quiet_crash_flag, double dump from the switch "doublecrashdump",
// user agent "Breakpad/1.1", dump folder and log path of the current log file, tool path
// the executable's folder and "zuvezaru" (empty with the switch "disable_breakpad"), crash
// type "Exception", language "en-US".
void crash_report_settings_init(CrashReportSettings &settings);
inline constexpr const char *kCrashToolName = "zuvezaru";
std::string crash_reporter_default_tool_path();

struct CrashReporter
{
  CrashReportSettings settings;
  std::string version, productName, buildId, startupTime, releaseChannel, comments;
  std::vector<std::string> extraArgs;
  CrashInfo info;
  std::unique_ptr<CrashExceptionHandler> handler;
};

// Makes the one reporter (files from the repeatable switch "add_file_to_report" added) and
// installs the crash handler with the dump folder. False when one is installed already or
// the handler could not be installed.
bool crash_reporter_install(BuildInfo &&build, CrashReportSettings &&settings);
void crash_reporter_uninstall();
bool crash_reporter_is_installed();
CrashReporter *crash_reporter_get();
// Each of the first six members that is not empty replaces the reporter's.
void crash_reporter_update_build_info(const BuildInfo &build);
// Makes a dump now (an explicit request); true when the record was written.
bool crash_reporter_write_dump(const CrashInfo &info);
void crash_reporter_add_file(const std::string &path);
void crash_reporter_remove_file(const std::string &path);
void crash_reporter_set_env(const char *env);
void crash_reporter_set_language(const char *language);
void crash_reporter_set_uid(uint64_t uid);

// The crash handler's callbacks (context: the reporter).
bool crash_filter_callback(void *context);
bool crash_minidump_callback(const char *dumpFolder, const char *dumpId, void *context, bool succeeded);

// The tool's command line for a dump (what crash_minidump_callback starts), for checks.
std::vector<std::string> crash_tool_command_line(const CrashReporter &reporter, const char *dumpFolder,
  const char *dumpId);
