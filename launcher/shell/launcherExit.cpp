/*
 * Runs the launcher's exit. The quit handler gives the scripts a last call and drives the shutdown
 * sequence, which tears down the script machine, Steam and the account session. It then relaunches
 * or runs the registered program, releases the downloader under a longer watchdog limit and stops
 * statistics. The relaunch passes the launcher's own arguments on, and end_launcher_process ends
 * the process with the exit code stored in the launcher state.
 */
#include "launcher/shell/launcherExit.h"

#include "launcher/script_api/launcherDownloader.h"
#include "launcher/script_api/launcherSession.h"
#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/scriptMachine.h"
#include "launcher/shell/childProgram.h"
#include "launcher/shell/cocoaApplication.h"
#include "launcher/shell/launcherInit.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/scriptApiCalls.h"
#include "launcher/shell/shellFunctions.h"
#include "launcher/shell/shellState.h"
#include "launcher/shell/statWebServer.h"
#include "launcher/shell/statistics.h"
#include "launcher/shell/steamLoader.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/startup/fatalError.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyWatchdog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/session/iVyplex2.h"

#include <chrono>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

void launcher_will_terminate()
{
  debug("Quit command received");
  bool result = true;
  // A false answer from onApplicationExit is only logged; the quit goes on either way.
  if (shell_call_script_function("onApplicationExit", &result, false) && !result)
    debug("onApplicationExit() returned false");
  // Queued main-thread work is pumped once before the quit flag is set and the shutdown begins.
  pump_main_thread_work();
  launcher_state().quit.store(true);
  shutdown_launcher();
}

void shutdown_launcher()
{
  LauncherState &state = launcher_state();
  flushDebugFile();
  StatWebServer::stop();
  shell_shutdown_script_machine();
  // The pings between slow steps reset the watchdog's count so that the shutdown does not run into
  // its limit.
  ping_watchdog();
  if (shell_state().steamActive)
    steam_shutdown();
  if (IVyplex2Session *session = launcher_session())
  {
    // The session is unregistered before it is released, so launcher_session() no longer returns
    // it once it is gone.
    set_launcher_session(nullptr);
    session->release();
  }
  flushDebugFile();
  ping_watchdog();
  if (state.restart.load())
  {
    if (!relaunch_launcher())
      state.exitCode.store(1);
  }
  else
    run_exe_on_exit();

  // The downloader gets 60 seconds to stop its BitTorrent session; past that the watchdog
  // flushes the logs and ends the process with status 100.
  VyWatchdog *watchdog = shell_state().watchdog;
  if (watchdog)
  {
    watchdog->secondsSincePing.store(0);
    watchdog->limitSeconds.store(60);
    watchdog->exitHandler.store(watchdog_flush_hook);
  }
  debug("Stopping vyload...");
  auto started = std::chrono::steady_clock::now();
  if (IVyplex2Downloader *downloader = launcher_downloader())
  {
    set_launcher_downloader(nullptr);
    downloader->release();
  }
  // For example, 61234 ms is logged as 61.234 seconds.
  auto ms = uint64_t(
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  debug("Stopped for %u.%03u seconds", unsigned(ms / 1000), unsigned(ms % 1000));
  flushDebugFile();
  if (watchdog)
  {
    // The limit goes back to 30 seconds with no exit handler once the downloader is gone.
    watchdog->secondsSincePing.store(0);
    watchdog->limitSeconds.store(30);
    watchdog->exitHandler.store(nullptr);
  }
  stats_shutdown();
  debug("Exit with code %d", state.exitCode.load());
}

bool relaunch_launcher()
{
  VyPath target = get_bundle_path();
  std::string text;
  std::vector<std::string> args;
  for (int i = 1; i < engine_argc; ++i)
  {
    const char *a = engine_argv[i];
    args.push_back(a);
    // Appended piece by piece: each copy goes into the text's own buffer from another one.
    const bool quote = strchr(a, ' ') != nullptr;
    if (quote)
      text += '\'';
    text += a;
    if (quote)
      text += '\'';
    text += ' ';
  }
  // With no arguments the bundle itself is started. Otherwise the executable is run directly with
  // the arguments, after the child-program check.
  bool asBundle = args.empty();
  if (!asBundle)
    target = vy_executable_path();
  debug("Trying to run new %s %s", target.c_str(), text.c_str());
  // The executable is started only as the installation left it, like every helper program.
  const ChildProgramCheck check = asBundle ? ChildProgramCheck::Ok : check_child_program(target.c_str());
  if (check != ChildProgramCheck::Ok)
  {
    debug("Couldn't run %s: %s", target.c_str(), child_program_check_text(check));
    return false;
  }
  return shell_execute_argv(target.c_str(), args, asBundle, true);
}

void end_launcher_process()
{
  // The code is read before the quit hooks run. Because _exit runs no atexit handlers or static
  // destructors and flushes no stdio, everything is flushed and closed here.
  int code = launcher_state().exitCode.load();
  run_quit_hooks();
  flushDebugFile();
  fflush(stdout);
  fflush(stderr);
  log_close_all();
  _exit(code);
}
