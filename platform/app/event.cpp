/*
 * Keeps one process-wide first-in first-out queue of events behind a mutex: posters on any thread
 * append and wake the run loop, and the main thread takes from the front without blocking.
 */
#include "platform/app/event.h"

#include "platform/app/runLoop.h"

#include <deque>
#include <mutex>

namespace papp
{
namespace
{
// Other threads may post until the process ends: the queue is never destroyed.
std::mutex &queueLock = *new std::mutex;
std::deque<Event> &queue()
{
  static std::deque<Event> *q = new std::deque<Event>;
  return *q;
}
}  // namespace

void post_event(Event e)
{
  {
    std::lock_guard<std::mutex> lock(queueLock);
    queue().push_back(std::move(e));
  }
  // The wake comes after the lock is released, so a woken main thread does not block on it.
  run_loop_wake();
}

std::optional<Event> take_event()
{
  std::lock_guard<std::mutex> lock(queueLock);
  if (queue().empty())
    return std::nullopt;
  Event e = std::move(queue().front());
  queue().pop_front();
  return e;
}

size_t pending_events()
{
  std::lock_guard<std::mutex> lock(queueLock);
  return queue().size();
}

void clear_events()
{
  std::lock_guard<std::mutex> lock(queueLock);
  queue().clear();
}
}  // namespace papp
