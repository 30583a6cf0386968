/*
 * Ends the program on fatal errors and crash signals. Every fatal entry point funnels into
 * fatal_core, which sets the crash flags, takes quitcrit when init_quit_critsec has created it,
 * records file, line and call stack, runs each hook through guarded_call, logs message and stack,
 * and finishes in quit_program. quit_program runs the quit hooks for any code but -1, may
 * re-execute the program, closes the logs and calls _exit. The crash signal handler works apart
 * from that path, writing a line prepared at installation.
 */
#include "prog/engine2/startup/fatalError.h"
#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/callStack.h"
#include "prog/engine2/osApiWrappers/console.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/osApiWrappers/platform.h"
#include <exception>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

std::atomic<bool> fatal_in_progress{false};
std::atomic<bool> quit_requested{false};
std::atomic<bool> app_crashed_flag{false};
std::atomic<bool> quiet_crash_flag{false};

void (*pre_fatal_hook)() = nullptr;
// Gets the free tail after the formatted message and its room in bytes, terminator included, and
// returns how many characters it wrote; the third argument is always 0 here.
int (*fatal_message_hook)(char *tail, int room, int zero) = nullptr;
// Returning false makes fatal_core release quitcrit before it carries on to exit.
bool (*fatal_handler)(const char *message, const char *call_stack_text, const char *file, int line) = nullptr;
void (*fatal_report_hook)(const char *title, const char *message, const char *call_stack_text) = nullptr;
void (*quit_hook_1)() = nullptr;
void (*quit_hook_2)() = nullptr;

int engine_argc = 0;
char **engine_argv = nullptr;

static CritSec quit_critsec;
static bool quit_critsec_created = false;

// Changed only by a call that gives a file and a non-negative line, so the printf-style entries
// without a position report the last recorded one.
static const char *fatal_file = "<unknown>";
static int32_t fatal_line = 0;
static void *fatal_frames[64];

// Hooks now inside guarded_call, innermost last. The depth may pass 16; calls beyond that are
// counted but not recorded.
static void *hook_guard_stack[16];
static int64_t hook_guard_depth = 0;

void init_quit_critsec()
{
  if (quit_critsec_created)
    return;
  critsec_create(&quit_critsec, "quitcrit");
  quit_critsec_created = true;
}

// Calls a hook unless the same hook is already running further up this path, so a hook that
// itself raises a fatal error is not entered again by the nested fatal path.
template <typename F>
static void guarded_call(void *hook, F &&call)
{
  int64_t d = hook_guard_depth;
  // Fatal paths of two threads overlap when a fatal_handler releases quitcrit; their
  // unsynchronised updates may leave the depth below zero, which must not index the stack.
  if (d < 0)
    d = 0;
  if (d < 16)
    hook_guard_stack[d] = hook;
  hook_guard_depth = d + 1;
  bool running = false;
  // Only the slots below this call's own are searched: pre_fatal_hook raising a fatal error finds
  // itself in slot 0 at depth 1 and is skipped.
  for (int64_t i = 0; i < d && i < 16; i++)
    if (hook_guard_stack[i] == hook)
      running = true;
  // Leaves the guard also when the hook throws.
  struct Pop
  {
    void *hook;
    ~Pop()
    {
      int64_t depth = hook_guard_depth;
      if (depth <= 16 && depth > 0 && hook_guard_stack[depth - 1] == hook)
        hook_guard_stack[depth - 1] = nullptr;
      hook_guard_depth = depth - 1;
    }
  } pop{hook};
  if (!running)
    call();
}

// fatal_in_progress stays set for the rest of the process, unless an exception (thrown by a
// hook) unwinds through the fatal path.
struct FatalUnwindGuard
{
  // Counts the exceptions in flight at entry. A larger count in the destructor means a throw is
  // unwinding through fatal_core, whose normal end in _exit never runs this destructor.
  int exceptions = std::uncaught_exceptions();
  ~FatalUnwindGuard()
  {
    if (std::uncaught_exceptions() > exceptions)
      fatal_in_progress = false;
  }
};

static const char *skip_leading_path_chars(const char *file)
{
  while (*file == '.' || *file == '/' || *file == '\\')
    file++;
  return file;
}

void fatal_record_context(const char *file, int line)
{
  if (file && line >= 0)
  {
    fatal_file = skip_leading_path_chars(file);
    fatal_line = line;
  }
  capture_call_stack(fatal_frames, 64, 0);
}

const char *fatal_context_file() { return fatal_file; }
int fatal_context_line() { return fatal_line; }

void run_quit_hooks()
{
  flushDebugFile();
  quit_requested = true;
  if (quit_hook_1)
    guarded_call((void *)quit_hook_1, [] { quit_hook_1(); });
  if (quit_hook_2)
    guarded_call((void *)quit_hook_2, [] { quit_hook_2(); });
  flushDebugFile();
}

// The context (file, line, call stack) is process-wide, so it is recorded only once this
// thread holds quitcrit: a second thread failing meanwhile must not overwrite the position
// the first one is about to report.
__attribute__((noreturn)) static void fatal_core(const char *file, int line, bool orderly, const char *format,
  const void *args, int count)
{
  FatalUnwindGuard unwind_guard;
  fatal_in_progress = true;
  app_crashed_flag = true;
  // Trying first means the "enter_quit_critsec" line is logged only when another holder makes this
  // thread wait.
  if (quit_critsec_created && !critsec_try_enter(&quit_critsec))
  {
    debug("%s", "enter_quit_critsec");
    critsec_enter(&quit_critsec);
  }
  fatal_record_context(file, line);
  flushDebugFile();
  if (pre_fatal_hook)
    guarded_call((void *)pre_fatal_hook, [] { pre_fatal_hook(); });

  char message[4096];
  // The printf-style entries pass a va_list pointer with count -1, and fatal_at passes an array of
  // count FmtArg values.
  int len = format_any_to_buffer(message, sizeof(message), format ? format : "", args, count);
  if (len < 0)
    len = 0;
  if (len > int(sizeof(message)) - 1)
    len = sizeof(message) - 1;
  message[len] = 0;
  if (fatal_message_hook)
  {
    int room = int(sizeof(message)) - len;
    int written = fatal_message_hook(message + len, room, 0);
    // With len 100 the room is 3996, and a hook writing 50 ends the text at 150; a negative or too
    // large count only re-terminates the last byte.
    if (written >= 0 && written < room)
      message[len + written] = 0;
    else
      message[sizeof(message) - 1] = 0;
  }

  char stack_text[8192];
  call_stack_to_text(stack_text, sizeof(stack_text), fatal_frames, 64);

  log_printf(LOGLEVEL_FATAL, "FATAL ERROR:\n%s,%d:\n    %s\n%s", fatal_file, fatal_line, message, stack_text);
  flushDebugFile();

  if (fatal_handler)
  {
    bool keep = true;
    // The handler gets the stripped recorded file and line, not this call's raw arguments.
    const char *file = fatal_file;
    int line = fatal_line;
    guarded_call((void *)fatal_handler, [&] { keep = fatal_handler(message, stack_text, file, line); });
    // Releasing lets another thread's fatal path proceed while this one continues to exit.
    if (!keep && quit_critsec_created)
      critsec_leave(&quit_critsec);
  }
  // Abrupt errors skip the quit hooks here and, through code -1, in quit_program too.
  if (orderly)
    run_quit_hooks();
  flushDebugFile();
  if (fatal_report_hook)
    guarded_call((void *)fatal_report_hook, [&] { fatal_report_hook("FATAL ERROR", message, stack_text); });
  quit_program(orderly ? 1 : -1, false, nullptr);
}

void fatal_at(const char *file, int line, bool orderly, const char *format, const FmtArg *args, int count)
{
  fatal_core(file, line, orderly, format, args, count);
}

void fatal_at_printf(const char *file, int line, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  fatal_core(file, line, true, format, &ap, -1);
}

static void fatal_va(bool orderly, const char *format, va_list args)
{
  va_list cp;
  // A va_list parameter may have array type adjusted to a pointer, so its address is not always a
  // va_list pointer; the local copy gives one.
  va_copy(cp, args);
  fatal_core(nullptr, -1, orderly, format, &cp, -1);
}

void fatal_printf(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  fatal_va(true, format, ap);
  __builtin_unreachable();
}
void fatal_vprintf(const char *format, va_list args)
{
  fatal_va(true, format, args);
  __builtin_unreachable();
}
void fatal_printf_abrupt(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  fatal_va(false, format, ap);
  __builtin_unreachable();
}
void fatal_vprintf_abrupt(const char *format, va_list args)
{
  fatal_va(false, format, args);
  __builtin_unreachable();
}

// out always ends in a null entry. Arguments are copied up to argc, a null or 31, then extras
// while room lasts, so 30 arguments and 3 extras give 30 plus 1.
void build_relaunch_argv(const char *out[32], int argc, const char *const *argv, const char *const *extra_args)
{
  for (int i = 0; i < 32; i++)
    out[i] = nullptr;
  int n = 0;
  for (; argv && n < argc && n < 31 && argv[n]; n++)
    out[n] = argv[n];
  for (int i = 0; extra_args && extra_args[i] && n < 31; i++)
    out[n++] = extra_args[i];
}

void quit_program(int code, bool relaunch, const char *const *extra_args)
{
  if (code != -1)
    run_quit_hooks();
  if (relaunch)
  {
    const char *argv[32];
    build_relaunch_argv(argv, engine_argc, engine_argv, extra_args);
    // execve takes argv[0] as a path, without a PATH search; when it fails, the ordinary exit
    // below runs.
    if (argv[0])
      execve(argv[0], (char *const *)argv, environ);
  }
  debug("Exit with code %d\n", code);
  flushDebugFile();
  fflush(stdout);
  fflush(stdin);
  fflush(stderr);
  log_close_all();
  // _exit skips atexit handlers and stdio flushing, so every flush and close has to happen above.
  _exit(code);
}

// ---- crash signals --------------------------------------------------------------------

// The crash line is prepared when the handlers are installed: the handler may run while
// another thread holds the log's lock or the heap's, so it neither locks, allocates nor
// formats, and writes with write(2) only.
static char crash_line_tail[600];
static int crash_line_tail_len = 0;

// Writes v in decimal, left-padded with pad up to width, with no terminator, and returns the
// count: (7, 3, ' ') gives "  7", and 0 still writes "0".
static int put_uint(char *p, unsigned v, int width, char pad)
{
  char tmp[16];
  int n = 0;
  do
  {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v && n < 16);
  int out = 0;
  for (int i = n; i < width; i++)
    p[out++] = pad;
  while (n)
    p[out++] = tmp[--n];
  return out;
}

static void write_all(int fd, const char *p, int len)
{
  while (len > 0)
  {
    ssize_t w = write(fd, p, size_t(len));
    if (w <= 0)
      return;
    p += w;
    len -= int(w);
  }
}

static void crash_signal_handler(int)
{
  fatal_in_progress = true;
  app_crashed_flag = true;
  // Flush what the log holds only when its lock is free right now; never wait for it.
  if (critsec_try_enter(&log_critsec))
  {
    for (int i = LOG_FILE_MAIN; i >= LOG_FILE_ERR; i--)
      log_flush_handle(log_handles[i]);
    critsec_leave(&log_critsec);
  }
  if (pre_fatal_hook)
    pre_fatal_hook();

  char line[700];
  int len = 0;
  int ms = getCurTime(); // clock_gettime only: async-signal-safe
  if (ms >= 0)
  {
    // 12345 ms is written as " 12.34 "; a negative time leaves the stamp out.
    len += put_uint(line + len, unsigned(ms / 1000), 3, ' ');
    line[len++] = '.';
    len += put_uint(line + len, unsigned((ms % 1000) / 10), 2, '0');
    line[len++] = ' ';
  }
  memcpy(line + len, crash_line_tail, size_t(crash_line_tail_len));
  len += crash_line_tail_len;

  const LogFileHooks &hooks = log_get_file_hooks();
  const char *path = hooks.main_path ? hooks.main_path() : nullptr;
  // Only a log path that is set, non-empty and not starting with '*' is written; without O_CREAT
  // the file must already exist.
  if (path && *path && *path != '*')
  {
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0)
    {
      write_all(fd, line, len);
      close(fd);
    }
  }
  write_all(STDERR_FILENO, line, len);

  // With the defaults restored, a repeat of these signals after the handler returns takes the
  // default action.
  signal(SIGILL, SIG_DFL);
  signal(SIGSEGV, SIG_DFL);
  signal(SIGBUS, SIG_DFL);
}

int install_crash_signal_handlers()
{
  int n = snprintf(crash_line_tail, sizeof(crash_line_tail), "[E] see crash log in ~/Library/Logs/DiagnosticReports/%s_*.crash\n",
    get_process_name());
  crash_line_tail_len = (n < 0) ? 0 : n >= int(sizeof(crash_line_tail)) ? int(sizeof(crash_line_tail)) - 1 : n;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = crash_signal_handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGILL, &sa, nullptr);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
  return -1;
}

// ---- reports --------------------------------------------------------------------------

bool assert_report_default(bool is_verify, const char *file, int line, const char *function, const char *condition,
  const char *format, const FmtArg *args, int count)
{
  char buf[1024];
  int n = snprintf(buf, sizeof(buf), "%s failed in %s:%d,%s() :\n\"%s\"%s%s\n", is_verify ? "verify" : "assert", file ? file : "",
    line, function ? function : "", condition ? condition : "", format ? "\n\n" : "", format ? format : "");
  // On truncation the last four bytes become "..." and its terminator.
  if (n >= int(sizeof(buf)))
    memcpy(buf + sizeof(buf) - 4, "...", 4);
  // buf carries the caller's format at its end and is passed as the format, so args fill that
  // part.
  log_message(LOGLEVEL_ERR, buf, args, count);
  return false;
}

void report_exception_to_console(const ExceptionReport &e, bool exit)
{
  console_printf("reportException: code=%d", e.code);
  console_write(e.text ? e.text : "");
  if (exit)
    _exit(2);
}

// ---- demo mode ------------------------------------------------------------------------

static bool demo_mode = false;
static int32_t demo_timeout_ms = 0;
static int32_t demo_idle_start_ms = 0;

void set_demo_mode(bool demo, int timeout_ms)
{
  time_init();
  demo_mode = demo;
  demo_timeout_ms = timeout_ms;
  demo_idle_start_ms = getCurTime();
  debug("force %s mode, timeout=%d ms, idleStartT=%d", demo ? "DEMO" : "normal", timeout_ms, demo_idle_start_ms);
}
bool is_demo_mode() { return demo_mode; }
void reset_demo_idle_timer() { demo_idle_start_ms = getCurTime(); }
// With idle start 1000 and timeout 5000 this turns true at 6000 ms; a zero timeout never times
// out.
bool demo_idle_timed_out() { return demo_mode && demo_timeout_ms != 0 && getCurTime() >= demo_idle_start_ms + demo_timeout_ms; }
