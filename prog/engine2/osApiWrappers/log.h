#pragma once
// The engine log: one call gives one text line with a time stamp, a level tag or a
// four-character channel code, an optional thread marker and source position, the message
// and a newline. Lines are formatted on the caller's stack and written under log_critsec.
#include <atomic>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

struct FmtArg;
struct CritSec;

enum
{
  LOGLEVEL_FATAL = 0,
  LOGLEVEL_ERR = 1,
  LOGLEVEL_WARN = 2,
  LOGLEVEL_DEBUG = 3,
  LOGLEVEL_REMARK = 4,
};

// A channel code: four characters, the first in the lowest byte.
constexpr int make_log_code(char a, char b, char c, char d)
{
  return int(uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24);
}
// Script print output.
constexpr int LOG_CHANNEL_PIVN = make_log_code('P', 'I', 'V', 'N');

// The main entry. count >= 0: args is an array of count formatter records;
// count == -1: args points to a va_list holding C variable arguments.
void log_message(int level_or_code, const char *format, const FmtArg *args, int count);
void log_vprintf(int level_or_code, const char *format, va_list args);
void log_printf(int level_or_code, const char *format, ...) __attribute__((format(printf, 2, 3)));

void debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debug_printf_no_newline(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Short forms by level (printf conventions).
void logerr(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logwarn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logremark(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Source position for the next line of the calling thread (leading '.', '/' and '\' skipped).
void log_set_context(const char *file, int line, int ignored = 0, bool newline = true);
void log_set_newline(bool newline);
void log_checkpoint(const char *file, int line);

void flushDebugFile();
void log_set_auto_flush(bool on);
void log_force_auto_flush(bool on);
void log_set_level_copies(bool on);
// Keeps a copy of the name for the calling thread's banner.
void log_set_thread_name(const char *name);
void log_enable_thread_markers(bool on);

// Each list: its first 32 entries at most are copied over the start of its table;
// null or empty empties the table.
void log_set_filter_lists(const int32_t *allow, int allow_count, const int32_t *deny, int deny_count,
  const int32_t *observe, int observe_count);
typedef int (*LogFilterHook)(int code, const char *format, const FmtArg *args, int count, const char *ctx_file, int ctx_line);
LogFilterHook log_set_filter_hook(LogFilterHook hook);
typedef void (*LogObserverHook)(int code, const char *format, const FmtArg *args, int count);
extern LogObserverHook log_observer_hook;

void log_setup_time_prefix(bool timestamps, bool time_of_day, int digits);
// The calling thread becomes log thread number 1 (done by the log file set-up).
void log_set_current_thread_first();

// ---- Destinations: what the log file module plugs in ----------------------------------

// File indexes of the destinations.
enum
{
  LOG_FILE_FATAL = 0, // fatal companion, opened and closed per line
  LOG_FILE_ERR = 1,   // error copy
  LOG_FILE_WARN = 2,  // warning copy
  LOG_FILE_MAIN = 3,  // main log
};

// Bits of log_open_flags.
enum : uint32_t
{
  LOG_OPEN_ERR = 2,
  LOG_OPEN_WARN = 4,
  LOG_OPEN_MAIN = 8,
  LOG_THREAD_MARKERS = 0x40000000,
};

// A destination: a stream (void*, written through LogFileHooks::stream_*) or a C FILE
// marked by its lowest address bit.
typedef void *LogHandle;
inline LogHandle log_handle_from_file(FILE *f) { return f ? (LogHandle)((uintptr_t)f | 1) : nullptr; }
inline LogHandle log_handle_from_stream(void *stream) { return (LogHandle)stream; }
void log_write_handle(const void *bytes, int len, LogHandle h);
void log_flush_handle(LogHandle h);
void log_close_handle(LogHandle h);
// Flushes the three handles, each under log_critsec.
void log_flush_locked();

struct LogFileHooks
{
  // Makes log_handles[index] (1 to 3) ready on first use; false drops the line.
  bool (*open_lazy)(int index) = nullptr;
  // Scrambles bytes in place for a file index; called under log_critsec before every write.
  void (*scramble)(char *bytes, int len, int index) = nullptr;
  // The fatal companion path (null or empty: none).
  const char *(*fatal_path)() = nullptr;
  // Called by log_close_all after the handles were closed.
  void (*on_close_all)() = nullptr;
  // Operations on stream handles.
  void (*stream_write)(void *stream, const void *bytes, int len) = nullptr;
  void (*stream_flush)(void *stream) = nullptr;
  void (*stream_close)(void *stream) = nullptr;
  // The main log path for the crash signal handler, which appends its line there with write(2)
  // (null: none; return null too while the file is scrambled, as the line is plain text).
  const char *(*main_path)() = nullptr;
};
void log_set_file_hooks(const LogFileHooks &hooks);
const LogFileHooks &log_get_file_hooks();

extern CritSec log_critsec;
extern LogHandle log_handles[4];
extern std::atomic<uint32_t> log_open_flags;
extern std::atomic<int32_t> log_written[4];
extern int32_t log_size_cap; // 0 = no cap (indexes 1 to 3)

// Closes the three handles and clears them, then calls LogFileHooks::on_close_all.
void log_close_all();

// ---- Line layout ------------------------------------------------------------------------

// The prefix of one line (banner excluded): time stamp or prefix-hook text, tag and marker.
// time < 0: no time stamp. marker < 1: no marker. Returns the length (cut to room - 1).
int log_format_prefix(char *buf, int room, uint32_t tag, int time_ms, int marker);
