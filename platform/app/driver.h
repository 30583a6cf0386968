// The driver channel: a line-based connection through which a test (or a tool) drives the
// application between its loop passes. The environment setting VELKRIN_APP_DRIVER names a Unix
// stream socket that the application connects to at start; tests in the same process may attach
// one end of a socket pair instead.
//
// Commands (one per line; modifiers are names joined by "+": cmd, opt, ctrl, shift, fn, caps,
// or "-" for none, or a hexadecimal number):
//   key <keycode> <modifiers> [text]   a key-down event (text: the typed characters)
//   keyup <keycode> <modifiers>        a key-up event
//   flags <keycode> <modifiers>        a modifier key changed (flags-changed event)
//   answer <n | button title>          answers the next message box (1 = first button, 0 = closed)
//   advance <ms>                       moves the manual application clock forward
//   clock manual                       switches to the manual application clock
//   close                              presses the close button of the frontmost visible window
//   ping <token>                       answered "pong <token>" once every earlier command was applied
//   wait-log <text>                    answered "log <text>" once a line holding the text was logged
//                                      (looked for between loop passes, in the host's log source)
//   any other command                  handed to the host's command handler, when it set one
//                                      (the launcher reads and presses its page with it)
// Notifications sent by the application:
//   hello <pid>, box <style> <buttons joined by "|"> <message text> | <informative text>,
//   launch ... (record-only starts), pong <token>, and what the host sends (e.g. log lines).
#pragma once

#include <functional>
#include <string>

namespace papp
{
// Connects to the socket named by VELKRIN_APP_DRIVER (when set and not yet connected) and sends
// "hello <pid>". True when a driver is connected.
bool driver_connect();
// Uses an already connected stream socket (the channel owns it from now on).
void driver_attach_fd(int fd);
void driver_detach();
bool driver_connected();
int driver_fd();

// One line to the driver (a line end is added; line ends inside are sent as "\n"). Any thread.
void driver_send(const std::string &line);
// Reads what has arrived and applies complete commands. Main thread. Returns how many ran.
int driver_poll();
// Waits up to `ms` for driver input, then applies it.
int driver_wait(int ms);

// Escapes line ends and backslashes of a text for one line of the channel.
std::string driver_escape(const std::string &text);

// Where wait-log looks: a function that gives the host's log text written since its last call.
void driver_set_log_source(std::function<std::string()> source);

// The host's commands: called on the main thread with the command word and the rest of the line
// for every command the channel does not know; the host answers through driver_send.
void driver_set_command_handler(std::function<void(const std::string &command, const std::string &rest)> handler);
}  // namespace papp
