// A kit window: its page, the host's callback and event handlers, the page's style sheets and
// resources, element timers, and the queue through which other threads reach it.
#pragma once

#include "platform/uikit/element.h"
#include "platform/uikit/idIndex.h"
#include "platform/uikit/styleSheet.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uikit
{
class LiveView;
class PageLayout;

struct WindowHandler
{
  UiKitElementEventProc proc;
  void *tag;
  uint32_t subscription;
};

struct Timer
{
  Element *element;  // referenced while the timer runs
  uintptr_t id;
  uint32_t periodMs;
  int64_t due;
};

// One style sheet of the page, in document order.
struct SheetSlot
{
  std::string url;  // empty for a <style> element
  bool pending = false;
  StyleSheet sheet;
};

// A sheet imported by one of the page's sheets, by its URL.
struct ImportedSheet
{
  bool pending = true;
  StyleSheet sheet;
};

struct Request
{
  std::string url;
  uint32_t state;
};

struct Window
{
  Window();
  ~Window();

  uint32_t flags = 0;
  UiKitRect frame{};
  std::thread::id owner;
  UiKitHostCallback callback = nullptr;
  void *callbackParam = nullptr;
  Element *root = nullptr;
  std::vector<WindowHandler> handlers;
  std::vector<Timer> timers;
  std::vector<SheetSlot> sheets;
  std::map<std::string, ImportedSheet> importedSheets;
  std::vector<const StyleRule *> cascade;  // every rule of the sheets, in cascade order
  bool sheetsNameBehavior = false;
  std::vector<Request> requests;
  size_t pageFirstRequest = 0;  // requests of the current page start here
  Element *focus = nullptr;
  IdIndex ids;  // the page's elements by id
  bool manualClock = false;
  int64_t manualNow = 0;
  std::string driverText;  // results of the driver's readers

  // Shared with other threads.
  std::mutex queueLock;
  std::condition_variable queueWake;
  std::deque<std::function<void()>> inbox;
  bool woken = false;

  // Resource bytes by URL; the live view's threads read them too.
  std::mutex resourceLock;
  std::condition_variable resourceArrived;
  std::map<std::string, std::shared_ptr<const std::string>> resources;
  std::vector<std::string> discarded;  // URLs the host refused
  bool viewStopping = false;

  std::unique_ptr<LiveView> view;
  bool dirty = true;
  uint64_t changes = 0;  // counts every change of the page (layout follows it)
  int32_t fittedWidth = -1, fittedHeight = -1;  // the size the host last fitted its window to
  std::unique_ptr<PageLayout> layout;

  void markDirty()
  {
    dirty = true;
    ++changes;
  }
  void forgetElement(Element *e);
  int64_t now() const;
  bool onOwnerThread() const { return std::this_thread::get_id() == owner; }
  void post(std::function<void()> work);
};

Window *toWindow(HWINDOW hwnd);
inline HWINDOW toHandle(Window *w) { return reinterpret_cast<HWINDOW>(w); }
Window *createWindow(uint32_t flags, const UiKitRect *frame);
void destroyWindow(Window *w);

// Pages and fragments.
bool loadPage(Window *w, std::string_view html);
// Inserts parsed HTML relative to `e` with one of the UIKIT_SIH_/UIKIT_SOH_ placements.
bool insertHtml(Element *e, std::string_view html, uint32_t where);
// Called after nodes were added below `top` (or below each of `tops`, in one go): asks for
// their resources, takes in their style sheets and attaches the behaviours the page names.
void pageChanged(Window *w, const std::vector<Element *> &tops);
inline void pageChanged(Window *w, Element *top) { pageChanged(w, std::vector<Element *>{top}); }

// Resources.
void requestResource(Window *w, const std::string &url, Element *initiator);
void dataReady(Window *w, std::string url, std::string bytes);
std::shared_ptr<const std::string> resource(Window *w, const std::string &url);

// Styles: the value of a property after the host's settings, the style attribute, the page's
// sheets (by importance, specificity and order) and the kit's defaults.
std::string computedStyle(const Window *w, const Element *e, std::string_view name);
void setRuntimeStyle(Element *e, std::string_view name, std::string value);
void refreshBehaviors(Window *w);

// Timers.
void setTimer(Element *e, uint32_t ms, uintptr_t id);
uint32_t fireDueTimers(Window *w);
uint32_t fireAllTimers(Window *w);
// Moves the manual clock forward, firing every tick that falls due on the way in order.
uint32_t advanceClock(Window *w, int64_t ms);

// Work queued by other threads, timers that are due and the live view's refresh.
uint32_t pump(Window *w, uint32_t timeoutMs);

// State changes that keep the kit's invariants (one focused element per page).
void changeState(Element *e, uint32_t set, uint32_t clear);
}  // namespace uikit
