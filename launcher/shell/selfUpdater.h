// The launcher's side of the self-updater protocol. The self-updater ("harvane_selfupdater")
// lies beside the launcher's executable; application init starts it once with the launcher
// ID and version, and from then on the two processes share only two files in that folder:
// "launcher_restart.rq" (an update is ready; the self-updater writes it, the launcher removes
// it to consent to the restart) and "startapp.failed" (the self-updater's last run failed:
// the next launcher start skips it once).
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdint>

inline constexpr const char *kSelfUpdaterName = "harvane_selfupdater";
inline constexpr const char *kSelfUpdaterFailureMarker = "startapp.failed";
inline constexpr const char *kSelfUpdaterRestartRequest = "launcher_restart.rq";

// The three files beside the executable at `executablePath`; any output may be null.
void get_self_updater_paths_for(const VyPath &executablePath, VyPath *program, VyPath *failureMarker,
  VyPath *restartRequest);
// The same beside the running executable.
void get_self_updater_paths(VyPath *program, VyPath *failureMarker, VyPath *restartRequest);

// Starts the self-updater beside the executable at `executablePath` with
//   <program> -appid <launcher ID or "-"> -localversion <launcher version>
//   -execpath <executable's file name> -notify_user_about_failure
// after deleting a stale restart request, unless it is missing, not a trusted program (a
// regular file of this user that nobody else may write, executable by its owner; its mode is
// never changed) or its failure marker exists (which is deleted). Sets the launcher state's
// running-without-self-updater flag when it does not start it. Never waits for it.
void start_self_updater_for(const VyPath &executablePath);
// The start step of application init: the same beside the running executable.
void start_self_updater();

// The message loop's watch for the restart request: while the self-updater runs, at most
// every 3000 ms, the first time the file exists the launcher state's restart-request-found
// flag is set, "Launcher restart request found" is logged and the watch ends.
class RestartRequestWatch
{
public:
  explicit RestartRequestWatch(VyPath restartRequest) : path(static_cast<VyPath &&>(restartRequest)) {}
  // The watch of the running executable's request file.
  RestartRequestWatch();
  // Call from each loop pass with a monotonic time in milliseconds; true when the request was
  // found in this call.
  bool poll(uint32_t nowMs);
  bool finished() const { return done; }

private:
  VyPath path;
  bool checkedOnce = false;
  uint32_t lastCheckMs = 0;
  bool done = false;
};

// The script function exitToUpdateLauncher: removes the restart request (the launcher's
// consent to the self-updater's restart), logs, flushes the logs, asks the application to
// terminate (`terminate`) and sets the restart flag.
void exit_to_update_launcher_for(const VyPath &restartRequest, void (*terminate)());
// The native function (no arguments, no result).
void exitToUpdateLauncher();
