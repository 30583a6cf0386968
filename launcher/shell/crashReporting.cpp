/*
 * Sets up the crash reporter for the launcher and supplies what runs after each dump. Setup
 * installs the reporter and the engine's fatal-error hook, which turns fatal errors into explicit
 * dumps. on_crash_report_done sends one statistic, flushes the log, calls the relaunch function
 * unless the on-crash callback suppressed it, and exits.
 */
#include "launcher/shell/crashReporting.h"

#include "launcher/shell/statistics.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/startup/fatalError.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyMachineId.h"
#include "vyplex/session/statsd.h"

#include <atomic>
#include <unistd.h>

namespace
{
std::atomic<bool> g_relaunchSuppressed{false};
std::atomic<bool (*)()> g_relaunch{nullptr};
} // namespace

void setup_crash_reporting_for(const VyPath &executablePath, const char *executableVersion)
{
  BuildInfo build;
  build_info_init(build, true);
  build.productName = "Launcher";
  build.version = executableVersion ? executableVersion : "";
  CrashReportSettings settings;
  crash_report_settings_init(settings);
  settings.userAgent = "VL";
  // Always the tool beside the executable, by its full path (never looked up elsewhere);
  // "disable_breakpad" has no effect on the launcher.
  settings.toolPath = executablePath.getParent().join(kCrashToolName).str();
  settings.postDump = on_crash_report_done;
  settings.onCrash = suppress_crash_relaunch;
  // crash_report_settings_init never sets a system id, so the machine id is always used here.
  if (settings.systemId.empty())
    settings.systemId = vy_machine_id();
  // The fatal-error hook is set whatever install returns; with no reporter installed,
  // crash_reporter_write_dump returns false at once.
  crash_reporter_install(std::move(build), std::move(settings));
  fatal_handler = fatal_error_dump_hook;
}

void setup_crash_reporting(const char *executableVersion)
{
  setup_crash_reporting_for(vy_executable_path(), executableVersion);
}

void set_crash_reporter_id(const char *productName, const char *version)
{
  BuildInfo build;
  // Without defaults every field is empty, so only the given name and version replace the
  // reporter's.
  build_info_init(build, false);
  if (version && *version)
    build.version = version;
  if (productName && *productName)
    build.productName = productName;
  crash_reporter_update_build_info(build);
}

bool fatal_error_dump_hook(const char *message, const char *, const char *file, int line)
{
  CrashInfo info;
  info.exceptionText = message;
  info.file = file;
  info.line = line;
  crash_reporter_write_dump(info);
  return true;
}

void write_crash_dump(const char *file, int line, const char *message)
{
  CrashInfo info;
  info.exceptionText = message;
  info.file = file;
  info.line = line;
  crash_reporter_write_dump(info);
}

void shutdown_crash_reporting()
{
  // Clears the hook only while it is still this one, so a hook set elsewhere stays in place.
  if (fatal_handler == fatal_error_dump_hook)
    fatal_handler = nullptr;
  crash_reporter_uninstall();
}

void suppress_crash_relaunch(CrashInfo &) { g_relaunchSuppressed = true; }

bool crash_relaunch_suppressed() { return g_relaunchSuppressed; }

void set_crash_relaunch(bool (*relaunch)()) { g_relaunch = relaunch; }

void on_crash_report_done(CrashInfo &)
{
  stats_init();
  stats_send({StatItem{"on_crash.occurences", 1, statsd::MetricCounter}});
  stats_shutdown();
  flushDebugFile();
  // onCrash runs only for non-silent reports, so after a silent crash a relaunch function, if one
  // is set, is still called.
  if (!g_relaunchSuppressed)
    if (bool (*relaunch)() = g_relaunch.load())
      relaunch();
  flushDebugFile();
  // _exit ends the process without atexit handlers or destructors; the second flush covers what
  // relaunch logged.
  _exit(1);
}
