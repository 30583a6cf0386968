#include "launcher/shell/launcherExit.h"

#include "launcher/script_api/launcherState.h"
#include "launcher/shell/cocoaApplication.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/scriptApiCalls.h"
#include "launcher/shell/shellFunctions.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/startup/fatalError.h"
#include "vyplex/base/vyFileSystem.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

void launcher_will_terminate()
{
  debug("Quit command received");
  bool result = true;
  if (shell_call_script_function("onApplicationExit", &result, false) && !result)
    debug("onApplicationExit() returned false");
  pump_main_thread_work();
  launcher_state().quit.store(true);
  shutdown_launcher();
}

void shutdown_launcher()
{
  LauncherState &state = launcher_state();
  flushDebugFile();
  shell_shutdown_script_machine();
  flushDebugFile();
  if (state.restart.load() && !relaunch_launcher())
    state.exitCode.store(1);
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
    text += strchr(a, ' ') ? "'" + std::string(a) + "' " : std::string(a) + " ";
  }
  bool asBundle = args.empty();
  if (!asBundle)
    target = vy_executable_path();
  debug("Trying to run new %s %s", target.c_str(), text.c_str());
  return shell_execute_argv(target.c_str(), args, asBundle, true);
}

void end_launcher_process()
{
  int code = launcher_state().exitCode.load();
  run_quit_hooks();
  flushDebugFile();
  fflush(stdout);
  fflush(stderr);
  log_close_all();
  _exit(code);
}
