#pragma once
// Monotonic clock in ticks and milliseconds, sleeping, local time, time-stamp counter rate.
#include <stdint.h>

void time_init();
int64_t ticks_now();
int64_t ticks_to_usec(int64_t ticks);
int64_t ticks_add_usec(int64_t ticks, int64_t usec);
int usec_since(int64_t start_ticks);
// Milliseconds since time_init (wraps after about 24.8 days as a signed value).
int getCurTime();

extern uint32_t tsc_ticks_per_usec;
void calibrate_tsc();

void sleep_msec(int ms);
// Called after every sleep with (null, 6, microseconds slept); nothing installs it by default.
extern void (*sleep_profile_hook)(const char *name, int event, int usec);

struct LocalTime
{
  uint16_t year, month, day, hour, minute, second, milliseconds;
};
// 0 on success, -1 for a null record, else the system error number (or -1 when none is set).
int get_local_time(LocalTime *t);
