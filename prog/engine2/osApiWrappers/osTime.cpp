/*
 * Time keeping on CLOCK_MONOTONIC nanosecond ticks. time_init records the start tick once, and
 * getCurTime counts milliseconds from it. sleep_msec sleeps through signal interruptions and
 * reports each slept span to an optional profiling hook. calibrate_tsc fills tsc_ticks_per_usec
 * once, from the CPUID frequency leaves or else by timing a 10 ms sleep.
 */
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/osApiWrappers/log.h"
#include <cpuid.h>
#include <errno.h>
#include <sched.h>
#include <time.h>
#include <x86intrin.h>

// The tick is one nanosecond of CLOCK_MONOTONIC, so the timebase is 1/1.
static uint32_t timebase_numer = 1, timebase_denom = 1;
static int64_t start_tick = 0;
static bool time_inited = false;
uint32_t tsc_ticks_per_usec = 1000;
void (*sleep_profile_hook)(const char *name, int event, int usec) = nullptr;

int64_t ticks_now()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void time_init()
{
  if (time_inited)
    return;
  timebase_numer = 1;
  timebase_denom = 1;
  start_tick = ticks_now();
  time_inited = true;
}

// With a 1/1 timebase, 1,500,000 ticks give 1,500 microseconds.
int64_t ticks_to_usec(int64_t ticks) { return ticks * timebase_numer / timebase_denom / 1000; }
int64_t ticks_add_usec(int64_t ticks, int64_t usec) { return ticks + usec * 1000 * timebase_denom / timebase_numer; }
int usec_since(int64_t start_ticks) { return int(ticks_to_usec(ticks_now() - start_ticks)); }

// The millisecond count wraps through uint32 before the cast to int. Before time_init it counts
// from the clock's own origin.
int getCurTime() { return int(uint32_t(uint64_t(ticks_to_usec(ticks_now() - start_tick) / 1000))); }

void sleep_msec(int ms)
{
  int64_t t0 = sleep_profile_hook ? ticks_now() : 0;
  if (ms > 0)
  {
    timespec req{ms / 1000, long(ms % 1000) * 1000000L}, rem{};
    // After a signal, sleeping resumes with the remaining time.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
      req = rem;
  }
  else if (ms == 0)
    sched_yield();
  else
    return;
  if (sleep_profile_hook)
    sleep_profile_hook(nullptr, 6, int(ticks_to_usec(ticks_now() - t0)));
}

int get_local_time(LocalTime *t)
{
  if (!t)
    return -1;
  errno = 0;
  time_t now = time(nullptr);
  tm lt;
  // errno is cleared first, so a failure that sets no errno returns -1.
  if (now == (time_t)-1 || !localtime_r(&now, &lt))
    return errno ? errno : -1;
  t->year = uint16_t(lt.tm_year + 1900);
  t->month = uint16_t(lt.tm_mon + 1);
  t->day = uint16_t(lt.tm_mday);
  t->hour = uint16_t(lt.tm_hour);
  t->minute = uint16_t(lt.tm_min);
  t->second = uint16_t(lt.tm_sec);
  t->milliseconds = 0;
  return 0;
}

void calibrate_tsc()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  unsigned a, b, c, d;
  unsigned max_ext = __get_cpuid_max(0x80000000u, nullptr);
  bool invariant = false;
  if (max_ext >= 0x80000007u && __get_cpuid(0x80000007u, &a, &b, &c, &d))
    invariant = (d >> 8) & 1;
  if (!invariant)
    logwarn("CPU doesn't support constant tsc, profiling is unreliable");

  unsigned max_std = __get_cpuid_max(0, nullptr);
  uint64_t khz = 0;
  if (max_std >= 0x15)
  {
    __cpuid_count(0x15, 0, a, b, c, d);
    // Leaf 0x15 gives the TSC-to-crystal ratio EBX/EAX and the crystal in Hz in ECX. For example,
    // 24,000,000 Hz with a ratio of 125/1 gives 3,000,000 kHz, that is 3000 ticks per microsecond.
    // When the crystal is under 1000 Hz, leaf 0x16's base MHz is used, if it exists.
    if (a && b)
    {
      unsigned crystal = c;
      if (max_std >= 0x16 && crystal < 1000)
      {
        unsigned a16, b16, c16, d16;
        __cpuid_count(0x16, 0, a16, b16, c16, d16);
        khz = uint64_t(a16 & 0xFFFF) * 1000;
      }
      else if (crystal >= 1000)
        khz = uint64_t(crystal / 1000) * b / a;
      if (khz)
      {
        tsc_ticks_per_usec = uint32_t(khz / 1000);
        return;
      }
    }
  }
  int64_t t0 = ticks_now();
  uint64_t c0 = __rdtsc();
  sleep_msec(10);
  uint64_t c1 = __rdtsc();
  int us = usec_since(t0);
  // The guard keeps a zero elapsed time from dividing by zero.
  tsc_ticks_per_usec = uint32_t((c1 - c0) / uint64_t(us < 1 ? 1 : us));
}
