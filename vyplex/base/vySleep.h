// Sleeping the calling thread for a number of milliseconds, resumed after signals until the whole
// time has passed. For polls between checks of a condition; waits for a signal use VyEvent or
// the monotonic condition waits of vyClock.h instead.
#pragma once

#include <cstdint>

// Sleeps the calling thread for `ms` milliseconds; 0 sleeps 30 microseconds.
void vy_sleep_ms(uint32_t ms);
