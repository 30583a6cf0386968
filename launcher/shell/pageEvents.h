// The page's events: the one window-wide handler that calls the script functions named by
// the page elements' event attributes ("onClick", "onChange", "onMouseDown", ...), by name and
// without arguments, and moves the keyboard focus away from buttons and check boxes to a
// focus-sink element at the top of the page.
#pragma once

#include "launcher/shell/kitEventHandler.h"

#include <string>

class AppEH final : public KitEventHandler
{
public:
  bool subscription(HELEMENT, uint32_t &groups) override
  {
    groups = UIKIT_HANDLE_MOUSE | UIKIT_HANDLE_FOCUS | UIKIT_HANDLE_BEHAVIOR_EVENT;
    return true;
  }
  bool handleMouse(HELEMENT he, UiKitMouseParams &params) override;
  bool handleFocus(HELEMENT he, UiKitFocusParams &params) override;
  bool handleEvent(HELEMENT he, UiKitBehaviorEventParams &params) override;

  // The attribute's value as UTF-8 (empty when missing); valid until the next read.
  const std::string &attribute(HELEMENT he, const char *name);

private:
  std::string text;
};

// The process-wide handler that every page load attaches to the window.
AppEH &app_event_handler();

// Gives the keyboard focus to the focus sink, creating it at the top of the page first.
void move_focus_to_sink();
// Forgets the focus sink (the page that held it is gone).
void forget_focus_sink();
// The focus sink of the current page, or null.
HELEMENT focus_sink();
