#include "vyplex/base/vyWatchdog.h"

#include "vyplex/base/vyLog.h"

#include <unistd.h>

VyWatchdog::VyWatchdog(uint32_t limit) : VyBetterThread("Watchdog thread"), limitSeconds(limit)
{
  timer.start(1000);
}

VyWatchdog::~VyWatchdog()
{
  // The body waits on the timer: stop it before the timer goes.
  stopEvent.set();
  waitStopped(uint32_t(-1));
}

void VyWatchdog::run()
{
  for (;;)
  {
    if (stopEvent.isSet())
      return;
    timer.wait(uint32_t(-1));
    if (counting.load())
      secondsSincePing.fetch_add(1);
    if (stopEvent.isSet())
      return;
    const uint32_t count = secondsSincePing.load();
    if (count <= limitSeconds.load())
      continue;
    vy_log_nolock("Watchdog hasn't been pinged for %u seconds", count);
    if (void (*handler)() = exitHandler.load())
    {
      vy_log_nolock("Process terminated");
      handler();
    }
    else if (void (*hook)(VyWatchdog *) = hangHook.load())
      hook(this);
    // End at once: no exit-time handlers, no static destructors.
    _exit(100);
  }
}
