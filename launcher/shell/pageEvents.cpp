/*
 * Routes page events to script functions: the name of the function to call is read from an
 * attribute of the element, and call_named calls it without arguments. The AppEH singleton handles
 * mouse, focus and behaviour events. Focus changes that the page would make itself are cancelled.
 * Button clicks and state changes instead park the focus on a hidden input, the sink, which is
 * created lazily as the root's first child and kept in sink_element until forget_focus_sink clears
 * it.
 */
#include "launcher/shell/pageEvents.h"

#include "launcher/script_api/scriptMachine.h"
#include "launcher/shell/appWindow.h"
#include "launcher/shell/uiKitLoader.h"
#include "vyplex/base/vyStrings.h"

#include <strings.h>

namespace
{
// The single sink element, or null before it is first created and after forget_focus_sink, in
// which case the next move_focus_to_sink creates a new one.
HELEMENT sink_element = nullptr;

void receive_utf16(const char16_t *str, uint32_t length, void *param)
{
  static_cast<std::u16string *>(param)->assign(str, length);
}

// Returns true only when a name was present, so an element without the attribute leaves the event
// unhandled.
bool call_named(const std::string &name)
{
  if (name.empty())
    return false;
  // The name is copied: the script may run further events that reuse the buffer.
  std::string copy = name;
  call_script_function(copy.c_str(), nullptr, true);
  return true;
}

bool is_tag(HELEMENT he, const char *tag)
{
  const char *type = nullptr;
  if (!he || load_ui_kit()->SciterGetElementType(he, &type) != UIKIT_OK || !type)
    return false;
  return strcasecmp(type, tag) == 0;
}
}  // namespace

AppEH &app_event_handler()
{
  static AppEH handler;
  return handler;
}

const char16_t kSinkStyle[] = u"position:absolute;left:0;top:0;width:0;height:0;margin:0;padding:0;border:0;"
                              u"opacity:0;overflow:hidden;pointer-events:none";

HELEMENT focus_sink() { return sink_element; }

void forget_focus_sink() { sink_element = nullptr; }

void move_focus_to_sink()
{
  const UiKitApi *kit = load_ui_kit();
  if (!sink_element)
  {
    HELEMENT root = nullptr;
    kit->SciterGetRootElement(get_ui_window(), &root);
    HELEMENT sink = nullptr;
    kit->SciterCreateElement("input", nullptr, &sink);
    // The sink only holds the focus: it takes no room in the page and shows nothing, so the
    // page neither grows an empty edit nor moves when the sink arrives.
    kit->SciterSetAttributeByName(sink, "style", kSinkStyle);
    kit->SciterInsertElement(sink, root, 0);
    sink_element = sink;
  }
  kit->SciterSetElementState(sink_element, UIKIT_STATE_FOCUS, 0, 0);
}

// The result refers to the member buffer, which the next call clears and refills; callers assign
// it into their own string before reading another attribute. A missing or empty attribute gives an
// empty string.
const std::string &AppEH::attribute(HELEMENT he, const char *name)
{
  text.clear();
  std::u16string value;
  if (load_ui_kit()->SciterGetAttributeByNameCB(he, name, receive_utf16, &value) == UIKIT_OK && !value.empty())
    vy_ucs2_to_utf8_into(value, text);
  return text;
}

// Enter, leave and move first pick their own attribute. While the main button is held, an up, down
// or click event then replaces that name. Mouse events are handled only when a script function is
// named.
bool AppEH::handleMouse(HELEMENT he, UiKitMouseParams &params)
{
  std::string name;
  switch (params.cmd)
  {
    case UIKIT_MOUSE_ENTER: name = attribute(he, "onMouseEnter"); break;
    case UIKIT_MOUSE_LEAVE: name = attribute(he, "onMouseLeave"); break;
    case UIKIT_MOUSE_MOVE: name = attribute(he, "onMouseMove"); break;
    default: break;
  }
  if (params.buttonState == UIKIT_MAIN_MOUSE_BUTTON)
  {
    if (params.cmd == UIKIT_MOUSE_UP)
      name = attribute(he, "onMouseUp");
    else if (params.cmd == UIKIT_MOUSE_DOWN)
      name = attribute(he, "onMouseDown");
    else if (params.cmd == UIKIT_MOUSE_CLICK)
    {
      // A click starts at the target and walks up the parents until an element has onClick, so a
      // nested element uses its nearest ancestor's handler. The walk ends when the kit reports no
      // parent.
      HELEMENT e = params.target;
      while (e)
      {
        name = attribute(e, "onClick");
        if (!name.empty())
          break;
        HELEMENT parent = nullptr;
        if (load_ui_kit()->SciterGetParentElement(e, &parent) != UIKIT_OK)
          break;
        e = parent;
      }
    }
  }
  return call_named(name);
}

bool AppEH::handleFocus(HELEMENT, UiKitFocusParams &params)
{
  uint32_t code = params.cmd & 0xFF;
  // Only the low byte holds the focus command. Lost focus and focus requests, including advance
  // requests, are cancelled, so the focus moves only through move_focus_to_sink.
  if (code == UIKIT_FOCUS_LOST || code == UIKIT_FOCUS_REQUEST || code == UIKIT_FOCUS_ADVANCE_REQUEST)
  {
    params.cancel = 1;
    return true;
  }
  return false;
}

bool AppEH::handleEvent(HELEMENT he, UiKitBehaviorEventParams &params)
{
  std::string name;
  switch (params.cmd)
  {
    case UIKIT_BUTTON_CLICK:
    {
      // A button inside a select list is excluded, so picking an option does not pull the focus
      // away from the select.
      if (is_tag(he, "button"))
      {
        HELEMENT parent = nullptr;
        load_ui_kit()->SciterGetParentElement(he, &parent);
        if (!is_tag(parent, "select"))
          move_focus_to_sink();
      }
      name = attribute(he, "onClick");
      break;
    }
    case UIKIT_BUTTON_STATE_CHANGED:
      move_focus_to_sink();
      name = attribute(he, "onChange");
      break;
    case UIKIT_EDIT_VALUE_CHANGED: name = attribute(he, "onChange"); break;
    // For a selection change, the handler name is read from the event's target element, not from
    // the element the handler is attached to.
    case UIKIT_SELECT_SELECTION_CHANGED: name = attribute(params.heTarget, "onChange"); break;
    default: return false;
  }
  // The four commands above count as handled even when no function is named, unlike mouse events.
  call_named(name);
  return true;
}
