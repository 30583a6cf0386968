/*
 * Owns each window's page and the work around it. A process-wide registry of live windows lets
 * toWindow check a handle, and after every call into the host or a behaviour the code checks
 * toWindow again. Loading or inserting HTML leads to pageChanged, which rebuilds sheets, requests
 * each URL once per page and refreshes behaviours. Resource data reaches applyData directly on the
 * owner thread, or through the inbox that pump drains. pump also waits for work, fires due timers
 * and publishes a changed page to the live view.
 */
#include "platform/uikit/window.h"

#include "platform/uikit/htmlParser.h"
#include "platform/uikit/liveView.h"
#include "platform/uikit/pageLayout.h"
#include "platform/uikit/pageSheets.h"
#include "platform/uikit/serializer.h"
#include "platform/uikit/uiKitDriver.h"
#include "platform/uikit/utf.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace uikit
{
namespace
{
std::mutex windowsLock;
std::unordered_set<const void *> &windows()
{
  // Allocated once on first use and never freed.
  static auto *live = new std::unordered_set<const void *>();
  return *live;
}

// Ends the behaviours attached below `top` (they hear a detach).
void detachBehaviors(Element *top)
{
  // Behaviours are collected and cleared from every element before any detach call. A detach
  // handler that changes the tree therefore does not disturb the walk, and finds no behaviours
  // left.
  std::vector<std::pair<Element *, Behavior>> ending;
  for (Element *n = top; n; n = nextInOrder(n, top))
    if (!n->behaviors.empty())
    {
      for (auto &b : n->behaviors)
        if (b.proc)
          ending.emplace_back(n, b);
      n->behaviors.clear();
    }
  for (auto &[e, b] : ending)
  {
    UiKitInitializationParams p{UIKIT_BEHAVIOR_DETACH};
    b.proc(b.tag, toHandle(e), UIKIT_HANDLE_INITIALIZATION, &p);
  }
}

void clearTimers(Window *w)
{
  std::vector<Timer> old;
  // The list is emptied before the releases run, since a release may free an element.
  old.swap(w->timers);
  for (auto &t : old)
    release(t.element);
}

bool isStyleSheetLink(const Element *e)
{
  if (e->tag != "link")
    return false;
  const std::string *rel = e->attr("rel");
  // rel matches case-insensitively as a substring, so "Alternate StyleSheet" counts; an href is
  // also required.
  return rel && asciiLower(*rel).find("stylesheet") != std::string::npos && e->attr("href");
}

void applyData(Window *w, const std::string &url, std::string bytes)
{
  // One shared copy is stored in the map under resourceLock, then waiters on resourceArrived are
  // woken.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  {
    std::lock_guard<std::mutex> lock(w->resourceLock);
    w->resources[url] = shared;
  }
  w->resourceArrived.notify_all();
  // Every still-pending request for the URL becomes ready; discarded ones keep their state.
  for (auto &r : w->requests)
    if (r.url == url && r.state == UIKIT_REQUEST_PENDING)
      r.state = UIKIT_REQUEST_READY;
  w->markDirty();
  // Behaviours are refreshed only when sheetArrived returns true and the window is still
  // registered.
  if (sheetArrived(w, url, shared) && toWindow(toHandle(w)))
    refreshBehaviors(w);
}
}  // namespace

// The creating thread becomes the owner that onOwnerThread compares against.
Window::Window() : owner(std::this_thread::get_id()) {}
Window::~Window() = default;

void Window::forgetElement(Element *e)
{
  if (!ids.empty())
    ids.remove(e);
  if (focus == e)
    focus = nullptr;
}

int64_t Window::now() const
{
  // A manual clock moves only through advanceClock; otherwise the steady clock is read in
  // milliseconds.
  if (manualClock)
    return manualNow;
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Window::post(std::function<void()> work)
{
  {
    std::lock_guard<std::mutex> lock(queueLock);
    inbox.push_back(std::move(work));
  }
  queueWake.notify_all();
}

Window *toWindow(HWINDOW hwnd)
{
  std::lock_guard<std::mutex> lock(windowsLock);
  // A handle maps back to its Window only while it is registered, so a destroyed window's handle
  // gives null.
  return windows().count(hwnd) ? reinterpret_cast<Window *>(hwnd) : nullptr;
}

Window *createWindow(uint32_t flags, const UiKitRect *frame)
{
  auto *w = new Window();
  w->flags = flags;
  if (frame)
    w->frame = *frame;
  w->root = newElement("html");
  w->root->isRoot = true;
  setWindowOfTree(w->root, w);
  std::lock_guard<std::mutex> lock(windowsLock);
  windows().insert(w);
  return w;
}

void destroyWindow(Window *w)
{
  // The view goes first so no browser action arrives during teardown. Unregistering before
  // detachBehaviors makes detach handlers see toWindow fail.
  w->view.reset();  // no more actions from browsers
  {
    std::lock_guard<std::mutex> lock(windowsLock);
    windows().erase(w);
  }
  clearTimers(w);
  if (Element *root = w->root)
  {
    detachBehaviors(root);
    w->root = nullptr;
    root->isRoot = false;
    w->ids.clear();
    setWindowOfTree(root, nullptr);
    collectIfUnowned(root);
  }
  delete w;
}

bool loadPage(Window *w, std::string_view html)
{
  clearTimers(w);
  if (Element *old = w->root)
  {
    // The pin keeps the old root alive while detach handlers run and after the window drops it.
    ElementRef pin(old);
    detachBehaviors(old);
    w->root = nullptr;
    old->isRoot = false;
    w->ids.clear();  // the old page leaves as a whole
    setWindowOfTree(old, nullptr);
  }
  w->focus = nullptr;
  clearSheets(w);
  // requestResource's duplicate check starts from here, so it spans only this page; older entries
  // stay listed for the driver.
  w->pageFirstRequest = w->requests.size();
  Element *root = parseDocument(html);
  root->isRoot = true;
  setWindowOfTree(root, w);
  w->root = root;
  pageChanged(w, root);
  w->markDirty();
  return true;
}

void pageChanged(Window *w, const std::vector<Element *> &tops)
{
  if (!w || !w->root || tops.empty())
    return;
  // Every walk of the whole page (sheets, behaviours) is made once for all the new parts.
  std::vector<std::unique_ptr<ElementRef>> pins;
  // The pins keep each part alive through host callbacks and behaviour refreshes that may detach
  // it.
  for (Element *top : tops)
    pins.push_back(std::make_unique<ElementRef>(top));
  bool sheetsChanged = false;
  std::vector<std::pair<std::string, Element *>> wanted;  // URL, the part that asks for it
  for (Element *top : tops)
  {
    // A new root always rebuilds the sheets.
    sheetsChanged |= top == w->root;
    for (Element *n = top; n; n = nextInOrder(n, top))
    {
      if (!n->isElement())
        continue;
      if (n->tag == "style" || isStyleSheetLink(n))
        sheetsChanged = true;
      if (isStyleSheetLink(n))
        wanted.emplace_back(*n->attr("href"), top);
      else if (n->tag == "img" && n->attr("src") && !n->attr("src")->empty())
        wanted.emplace_back(*n->attr("src"), top);
    }
  }
  if (sheetsChanged)
    for (std::string &url : rebuildSheets(w))
      wanted.emplace_back(std::move(url), tops.front());
  // A part that left the window during an earlier request asks for nothing; URLs from
  // rebuildSheets are credited to the first part.
  for (auto &[url, top] : wanted)
    if (top->window == w)
      requestResource(w, url, top);
  refreshBehaviors(w);
}

void requestResource(Window *w, const std::string &url, Element *initiator)
{
  for (size_t i = w->pageFirstRequest; i < w->requests.size(); ++i)
    if (w->requests[i].url == url)
      return;
  size_t index = w->requests.size();
  w->requests.push_back(Request{url, UIKIT_REQUEST_PENDING});
  // Without a host callback, the request stays pending until dataReady delivers data.
  if (!w->callback)
    return;
  std::u16string uri = utf8To16(url);
  UiKitLoadData rec{};
  rec.code = UIKIT_SC_LOAD_DATA;
  rec.hwnd = toHandle(w);
  rec.uri = uri.c_str();
  rec.initiator = toHandle(initiator);
  rec.principal = toHandle(initiator);
  uint32_t answer = w->callback(reinterpret_cast<UiKitNotification *>(&rec), w->callbackParam);
  // The callback may destroy the window, so nothing more is touched after that.
  if (!toWindow(toHandle(w)))
    return;
  if (answer == UIKIT_LOAD_DISCARD)
  {
    // Only a still-pending entry becomes discarded. The URL is also recorded in discarded, and
    // waiters are woken.
    if (index < w->requests.size() && w->requests[index].state == UIKIT_REQUEST_PENDING)
      w->requests[index].state = UIKIT_REQUEST_DISCARDED;
    {
      std::lock_guard<std::mutex> lock(w->resourceLock);
      w->discarded.push_back(url);
    }
    w->resourceArrived.notify_all();
  }
  else if (rec.outData)
    applyData(w, url, std::string(reinterpret_cast<const char *>(rec.outData), rec.outDataSize));
}

void dataReady(Window *w, std::string url, std::string bytes)
{
  if (w->onOwnerThread())
  {
    applyData(w, url, std::move(bytes));
    return;
  }
  // On another thread, the data is queued and taken in by the next pump on the owner thread.
  w->post([w, url = std::move(url), bytes = std::move(bytes)]() mutable { applyData(w, url, std::move(bytes)); });
}

std::shared_ptr<const std::string> resource(Window *w, const std::string &url)
{
  std::lock_guard<std::mutex> lock(w->resourceLock);
  auto it = w->resources.find(url);
  return it == w->resources.end() ? nullptr : it->second;
}

bool insertHtml(Element *e, std::string_view html, uint32_t where)
{
  // Positions up to APPEND_AFTER_LAST insert inside e; the others insert beside e. A position past
  // INSERT_AFTER is refused, and so is an outer position for an element without a parent.
  Element *parent = where <= UIKIT_SIH_APPEND_AFTER_LAST ? e : e->parent;
  if (where > UIKIT_SOH_INSERT_AFTER || !parent)
    return false;
  ElementRef pinE(e), pinParent(parent);
  std::vector<Element *> nodes = parseFragment(html, parent->tag);
  size_t at = 0;
  switch (where)
  {
    case UIKIT_SIH_REPLACE_CONTENT:
      clearChildren(e);
      at = 0;
      break;
    case UIKIT_SIH_INSERT_AT_START: at = 0; break;
    case UIKIT_SIH_APPEND_AFTER_LAST: at = e->children.size(); break;
    case UIKIT_SOH_REPLACE: at = e->indexInParent; break;
    case UIKIT_SOH_INSERT_BEFORE: at = e->indexInParent; break;
    case UIKIT_SOH_INSERT_AFTER: at = e->indexInParent + 1; break;
  }
  // e's index is read before detaching it, so REPLACE puts the new nodes where e was.
  if (where == UIKIT_SOH_REPLACE)
    detach(e);
  for (Element *n : nodes)
    insertChild(parent, n, at++);
  if (parent->window)
  {
    std::vector<Element *> added;
    for (Element *n : nodes)
      if (n->parent == parent && n->isElement())
        added.push_back(n);
    pageChanged(parent->window, added);
  }
  if (parent->window)
    parent->window->markDirty();
  return true;
}

void setTimer(Element *e, uint32_t ms, uintptr_t id)
{
  Window *w = e->window;
  // A timer is keyed by element and id. Setting it again replaces the old one, and ms 0 just stops
  // it. Example: setTimer(e, 100, 7) twice leaves one timer due 100 ms after the second call.
  for (size_t i = 0; i < w->timers.size(); ++i)
    if (w->timers[i].element == e && w->timers[i].id == id)
    {
      Element *held = w->timers[i].element;
      w->timers.erase(w->timers.begin() + ptrdiff_t(i));
      release(held);
      break;
    }
  if (ms == 0)
    return;
  // Each timer holds a reference to its element, which is released when the timer is removed.
  addRef(e);
  w->timers.push_back(Timer{e, id, ms, w->now() + ms});
}

namespace
{
// Delivers one tick; the timer stops when its element left the page or no behaviour of the
// element answered the tick.
void fireTimer(Window *w, Element *e, uintptr_t id)
{
  ElementRef pin(e);
  bool keep = false;
  if (e->window == w)
  {
    // Handlers get a copy of the list, so they may change the element's behaviours.
    std::vector<Behavior> behaviors = e->behaviors;
    for (auto &b : behaviors)
      if (b.proc && (b.groups & UIKIT_HANDLE_TIMER))
      {
        UiKitTimerParams p{id};
        keep |= b.proc(b.tag, toHandle(e), UIKIT_HANDLE_TIMER, &p) != 0;
      }
  }
  if (!toWindow(toHandle(w)) || keep)
    return;
  // The timer is searched for again because handlers may have changed the list.
  for (size_t i = 0; i < w->timers.size(); ++i)
    if (w->timers[i].element == e && w->timers[i].id == id)
    {
      w->timers.erase(w->timers.begin() + ptrdiff_t(i));
      release(e);
      break;
    }
}

// The timer due first at or before `limit`, or -1.
ptrdiff_t firstDue(const Window *w, int64_t limit)
{
  ptrdiff_t best = -1;
  for (size_t i = 0; i < w->timers.size(); ++i)
    if (w->timers[i].due <= limit && (best < 0 || w->timers[i].due < w->timers[size_t(best)].due))
      best = ptrdiff_t(i);
  return best;
}
}  // namespace

uint32_t fireDueTimers(Window *w)
{
  uint32_t fired = 0;
  int64_t now = w->now();
  // A real clock that jumped far ahead fires a timer at most a few times, not once per period.
  for (uint32_t guard = 0; guard < 100000; ++guard)
  {
    ptrdiff_t i = firstDue(w, now);
    if (i < 0)
      break;
    Timer &t = w->timers[size_t(i)];
    // With the real clock, a timer that fell more than a period behind restarts one period from
    // now. Example: period 100, due 1000, now 1500 gives 1100, which is below 1400, so due becomes
    // 1600 and the timer fires once. A manual clock fires every period.
    t.due += t.periodMs;
    if (!w->manualClock && t.due < now - int64_t(t.periodMs))
      t.due = now + t.periodMs;
    Element *e = t.element;
    uintptr_t id = t.id;
    fireTimer(w, e, id);
    ++fired;
    if (!toWindow(toHandle(w)))
      break;
  }
  return fired;
}

uint32_t advanceClock(Window *w, int64_t ms)
{
  if (!w->manualClock)
    return 0;
  // A negative step counts as 0; the call does nothing without a manual clock.
  int64_t target = w->manualNow + std::max<int64_t>(ms, 0);
  uint32_t fired = 0;
  for (uint32_t guard = 0; guard < 1000000; ++guard)
  {
    ptrdiff_t i = firstDue(w, target);
    if (i < 0)
      break;
    // The clock steps to each earliest due time, so ticks fire in order. Example: period 30 from
    // 0, advancing by 100, fires at 30, 60 and 90, then the clock rests at 100.
    w->manualNow = std::max(w->manualNow, w->timers[size_t(i)].due);
    fired += fireDueTimers(w);
    if (!toWindow(toHandle(w)))
      return fired;
  }
  w->manualNow = target;
  return fired;
}

uint32_t fireAllTimers(Window *w)
{
  // Works from a snapshot: a timer that an earlier handler stopped is skipped, and timers added
  // meanwhile do not fire.
  std::vector<std::pair<Element *, uintptr_t>> all;
  for (auto &t : w->timers)
    all.emplace_back(t.element, t.id);
  uint32_t fired = 0;
  for (auto &[e, id] : all)
  {
    bool still = false;
    for (auto &t : w->timers)
      still |= t.element == e && t.id == id;
    if (!still)
      continue;
    fireTimer(w, e, id);
    ++fired;
  }
  return fired;
}

uint32_t pump(Window *w, uint32_t timeoutMs)
{
  std::deque<std::function<void()>> work;
  {
    std::unique_lock<std::mutex> lock(w->queueLock);
    int64_t wait = timeoutMs;
    // With the real clock, the wait is cut to the nearest due timer, so ticks are not late.
    if (!w->manualClock)
      for (auto &t : w->timers)
        wait = std::min<int64_t>(wait, std::max<int64_t>(0, t.due - w->now()));
    if (w->inbox.empty() && !w->woken && wait > 0)
      w->queueWake.wait_for(lock, std::chrono::milliseconds(wait), [w] { return !w->inbox.empty() || w->woken; });
    // Work is taken under the lock but run outside it, so items may post more work, which waits
    // for the next pump.
    work.swap(w->inbox);
    w->woken = false;
  }
  uint32_t done = 0;
  for (auto &item : work)
  {
    item();
    ++done;
  }
  done += fireDueTimers(w);
  if (w->view && w->dirty)
  {
    // dirty is cleared before serializing, and a view is published only after a change.
    w->dirty = false;
    w->view->publish(serializeForView(w));
  }
  return done;
}

void changeState(Element *e, uint32_t set, uint32_t clear)
{
  Window *w = e->window;
  // Each window has at most one focused element: focusing e clears the flag on the previous one.
  if (w && (clear & UIKIT_STATE_FOCUS) && w->focus == e)
    w->focus = nullptr;
  if (w && (set & UIKIT_STATE_FOCUS))
  {
    if (w->focus && w->focus != e)
      w->focus->state &= ~UIKIT_STATE_FOCUS;
    w->focus = e;
  }
  uint32_t before = e->state;
  e->state = (e->state & ~clear) | set;
  // Only an actual change of state marks the window dirty.
  if (w && before != e->state)
    w->markDirty();
}
}  // namespace uikit
