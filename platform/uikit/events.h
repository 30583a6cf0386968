// Event delivery and the user's actions that raise events.
//
// An event first passes the window's handlers in the sinking phase (its code carries
// UIKIT_SINKING), then the behaviours of the element and its ancestors, then the window's
// handlers; once a handler answered it, later handlers see the code with UIKIT_HANDLED.
// A control's own behaviour takes the mouse click on it and raises its behaviour event
// instead (button click; state change and click of a check box or radio button), so a
// window handler hears the click once.
#pragma once

#include "platform/uikit/window.h"

#include <string>

namespace uikit
{
bool dispatchMouse(Window *w, Element *target, uint32_t code, uint32_t buttons);
bool dispatchBehavior(Window *w, Element *target, Element *source, uint32_t code);

int32_t userClick(Window *w, Element *e);
int32_t userMouse(Window *w, Element *e, uint32_t code, uint32_t buttons);
int32_t userToggle(Window *w, Element *e);
int32_t userType(Window *w, Element *e, std::string text);
int32_t userSelect(Window *w, Element *select, const std::string &value);
}  // namespace uikit
