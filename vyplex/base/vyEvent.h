// VyEvent: the updater library's manual-reset event. Once set it stays set, for any number of
// waiters, until reset; the stop and done signals of its threads are such events.
//
// Every member may be called from any thread (a mutex and a condition variable on the monotonic
// clock inside). Time-outs are milliseconds; one with the top bit set (-1 in particular) waits
// without limit. The event is neither copied nor moved: share it by reference.
#pragma once

#include <cstdint>
#include <pthread.h>

class VyEvent
{
public:
  VyEvent();
  ~VyEvent();

  VyEvent(const VyEvent &) = delete;
  VyEvent &operator=(const VyEvent &) = delete;

  bool isSet();
  // Waits until the event is set or `ms` milliseconds have passed; returns whether it
  // is set. A time-out with the top bit set (-1 in particular) waits without limit.
  bool wait(uint32_t ms);
  void set();
  void reset();

private:
  pthread_cond_t cond_;
  pthread_mutex_t mutex_;
  bool flag_ = false;
};

// Index of the first of `count` events found set, or -1 when none is set within
// `seconds` seconds (0 checks once). Polls every 50 ms.
int32_t vy_wait_any(VyEvent *const *events, int32_t count, uint32_t seconds);
