/*
 * Starts the self-updater beside the launcher and watches for its restart request. start_checked
 * refuses to start it when the program is missing, when its failure marker exists (the marker is
 * deleted) or when check_child_program rejects it. A refusal sets runningWithoutSelfUpdater, which
 * also stops RestartRequestWatch from checking. exit_to_update_launcher_for deletes the request as
 * the launcher's consent, then terminates and sets the restart flag.
 */
#include "launcher/shell/selfUpdater.h"

#include "launcher/script_api/launcherState.h"
#include "launcher/shell/childProgram.h"
#include "launcher/shell/shellFunctions.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"

#include <string>
#include <vector>

void get_self_updater_paths_for(const VyPath &executablePath, VyPath *program, VyPath *failureMarker,
  VyPath *restartRequest)
{
  const VyPath folder = executablePath.getParent();
  if (program)
    *program = folder.join(kSelfUpdaterName);
  if (failureMarker)
    *failureMarker = folder.join(kSelfUpdaterFailureMarker);
  if (restartRequest)
    *restartRequest = folder.join(kSelfUpdaterRestartRequest);
}

void get_self_updater_paths(VyPath *program, VyPath *failureMarker, VyPath *restartRequest)
{
  get_self_updater_paths_for(vy_executable_path(), program, failureMarker, restartRequest);
}

namespace
{
// True when the self-updater was started.
bool start_checked(const VyPath &executablePath)
{
  VyPath program, marker, request;
  get_self_updater_paths_for(executablePath, &program, &marker, &request);
  const bool exists = vy_exists(program);
  const bool failed = vy_exists(marker);
  // Both conditions are logged before refusing, and the marker is deleted even when the program is
  // missing.
  if (!exists)
    debug("%s doesn't exist", program.c_str());
  if (failed)
  {
    debug("%s seems failed last time because %s exist", program.c_str(), marker.c_str());
    if (!vy_delete_file(marker))
      debug("Couldn't remove %s", marker.c_str());
  }
  if (!exists || failed)
    return false;

  // A request left over from an earlier run is removed before the start, so the watch does not act
  // on it.
  if (vy_exists(request))
    vy_delete_file(request);

  // The program is started only as the installation left it: a file that is not ours, that
  // others may change, or that is not executable is refused, and its mode is never widened.
  const ChildProgramCheck check = check_child_program(program.c_str());
  if (check == ChildProgramCheck::Missing)
  {
    debug("Couldn't get %s attributes", program.c_str());
    return false;
  }
  if (check != ChildProgramCheck::Ok)
  {
    debug("Couldn't run %s: %s", program.c_str(), child_program_check_text(check));
    return false;
  }

  const LauncherState &state = launcher_state();
  // An empty launcher ID is passed as "-" so that -appid always has a value; -execpath gets only
  // the file name.
  const std::vector<std::string> argv = {program.str(), "-appid", state.launcherId.empty() ? "-" : state.launcherId,
    "-localversion", state.launcherVersion, "-execpath", executablePath.getName().str(), "-notify_user_about_failure"};
  std::string line;
  for (const std::string &arg : argv)
    line += " " + arg;
  debug("Startapp command line %s", line.c_str());

  // The pointers refer to the strings in argv, which outlive the spawn; the list ends with a null
  // entry.
  std::vector<char *> vector;
  for (const std::string &arg : argv)
    vector.push_back(const_cast<char *>(arg.c_str()));
  vector.push_back(nullptr);
  pid_t pid = -1;
  if (const int err = spawn_child_program(program.c_str(), vector.data(), &pid))
  {
    debug("Couldn't run %s, error %d", line.c_str(), err);
    return false;
  }
  debug("Forked child process with pid %d", int(pid));
  return true;
}
} // namespace

void start_self_updater_for(const VyPath &executablePath)
{
  if (!start_checked(executablePath))
    launcher_state().runningWithoutSelfUpdater = true;
}

void start_self_updater() { start_self_updater_for(vy_executable_path()); }

RestartRequestWatch::RestartRequestWatch()
{
  get_self_updater_paths(nullptr, nullptr, &path);
}

bool RestartRequestWatch::poll(uint32_t nowMs)
{
  if (done || launcher_state().runningWithoutSelfUpdater)
    return false;
  // The unsigned subtraction keeps the 3000 ms throttle working when the counter wraps:
  // lastCheckMs 4294967000 and nowMs 100 give 396, still throttled.
  if (checkedOnce && uint32_t(nowMs - lastCheckMs) < 3000)
    return false;
  // The first call always checks.
  checkedOnce = true;
  lastCheckMs = nowMs;
  if (!vy_exists(path))
    return false;
  launcher_state().restartRequestFound = true;
  debug("Launcher restart request found");
  // The watch ends at the first find, so the flag is set and the line logged only once.
  done = true;
  return true;
}

void exit_to_update_launcher_for(const VyPath &restartRequest, void (*terminate)())
{
  if (vy_exists(restartRequest) && vy_delete_file(restartRequest))
    debug("Removed %s to let startapp restart Launcher after update", restartRequest.c_str());
  debug("Exit to apply new Launcher update");
  log_set_auto_flush(false);
  if (terminate)
    terminate();
  launcher_state().restart = true;
}

void exitToUpdateLauncher()
{
  VyPath request;
  get_self_updater_paths(nullptr, nullptr, &request);
  // The application's terminate, performed on the main thread's next pass: the quit handler
  // runs the exit sequence, which starts the new instance since the restart flag is set by then.
  exit_to_update_launcher_for(request, &terminate_application);
}
