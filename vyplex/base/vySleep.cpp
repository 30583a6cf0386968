/*
 * Sleeps with nanosleep and resumes with the remaining time after each signal interruption.
 */
#include "vyplex/base/vySleep.h"

#include <cerrno>
#include <ctime>

void vy_sleep_ms(uint32_t ms)
{
  const uint64_t us = ms ? uint64_t(ms) * 1000 : 30;
  timespec left{time_t(us / 1000000), long(us % 1000000) * 1000};
  // nanosleep writes the unslept time back into left, so each retry sleeps only the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR)
  {
  }
}
