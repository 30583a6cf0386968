// vyd_run_stoppable: a call that cannot be interrupted (the torrent library building the
// description of a game of a million files takes seconds) run so that a stop still ends the
// wait for it at once.
#pragma once

#include <functional>

class VyEvent;

// Runs `job` on a thread of its own and waits until it has returned (true) or `stop` is set
// (false). After a stop the job goes on by itself and its result is thrown away: it must
// own everything it touches (captured by value or through shared pointers), since the
// caller's frame is gone by the time it returns. An exception leaving the job ends it.
bool vyd_run_stoppable(std::function<void()> job, VyEvent *stop);
