// The updater library's log (vy_log): every line is formatted printf-style and handed to up to
// two replaceable sinks. By default the primary sink writes to the system log (syslog); the
// launcher routes it into the engine's log. Received texts are dumped with vy_log_text, JSON
// bodies with vy_log_json, which hides the values of credential keys.
//
// Callable from any thread: vy_log_mutex serialises formatting and sink calls, and a thread is
// not cancelled while it logs. The _nolock forms are for code that may run while another thread
// holds the lock (destructors, the watchdog). This is how the library tells its failures: its
// functions answer false, empty or null and say why in a log line; only running out of memory
// throws (std::bad_alloc).
#pragma once

#include "vyplex/base/vyMutex.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>

// A sink receives one NUL-terminated text.
typedef void (*VyLogSink)(const char *text);

// Serialises formatting and every sink call of the locked log functions (recursive, so a
// sink may itself log).
extern VyMutex vy_log_mutex;

// After each line, call the primary (secondary) sink once more with "\n". Both true.
extern std::atomic<bool> vy_log_sink_newline;
extern std::atomic<bool> vy_log_sink2_newline;
// Prefix each line with "[Thread %x] " (the calling thread's handle). False.
extern std::atomic<bool> vy_log_thread_prefix;

void vy_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vy_log_v(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
// The same without taking vy_log_mutex: usable while another thread holds it.
void vy_log_nolock(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vy_log_v_nolock(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

// Install a new primary or secondary sink (null switches that output off); return the
// previous one.
VyLogSink vy_log_set_sink(VyLogSink sink);
VyLogSink vy_log_set_sink2(VyLogSink sink);

// The default primary sink: one syslog entry with the text.
void vy_log_os_sink(const char *text);

// Logs the first 1024 bytes of a buffer as text; control characters and bytes from 128
// up are shown as blanks.
void vy_log_text(const void *data, uint32_t length);

// One key whose value vy_log_json hides. A divisor below 2 replaces the whole member by
// the quoted key, a colon and "[N bytes]"; a divisor d of 2 or more keeps the first
// length/d characters of the value (one more when the length is odd) and masks the rest.
struct VyLogMaskKey
{
  const char *name;
  int32_t divisor;
};

// Logs a JSON text as vy_log_text does, with the values of the listed keys hidden.
// Keys are matched without regard to letter case, with or without blanks around the
// colon; string values end at their first unescaped quote, other values at the next
// ',', '}', ']' or blank.
void vy_log_json(const void *data, uint32_t length, const VyLogMaskKey *keys, uint32_t count);

// The keys that carry credentials (passwords, tokens, JWTs, short and refresh tokens,
// codes, login names), each hidden as a whole. Use it for every JSON body dump.
extern const VyLogMaskKey vy_log_credential_keys[];
extern const uint32_t vy_log_credential_key_count;
