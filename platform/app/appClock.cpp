/*
 * Keeps the application clock in two atomics, a flag that chooses the manual clock and the manual
 * reading, so any thread may read, switch or step it; the system side reads steady_clock in whole
 * milliseconds.
 */
#include "platform/app/appClock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace papp
{
namespace
{
// The environment setting VELKRIN_APP_CLOCK=manual starts the process on the manual clock.
std::atomic<bool> manualClock{[] {
  const char *v = getenv("VELKRIN_APP_CLOCK");
  return v && strcmp(v, "manual") == 0;
}()};
std::atomic<int64_t> manualNow{0};

int64_t system_ms()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}
}  // namespace

int64_t clock_now_ms() { return manualClock.load() ? manualNow.load() : system_ms(); }

void clock_set_manual(bool manual)
{
  // Only the switch into manual mode restarts the reading at 0; staying manual keeps the current
  // value.
  if (manual && !manualClock.load())
    manualNow.store(0);
  manualClock.store(manual);
}

bool clock_is_manual() { return manualClock.load(); }

void clock_advance_ms(int64_t ms)
{
  // Zero, negative or system-clock steps are ignored, so the manual reading never goes back.
  if (manualClock.load() && ms > 0)
    manualNow.fetch_add(ms);
}
}  // namespace papp
