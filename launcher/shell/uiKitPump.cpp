/*
 * Looks up the kit's driver entry in the loaded library and, while a window exists, runs one pump
 * pass on it.
 */
#include "launcher/shell/uiKitPump.h"

#include "launcher/shell/appWindow.h"
#include "launcher/shell/uiKitLoader.h"
#include "platform/uikit/uiKitDriver.h"

#include <dlfcn.h>

void pump_ui_kit()
{
  // Looked up again on each call until it is found, so a kit loaded later is still picked up.
  static const UiKitDriverApi *driver = nullptr;
  if (!driver)
  {
    void *kit = ui_kit_library();
    auto entry = kit ? reinterpret_cast<UiKitDriverEntry>(dlsym(kit, UIKIT_DRIVER_ENTRY_NAME)) : nullptr;
    driver = entry ? entry() : nullptr;
  }
  HWINDOW hwnd = get_ui_window();
  if (driver && hwnd)
    driver->pump(hwnd, 0);
}
