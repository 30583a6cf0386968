// The engine's front end as the launcher uses it: the input hook that the application's event
// filter reports to (empty in the launcher), the display-release query, and the fatal-error
// message hook with its preparation of the screen.
#pragma once

// Engine input event kinds.
enum EngineInputKind
{
  ENGINE_INPUT_ACTIVATE = 6,
  ENGINE_INPUT_MOUSE_MOVE = 8,
  ENGINE_INPUT_MOUSE_DOWN = 9,
  ENGINE_INPUT_MOUSE_UP = 10,
  ENGINE_INPUT_WHEEL = 11,
  ENGINE_INPUT_KEY_DOWN = 12,
  ENGINE_INPUT_KEY_UP = 13,
  ENGINE_INPUT_CHAR = 14,
};

// The engine's input hook (kind, code, character); does nothing and answers 0 in the launcher.
// Tests may replace it to see what is reported.
extern int (*engine_input_hook)(int kind, int code, int ch);
// The display-release query ("releaseGPU"); 0 in the launcher.
extern int (*engine_release_display_hook)(int kind, int a, int b, int c);
// The engine's alert-mode hook, called first when the screen is prepared for an alert; empty in
// the launcher.
extern void (*engine_alert_mode_hook)();

void macosx_hide_windows_on_alert();
// The engine's fatal-error message hook: logs, prepares the screen, shows the message in an
// "OK" box (from any thread) and reports the display release.
void messagebox_win_report_fatal_error(const char *title, const char *message, const char *callStack);
