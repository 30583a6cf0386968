/*
 * Defines the shared state of the script API and the bounded shutdown wait for synchronous posts.
 * That wait keeps draining the script callback queue until every event is set or the time runs
 * out.
 */
#include "launcher/script_api/scriptMachineState.h"

#include "launcher/script_api/scriptCbQueue.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vySleep.h"

#include <chrono>

VyEvent script_shutdown_event;
VyThreadPool script_threads(0);
std::vector<VyEvent *> waitable_events;
String script_str_result;
std::string mac_game_bundle, mac_game_dir, mac_game_resource_name;
std::set<std::string> seen_https_hosts;

bool wait_waitable_events(uint32_t ms)
{
  auto unset = [] {
    uint32_t n = 0;
    for (VyEvent *e : waitable_events)
      if (!e->isSet())
        n++;
    return n;
  };
  // With nothing unset, the function returns true at once, with no log and without deleting the
  // events.
  if (unset() == 0)
    return true;
  debug("Waiting for %u waitable events...", uint32_t(waitable_events.size()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;)
  {
    bool any = false;
    for (size_t i = 0; i < waitable_events.size(); i++)
      if (!waitable_events[i]->isSet())
      {
        debug("Waitable event #%u has still not occurred", uint32_t(i));
        any = true;
      }
    if (!any)
      break;
    // On timeout the events stay in the list undeleted.
    if (std::chrono::steady_clock::now() >= deadline)
    {
      debug("Waitable events did not occur in %u ms, going on", ms);
      return false;
    }
    // Each pass runs every queued callback before sleeping.
    while (script_cb_queue().runNext())
      ;
    vy_sleep_ms(50);
  }
  debug("All waitable events occured");
  // Reached only when all events were set, so deletion follows the last set.
  for (VyEvent *e : waitable_events)
    delete e;
  waitable_events.clear();
  return true;
}
