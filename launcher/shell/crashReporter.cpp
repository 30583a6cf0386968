/*
 * Builds the one process-wide crash reporter and joins it to the crash handler. Install moves the
 * build info and settings into a CrashReporter held in g_reporter, and passes that object to the
 * handler as the callback context. On a crash, or on an explicit dump through
 * crash_reporter_write_dump, the handler calls crash_filter_callback, writes the record, then
 * calls crash_minidump_callback. That callback starts the report tool with an argument vector from
 * fill_tool_argv and runs the owner's callbacks. r.info carries the current crash's details
 * between the two callbacks and is reset after each dump; the setters do nothing before install.
 */
#include "launcher/shell/crashReporter.h"

#include "launcher/shell/childProgram.h"
#include "launcher/shell/secretArguments.h"
#include "prog/engine2/osApiWrappers/logFile.h"
#include "prog/engine2/startup/commandLine.h"
#include "prog/engine2/startup/fatalError.h"
#include "vyplex/base/vyFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace
{
// Owns the installed reporter. Its address is the handler's context, and moving the unique_ptr in
// leaves that address unchanged.
std::unique_ptr<CrashReporter> g_reporter;

// "Nov 20 2020" and "14:22:58" give "2020Nov20142258".
std::string compile_build_id()
{
  const char *date = __DATE__;
  const char *time = __TIME__;
  std::string day(date + 4, 2);
  // __DATE__ pads a one-digit day with a blank: "Nov  2 2020" and "09:05:07" give the day " 2",
  // trimmed to "2", so the id is "2020Nov2090507".
  day.erase(std::remove(day.begin(), day.end(), ' '), day.end());
  std::string id = std::string(date + 7, 4) + std::string(date, 3) + day;
  for (const char *p = time; *p; ++p)
    if (*p != ':')
      id += *p;
  return id;
}

std::vector<std::string> process_command_line()
{
  std::vector<std::string> args;
  // Stops at argc or at the first null entry, and yields an empty list when engine_argv is null.
  for (int i = 0; engine_argv && i < engine_argc && engine_argv[i]; ++i)
    args.emplace_back(engine_argv[i]);
  return args;
}

constexpr int kToolArgvSize = 256; // 255 arguments and the terminating null

// The tool's argument vector, pointing into the reporter's strings; `uid` receives the user
// id's digits. Arguments that do not fit are left out. Allocates nothing.
int fill_tool_argv(const CrashReporter &r, const char *dumpFolder, const char *dumpId, const char *argv[kToolArgvSize],
  char uid[32])
{
  int n = 0;
  auto add = [&](const char *arg) {
    // Keeps one slot free for the terminating null: it stores only while n < 255, so argv[255] is
    // always left for it.
    if (n < kToolArgvSize - 1)
      argv[n++] = arg;
  };
  auto pair = [&](const char *option, const char *value) {
    // A pair goes in whole or not at all: at n = 254 both the option and its value are skipped, so
    // the tool never sees an option without its value.
    if (n < kToolArgvSize - 2)
    {
      argv[n++] = option;
      argv[n++] = value;
    }
  };
  const CrashReportSettings &s = r.settings;
  add(s.toolPath.c_str());
  pair("--Version", r.version.c_str());
  pair("--ProductName", r.info.productName ? r.info.productName : r.productName.c_str());
  pair("--BuildID", r.buildId.c_str());
  pair("--StartupTime", r.startupTime.c_str());
  pair("--ReleaseChannel", r.releaseChannel.c_str());
  if (!r.comments.empty())
    pair("--Comments", r.comments.c_str());
  pair("--Hang", r.info.hang == 1 ? "1" : "0");
  pair("--lang", s.language.c_str());
  pair("--log", s.logPath.c_str());
  pair("--silent", s.silent ? "1" : "0");
  pair("--dump_id", dumpId ? dumpId : "");
  pair("--dump_dir", dumpFolder ? dumpFolder : "");
  for (const std::string &url : s.urls)
    pair("--url", url.c_str());
  pair("--useragent", s.userAgent.c_str());
  pair("--crashtype", r.info.crashType ? r.info.crashType : s.crashType.c_str());
  if (!s.systemId.empty())
    pair("--systemid", s.systemId.c_str());
  if (!s.env.empty())
    pair("--env", s.env.c_str());
  // "%llu" of the user id, without the C library's formatting.
  char digits[24];
  int d = 0;
  uint64_t v = s.userId;
  // A do-while, so user id 0 still yields "0". Digits come out least significant first (305 gives
  // 5, 0, 3) and are reversed into uid; the largest 64-bit value has 20 digits, which fits both
  // buffers.
  do
  {
    digits[d++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  int u = 0;
  while (d)
    uid[u++] = digits[--d];
  uid[u] = '\0';
  pair("--uid", uid);
  for (const std::string &file : s.files)
    pair("--file", file.c_str());
  if (!r.extraArgs.empty())
  {
    // Extra arguments follow a "--" separator; when too many arguments come before them, add drops
    // the later ones one by one.
    add("--");
    for (const std::string &arg : r.extraArgs)
      add(arg.c_str());
  }
  argv[n] = nullptr;
  return n;
}

void write_stderr(const char *text) { (void)!write(STDERR_FILENO, text, strlen(text)); }
} // namespace

std::vector<std::string> crash_report_extra_args(const std::vector<std::string> &commandLine)
{
  std::vector<std::string> out = mask_secret_arguments(commandLine);
  // Index 0, the program path, is never quoted; any later argument holding a blank is wrapped in
  // literal backslash-quote pairs, so a b becomes \"a b\".
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i].find(' ') != std::string::npos)
      out[i] = "\\\"" + out[i] + "\\\"";
  return out;
}

void build_info_init(BuildInfo &info, bool defaults)
{
  // Resetting first means defaults=false leaves every member empty, which
  // crash_reporter_update_build_info reads as "keep".
  info = BuildInfo{};
  if (!defaults)
    return;
  info.version = "0.0.0.0";
  info.productName = "Unknown";
  info.buildId = compile_build_id();
  info.startupTime = std::to_string((unsigned long long)time(nullptr));
  info.releaseChannel = "rel";
  info.extraArgs = crash_report_extra_args(process_command_line());
}

std::string crash_reporter_default_tool_path()
{
  return vy_executable_path().getParent().join(kCrashToolName).str();
}

void crash_report_settings_init(CrashReportSettings &settings)
{
  settings = CrashReportSettings{};
  settings.silent = quiet_crash_flag.load();
  settings.doubleCrashDump = find_arg_value("doublecrashdump", nullptr, nullptr) != nullptr;
  settings.userAgent = "Breakpad/1.1";
  settings.dumpFolder = log_get_dir() ? log_get_dir() : "";
  settings.logPath = log_get_path() ? log_get_path() : "";
  // With the disable_breakpad switch the tool path stays empty, and crash_minidump_callback then
  // starts no tool.
  if (find_arg_value("disable_breakpad", nullptr, nullptr) == nullptr)
    settings.toolPath = crash_reporter_default_tool_path();
  settings.crashType = "Exception";
  settings.language = "en-US";
}

bool crash_reporter_install(BuildInfo &&build, CrashReportSettings &&settings)
{
  // Only one reporter per process: a second install fails and leaves the first untouched.
  if (g_reporter)
    return false;
  auto r = std::make_unique<CrashReporter>();
  r->settings = std::move(settings);
  r->version = std::move(build.version);
  r->productName = std::move(build.productName);
  r->buildId = std::move(build.buildId);
  r->startupTime = std::move(build.startupTime);
  r->releaseChannel = std::move(build.releaseChannel);
  r->comments = std::move(build.comments);
  r->extraArgs = std::move(build.extraArgs);
  r->info = CrashInfo{};
  // Collects every value of the repeatable switch; position carries the search past the previous
  // match, and empty values are dropped.
  for (int position = 0;;)
  {
    const char *file = find_arg_value("add_file_to_report", &position, nullptr);
    if (!file)
      break;
    if (*file)
      r->settings.files.emplace_back(file);
  }
  r->handler = std::make_unique<CrashExceptionHandler>(r->settings.dumpFolder, crash_filter_callback,
    crash_minidump_callback, r.get());
  // On failure r is destroyed here, and with it the handler, whose destructor restores the signal
  // actions; g_reporter stays empty.
  if (!r->handler->installed())
    return false;
  g_reporter = std::move(r);
  return true;
}

void crash_reporter_uninstall() { g_reporter.reset(); }

bool crash_reporter_is_installed() { return g_reporter != nullptr; }

CrashReporter *crash_reporter_get() { return g_reporter.get(); }

void crash_reporter_update_build_info(const BuildInfo &build)
{
  if (!g_reporter)
    return;
  CrashReporter &r = *g_reporter;
  // extraArgs is never updated here, and an empty source member keeps the reporter's value, so a
  // caller can change a single field.
  for (auto [from, to] : {std::pair{&build.version, &r.version}, std::pair{&build.productName, &r.productName},
         std::pair{&build.buildId, &r.buildId}, std::pair{&build.startupTime, &r.startupTime},
         std::pair{&build.releaseChannel, &r.releaseChannel}, std::pair{&build.comments, &r.comments}})
    if (!from->empty())
      *to = *from;
}

bool crash_reporter_write_dump(const CrashInfo &info)
{
  if (!g_reporter)
    return false;
  CrashReporter &r = *g_reporter;
  // Overwrites any details left in r.info; crash_minidump_callback clears them once the dump is
  // done.
  r.info = info;
  r.info.explicitRequest = true;
  // The message may run over several lines: each line after its first is indented, so the
  // record's own lines stay apart from it.
  std::string note;
  if (info.exceptionText)
  {
    note = "exception: ";
    // Carriage returns are dropped: "a\r\nb" becomes "exception: a", a newline, "  b", and a final
    // newline.
    for (const char *p = info.exceptionText; *p; ++p)
      if (*p == '\n')
        note += "\n  ";
      else if (*p != '\r')
        note += *p;
    note += "\n";
  }
  if (info.file)
    note += std::string("file: ") + info.file + "\nline: " + std::to_string(info.line) + "\n";
  return r.handler->writeMinidump(note.c_str());
}

void crash_reporter_add_file(const std::string &path)
{
  if (g_reporter && !path.empty())
    g_reporter->settings.files.push_back(path);
}

void crash_reporter_remove_file(const std::string &path)
{
  // std::list::remove drops every entry equal to path, so a path added twice is gone after one
  // call.
  if (g_reporter && !path.empty())
    g_reporter->settings.files.remove(path);
}

void crash_reporter_set_env(const char *env)
{
  if (g_reporter)
    g_reporter->settings.env = env ? env : "";
}

void crash_reporter_set_language(const char *language)
{
  if (g_reporter)
    g_reporter->settings.language = language ? language : "";
}

void crash_reporter_set_uid(uint64_t uid)
{
  if (g_reporter)
    g_reporter->settings.userId = uid;
}

// Runs before the record is written. The crashed flag is set even without a preDump callback, and
// the record is always allowed to be written.
bool crash_filter_callback(void *context)
{
  app_crashed_flag = true;
  CrashReporter &r = *static_cast<CrashReporter *>(context);
  if (!r.info.exceptionText)
    r.info.exceptionText = "Exception";
  if (r.settings.preDump)
    r.settings.preDump(r.info);
  return true;
}

std::vector<std::string> crash_tool_command_line(const CrashReporter &reporter, const char *dumpFolder,
  const char *dumpId)
{
  // Uses stack arrays rather than the callback's static ones, and copies the result, so the
  // returned strings do not point into the reporter.
  const char *argv[kToolArgvSize];
  char uid[32];
  const int n = fill_tool_argv(reporter, dumpFolder, dumpId, argv, uid);
  return std::vector<std::string>(argv, argv + n);
}

bool crash_minidump_callback(const char *dumpFolder, const char *dumpId, void *context, bool succeeded)
{
  CrashReporter &r = *static_cast<CrashReporter *>(context);
  const CrashReportSettings &s = r.settings;
  if (!s.toolPath.empty())
  {
    // Static: this runs in a crashed process, whose heap may be broken.
    static const char *argv[kToolArgvSize];
    static char uid[32];
    fill_tool_argv(r, dumpFolder, dumpId, argv, uid);
    const char *product = r.info.productName ? r.info.productName : r.productName.c_str();
    const ChildProgramCheck check = check_child_program(s.toolPath.c_str());
    int err = 0;
    const char *why = nullptr;
    if (check != ChildProgramCheck::Ok)
    {
      // A failed pre-check is reported with errno codes: a missing tool as ENOENT, any other
      // refused check as EACCES.
      err = check == ChildProgramCheck::Missing ? ENOENT : EACCES;
      why = child_program_check_text(check);
    }
    else if ((err = spawn_child_program(s.toolPath.c_str(), const_cast<char *const *>(argv), nullptr)) != 0)
      why = strerror(err);
    if (why)
    {
      char text[1024];
      snprintf(text, sizeof(text), "%s: Could not execute %s: (%d) %s\n", product, s.toolPath.c_str(), err, why);
      write_stderr(text);
    }
  }
  r.info.dumpSucceeded = succeeded;
  // onCrash is skipped for silent reports; postDump runs after it in every case.
  if (!s.silent && s.onCrash)
    s.onCrash(r.info);
  if (s.postDump)
    s.postDump(r.info);
  // Cleared so the next explicit dump starts from default details; this line is not reached when
  // postDump ends the process.
  r.info = CrashInfo{};
  return succeeded;
}
