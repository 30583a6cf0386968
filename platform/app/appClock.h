// The application's clock for run-loop timers: the monotonic system clock, or a manual clock
// that only moves when told to (tests, and a driver that steps time), so timer-driven behaviour
// can be tested without waiting for it. The environment setting VELKRIN_APP_CLOCK=manual starts
// a process on the manual clock.
#pragma once

#include <cstdint>

namespace papp
{
// Milliseconds on the application clock (monotonic; the manual clock starts at 0).
int64_t clock_now_ms();
// Switches to the manual clock (true) or back to the system clock (false).
void clock_set_manual(bool manual);
bool clock_is_manual();
// Moves the manual clock forward; nothing on the system clock.
void clock_advance_ms(int64_t ms);
}  // namespace papp
