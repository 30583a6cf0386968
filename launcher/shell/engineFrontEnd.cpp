#include "launcher/shell/engineFrontEnd.h"

#include "launcher/shell/messageBoxes.h"
#include "launcher/shell/shellState.h"
#include "prog/engine2/osApiWrappers/log.h"

namespace
{
int no_input(int, int, int) { return 0; }
int no_release(int, int, int, int) { return 0; }
void no_alert_mode() {}
}  // namespace

int (*engine_input_hook)(int kind, int code, int ch) = no_input;
int (*engine_release_display_hook)(int kind, int a, int b, int c) = no_release;
void (*engine_alert_mode_hook)() = no_alert_mode;

void macosx_hide_windows_on_alert()
{
  engine_alert_mode_hook();
  // The launcher never creates the engine's own window (its page lives in the UI kit's window),
  // so there is no window to raise above the alert: only the display release is asked.
  int released = engine_release_display_hook(12, 0, 1, 1);
  debug("macosx_hide_windows_on_alert, releaseGPU=%d", released);
}

void messagebox_win_report_fatal_error(const char *title, const char *message, const char *callStack)
{
  debug("messagebox_win_report_fatal_error, title=%s, msg=%s, call_stack=%s", title, message, callStack);
  macosx_hide_windows_on_alert();
  shell_state().fatalError.store(true);
  os_message_box(message, title, 0x100);
  int released = engine_release_display_hook(12, 0, 0, 1);
  debug("messagebox_win_report_fatal_error, releaseGPU=%d", released);
}
