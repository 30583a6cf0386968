#pragma once

#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyTimer.h"

#include <atomic>
#include <cstdint>

// Ends the process (status 100) when nobody has pinged it for more than limitSeconds
// seconds. Counts the ticks of a 1000 ms timer on its thread "Watchdog thread".
// The host pings by writing 0 to secondsSincePing.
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
