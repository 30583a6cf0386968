// Process-wide state of the launcher that the shell (start, loop, exit, self-updater) and the
// script API (projects, file functions, launcher update) share. It lives for the whole process;
// a restart of the script machine keeps it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct LauncherState
{
  // The code the process ends with (the exit sequence logs it and exits with it).
  std::atomic<int32_t> exitCode{0};
  // Set when the launcher was told to quit; the message loop ends after the current pass.
  std::atomic<bool> quit{false};
  // Start a new launcher instance at exit (set_restart_flag).
  std::atomic<bool> restart{false};
  // The self-updater was not started (it failed before, or was skipped).
  std::atomic<bool> runningWithoutSelfUpdater{false};
  // The self-updater's restart request was found (the scripts see it as `launcherHaveUpdate`).
  std::atomic<bool> restartRequestFound{false};
  // Nothing in the launcher raises it; the branches that test it stay for completeness.
  std::atomic<bool> justUpdate{false};

  // Main thread only: set by application init, read by scripts and requests.
  std::string launcherId;
  std::string launcherVersion;
};

// The one process-wide instance.
LauncherState &launcher_state();
