/*
 * Delivers mouse and behaviour events to window handlers and element behaviours, and turns the
 * driver's user actions into state changes and events. Before calling out, deliver copies the
 * handler and behaviour lists and pins every element on the bubbling path, because a handler may
 * change those lists or detach nodes. userClick, userToggle, userType and userSelect check the
 * control kind and the disabled state, set focus, change the control's state or value, and then
 * raise the control's behaviour event. userMouse only dispatches.
 */
#include "platform/uikit/events.h"

#include "platform/uikit/controls.h"

#include <memory>

namespace uikit
{
namespace
{
// The target and its ancestors, pinned while handlers run.
std::vector<std::unique_ptr<ElementRef>> bubblePath(Element *target)
{
  // Gathered up to the first non-element, so a text-node target gives an empty path. Each
  // ElementRef is boxed because the type can be neither copied nor moved.
  std::vector<std::unique_ptr<ElementRef>> path;
  for (Element *n = target; n && n->isElement(); n = n->parent)
    path.push_back(std::make_unique<ElementRef>(n));
  return path;
}

template <typename Params>
bool deliver(Window *w, Element *target, Element *passed, uint32_t group, uint32_t code, bool handled, Params &p)
{
  // A copy, so handlers that add or remove window handlers cannot invalidate the loop; a handler
  // removed during this pass still hears the event.
  std::vector<WindowHandler> handlers = w->handlers;
  for (auto &h : handlers)
    if (h.subscription & group)
    {
      // cmd is rebuilt before each call, so every handler sees the current handled flag whatever
      // an earlier handler wrote; once set, the flag stays set.
      p.cmd = code | UIKIT_SINKING | (handled ? UIKIT_HANDLED : 0);
      handled |= h.proc(h.tag, toHandle(passed), group, &p) != 0;
    }
  // The path is taken after the sinking pass, so it reflects any tree changes those handlers made.
  auto path = bubblePath(target);
  for (auto &ref : path)
  {
    Element *e = ref->get();
    std::vector<Behavior> behaviors = e->behaviors;
    for (auto &b : behaviors)
      if (b.proc && (b.groups & group))
      {
        p.cmd = code | (handled ? UIKIT_HANDLED : 0);
        handled |= b.proc(b.tag, toHandle(e), group, &p) != 0;
      }
  }
  // The window is looked up again by handle; when it no longer resolves, the last pass is skipped
  // and w is not touched again.
  if (!toWindow(toHandle(w)))
    return handled;
  handlers = w->handlers;
  for (auto &h : handlers)
    if (h.subscription & group)
    {
      p.cmd = code | (handled ? UIKIT_HANDLED : 0);
      handled |= h.proc(h.tag, toHandle(passed), group, &p) != 0;
    }
  return handled;
}

bool isDisabled(const Element *e)
{
  // An element counts as disabled when it or any ancestor has the disabled state.
  for (const Element *n = e; n; n = n->parent)
    if (n->state & UIKIT_STATE_DISABLED)
      return true;
  return false;
}

bool takesFocus(uint32_t type) { return type != UIKIT_CTL_NO && type != UIKIT_CTL_HIDDEN; }
}  // namespace

bool dispatchMouse(Window *w, Element *target, uint32_t code, uint32_t buttons)
{
  ElementRef pin(target);
  UiKitMouseParams p{};
  p.target = toHandle(target);
  p.buttonState = buttons;
  // A click on anything that controlOf resolves to a control starts out marked handled, so every
  // handler sees UIKIT_HANDLED; userClick then raises the control's own event.
  bool handled = code == UIKIT_MOUSE_CLICK && controlOf(target) != nullptr;
  return deliver(w, target, target, UIKIT_HANDLE_MOUSE, code, handled, p);
}

bool dispatchBehavior(Window *w, Element *target, Element *source, uint32_t code)
{
  // Both ends are pinned, but bubbling starts at source, and the event data starts undefined.
  ElementRef pinTarget(target), pinSource(source);
  UiKitBehaviorEventParams p{};
  p.heTarget = toHandle(target);
  p.he = toHandle(source);
  p.data.t = UIKIT_T_UNDEFINED;
  return deliver(w, source, source, UIKIT_HANDLE_BEHAVIOR_EVENT, code, false, p);
}

int32_t userMouse(Window *w, Element *e, uint32_t code, uint32_t buttons)
{
  // No disabled check, and the delivery result is ignored: this always returns UIKIT_OK.
  dispatchMouse(w, e, code, buttons);
  return UIKIT_OK;
}

int32_t userClick(Window *w, Element *e)
{
  // A disabled element gets no focus and no events.
  if (isDisabled(e))
    return UIKIT_OPERATION_FAILED;
  ElementRef pin(e);
  Element *control = controlOf(e);
  ElementRef pinControl(control);
  uint32_t type = control ? controlType(control) : UIKIT_CTL_NO;
  if (takesFocus(type))
    changeState(control, UIKIT_STATE_FOCUS, 0);
  dispatchMouse(w, e, UIKIT_MOUSE_DOWN, UIKIT_MAIN_MOUSE_BUTTON);
  dispatchMouse(w, e, UIKIT_MOUSE_UP, UIKIT_MAIN_MOUSE_BUTTON);
  dispatchMouse(w, e, UIKIT_MOUSE_CLICK, UIKIT_MAIN_MOUSE_BUTTON);
  // The control's events are skipped if the window is gone, there is no control, or mouse handlers
  // moved the control out of this window.
  if (!toWindow(toHandle(w)) || !control || control->window != w)
    return UIKIT_OK;
  switch (type)
  {
    case UIKIT_CTL_BUTTON: dispatchBehavior(w, control, control, UIKIT_BUTTON_CLICK); break;
    case UIKIT_CTL_CHECKBOX:
    {
      uint32_t checked = control->state & UIKIT_STATE_CHECKED;
      // Flips the checked bit: checked gives set 0 and clear CHECKED; unchecked gives set CHECKED
      // and clear 0.
      changeState(control, checked ^ UIKIT_STATE_CHECKED, checked);
    }
      dispatchBehavior(w, control, control, UIKIT_BUTTON_STATE_CHANGED);
      dispatchBehavior(w, control, control, UIKIT_BUTTON_CLICK);
      break;
    case UIKIT_CTL_RADIO:
      // A radio that is already checked raises only the click. Otherwise every other radio in the
      // window whose name equals this one's exactly is unchecked; a radio without a name unchecks
      // none.
      if (!(control->state & UIKIT_STATE_CHECKED))
      {
        const std::string *name = control->attr("name");
        if (name && w->root)
          for (Element *n = w->root; n; n = nextInOrder(n, w->root))
            if (n != control && n->isElement() && controlType(n) == UIKIT_CTL_RADIO && n->attr("name") &&
                *n->attr("name") == *name)
              changeState(n, 0, UIKIT_STATE_CHECKED);
        changeState(control, UIKIT_STATE_CHECKED, 0);
        dispatchBehavior(w, control, control, UIKIT_BUTTON_STATE_CHANGED);
      }
      dispatchBehavior(w, control, control, UIKIT_BUTTON_CLICK);
      break;
    default: break;
  }
  return UIKIT_OK;
}

int32_t userToggle(Window *w, Element *e)
{
  Element *control = controlOf(e);
  if (!control)
    return UIKIT_INVALID_PARAMETER;
  uint32_t type = controlType(control);
  if (type != UIKIT_CTL_CHECKBOX && type != UIKIT_CTL_RADIO)
    return UIKIT_INVALID_PARAMETER;
  // Passes the control, not e, so the disabled check and the events are those of a click on the
  // control itself.
  return userClick(w, control);
}

int32_t userType(Window *w, Element *e, std::string text)
{
  Element *control = controlOf(e);
  if (!control)
    return UIKIT_INVALID_PARAMETER;
  uint32_t type = controlType(control);
  if (type != UIKIT_CTL_EDIT && type != UIKIT_CTL_PASSWORD && type != UIKIT_CTL_TEXTAREA && type != UIKIT_CTL_NUMERIC)
    return UIKIT_INVALID_PARAMETER;
  if (isDisabled(control))
    return UIKIT_OPERATION_FAILED;
  ElementRef pin(control);
  changeState(control, UIKIT_STATE_FOCUS, 0);
  // A numeric control drops its stored value and keeps the typed text in its value attribute; the
  // change event follows even when the text is unchanged.
  if (type == UIKIT_CTL_NUMERIC)
  {
    control->value = StoredValue{};
    control->setAttr("value", text);
    if (control->window)
      control->window->markDirty();
  }
  else
    setEditText(control, std::move(text));
  dispatchBehavior(w, control, control, UIKIT_EDIT_VALUE_CHANGED);
  return UIKIT_OK;
}

int32_t userSelect(Window *w, Element *select, const std::string &value)
{
  if (select->tag != "select")
    return UIKIT_INVALID_PARAMETER;
  if (isDisabled(select))
    return UIKIT_OPERATION_FAILED;
  // Options are tried in order and the first whose value equals value exactly is chosen; no match
  // gives UIKIT_INVALID_PARAMETER and raises no event.
  for (Element *o : optionsOf(select))
    if (optionValue(o) == value)
    {
      ElementRef pinSelect(select), pinOption(o);
      changeState(select, UIKIT_STATE_FOCUS, 0);
      chooseOption(select, o);
      // The select is the target and the option the source, so bubbling starts at the option.
      dispatchBehavior(w, select, o, UIKIT_SELECT_SELECTION_CHANGED);
      return UIKIT_OK;
    }
  return UIKIT_INVALID_PARAMETER;
}
}  // namespace uikit
