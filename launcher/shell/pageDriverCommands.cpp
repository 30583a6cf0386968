/*
 * Answers the driver channel's page commands through the UI kit's driver table. The table is
 * looked up in the loaded kit library, and the shown window is used as the target. Each recognised
 * command sends exactly one reply: the result, or "page-none" with the selector.
 */
#include "launcher/shell/pageDriverCommands.h"

#include "launcher/shell/appWindow.h"
#include "launcher/shell/uiKitLoader.h"
#include "platform/app/driver.h"
#include "platform/uikit/uiKitDriver.h"

#include <dlfcn.h>
#include <string>

namespace
{
const UiKitDriverApi *page_driver()
{
  void *kit = ui_kit_library();
  // The entry point is found by name in the already loaded kit library. When the library is not
  // loaded or lacks the symbol, the result is null and the command is answered "page-none".
  auto entry = kit ? reinterpret_cast<UiKitDriverEntry>(dlsym(kit, UIKIT_DRIVER_ENTRY_NAME)) : nullptr;
  return entry ? entry() : nullptr;
}

void page_command(const std::string &command, const std::string &selector)
{
  // Unknown commands are ignored and get no reply at all.
  if (command != "page-text" && command != "page-value" && command != "page-click")
    return;
  const UiKitDriverApi *driver = page_driver();
  HWINDOW hwnd = get_ui_window();
  if (!driver || !hwnd)
  {
    papp::driver_send("page-none " + selector);
    return;
  }
  if (command == "page-text")
  {
    const char *text = driver->text(hwnd, selector.c_str());
    papp::driver_send(text ? "page " + std::string(text) : "page-none " + selector);
  }
  else if (command == "page-value")
  {
    const UiKitApi *api = load_ui_kit();
    UiKitValue value;
    api->ValueInit(&value);
    int32_t number = 0;
    // A reply carries a number only when the kit finds the element and its value reads as an
    // integer (ValueIntData returns 0). ValueClear runs on both paths, releasing the value that
    // was initialised above.
    if (driver->value(hwnd, selector.c_str(), &value) == UIKIT_OK && api->ValueIntData(&value, &number) == 0)
      papp::driver_send("page " + std::to_string(number));
    else
      papp::driver_send("page-none " + selector);
    api->ValueClear(&value);
  }
  else
    papp::driver_send(driver->click(hwnd, selector.c_str()) == UIKIT_OK ? "page clicked" : "page-none " + selector);
}
} // namespace

void install_page_driver_commands() { papp::driver_set_command_handler(page_command); }
