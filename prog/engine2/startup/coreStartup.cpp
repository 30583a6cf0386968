/*
 * Runs the core start-up steps, and derives the process-wide random seed from the time and the
 * tick counter before filling the noise tables.
 */
#include "prog/engine2/startup/coreStartup.h"
#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/coreUtil/perlinNoise.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "prog/engine2/startup/fatalError.h"

#include <time.h>

uint32_t engine_random_seed = 0;

void core_startup_init()
{
  calibrate_tsc();
  init_quit_critsec();
  init_case_tables();
  record_main_thread();
}

// Only the sum of the inputs is mixed, so (5, 3) and (3, 5) give the same seed.
uint32_t make_random_seed(uint32_t seconds, uint32_t ticks)
{
  uint32_t x = seconds + ticks;
  x *= 0x68E31DA4u;
  x ^= x >> 8;
  x += 0xB5297A4Du;
  x ^= x << 8;
  x *= 0x1B56C4E9u;
  x ^= x >> 8;
  return x;
}

void init_random_seed()
{
  engine_random_seed = make_random_seed(uint32_t(time(nullptr)), uint32_t(uint64_t(ticks_now())));
  perlin_noise_init_default();
}
