#pragma once
// Ending the process: fatal errors, the quit hooks, quitting (with optional relaunch)
// and the crash signal handler.
#include <atomic>
#include <stdarg.h>
#include <stdint.h>

struct FmtArg;

// Logs "FATAL ERROR" with the source position, the message and the call stack (recorded once
// this thread holds the "quitcrit" lock), gives the installed hooks their turn and quits. count >= 0: args is an array of count formatter
// records; count == -1: args points to a va_list. Never returns.
__attribute__((noreturn)) void fatal_at(const char *file, int line, bool orderly, const char *format, const FmtArg *args,
  int count);
__attribute__((noreturn)) void fatal_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
__attribute__((noreturn)) void fatal_vprintf(const char *format, va_list args);
__attribute__((noreturn)) void fatal_printf_abrupt(const char *format, ...) __attribute__((format(printf, 1, 2)));
__attribute__((noreturn)) void fatal_vprintf_abrupt(const char *format, va_list args);

// Orderly fatal error at the caller's source position, printf conventions.
#define ORV_FATAL(...) fatal_at_printf(__FILE__, __LINE__, __VA_ARGS__)
__attribute__((noreturn)) void fatal_at_printf(const char *file, int line, const char *format, ...)
  __attribute__((format(printf, 3, 4)));

// The one exit of the process: quit hooks (unless code is -1), optional re-execution with the
// saved arguments and the null-terminated extra_args, "Exit with code %d", log flushed and closed.
__attribute__((noreturn)) void quit_program(int code, bool relaunch = false, const char *const *extra_args = nullptr);
void run_quit_hooks();

// Builds the relaunch vector: saved arguments (at most 31), then extra arguments while
// room remains up to entry 30; entry 31 and every unused entry are null.
void build_relaunch_argv(const char *out[32], int argc, const char *const *argv, const char *const *extra_args);

// The engine's argument copy, set by start-up; read by the relaunch.
extern int engine_argc;
extern char **engine_argv;

void init_quit_critsec();

// Installs crash_signal_handler for SIGILL, SIGSEGV and SIGBUS; returns -1.
int install_crash_signal_handlers();

extern std::atomic<bool> fatal_in_progress;
// Set while the fatal path or a crash handler runs (the window front end then leaves the mouse
// cursor alone); the crash reporter's filter sets it too.
extern std::atomic<bool> app_crashed_flag;
// Crash reports without questions to the user; off at start.
extern std::atomic<bool> quiet_crash_flag;
extern std::atomic<bool> quit_requested;

extern void (*pre_fatal_hook)();
extern int (*fatal_message_hook)(char *tail, int room, int zero);
extern bool (*fatal_handler)(const char *message, const char *call_stack_text, const char *file, int line);
extern void (*fatal_report_hook)(const char *title, const char *message, const char *call_stack_text);
extern void (*quit_hook_1)();
extern void (*quit_hook_2)();

// Records the source position (leading '.', '/' and '\' skipped; kept as it was for a null
// file or a negative line) and captures the call stack.
void fatal_record_context(const char *file, int line);
const char *fatal_context_file();
int fatal_context_line();

bool assert_report_default(bool is_verify, const char *file, int line, const char *function, const char *condition,
  const char *format, const FmtArg *args, int count);

struct ExceptionReport
{
  int code;
  const char *text;
};
void report_exception_to_console(const ExceptionReport &e, bool exit);

void set_demo_mode(bool demo, int timeout_ms);
bool is_demo_mode();
void reset_demo_idle_timer();
bool demo_idle_timed_out();
