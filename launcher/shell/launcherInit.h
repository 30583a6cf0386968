// Application init and the main window as the message loop needs them. Init routes the updater
// log into the engine log, sets up crash reporting, starts the watchdog and statistics, reads
// the options, mounts the resources, creates the account session and the downloader, reads
// "settings.blk" and "version.txt" (window size, launcher ID, launcher version), starts the
// self-updater, runs the script machine and loads the UI kit. The statistics service may be
// replaced through the environment (VELKRIN_STATS_HOST, VELKRIN_STATS_PORT). The main window
// is a plain platform window of the settings size until the UI kit host provides the page
// window.
#pragma once

#include "vyplex/base/vyPath.h"

#include <string>

// True when the launcher may go on; on false the exit code is 1.
bool init_launcher();
// The updater library's log sink: one engine log line at the debug level.
void vy_log_to_engine_log(const char *line);
// The watchdog's expiry hook: flushes all engine logs.
void watchdog_flush_hook();
// The launcher version that init settled on ("version.txt", else the build's version).
const std::string &launcher_version_string();
// Creates the main window; false when it could not be created.
bool create_launcher_main_window();
// The "Reload Skin" menu action.
void reload_launcher_skin();
// The launcher's one main window object (over the process-wide mount table).
class AppWindow;
AppWindow &main_app_window();

