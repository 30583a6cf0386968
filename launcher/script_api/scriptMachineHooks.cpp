/*
 * Holds the single hook record, built on its first use.
 */
#include "launcher/script_api/scriptMachineHooks.h"

ScriptMachineHooks &script_machine_hooks()
{
  static ScriptMachineHooks hooks;
  return hooks;
}
