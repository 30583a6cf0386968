// The driver table for tests and hosts without a native loop; exported as "UiKitDriverAPI".
#include "platform/uikit/uiKitDriver.h"

#include "platform/uikit/controls.h"
#include "platform/uikit/events.h"
#include "platform/uikit/liveView.h"
#include "platform/uikit/pageLayout.h"
#include "platform/uikit/selector.h"
#include "platform/uikit/serializer.h"
#include "platform/uikit/window.h"

namespace uikit
{
// Called by DestroyWindow after every destruction attempt, whether or not the handle named a
// window.
void sweepCreatedElements();

namespace
{
// Returns the first element that matches the selector list, or null when the window, its root or
// the selector is missing or the selector does not parse. When selectThroughIdIndex reports that
// it applied, its first result is used (null if it found none); otherwise findFirst searches the
// tree from root.
Element *first(Window *w, const char *selector)
{
  if (!w || !w->root || !selector)
    return nullptr;
  auto list = parseSelectorList(selector);
  if (!list)
    return nullptr;
  std::vector<Element *> byId;
  if (selectThroughIdIndex(w, w->root, *list, true, byId))
    return byId.empty() ? nullptr : byId.front();
  return findFirst(w->root, *list, true);
}

// Stores the text in the window so the returned pointer outlives this call; the next call that
// keeps text for the same window overwrites it, so a host must copy the string before its next
// query.
const char *keep(Window *w, std::string text)
{
  w->driverText = std::move(text);
  return w->driverText.c_str();
}

uint32_t Pump(HWINDOW hwnd, uint32_t timeoutMs)
{
  Window *w = toWindow(hwnd);
  return w ? pump(w, timeoutMs) : 0;
}

// The flag is set under queueLock before notifying, so a waiter that checks it under the same lock
// cannot miss the wake-up.
void Wake(HWINDOW hwnd)
{
  if (Window *w = toWindow(hwnd))
  {
    {
      std::lock_guard<std::mutex> lock(w->queueLock);
      w->woken = true;
    }
    w->queueWake.notify_all();
  }
}

void DestroyWindow(HWINDOW hwnd)
{
  if (Window *w = toWindow(hwnd))
    destroyWindow(w);
  sweepCreatedElements();
}

// Shared by the element actions: an unknown window gives UIKIT_INVALID_HWND, and a null or
// unmatched selector gives UIKIT_INVALID_PARAMETER; otherwise the action's own result is returned.
template <typename Action>
int32_t act(HWINDOW hwnd, const char *selector, Action action)
{
  Window *w = toWindow(hwnd);
  if (!w)
    return UIKIT_INVALID_HWND;
  Element *e = first(w, selector);
  if (!e)
    return UIKIT_INVALID_PARAMETER;
  return action(w, e);
}

int32_t Click(HWINDOW hwnd, const char *selector) { return act(hwnd, selector, userClick); }

int32_t Mouse(HWINDOW hwnd, const char *selector, uint32_t code, uint32_t buttons)
{
  return act(hwnd, selector, [&](Window *w, Element *e) { return userMouse(w, e, code, buttons); });
}

int32_t Toggle(HWINDOW hwnd, const char *selector) { return act(hwnd, selector, userToggle); }

int32_t Type(HWINDOW hwnd, const char *selector, const char *text)
{
  // A null text is typed as an empty string rather than refused; Select below treats a null value
  // the same way.
  return act(hwnd, selector, [&](Window *w, Element *e) { return userType(w, e, text ? text : ""); });
}

int32_t Select(HWINDOW hwnd, const char *selector, const char *value)
{
  return act(hwnd, selector, [&](Window *w, Element *e) { return userSelect(w, e, value ? value : ""); });
}

// Rebases each timer's due time from the current clock onto startMs, so remaining times are kept.
// Example: now 10000, due 10300, startMs 0 gives due 300. An unknown handle is ignored.
void UseManualClock(HWINDOW hwnd, int64_t startMs)
{
  if (Window *w = toWindow(hwnd))
  {
    // Running timers keep their remaining time.
    int64_t before = w->now();
    w->manualClock = true;
    w->manualNow = startMs;
    for (auto &t : w->timers)
      t.due = t.due - before + startMs;
  }
}

uint32_t AdvanceClock(HWINDOW hwnd, int64_t ms)
{
  Window *w = toWindow(hwnd);
  return w ? advanceClock(w, ms) : 0;
}

uint32_t FireTimers(HWINDOW hwnd)
{
  Window *w = toWindow(hwnd);
  return w ? fireAllTimers(w) : 0;
}

uint32_t TimerCount(HWINDOW hwnd)
{
  Window *w = toWindow(hwnd);
  return w ? uint32_t(w->timers.size()) : 0;
}

// Counts the same way first finds: the id index's results when it applies, otherwise every element
// node from root on, root included, that matches. An unknown window, missing root, null selector
// or unparsable selector gives 0.
uint32_t Count(HWINDOW hwnd, const char *selector)
{
  Window *w = toWindow(hwnd);
  if (!w || !w->root || !selector)
    return 0;
  auto list = parseSelectorList(selector);
  if (!list)
    return 0;
  std::vector<Element *> byId;
  if (selectThroughIdIndex(w, w->root, *list, true, byId))
    return uint32_t(byId.size());
  uint32_t n = 0;
  for (Element *e = w->root; e; e = nextInOrder(e, w->root))
    n += e->isElement() && matchesAny(e, *list);
  return n;
}

// Edit, password and textarea controls report their edited text rather than their text nodes. When
// nothing matches, first returns null, so keep is never reached with a null window.
const char *Text(HWINDOW hwnd, const char *selector)
{
  Window *w = toWindow(hwnd);
  Element *e = first(w, selector);
  if (!e)
    return nullptr;
  uint32_t type = controlType(e);
  if (type == UIKIT_CTL_EDIT || type == UIKIT_CTL_PASSWORD || type == UIKIT_CTL_TEXTAREA)
    return keep(w, editText(e));
  return keep(w, e->textContent());
}

const char *Attribute(HWINDOW hwnd, const char *selector, const char *name)
{
  Window *w = toWindow(hwnd);
  Element *e = first(w, selector);
  // Null both when no element matches and when the attribute is absent, so an empty value stays
  // distinct from none; names are compared ignoring ASCII case.
  const std::string *v = e && name ? e->attr(name) : nullptr;
  return v ? keep(w, *v) : nullptr;
}

const char *Style(HWINDOW hwnd, const char *selector, const char *name)
{
  Window *w = toWindow(hwnd);
  Element *e = first(w, selector);
  return e && name ? keep(w, computedStyle(w, e, name)) : nullptr;
}

const char *OuterHtml(HWINDOW hwnd, const char *selector)
{
  Window *w = toWindow(hwnd);
  Element *e = first(w, selector);
  return e ? keep(w, outerHtml(e)) : nullptr;
}

// A null out is allowed: the call then only reports whether the selector matched.
int32_t State(HWINDOW hwnd, const char *selector, uint32_t *out)
{
  return act(hwnd, selector, [&](Window *, Element *e) {
    if (out)
      *out = e->state;
    return int32_t(UIKIT_OK);
  });
}

int32_t Value(HWINDOW hwnd, const char *selector, UiKitValue *out)
{
  // Checked before the window, so a null out gives UIKIT_INVALID_PARAMETER even for an unknown
  // handle.
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  return act(hwnd, selector, [&](Window *, Element *e) { return getValue(e, out); });
}

uint32_t RequestCount(HWINDOW hwnd)
{
  Window *w = toWindow(hwnd);
  return w ? uint32_t(w->requests.size()) : 0;
}

const char *RequestUrl(HWINDOW hwnd, uint32_t index)
{
  Window *w = toWindow(hwnd);
  // An out-of-range index gives null here and UIKIT_REQUEST_DISCARDED from RequestState.
  return w && index < w->requests.size() ? keep(w, w->requests[index].url) : nullptr;
}

uint32_t RequestState(HWINDOW hwnd, uint32_t index)
{
  Window *w = toWindow(hwnd);
  return w && index < w->requests.size() ? w->requests[index].state : UIKIT_REQUEST_DISCARDED;
}

const char *ViewStart(HWINDOW hwnd, uint16_t port)
{
  Window *w = toWindow(hwnd);
  if (!w)
    return nullptr;
  // A view starts once per window; later calls return the running view's url and ignore port. If
  // starting fails, null is returned and no view is kept.
  if (!w->view)
  {
    w->view = LiveView::start(w, port);
    if (!w->view)
      return nullptr;
    // After a successful start, the page is marked dirty and pumped once without waiting.
    w->markDirty();
    pump(w, 0);
  }
  return keep(w, w->view->url());
}

void ViewStop(HWINDOW hwnd)
{
  if (Window *w = toWindow(hwnd))
    w->view.reset();
}

uint32_t ViewClients(HWINDOW hwnd)
{
  Window *w = toWindow(hwnd);
  return w && w->view ? w->view->clients() : 0;
}

uint32_t LayoutCount(HWINDOW hwnd)
{
  Window *w = toWindow(hwnd);
  // Zero when the window has no layout object yet.
  return w && w->layout ? uint32_t(w->layout->builds()) : 0;
}

UiKitDriverApi makeDriver()
{
  // Value-initialised, so any table member not set below stays null.
  UiKitDriverApi d{};
  d.version = UIKIT_API_VERSION;
  d.pump = Pump;
  d.wake = Wake;
  d.destroyWindow = DestroyWindow;
  d.click = Click;
  d.mouse = Mouse;
  d.toggle = Toggle;
  d.type = Type;
  d.select = Select;
  d.useManualClock = UseManualClock;
  d.advanceClock = AdvanceClock;
  d.fireTimers = FireTimers;
  d.timerCount = TimerCount;
  d.count = Count;
  d.text = Text;
  d.attribute = Attribute;
  d.style = Style;
  d.outerHtml = OuterHtml;
  d.state = State;
  d.value = Value;
  d.requestCount = RequestCount;
  d.requestUrl = RequestUrl;
  d.requestState = RequestState;
  d.viewStart = ViewStart;
  d.viewStop = ViewStop;
  d.viewClients = ViewClients;
  d.layoutCount = LayoutCount;
  return d;
}
}  // namespace
}  // namespace uikit

extern "C" __attribute__((visibility("default"))) const UiKitDriverApi *UiKitDriverAPI()
{
  // Built once on the first call (a function-local static, initialised thread-safely), and every
  // call returns the same pointer.
  static const UiKitDriverApi table = uikit::makeDriver();
  return &table;
}
