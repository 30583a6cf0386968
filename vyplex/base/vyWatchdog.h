// VyWatchdog: ends a hung process. Its thread, "Watchdog thread", counts the ticks of a 1000 ms
// timer; when nobody has pinged it for more than limitSeconds seconds it logs "Watchdog hasn't
// been pinged for %u seconds", calls the exit handler or the hang hook, and ends the process at
// once with status 100 (_exit: no exit-time handlers, no static destructors).
//
// The host pings from any thread by writing 0 to secondsSincePing; every setting is atomic. The
// hooks run on the watchdog's thread. The watchdog logs through the _nolock forms of vy_log,
// since the hung thread may hold the log lock; a hook must not wait for that lock either.
#pragma once

#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyTimer.h"

#include <atomic>
#include <cstdint>

class VyWatchdog : public VyBetterThread
{
public:
  // Starts the tick timer; the host sets hangHook and then calls start().
  explicit VyWatchdog(uint32_t limit);
  ~VyWatchdog() override;

  VyTimer timer;
  std::atomic<uint32_t> secondsSincePing{0};
  std::atomic<uint32_t> limitSeconds;
  // Ticks are counted only while true.
  std::atomic<bool> counting{true};
  // When set: called after "Process terminated", then the process ends.
  std::atomic<void (*)()> exitHandler{nullptr};
  // Called (without exit handler) before the process ends.
  std::atomic<void (*)(VyWatchdog *)> hangHook{nullptr};

protected:
  void run() override;
};
