#include "platform/app/appClock.h"

#include <atomic>
#include <chrono>

namespace papp
{
namespace
{
std::atomic<bool> manualClock{false};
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
  if (manual && !manualClock.load())
    manualNow.store(0);
  manualClock.store(manual);
}

bool clock_is_manual() { return manualClock.load(); }

void clock_advance_ms(int64_t ms)
{
  if (manualClock.load() && ms > 0)
    manualNow.fetch_add(ms);
}
}  // namespace papp
