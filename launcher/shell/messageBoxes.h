// Message boxes: the scripts' application-modal boxes (information, error, yes/no question),
// which the launcher's own code calls too, and the engine's general box os_message_box with its
// seven button sets, which any thread may call (off the main thread the box is handed to the
// main thread, whose loop and open boxes run the delayed-action queue).
#pragma once

namespace papp
{
class Alert;
class Window;
}

// Script functions (main thread). The caption is accepted and not shown. The watchdog does not
// count while a box is open.
void infoMessage(const char *text, const char *caption);
void infoMessageUtf(const char *text, const char *caption);
void errorMessage(const char *text, const char *caption);
void errorMessageUtf(const char *text, const char *caption);
// True when "Yes" was pressed.
bool questMessage(const char *text, const char *caption);
bool questMessageUtf(const char *text, const char *caption);

// Flags & 0xF select the buttons: 0 OK; 1 OK, Cancel; 2 Yes, No; 3 Retry, Cancel; 4 Abort,
// Retry, Ignore; 5 Yes, No, Cancel; 6 Cancel, Try, Continue; 7-15 OK. Returns 1 for the first
// button, 2 for the second, 3 otherwise; -1 without text or caption. Any thread.
int os_message_box(const char *text, const char *caption, int flags);

// Runs an alert as a sheet of `window` (may be null) until it is answered; the code it ended with.
int alert_run_modal_sheet_for_window(papp::Alert &alert, papp::Window *window);
