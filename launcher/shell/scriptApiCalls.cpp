#include "launcher/shell/scriptApiCalls.h"

#include "launcher/script_api/scriptMachine.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "launcher/shell/nativeTable.h"
#include "launcher/shell/shellState.h"

bool shell_call_script_function(const char *name, bool *result, bool logMissing)
{
  return call_script_function(name, result, logMissing);
}

// The callback queue and the game projects install their functions in the script machine's
// hooks when they start; until then there is nothing to run.
bool shell_run_next_script_callback()
{
  const ScriptMachineHooks &hooks = script_machine_hooks();
  return hooks.runNextCallback ? hooks.runNextCallback() : false;
}

bool shell_poll_downloader_projects()
{
  const ScriptMachineHooks &hooks = script_machine_hooks();
  return hooks.pollProjects ? hooks.pollProjects() : false;
}

bool shell_init_script_machine()
{
  script_machine_hooks().feedWatchdog = ping_watchdog;
  set_script_natives(launcher_native_table());
  return init_script_machine();
}

void shell_shutdown_script_machine() { shutdown_script_machine(); }
