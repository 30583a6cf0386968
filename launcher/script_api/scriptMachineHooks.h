// What the script machine's shutdown and restart need of other parts of the script API and of
// the shell: the script callback queue, the game projects, the watchdog and running a program. Each part installs
// its functions here when it starts (an empty function is skipped). Main thread only.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include <functional>

struct ScriptMachineHooks
{
  // Runs one queued script callback; true when one ran (ScriptCbQueue::runNext).
  std::function<bool()> runNextCallback;
  // Stops the queue taking callbacks, drops what is queued, takes callbacks again
  // (ScriptCbQueue::disable, clear, enable).
  std::function<void()> disableCallbacks;
  std::function<void()> clearCallbacks;
  std::function<void()> enableCallbacks;
  // Lets every game project deliver its queued events (poll_downloader_projects); true when
  // one was delivered.
  std::function<bool()> pollProjects;
  // Stops and releases the game projects (shutdown_downloader_projects).
  std::function<void()> shutdownProjects;
  // Tells the process watchdog that the main thread is alive.
  std::function<void()> feedWatchdog;
  // The implementation of the script function shellExecute (file, argument text), which
  // run_exe_on_exit uses. When empty, run_exe_on_exit starts the program through
  // shell_services().shellExecute with the path normalised.
  std::function<bool(const char *file, const char *args)> shellExecute;
  // The game project's zip sections (DownloaderProject::setZipSectionHandler on the project of
  // (project name, game folder), and DownloaderProject::handleZipSections), which the script
  // functions vypSectionZipHandler and vypHandleZipSection call. When empty, those functions
  // do nothing and give false.
  std::function<void(const char *gameFolder, const char *project, const char *section, const char *mountName,
    const PivonObject &handler)>
    setZipSectionHandler;
  std::function<bool(const char *gameFolder, const char *project)> handleZipSections;
};

ScriptMachineHooks &script_machine_hooks();
