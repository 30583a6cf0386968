// Application init and the main window as the message loop needs them. This build's init does
// the least a start needs: the updater log routed into the engine log, the options, the main
// bundle, the resource folders, "settings.blk" (window size, launcher ID), the launcher version,
// and the script machine; the self-updater is not started. The main window is a plain platform
// window of the settings size until the UI kit host provides the page window.
#pragma once

#include "vyplex/base/vyPath.h"

// True when the launcher may go on; on false the exit code is 1.
bool init_launcher();
// The updater library's log sink: one engine log line at the debug level.
void vy_log_to_engine_log(const char *line);
// Creates the main window; false when it could not be created.
bool create_launcher_main_window();
// The "Reload Skin" menu action.
void reload_launcher_skin();

// The self-updater's files beside the executable (each output may be null).
