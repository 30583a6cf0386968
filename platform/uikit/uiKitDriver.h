// The UI kit's driver: what a test (or a host without a native message loop) uses beside the
// function table. The kit library exports it under the entry "UiKitDriverAPI".
//
// Every call runs on the kit's thread (the thread that created the window) except `wake`.
// Selectors are the kit's CSS selectors; the driver acts on the first element in document
// order that matches, searched from the root element (the root itself included).
// Texts are UTF-8. A `const char *` result stays valid until the next driver call for the
// same window.
#pragma once

#include "platform/uikit/uiKitApi.h"

extern "C" {

constexpr uint32_t UIKIT_REQUEST_PENDING = 0;  // asked for, no data yet
constexpr uint32_t UIKIT_REQUEST_READY = 1;    // data arrived
constexpr uint32_t UIKIT_REQUEST_DISCARDED = 2;  // the host answered "discard"

typedef struct UiKitDriverApi
{
  uint32_t version;

  // Waits at most timeoutMs for queued work (resource answers from other threads, actions
  // from the live view), then takes all of it in on this thread, fires the timers that are
  // due and refreshes the live view. Returns the number of items taken in and ticks fired.
  uint32_t (*pump)(HWINDOW hwnd, uint32_t timeoutMs);
  // Any thread: ends a pump's wait early.
  void (*wake)(HWINDOW hwnd);
  // Ends the window: stops its view, detaches its handlers and behaviours, frees its page.
  void (*destroyWindow)(HWINDOW hwnd);

  // User actions, raised as the same events a user's action raises. They answer UIKIT_OK,
  // UIKIT_INVALID_PARAMETER when no element matches (or the element does not take the
  // action) or UIKIT_INVALID_HWND.
  // A click: mouse down, up and click with the main button, then the control's behaviour
  // event (button click; a check box or radio button toggles and reports its state change).
  int32_t (*click)(HWINDOW hwnd, const char *selector);
  // One mouse event with the given code and button state.
  int32_t (*mouse)(HWINDOW hwnd, const char *selector, uint32_t code, uint32_t buttonState);
  // Flips a check box (or checks a radio button) the way a click does.
  int32_t (*toggle)(HWINDOW hwnd, const char *selector);
  // Replaces an edit's text and reports the edit's value change.
  int32_t (*type)(HWINDOW hwnd, const char *selector, const char *text);
  // Chooses the option whose value (or, without a value attribute, whose text) equals the
  // given text in a select element and reports the selection change.
  int32_t (*select)(HWINDOW hwnd, const char *selector, const char *optionValue);

  // Timers. The clock is the system's monotonic clock until a manual clock is chosen.
  void (*useManualClock)(HWINDOW hwnd, int64_t startMs);
  // Moves the manual clock forward and fires every tick that falls due on the way, in order.
  uint32_t (*advanceClock)(HWINDOW hwnd, int64_t ms);
  // Fires every running timer once now.
  uint32_t (*fireTimers)(HWINDOW hwnd);
  uint32_t (*timerCount)(HWINDOW hwnd);

  // Readers; null when no element matches.
  uint32_t (*count)(HWINDOW hwnd, const char *selector);
  const char *(*text)(HWINDOW hwnd, const char *selector);
  const char *(*attribute)(HWINDOW hwnd, const char *selector, const char *name);  // null when absent
  const char *(*style)(HWINDOW hwnd, const char *selector, const char *name);      // the cascaded value
  const char *(*outerHtml)(HWINDOW hwnd, const char *selector);
  int32_t (*state)(HWINDOW hwnd, const char *selector, uint32_t *outState);
  // The element's value into a value prepared with ValueInit.
  int32_t (*value)(HWINDOW hwnd, const char *selector, UiKitValue *outValue);

  // Resource requests the kit made of the host callback, in order (one per URL and page).
  uint32_t (*requestCount)(HWINDOW hwnd);
  const char *(*requestUrl)(HWINDOW hwnd, uint32_t index);
  uint32_t (*requestState)(HWINDOW hwnd, uint32_t index);

  // The live view: serves the page on 127.0.0.1 (port 0 picks a free one) at a URL with a
  // random token, logged to standard error and returned; null when the server cannot start.
  const char *(*viewStart)(HWINDOW hwnd, uint16_t port);
  void (*viewStop)(HWINDOW hwnd);
  // Browsers connected to the view right now.
  uint32_t (*viewClients)(HWINDOW hwnd);

  // How often the page was laid out so far (layout runs when a minimal size is asked for after
  // a change of the page, once per change).
  uint32_t (*layoutCount)(HWINDOW hwnd);
} UiKitDriverApi;

typedef const UiKitDriverApi *(*UiKitDriverEntry)(void);

}  // extern "C"

#define UIKIT_DRIVER_ENTRY_NAME "UiKitDriverAPI"
