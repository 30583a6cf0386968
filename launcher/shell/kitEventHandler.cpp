/*
 * Routes each call of the UI kit's element procedure to the KitEventHandler passed as its tag,
 * casting the parameter block to the type of the event group; the kit gets 1 for handled and 0 for
 * not handled.
 */
#include "launcher/shell/kitEventHandler.h"

int32_t KitEventHandler::elementProc(void *tag, HELEMENT he, uint32_t group, void *prms)
{
  auto *self = static_cast<KitEventHandler *>(tag);
  // A missing handler or parameter block answers 0, so the kit treats the event as unhandled.
  if (!self || !prms)
    return 0;
  switch (group)
  {
    case UIKIT_SUBSCRIPTIONS_REQUEST: return self->subscription(he, *static_cast<uint32_t *>(prms)) ? 1 : 0;
    case UIKIT_HANDLE_INITIALIZATION:
    {
      auto *p = static_cast<UiKitInitializationParams *>(prms);
      if (p->cmd == UIKIT_BEHAVIOR_ATTACH)
        self->attached(he);
      else if (p->cmd == UIKIT_BEHAVIOR_DETACH)
        self->detached(he);
      return 1;
    }
    case UIKIT_HANDLE_MOUSE: return self->handleMouse(he, *static_cast<UiKitMouseParams *>(prms)) ? 1 : 0;
    case UIKIT_HANDLE_FOCUS: return self->handleFocus(he, *static_cast<UiKitFocusParams *>(prms)) ? 1 : 0;
    case UIKIT_HANDLE_TIMER: return self->handleTimer(he, *static_cast<UiKitTimerParams *>(prms)) ? 1 : 0;
    case UIKIT_HANDLE_BEHAVIOR_EVENT:
      return self->handleEvent(he, *static_cast<UiKitBehaviorEventParams *>(prms)) ? 1 : 0;
    default: return 0;
  }
}
