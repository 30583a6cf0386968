/*
 * Shows the launcher's message boxes. Script boxes run as modal alerts with the watchdog paused,
 * while os_message_box shows a critical alert as a sheet on the main window and is carried to the
 * main thread when called from another one. Each modal run holds a BoxPump, so work handed to the
 * main thread keeps running while a box waits. A sheet moves the app and window delegates and the
 * tracking area into one shared saved state, which its end handler puts back.
 */
#include "launcher/shell/messageBoxes.h"

#include "launcher/shell/shellState.h"
#include "platform/app/alert.h"
#include "platform/app/application.h"
#include "platform/app/screen.h"
#include "platform/app/window.h"
#include "prog/engine2/coreUtil/delayedActions.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "vyplex/base/vyWatchdog.h"

#include <algorithm>
#include <cstring>

namespace
{
// While a box waits for its answer on the main thread it keeps running the work that other
// threads hand to the main thread, so a box raised by a worker meanwhile is shown too.
struct BoxPump
{
  static int depth;  // boxes open on the main thread (a box may open inside another's pump)
  BoxPump()
  {
    // Only the outermost box installs the hook and only the last one to close removes it, so a
    // nested box does not cut off its parent's pump.
    if (depth++ == 0)
      papp::set_modal_pump_hook([] { perform_delayed_actions(); });
  }
  ~BoxPump()
  {
    if (--depth == 0)
      papp::set_modal_pump_hook(nullptr);
  }
};
int BoxPump::depth = 0;

// One script box: the watchdog stops counting while it is open.
int run_script_box(papp::AlertStyle style, const char *text, const std::vector<const char *> &buttons)
{
  papp::Alert alert;
  alert.alertStyle = style;
  alert.messageText = text ? text : "";
  for (const char *b : buttons)
    alert.addButton(b);
  VyWatchdog *watchdog = shell_state().watchdog;
  // Counting stops while the user answers, so a box left open does not count as a hang.
  if (watchdog)
    watchdog->counting.store(false);
  BoxPump pump;
  int code = alert.runModal();
  if (watchdog)
    watchdog->counting.store(true);
  return code;
}

// The window state that a sheet saves while it blocks its window (one set per process).
struct SavedWindowState
{
  papp::AppDelegate *appDelegate = nullptr;
  papp::WindowDelegate *windowDelegate = nullptr;
  int level = 0;
  bool acceptsMouseMoved = false;
  void *contentView = nullptr;
  bool hadTrackingArea = false;
  papp::Rect trackingArea;
};
SavedWindowState saved;

void block_window(papp::Window *window)
{
  papp::Application *app = papp::Application::shared();
  if (app)
  {
    saved.appDelegate = app->delegate();
    app->setDelegate(nullptr);
    app->unhideCursor();
  }
  if (!window)
    return;
  saved.windowDelegate = window->delegate();
  saved.level = window->level();
  saved.acceptsMouseMoved = window->acceptsMouseMovedEvents();
  saved.contentView = window->contentView();
  // Only the first tracking area is saved and removed.
  saved.hadTrackingArea = !window->trackingAreas().empty();
  if (saved.hadTrackingArea)
    saved.trackingArea = window->trackingAreas().front();
  window->setDelegate(nullptr);
  window->setLevel(7);
  window->setAcceptsMouseMovedEvents(false);
  if (saved.hadTrackingArea)
    window->removeTrackingArea(0);
}

void restore_window(papp::Window *window)
{
  papp::Application *app = papp::Application::shared();
  if (app)
  {
    app->hideCursor();
    app->setDelegate(saved.appDelegate);
  }
  if (window)
  {
    window->setDelegate(saved.windowDelegate);
    window->setLevel(saved.level);
    window->setAcceptsMouseMovedEvents(saved.acceptsMouseMoved);
    if (window->hasContentView() && saved.hadTrackingArea)
    {
      if (!window->trackingAreas().empty())
        window->removeTrackingArea(0);
      // The area is rebuilt over the current content view frame, not over the saved rectangle.
      window->addTrackingArea(window->contentViewFrame());
    }
  }
  saved.hadTrackingArea = false;
  saved.contentView = nullptr;
  saved.acceptsMouseMoved = false;
}

void alert_end_sheet_modal(papp::Window *window, int code)
{
  // Stopping the modal run with the sheet's code is what makes runModal in
  // alert_run_modal_sheet_for_window return that code.
  if (papp::Application *app = papp::Application::shared())
    app->stopModalWithCode(code);
  restore_window(window);
}

// Blocks the window, sizes the alert to the screen and begins it as the window's sheet.
void alert_run_sheet_modal(papp::Alert &alert, papp::Window *window)
{
  block_window(window);
  alert.layout();
  papp::Rect frame = alert.window().frame();
  int sw = 0, sh = 0;
  // Without a screen the laid-out size stays: the sizing rule would give a negative size.
  if (papp::screen_main_size(sw, sh))
  {
    // The height is capped at 100 below the screen. The width keeps about three times the laid-out
    // area over that height, but at most half the screen: a 400x200 alert on a 1440x900 screen
    // gives h=200, byArea=1200 and w=720.
    int h = int(std::min(frame.height, double(sh) - 100));
    int byArea = int(float(int(3 * frame.width * frame.height)) / float(std::max(1, h)));
    int w = std::min(int(double(sw) / 2), byArea);
    frame.width = w;
    frame.height = h;
    alert.window().setFrame(frame, false);
  }
  alert.beginSheetModalForWindow(window, [window](int code) { alert_end_sheet_modal(window, code); });
}

const char *const kButtonSets[7][3] = {
  {"OK", nullptr, nullptr},
  {"OK", "Cancel", nullptr},
  {"Yes", "No", nullptr},
  {"Retry", "Cancel", nullptr},
  {"Abort", "Retry", "Ignore"},
  {"Yes", "No", "Cancel"},
  {"Cancel", "Try", "Continue"},
};
// Keys are assigned by button position: the first button answers Return and the third Escape.
const char *const kKeysByPosition[3] = {"\r", "d", "\x1b"};

int show_box(const char *text, const char *caption, int flags)
{
  papp::Alert alert;
  alert.messageText = caption;
  alert.informativeText = text;
  alert.alertStyle = papp::AlertStyle::Critical;
  // The low four bits pick the button set, and values above 6 fall back to OK alone; for example,
  // flags 0x25 gives Yes, No, Cancel.
  unsigned set = unsigned(flags) & 0xF;
  if (set > 6)
    set = 0;
  for (int i = 0; i < 3 && kButtonSets[set][i]; ++i)
    alert.addButton(kButtonSets[set][i]).keyEquivalent = kKeysByPosition[i];
  int code = alert_run_modal_sheet_for_window(alert, static_cast<papp::Window *>(get_main_window()));
  // The first button gives 1, the second 2, and anything else, including a third button, gives 3.
  if (code == papp::AlertFirstButtonReturn)
    return 1;
  if (code == papp::AlertSecondButtonReturn)
    return 2;
  return 3;
}

// Carries one os_message_box call to the main thread.
class MessageBoxAction : public DelayedAction
{
public:
  MessageBoxAction(const char *text, const char *caption, int flags, int *result) : flags_(flags), result_(result)
  {
    // The texts are copied, cut to 4095 and 511 bytes, so the action does not depend on the
    // caller's buffers once it is handed to the main thread.
    strncpy(text_, text, sizeof text_ - 1);
    text_[sizeof text_ - 1] = 0;
    strncpy(caption_, caption, sizeof caption_ - 1);
    caption_[sizeof caption_ - 1] = 0;
  }
  bool isReady() override { return true; }
  void performAction() override { *result_ = show_box(text_, caption_, flags_); }

private:
  char text_[4096];
  char caption_[512];
  int flags_;
  int *result_;
};
}  // namespace

void infoMessage(const char *text, const char *) { run_script_box(papp::AlertStyle::Informational, text, {"OK"}); }
void infoMessageUtf(const char *text, const char *caption) { infoMessage(text, caption); }
void errorMessage(const char *text, const char *) { run_script_box(papp::AlertStyle::Critical, text, {"OK"}); }
void errorMessageUtf(const char *text, const char *caption) { errorMessage(text, caption); }

bool questMessage(const char *text, const char *)
{
  // Only the first button, Yes, counts as true; the caption is ignored here as in the other script
  // boxes.
  return run_script_box(papp::AlertStyle::Warning, text, {"Yes", "No"}) == papp::AlertFirstButtonReturn;
}
bool questMessageUtf(const char *text, const char *caption) { return questMessage(text, caption); }

int alert_run_modal_sheet_for_window(papp::Alert &alert, papp::Window *window)
{
  alert_run_sheet_modal(alert, window);
  BoxPump pump;
  int code = alert.runModal();
  // runModal returns once the sheet has ended, and the alert window is then hidden.
  alert.window().orderOut();
  return code;
}

int os_message_box(const char *text, const char *caption, int flags)
{
  debug("%s(%s, %s, %d)", "os_message_box", text, caption, flags);
  // A null text or caption gives -1 without showing any box.
  if (!text || !caption)
  {
    debug("%s no text or caption", "os_message_box");
    return -1;
  }
  if (is_main_thread())
    return show_box(text, caption, flags);
  debug("trying to show messahe box on main thread");
  // result starts at 0 and receives the box's answer through its pointer when the action performs
  // on the main thread.
  int result = 0;
  execute_delayed_action_on_main_thread(new MessageBoxAction(text, caption, flags, &result), false, 10);
  return result;
}
