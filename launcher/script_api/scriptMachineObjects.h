// Process-wide objects of the script API, built before main and kept across restarts of the
// script machine.
#pragma once

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyThreadPool.h"

#include <string>
#include <vector>

// Set first thing by the shutdown of the script machine, reset by its restart. Worker threads
// and HTTP callbacks of the script API poll it and post nothing once it is set.
extern VyEvent script_shutdown_event;
// The worker threads that native functions start (no limit); stopped by the shutdown.
extern VyThreadPool script_threads;
// One heap event per pending synchronous HTTP post (appended on the main thread, set by the
// request's thread); the shutdown waits for them and deletes them.
extern std::vector<VyEvent *> waitable_events;
// The HTTPS base address of the update service used by the script API (a setting; replaced by
// overrideVypmaster). Main thread only.
extern std::string update_service_base_address;
// The built-in value of update_service_base_address (overrideVypmaster("") restores it).
extern const char *const DEFAULT_UPDATE_SERVICE_BASE_ADDRESS;
