/*
 * Delivers results from other threads to waiting receivers. It also lets the main thread wait for
 * an event without starving the callback queue that the event may depend on.
 */
#include "launcher/script_api/scriptCall.h"

#include "launcher/script_api/scriptCbQueue.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "vyplex/base/vySleep.h"

#include <chrono>

void SyncScriptCall::deliver(bool ok, int value)
{
  // The value 2 marks a failure, apart from the 0 and 1 that a version query delivers. The store
  // comes before the event, so a woken waiter reads it.
  result_.store(ok ? value : 2);
  event.set();
}

bool SyncScriptCall::wait(uint32_t ms) { return event.wait(ms); }

bool script_wait_event(VyEvent &event, uint32_t ms)
{
  if (!is_main_thread())
    return event.wait(ms);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;)
  {
    if (event.isSet())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    // Work that only this thread can do first; then a short wait for the other threads.
    if (!script_cb_queue().runNext())
      event.wait(5);
  }
}

namespace check_game_update
{
int VersionCb::onResult(int32_t, void *, uint32_t result, void *object)
{
  // A result object with a zero code gives 1, and no object gives 0. The receiver, being shared,
  // is still alive even when its waiter has given up.
  if (receiver_)
    receiver_->deliver(result == 0, result == 0 && object ? 1 : 0);
  delete this;
  return 0;
}
} // namespace check_game_update
