#pragma once

#include <cstdint>
#include <ctime>
#include <pthread.h>

// Monotonic time for every wait and deadline of the library: wall-clock changes
// never shorten or stretch a wait.

// Nanoseconds on CLOCK_MONOTONIC.
int64_t vy_monotonic_ns();

// Milliseconds on CLOCK_MONOTONIC.
int64_t vy_monotonic_ms();

// The absolute CLOCK_MONOTONIC time `ms` milliseconds from now, nanoseconds carried
// into the seconds so that they stay below one second.
timespec vy_monotonic_deadline_ms(uint32_t ms);

// Initialises a condition variable whose timed waits use CLOCK_MONOTONIC.
void vy_monotonic_cond_init(pthread_cond_t *cond);
