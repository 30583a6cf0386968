/*
 * Gives one lazily made LauncherState shared for the whole process.
 */
#include "launcher/script_api/launcherState.h"

LauncherState &launcher_state()
{
  static LauncherState state;
  return state;
}
