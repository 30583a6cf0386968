// The main thread's run loop: timers on the application clock and work queued for the main
// thread by any thread (deferred performs). The loop's owner fires what is due between events
// and waits for input with run_loop_wait, which returns early when an event, a perform or a
// driver command arrives.
#pragma once

#include <cstdint>
#include <functional>

namespace papp
{
using TimerId = uint64_t;

// Schedules a timer that fires `seconds` from now (0: at the next pass), once or repeatedly.
// A repeating timer that fell behind fires once and is rescheduled on its own period grid.
TimerId schedule_timer(double seconds, bool repeats, std::function<void()> fire);
// Stops a timer; it never fires again. Unknown ids are ignored.
void invalidate_timer(TimerId id);
bool timer_is_valid(TimerId id);
size_t active_timers();

// Queues work for the main thread's next run-loop pass. Any thread; never waits.
void perform_on_main_thread(std::function<void()> work);

// Main thread: runs the queued performs, then (unless `timers` is false) the timers that are
// due. Returns how many ran. A modal run passes false: timers wait until it ended, as the
// platform's timers of the default run-loop mode do.
int run_loop_run_due(bool timers = true);

// Waits up to `ms` milliseconds for input: a posted event, a queued perform or a driver command
// (which is read and applied). Returns early when one arrives.
void run_loop_wait(int ms);
// Wakes a waiting run_loop_wait. Any thread.
void run_loop_wake();

// Drops every timer and queued perform (tests).
void run_loop_reset();
}  // namespace papp
