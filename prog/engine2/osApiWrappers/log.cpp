/*
 * Writes log messages. Each call goes through log_core, which drops codes rejected by the allow,
 * deny and hook filters. It then writes the line to the main destination and, with level copies
 * on, to the warning or error destination and to a fatal companion file opened per message.
 * log_write_line builds each line in order: an optional thread header, a prefix of time, tag and
 * thread marker, an optional source position, then the message. The line goes in a stack buffer,
 * or in a grown per-thread or one-off heap buffer when that is too small. Per-thread state sits in
 * a thread-local slot reserved at static init, and writes, flushes and closes of the handle table
 * happen under one lock.
 */
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/osApiWrappers/threadLocal.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The fatal companion gets the lines of the log: readable and writable by its owner only.
FILE *open_fatal_companion(const char *path)
{
  // The mode given to open applies only when the file is created, so the fchmod below makes an
  // existing file owner-only too.
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return nullptr;
  (void)fchmod(fd, 0600);
  FILE *f = fdopen(fd, "at");
  // The descriptor is closed when no stream could be made from it.
  if (!f)
    close(fd);
  return f;
}
} // namespace

// Per-thread state, kept in the thread-local block.
struct LogThreadContext
{
  int32_t number;   // 0 = not numbered yet
  const char *name; // copy owned by log_thread_name_copy
  const char *file; // source position for the next line, null = none
  int32_t line;
  uint8_t noNewline;    // the current message gets no newline
  uint8_t continuation; // the previous message of this thread had no newline
};
static_assert(sizeof(LogThreadContext) == 32, "LogThreadContext is 32 bytes");

CritSec log_critsec;
// A handle with its low bit set is a FILE pointer with that bit added; any other non-null handle
// goes to the stream hooks.
LogHandle log_handles[4] = {};
std::atomic<uint32_t> log_open_flags{0};
// Bytes written per destination, compared with log_size_cap before each line; a cap of 0 or less
// means no cap.
std::atomic<int32_t> log_written[4] = {};
int32_t log_size_cap = 0;
LogObserverHook log_observer_hook = nullptr;

static bool log_inited = false;
static bool log_context_enabled = false;
static int64_t log_ctx_slot = -1;
static bool log_timestamps = true;
static int (*log_prefix_hook)(char *buf, int room, int time_ms) = nullptr;
static std::atomic<int32_t> log_thread_counter{1};
static bool log_level_copies = true;
static bool log_auto_flush = false;
static bool log_forced_auto_flush = false;
// Each list holds up to 32 message codes, with -1 marking an empty entry.
static int32_t log_allow[32], log_deny[32], log_observe[32];
static LogFilterHook log_filter_hook = nullptr;
static LogFileHooks log_hooks;
// Owns the copy whose address LogThreadContext::name holds, so the name lives until it is replaced
// or the thread ends.
static thread_local std::unique_ptr<char[]> log_thread_name_copy;

static constexpr int LOG_BUF_SIZE = 8192;
static constexpr int LOG_MAX_MESSAGE = 1048576;
static constexpr int LOG_MAX_MESSAGE_VA = 131072;

static const uint32_t level_tags[5] = {
  make_log_code('[', 'F', ']', ' '),
  make_log_code('[', 'E', ']', ' '),
  make_log_code('[', 'W', ']', ' '),
  make_log_code('[', 'D', ']', ' '),
  make_log_code('[', 'R', ']', ' '),
};

namespace
{
struct LogStaticInit
{
  LogStaticInit()
  {
    for (int i = 0; i < 32; i++)
      log_allow[i] = log_deny[i] = log_observe[i] = -1;
    tls_reserve(&log_ctx_slot, sizeof(LogThreadContext));
    log_context_enabled = true;
    critsec_create(&log_critsec, "log");
    log_inited = true;
  }
};
// Priority 200 runs this before static constructors of default priority, so their log calls find
// the lock, the thread slot and cleared lists. Before it runs, log_core returns at once.
LogStaticInit log_static_init __attribute__((init_priority(200)));
} // namespace

static LogThreadContext *log_ctx() { return log_context_enabled ? (LogThreadContext *)tls_get(log_ctx_slot) : nullptr; }

static const char *skip_leading_path_chars(const char *file)
{
  // "../src/a.cpp" becomes "src/a.cpp".
  while (*file == '.' || *file == '/' || *file == '\\')
    file++;
  return file;
}

// ---- handles --------------------------------------------------------------------------

void log_write_handle(const void *bytes, int len, LogHandle h)
{
  if (!h || len <= 0)
    return;
  if ((uintptr_t)h & 1)
    fwrite(bytes, 1, size_t(len), (FILE *)((uintptr_t)h & ~uintptr_t(1)));
  else if (log_hooks.stream_write)
    log_hooks.stream_write(h, bytes, len);
}

void log_flush_handle(LogHandle h)
{
  if (!h)
    return;
  if ((uintptr_t)h & 1)
    fflush((FILE *)((uintptr_t)h & ~uintptr_t(1)));
  else if (log_hooks.stream_flush)
    log_hooks.stream_flush(h);
}

void log_close_handle(LogHandle h)
{
  if (!h)
    return;
  if ((uintptr_t)h & 1)
    fclose((FILE *)((uintptr_t)h & ~uintptr_t(1)));
  else if (log_hooks.stream_close)
    log_hooks.stream_close(h);
}

void log_flush_locked()
{
  if (!log_inited)
    return;
  // Each handle is flushed under its own hold of the lock, so writers wait for one flush at a
  // time.
  for (int i = LOG_FILE_MAIN; i >= LOG_FILE_ERR; i--)
  {
    critsec_enter(&log_critsec);
    log_flush_handle(log_handles[i]);
    critsec_leave(&log_critsec);
  }
}

void flushDebugFile() { log_flush_locked(); }

void log_close_all()
{
  if (log_inited)
    critsec_enter(&log_critsec);
  for (int i = LOG_FILE_ERR; i <= LOG_FILE_MAIN; i++)
  {
    // Each slot is cleared before its handle is closed, under the lock, so no writer reaches a
    // closed handle through the table.
    LogHandle h = log_handles[i];
    log_handles[i] = nullptr;
    log_close_handle(h);
  }
  if (log_inited)
    critsec_leave(&log_critsec);
  // The hook runs after the lock is released.
  if (log_hooks.on_close_all)
    log_hooks.on_close_all();
}

void log_set_file_hooks(const LogFileHooks &hooks) { log_hooks = hooks; }
const LogFileHooks &log_get_file_hooks() { return log_hooks; }

// ---- switches -------------------------------------------------------------------------

void log_set_auto_flush(bool on)
{
  // Pending output is flushed before the switch, and a forced auto flush keeps it on whatever on
  // says.
  log_flush_locked();
  log_auto_flush = on || log_forced_auto_flush;
}

void log_force_auto_flush(bool on)
{
  log_forced_auto_flush = on;
  log_flush_locked();
  log_auto_flush = on || log_forced_auto_flush;
}

void log_set_level_copies(bool on) { log_level_copies = on; }

void log_enable_thread_markers(bool on)
{
  if (on)
    log_open_flags.fetch_or(LOG_THREAD_MARKERS);
  else
    log_open_flags.fetch_and(~uint32_t(LOG_THREAD_MARKERS));
}

void log_set_thread_name(const char *name)
{
  LogThreadContext *ctx = log_ctx();
  if (!ctx)
    return;
  if (!name)
  {
    ctx->name = nullptr;
    log_thread_name_copy.reset();
    return;
  }
  size_t n = strlen(name);
  // The new copy is installed before the move frees the old one.
  std::unique_ptr<char[]> copy(new char[n + 1]);
  memcpy(copy.get(), name, n + 1);
  ctx->name = copy.get();
  log_thread_name_copy = std::move(copy);
}

void log_set_current_thread_first()
{
  if (LogThreadContext *ctx = log_ctx())
    ctx->number = 1;
}

void log_set_context(const char *file, int line, int /*ignored*/, bool newline)
{
  if (!log_context_enabled)
    return;
  LogThreadContext *ctx = log_ctx();
  if (!ctx)
    return;
  // The position and the newline choice last for the thread's next message only, because log_core
  // clears them afterwards.
  ctx->file = file ? skip_leading_path_chars(file) : nullptr;
  ctx->line = line;
  ctx->noNewline = !newline;
}

void log_set_newline(bool newline)
{
  if (LogThreadContext *ctx = log_ctx())
    ctx->noNewline = !newline;
}

static void copy_list(int32_t table[32], const int32_t *list, int count)
{
  // A null list or a count of zero or less empties the table; at most 32 entries are taken.
  if (!list || count <= 0)
  {
    for (int i = 0; i < 32; i++)
      table[i] = -1;
    return;
  }
  for (int i = 0; i < count && i < 32; i++)
    table[i] = list[i];
}

void log_set_filter_lists(const int32_t *allow, int allow_count, const int32_t *deny, int deny_count,
  const int32_t *observe, int observe_count)
{
  copy_list(log_allow, allow, allow_count);
  copy_list(log_deny, deny, deny_count);
  copy_list(log_observe, observe, observe_count);
}

LogFilterHook log_set_filter_hook(LogFilterHook hook)
{
  LogFilterHook prev = log_filter_hook;
  log_filter_hook = hook;
  return prev;
}

// ---- time prefix ----------------------------------------------------------------------

static int tod_start_ms = 0;
static int tod_seconds_at_start = 0;
static int tod_digits = 0;

static int log_time_of_day_prefix(char *buf, int room, int time)
{
  int elapsed = time - tod_start_ms;
  // The clock time is the seconds since midnight at setup plus the whole seconds elapsed since
  // then.
  int seconds = tod_seconds_at_start + elapsed / 1000;
  int hour = (seconds / 3600) % 24, minute = (seconds % 3600) / 60, second = seconds % 60;
  int n;
  if (tod_digits)
  {
    // div picks the fraction: 1 digit divides milliseconds by 100, 2 by 10, 3 by 1. With 12345 ms
    // elapsed and 2 digits the fraction is 345 / 10 = 34.
    static const int div[4] = {1, 100, 10, 1};
    n = snprintf(buf, size_t(room), "%2d:%02d:%02d.%0*d", hour, minute, second, tod_digits, (elapsed % 1000) / div[tod_digits]);
  }
  else
    n = snprintf(buf, size_t(room), "%2d:%02d:%02d", hour, minute, second);
  // snprintf returns the would-be length, so a cut prefix counts as none.
  return (n < 0 || n >= room) ? 0 : n;
}

void log_setup_time_prefix(bool timestamps, bool time_of_day, int digits)
{
  log_timestamps = timestamps;
  // Without time of day only the timestamp switch changes, and any hook installed earlier stays.
  if (!time_of_day)
    return;
  LocalTime lt{};
  get_local_time(&lt);
  tod_start_ms = getCurTime();
  tod_seconds_at_start = lt.hour * 3600 + lt.minute * 60 + lt.second;
  // 0 means whole seconds; other values are clamped to 1..3.
  tod_digits = digits == 0 ? 0 : digits < 1 ? 1 : digits > 3 ? 3 : digits;
  log_prefix_hook = log_time_of_day_prefix;
}

// ---- line layout ----------------------------------------------------------------------

static inline char tag_char(uint32_t tag, int i)
{
  // Byte i of the tag. A zero byte shows as a space, and byte 3 shows as a space whenever the top
  // byte is zero.
  char c = char((tag >> (8 * i)) & 0xFF);
  if (i == 3)
    return tag < 0x1000000u ? ' ' : c;
  return c ? c : ' ';
}

int log_format_prefix(char *buf, int room, uint32_t tag, int time_ms, int marker)
{
  if (room <= 0)
    return 0;
  char c0 = tag_char(tag, 0), c1 = tag_char(tag, 1), c2 = tag_char(tag, 2), c3 = tag_char(tag, 3);
  int n = 0;
  // A line without a time (continuation, or time stamps off) gets the same short prefix with
  // or without the time-of-day hook.
  if (log_prefix_hook && time_ms >= 0)
  {
    n = log_prefix_hook(buf, room, time_ms);
    if (n < 0 || n >= room)
      n = 0;
    int m = marker >= 1 ? snprintf(buf + n, size_t(room - n), " %c%c%c%c $%02X ", c0, c1, c2, c3, marker)
                        : snprintf(buf + n, size_t(room - n), " %c%c%c%c ", c0, c1, c2, c3);
    n += m;
  }
  else if (time_ms >= 0)
  {
    // Seconds and hundredths: 12345 ms gives " 12.34" followed by the tag.
    n = marker >= 1 ? snprintf(buf, size_t(room), "%3d.%02d %c%c%c%c $%02X ", time_ms / 1000, (time_ms % 1000) / 10, c0, c1,
                        c2, c3, marker)
                    : snprintf(buf, size_t(room), "%3d.%02d %c%c%c%c ", time_ms / 1000, (time_ms % 1000) / 10, c0, c1, c2, c3);
  }
  else if (tag != level_tags[LOGLEVEL_DEBUG])
    n = snprintf(buf, size_t(room), "%c%c%c%c ", c0, c1, c2, c3);
  else
    buf[0] = 0;
  // snprintf gives would-be lengths, so the result is clamped to what the buffer holds.
  return n >= room ? room - 1 : n;
}

// Formats the message into dst (size bytes); returns the formatter's length (for C argument
// lists the would-be length). A C argument list is copied before use, so it can be formatted again.
static int log_format_message(char *dst, int size, const char *format, const FmtArg *args, int count, va_list *ap)
{
  if (count < 0)
  {
    va_list cp;
    va_copy(cp, *ap);
    int n = vsnprintf(dst, size_t(size), format, cp);
    va_end(cp);
    return n < 0 ? 0 : n;
  }
  return format_to_buffer(dst, size, format, args, count);
}

// A thread's buffer for lines longer than the stack buffer; cap -1 once the thread ends.
struct LogLongLine
{
  char *p;
  int cap;
};
static thread_local LogLongLine log_long_line = {nullptr, 0};
// Frees the thread's long-line buffer when the thread ends.
struct LogLongLineOwner
{
  // Does nothing itself. Calling it uses this thread's owner object, so its destructor frees the
  // buffer when the thread ends.
  void arm() {}
  ~LogLongLineOwner()
  {
    free(log_long_line.p);
    log_long_line.p = nullptr;
    // A cap of -1 keeps a later message of an ending thread from growing the buffer again, since
    // growth needs cap >= 0.
    log_long_line.cap = -1;
  }
};
static thread_local LogLongLineOwner log_long_line_owner;

static void log_write_line(LogHandle handle, uint32_t tag, int time_ms, bool newline, int index, const char *format,
  const FmtArg *args, int count, va_list *ap, LogThreadContext *ctx)
{
  // The cap is checked before each line, so a destination can pass it by the one line that crosses
  // it.
  if (index >= LOG_FILE_ERR && index <= LOG_FILE_MAIN && log_size_cap > 0 && log_written[index].load() >= log_size_cap)
    return;

  char stack_buf[LOG_BUF_SIZE];
  int len = 0;
  int marker = -1;
  if ((log_open_flags.load() & LOG_THREAD_MARKERS) && ctx)
  {
    if (ctx->number == 0)
    {
      // The main thread is number 1, and other threads take 2, 3 and so on from the counter. The
      // marker shown is number - 1, so the main thread prints $00.
      ctx->number = is_main_thread() ? 1 : log_thread_counter.fetch_add(1) + 1;
      // The thread's first line is preceded by a header with its marker and name.
      int n = snprintf(stack_buf, LOG_BUF_SIZE, "---$%02X %s ---\n", ctx->number - 1, ctx->name ? ctx->name : "");
      len = n < LOG_BUF_SIZE ? n : LOG_BUF_SIZE - 1;
    }
    marker = ctx->number - 1;
  }
  len += log_format_prefix(stack_buf + len, LOG_BUF_SIZE - len, tag, time_ms, marker);
  if (ctx && ctx->file)
  {
    int n = snprintf(stack_buf + len, size_t(LOG_BUF_SIZE - len), ". %s,%d: ", ctx->file, ctx->line);
    len = (n < 0 || len + n >= LOG_BUF_SIZE) ? LOG_BUF_SIZE - 1 : len + n;
  }

  char *buf = stack_buf;
  char *heap = nullptr;
  int room = LOG_BUF_SIZE - len - 1; // one byte kept for the newline
  const int msg_cap = count < 0 ? LOG_MAX_MESSAGE_VA : LOG_MAX_MESSAGE;
  if (log_long_line.cap > LOG_BUF_SIZE)
  {
    // This thread wrote a long line before: format straight into its buffer, so that a
    // line of that size is formatted once (the C library is slow when it cuts a line).
    memcpy(log_long_line.p, stack_buf, size_t(len));
    buf = log_long_line.p;
    room = log_long_line.cap - len - 1;
    if (room > msg_cap + 8)
      room = msg_cap + 8; // a longer message gets the same cut as below
  }
  char *const first = buf;
  int n = log_format_message(buf + len, room, format, args, count, ap);
  // A length within two of the room may mean the message was cut, so it is measured and formatted
  // again in a bigger buffer.
  if (n >= room - 2)
  {
    // For a C argument list the first pass already returned the full length; format_length
    // measures the other kind. Either is capped at msg_cap.
    int need = count < 0 ? n : format_length(format, args, count);
    if (need > msg_cap)
      need = msg_cap;
    // The thread keeps the grown buffer for its later long lines (freed at its end).
    const int size = len + need + 16;
    if (log_long_line.cap >= 0 && log_long_line.cap < size)
    {
      if (char *grown = (char *)realloc(log_long_line.p, size_t(size)))
      {
        log_long_line.p = grown;
        log_long_line.cap = size;
        log_long_line_owner.arm();
      }
    }
    // A thread whose buffer could not grow, or is ending, uses a heap buffer that is freed after
    // the write.
    if (log_long_line.cap >= size)
      buf = log_long_line.p;
    else
      buf = heap = (char *)malloc(size_t(size));
    if (buf)
    {
      memcpy(buf, stack_buf, size_t(len));
      // Room of need + 8 and a length capped at need + 7 leave space inside size for the newline
      // and the zero.
      n = log_format_message(buf + len, need + 8, format, args, count, ap);
      if (n > need + 7)
        n = need + 7;
    }
    else
    {
      buf = first; // no memory: the line as cut by the first pass
      if (n > room - 1)
        n = room - 1;
    }
  }
  if (n < 0)
    n = 0;
  len += n;
  // The room always held one byte back, so the newline and the zero both fit.
  if (newline)
    buf[len++] = '\n';
  buf[len] = 0;

  critsec_enter(&log_critsec);
  // The scramble hook changes the finished line in place, under the lock, before it is written.
  if (log_hooks.scramble)
    log_hooks.scramble(buf, len, index);
  log_write_handle(buf, len, handle);
  critsec_leave(&log_critsec);
  // The count includes the prefix and the newline.
  log_written[index].fetch_add(len);
  free(heap);
}

// ---- filter and core ------------------------------------------------------------------

static bool in_list(const int32_t list[32], int value)
{
  for (int i = 0; i < 32; i++)
    if (list[i] == value)
      return true;
  return false;
}

static bool log_filter(int code, const char *format, const FmtArg *args, int count, LogThreadContext *ctx)
{
  // Code -1 is always dropped; it is also the empty-entry mark of the lists.
  if (code == -1)
    return false;
  // If any allow entry is set, only allowed codes pass and the deny list is not consulted.
  // Otherwise every code that is not denied passes.
  bool any_allow = false;
  for (int i = 0; i < 32; i++)
    if (log_allow[i] != -1)
      any_allow = true;
  bool result = any_allow ? in_list(log_allow, code) : !in_list(log_deny, code);
  // The observer sees only codes that pass the lists and are on the observe list.
  if (result && log_observer_hook && in_list(log_observe, code))
    log_observer_hook(code, format, args, count);
  // An installed hook alone makes the final decision, with a positive result passing, whatever the
  // lists decided.
  if (log_filter_hook)
    return log_filter_hook(code, format, args, count, ctx ? ctx->file : nullptr, ctx ? ctx->line : 0) > 0;
  return result;
}

static bool log_open_destination(int index)
{
  if (log_handles[index])
    return true;
  // The open_lazy hook may open a destination on first use, but it must store the handle in the
  // table for the write to go ahead.
  return log_hooks.open_lazy && log_hooks.open_lazy(index) && log_handles[index];
}

static void log_auto_flush_handle(int index)
{
  if (!log_auto_flush)
    return;
  critsec_enter(&log_critsec);
  log_flush_handle(log_handles[index]);
  critsec_leave(&log_critsec);
}

static void log_core(int code, const char *format, const FmtArg *args, int count, va_list *ap)
{
  if (!log_inited)
    return;
  LogThreadContext *ctx = log_ctx();
  if (!log_filter(code, format, args, count, ctx))
    return;
  if (!format)
    format = "";
  // Levels 0..4 map to their tags; any other code is used directly as the tag.
  uint32_t tag = (code >= 0 && code <= 4) ? level_tags[code] : uint32_t(code);
  bool no_newline = ctx && ctx->noNewline;
  // A continuation of a line that had no newline gets no time, so it takes the short prefix.
  int time_ms = ((ctx && ctx->continuation) || !log_timestamps) ? -1 : getCurTime();

  if (log_open_destination(LOG_FILE_MAIN))
  {
    log_write_line(log_handles[LOG_FILE_MAIN], tag, time_ms, !no_newline, LOG_FILE_MAIN, format, args, count, ap, ctx);
    log_auto_flush_handle(LOG_FILE_MAIN);
  }
  if (log_level_copies)
  {
    // Only warnings and errors have a copy destination.
    int copy = code == LOGLEVEL_WARN ? LOG_FILE_WARN : code == LOGLEVEL_ERR ? LOG_FILE_ERR : -1;
    if (copy > 0 && log_open_destination(copy))
    {
      log_write_line(log_handles[copy], tag, time_ms, !no_newline, copy, format, args, count, ap, ctx);
      log_auto_flush_handle(copy);
    }
    // The fatal companion is opened, written and closed for each fatal message, at the path the
    // hook returns.
    const char *fatal_path = (code == LOGLEVEL_FATAL && log_hooks.fatal_path) ? log_hooks.fatal_path() : nullptr;
    if (fatal_path && *fatal_path)
      if (FILE *f = open_fatal_companion(fatal_path))
      {
        log_write_line(log_handle_from_file(f), tag, time_ms, !no_newline, LOG_FILE_FATAL, format, args, count, ap, ctx);
        fclose(f);
      }
  }
  if (ctx)
  {
    ctx->file = nullptr;
    // A message without a newline makes the thread's next line a continuation.
    ctx->continuation = ctx->noNewline;
    ctx->noNewline = 0;
  }
}

// ---- entries --------------------------------------------------------------------------

void log_message(int level_or_code, const char *format, const FmtArg *args, int count)
{
  // A negative count marks args as really pointing to a va_list.
  if (count < 0)
    log_core(level_or_code, format, nullptr, -1, (va_list *)(const void *)args);
  else
    log_core(level_or_code, format, args, count, nullptr);
}

void log_vprintf(int level_or_code, const char *format, va_list args)
{
  va_list cp;
  // Formatting uses a copy, so the caller's list is left unconsumed.
  va_copy(cp, args);
  log_core(level_or_code, format, nullptr, -1, &cp);
  va_end(cp);
}

#define LOG_VARARGS(code)          \
  va_list ap;                      \
  va_start(ap, format);            \
  log_core(code, format, nullptr, -1, &ap); \
  va_end(ap)

void log_printf(int level_or_code, const char *format, ...) { LOG_VARARGS(level_or_code); }
void debug_printf(const char *format, ...) { LOG_VARARGS(LOGLEVEL_DEBUG); }
void debug_printf_no_newline(const char *format, ...)
{
  // Only the next message on this thread goes without a newline.
  log_set_newline(false);
  LOG_VARARGS(LOGLEVEL_DEBUG);
}
void logerr(const char *format, ...) { LOG_VARARGS(LOGLEVEL_ERR); }
void logwarn(const char *format, ...) { LOG_VARARGS(LOGLEVEL_WARN); }
void debug(const char *format, ...) { LOG_VARARGS(LOGLEVEL_DEBUG); }
void logremark(const char *format, ...) { LOG_VARARGS(LOGLEVEL_REMARK); }

void log_checkpoint(const char *file, int line) { debug_printf("cp: %s,%d", file ? skip_leading_path_chars(file) : "", line); }
