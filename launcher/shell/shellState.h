// Process-wide state of the launcher shell (beside the shared LauncherState of the script API):
// what start-up, application init, the message loop, message boxes and the exit sequence share
// on the main thread.
#pragma once

#include "vyplex/base/vyPath.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

class VyWatchdog;

struct ShellState
{
  // Set by the engine's fatal-error message hook: the application's event filter then passes
  // every event on unfiltered.
  std::atomic<bool> fatalError{false};
  // The option "reload": the "Window" menu gets "Reload Skin".
  bool reloadOption = false;
  // The launcher's watchdog (created by application init; null before).
  VyWatchdog *watchdog = nullptr;
  // The main window's size from "settings.blk" (-1 when not given) and the page name.
  int32_t windowWidth = -1;
  int32_t windowHeight = -1;
  std::string pageName = "main.html";
  // The folders of the option "data" (empty: the resource archive is mounted).
  std::set<VyPath, VyPathLessNoCase> dataFolders;
  // The result of the Steam start: the window and the exit sequence then call the Steam loader.
  bool steamActive = false;
};

ShellState &shell_state();

// Resets the watchdog's counter (when there is a watchdog).
void ping_watchdog();
