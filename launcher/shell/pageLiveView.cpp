#include "launcher/shell/pageLiveView.h"

#include "launcher/shell/appWindow.h"
#include "launcher/shell/uiKitLoader.h"
#include "platform/uikit/uiKitDriver.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace
{
const UiKitDriverApi *viewDriver = nullptr;
HWINDOW viewWindow = nullptr;
} // namespace

bool start_page_live_view()
{
  const char *asked = getenv("VELKRIN_LIVE_VIEW");
  if (!asked || std::strcmp(asked, "1") != 0 || viewDriver)
    return viewDriver != nullptr;
  HWINDOW hwnd = get_ui_window();
  void *kit = ui_kit_library();
  auto entry = kit ? reinterpret_cast<UiKitDriverEntry>(dlsym(kit, "UiKitDriverAPI")) : nullptr;
  const UiKitDriverApi *driver = entry ? entry() : nullptr;
  if (!hwnd || !driver)
  {
    debug("Live view: the UI kit has no driver table");
    return false;
  }
  const char *url = driver->viewStart(hwnd, 0);
  if (!url)
  {
    debug("Live view: couldn't start");
    return false;
  }
  debug("Live view: %s", url);
  // The address is for a person who follows the log (scripts/run.sh shows it): written out now,
  // not held in the log's buffer until the next line, which may come only after a button press.
  flushDebugFile();
  viewDriver = driver;
  viewWindow = hwnd;
  return true;
}

void stop_page_live_view()
{
  if (viewDriver)
    viewDriver->viewStop(viewWindow);
  viewDriver = nullptr;
  viewWindow = nullptr;
}
