// The process-wide registry of game projects, keyed by (project name, game folder): the name
// compared byte for byte, the folder as a normalised path compared without letter case. A
// project lives from the first script call that names it until the process exits (or the
// registry is cleared). Main thread only.
#pragma once

#include "launcher/script_api/downloaderProject.h"

#include <cstdint>
#include <functional>

// The project for the pair, created on first use (both texts non-empty; the callers check).
DownloaderProject *get_downloader_project(const char *name, const char *gameFolder);
// The project for the pair when it exists; never creates one.
DownloaderProject *find_downloader_project(const char *name, const char *gameFolder);
// Lets every project deliver one queued event of the downloader, in key order; true when any
// delivered one.
bool poll_downloader_projects();
// Stops every project's action and waits for all of them together, pinging the watchdog, for
// at most waitMs in total; then releases every project's closures and sends the shutdown
// counter. When some project did not stop in time, nothing is started at exit, the time-out is
// counted and the user is asked (once) whether to start the launcher again.
void shutdown_downloader_projects(uint32_t waitMs = 60000);
// Sets the seeding flag of every registered project.
void set_seeding_for_all_projects(bool on);
// True when every project's downloader state is idle, done or seeding.
bool all_downloader_projects_idle();
// Calls fn for every registered project, in key order.
void for_each_downloader_project(const std::function<void(DownloaderProject &)> &fn);
// Destroys every project (process exit; tests between cases).
void clear_downloader_projects();
// Gives the script machine the projects' poll, shutdown and zip-section handling.
void install_downloader_project_hooks();
