// The launcher's crash reporting: the reporter's set-up for the launcher, the engine's
// fatal-error hook that makes an explicit dump, and what happens after a dump: one
// "on_crash.occurences" statistic, the log flushed, and the process ended with code 1.
#pragma once

#include "launcher/shell/crashReporter.h"

#include "vyplex/base/vyPath.h"

// Installs the reporter for the launcher whose executable is at `executablePath`: product
// "Launcher", the executable's version, user agent "VL", the crash-report tool "zuvezaru"
// beside the executable (an absolute path; it is started only when it is a regular file of
// this user that nobody else may write), the machine id as system id, the callbacks below,
// and the engine's fatal-error hook.
void setup_crash_reporting_for(const VyPath &executablePath, const char *executableVersion);
// The same for the running executable.
void setup_crash_reporting(const char *executableVersion);
// Product name and version of the reports (either may be null or empty: kept).
void set_crash_reporter_id(const char *productName, const char *version);

// The engine's fatal-error hook: an explicit dump with the message, file and line; true.
bool fatal_error_dump_hook(const char *message, const char *callStack, const char *file, int line);
// The post-dump callback: statistics, log, relaunch unless suppressed, exit code 1.
void on_crash_report_done(CrashInfo &info);
// The on-crash callback: no relaunch after this crash.
void suppress_crash_relaunch(CrashInfo &info);
bool crash_relaunch_suppressed();
// Starts a new launcher after a crash when not suppressed (the exit sequence's relaunch,
// handed in by application init; none by default).
void set_crash_relaunch(bool (*relaunch)());

void write_crash_dump(const char *file, int line, const char *message);
void shutdown_crash_reporting();
