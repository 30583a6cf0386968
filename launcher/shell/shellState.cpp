/*
 * Holds the one lazily built ShellState and resets the watchdog's counter.
 */
#include "launcher/shell/shellState.h"

#include "vyplex/base/vyWatchdog.h"

ShellState &shell_state()
{
  static ShellState state;
  return state;
}

void ping_watchdog()
{
  if (VyWatchdog *w = shell_state().watchdog)
    w->secondsSincePing.store(0);
}
