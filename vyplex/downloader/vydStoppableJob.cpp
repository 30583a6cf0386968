#include "vyplex/downloader/vydStoppableJob.h"

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyLog.h"

#include <exception>
#include <memory>
#include <thread>

bool vyd_run_stoppable(std::function<void()> job, VyEvent *stop)
{
  if (stop && stop->isSet())
    return false;
  // Shared with the thread: whichever of the two ends last frees it.
  auto done = std::make_shared<VyEvent>();
  std::thread worker([done, job = std::move(job)] {
    try
    {
      job();
    }
    catch (const std::exception &e)
    {
      vy_log("Background job failed: %s", e.what());
    }
    catch (...)
    {
      vy_log("Background job failed");
    }
    done->set();
  });
  // The stop is asked every 50 ms, as the action's own waits do.
  while (!done->wait(50))
  {
    if (stop && stop->isSet())
    {
      worker.detach();
      return false;
    }
  }
  worker.join();
  return true;
}
