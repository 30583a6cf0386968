#pragma once

#include <cstdint>

// Sleeps the calling thread for `ms` milliseconds; 0 sleeps 30 microseconds.
void vy_sleep_ms(uint32_t ms);
