// Process-wide objects of the script API that its worker threads, HTTP callbacks and the
// script machine's shutdown share. Built before main runs; none is rebuilt by a restart.
#pragma once

#include "prog/engine2/coreUtil/engineString.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyThreadPool.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Set first thing by the script machine's shutdown: workers and HTTP callbacks stop posting.
extern VyEvent script_shutdown_event;
// The worker threads that native functions start (unlimited). Main thread only.
extern VyThreadPool script_threads;
// One event per synchronous HTTP post, set when its request ends. Appended and emptied on the
// main thread only.
extern std::vector<VyEvent *> waitable_events;

// The one result text of the string-returning native functions.
extern String script_str_result;
// The game bundle's path relative to the launcher bundle's resource folder, the game folder
// inside it and the name of the resource folder holding the game bundle's icon and property
// list (set by the scripts through setMacGameFolder). Main thread.
extern std::string mac_game_bundle, mac_game_dir, mac_game_resource_name;
// Hosts whose CA file is registered. Main thread.
extern std::set<std::string> seen_https_hosts;

// Waits for the waitable events at the shutdown, for at most `ms` milliseconds: while any is
// unset it logs the unset ones, runs the queued script callbacks and sleeps 50 ms. When all were
// set it logs "All waitable events occured", deletes them and empties the list; true then.
// Main thread.
bool wait_waitable_events(uint32_t ms);
