/*
 * Keeps the main thread's timers and queue of deferred work behind one mutex, with an eventfd to
 * interrupt waiting. Any thread may schedule, cancel or queue; the owner alternates
 * run_loop_run_due, which runs the queued batch and then the due timers, with run_loop_wait, which
 * polls the eventfd and the driver descriptor. Callbacks run with the lock released, so they may
 * schedule, invalidate or queue in turn.
 */
#include "platform/app/runLoop.h"

#include "platform/app/appClock.h"
#include "platform/app/driver.h"
#include "platform/app/event.h"

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace papp
{
namespace
{
struct TimerRec
{
  int64_t due;
  int64_t periodMs;  // 0: fires once
  std::function<void()> fire;
};

// Other threads may queue work until the process ends: this state is never destroyed.
std::mutex &loopLock = *new std::mutex;
std::map<TimerId, TimerRec> &timers()
{
  static std::map<TimerId, TimerRec> *t = new std::map<TimerId, TimerRec>;
  return *t;
}
std::deque<std::function<void()>> &performs()
{
  static std::deque<std::function<void()>> *p = new std::deque<std::function<void()>>;
  return *p;
}
TimerId nextTimerId = 1;

int wakeFd()
{
  static int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}
}  // namespace

TimerId schedule_timer(double seconds, bool repeats, std::function<void()> fire)
{
  // Rounds to the nearest millisecond: 1.5 gives 1500, 0.0004 gives 0; zero or negative is due at
  // once.
  int64_t ms = seconds > 0 ? int64_t(seconds * 1000.0 + 0.5) : 0;
  std::lock_guard<std::mutex> lock(loopLock);
  TimerId id = nextTimerId++;
  // A repeating 0 ms timer gets a 1 ms period, since periodMs 0 marks a one-shot timer.
  timers()[id] = TimerRec{clock_now_ms() + ms, repeats ? (ms > 0 ? ms : 1) : 0, std::move(fire)};
  return id;
}

void invalidate_timer(TimerId id)
{
  std::lock_guard<std::mutex> lock(loopLock);
  timers().erase(id);
}

bool timer_is_valid(TimerId id)
{
  std::lock_guard<std::mutex> lock(loopLock);
  return timers().count(id) != 0;
}

size_t active_timers()
{
  std::lock_guard<std::mutex> lock(loopLock);
  return timers().size();
}

void perform_on_main_thread(std::function<void()> work)
{
  {
    std::lock_guard<std::mutex> lock(loopLock);
    performs().push_back(std::move(work));
  }
  run_loop_wake();
}

int run_loop_run_due(bool runTimers)
{
  int ran = 0;
  // Performs queued before this pass; those they queue wait for the next pass.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(loopLock);
    batch.swap(performs());
  }
  for (auto &work : batch)
  {
    work();
    ++ran;
  }

  // Timers due now, in due order; a timer may invalidate others (or itself) while it runs.
  const int64_t now = clock_now_ms();
  while (runTimers)
  {
    std::function<void()> fire;
    {
      std::lock_guard<std::mutex> lock(loopLock);
      auto best = timers().end();
      for (auto it = timers().begin(); it != timers().end(); ++it)
        if (it->second.due <= now && (best == timers().end() || it->second.due < best->second.due))
          best = it;
      if (best == timers().end())
        break;
      // The function is copied while locked, so a callback that invalidates its own timer does not
      // destroy what is running.
      fire = best->second.fire;
      if (best->second.periodMs > 0)
      {
        int64_t period = best->second.periodMs;
        // Missed ticks are skipped: due 100, period 30, now 175 gives behind 2 and the next due
        // 190, past `now`, so the loop ends.
        int64_t behind = (now - best->second.due) / period;
        best->second.due += (behind + 1) * period;
      }
      else
        timers().erase(best);
    }
    fire();
    ++ran;
  }
  return ran;
}

void run_loop_wait(int ms)
{
  {
    std::lock_guard<std::mutex> lock(loopLock);
    if (!performs().empty())
      return;
  }
  if (pending_events() > 0)
    return;
  pollfd fds[2];
  int n = 0;
  fds[n++] = pollfd{wakeFd(), POLLIN, 0};
  int dfd = driver_fd();
  if (dfd >= 0)
    fds[n++] = pollfd{dfd, POLLIN, 0};
  int r;
  do
    r = poll(fds, nfds_t(n), ms < 0 ? 0 : ms);
  while (r < 0 && errno == EINTR);
  if (r > 0 && (fds[0].revents & POLLIN))
  {
    uint64_t v;
    // The eventfd is nonblocking, so draining stops once its counter is zero; left set, the next
    // wait would return at once.
    while (read(wakeFd(), &v, sizeof v) > 0)
    {
    }
  }
  if (dfd >= 0)
    driver_poll();
}

void run_loop_wake()
{
  uint64_t one = 1;
  ssize_t w = write(wakeFd(), &one, sizeof one);
  (void)w;
}

void run_loop_reset()
{
  std::lock_guard<std::mutex> lock(loopLock);
  timers().clear();
  performs().clear();
}
}  // namespace papp
