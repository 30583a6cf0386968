/*
 * Keeps the watchdog pointer atomic; pinging zeroes its seconds-since-ping count when one is set.
 */
#include "launcher/script_api/launcherWatchdog.h"

#include "vyplex/base/vyWatchdog.h"

#include <atomic>

namespace
{
std::atomic<VyWatchdog *> watchdog{nullptr};
}

VyWatchdog *launcher_watchdog() { return watchdog.load(); }

void set_launcher_watchdog(VyWatchdog *w) { watchdog = w; }

void ping_launcher_watchdog()
{
  if (VyWatchdog *w = watchdog.load())
    w->secondsSincePing = 0;
}
