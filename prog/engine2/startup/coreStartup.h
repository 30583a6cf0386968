#pragma once
// Core start-up that a main program calls in a fixed order: init_argv_copy (commandLine.h),
// core_startup_init, init_random_seed, set_app_handle (threads.h), init_settings_accessors
// (settingsBlk.h).
#include <stdint.h>

// Clock calibration, the "quitcrit" critical section, the case tables and the main-thread record.
void core_startup_init();

extern uint32_t engine_random_seed;
// The seed mix of the current time's seconds and the tick counter's low 32 bits.
uint32_t make_random_seed(uint32_t seconds, uint32_t ticks);
// Sets engine_random_seed from the current time and fills the noise tables.
void init_random_seed();
