// The host side of the UI kit's event procedure: an event handler object with one operation
// per event group, and the standard dispatcher that the kit calls with the object as its tag.
#pragma once

#include "platform/uikit/uiKitApi.h"

class KitEventHandler
{
public:
  virtual ~KitEventHandler() = default;

  // Which event groups the handler wants (UIKIT_HANDLE_* bits); true when it answered.
  virtual bool subscription(HELEMENT, uint32_t &groups)
  {
    groups = UIKIT_HANDLE_ALL;
    return true;
  }
  virtual void attached(HELEMENT) {}
  virtual void detached(HELEMENT) {}
  virtual bool handleMouse(HELEMENT, UiKitMouseParams &) { return false; }
  virtual bool handleFocus(HELEMENT, UiKitFocusParams &) { return false; }
  virtual bool handleTimer(HELEMENT, UiKitTimerParams &) { return false; }
  virtual bool handleEvent(HELEMENT, UiKitBehaviorEventParams &) { return false; }

  // The standard dispatcher: tag is the KitEventHandler.
  static int32_t elementProc(void *tag, HELEMENT he, uint32_t group, void *prms);
};
