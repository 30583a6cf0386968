/*
 * Sends text to syslog, and also to an optional mirror file, and writes formatted text into caller
 * buffers without overrunning them. console_printf formats into an 8192-byte buffer owned by the
 * calling thread. The thread-key destructor frees that buffer when the thread exits.
 */
#include "prog/engine2/osApiWrappers/console.h"
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

static FILE *console_mirror = nullptr;
static pthread_once_t syslog_once = PTHREAD_ONCE_INIT;
static pthread_key_t console_buf_key;
static pthread_once_t console_key_once = PTHREAD_ONCE_INIT;

static void open_console_log() { openlog(nullptr, LOG_PID, LOG_USER); }
static void make_console_key() { pthread_key_create(&console_buf_key, free); }

void console_write(const char *text)
{
  if (!text)
    return;
  // The syslog connection is opened once per process, whichever thread writes first.
  pthread_once(&syslog_once, open_console_log);
  syslog(LOG_NOTICE, "%s", text);
  if (FILE *f = console_mirror)
  {
    fputs(text, f);
    fflush(f);
  }
}

void console_printf(const char *format, ...)
{
  pthread_once(&console_key_once, make_console_key);
  // Each thread gets its own buffer, so concurrent callers never share formatting space.
  char *buf = (char *)pthread_getspecific(console_buf_key);
  if (!buf)
  {
    buf = (char *)malloc(8192);
    if (!buf)
      return;
    pthread_setspecific(console_buf_key, buf);
  }
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, 8192, format, ap);
  va_end(ap);
  buf[8191] = 0;
  console_write(buf);
}

void set_console_mirror_file(FILE *f) { console_mirror = f; }
FILE *get_console_mirror_file() { return console_mirror; }

void buf_writer_vprintf(BufWriter *w, const char *format, va_list args)
{
  if (w->room <= 0)
    return;
  // Example: room 10 and a 15-character result. vsnprintf writes 9 characters plus the terminator
  // and returns 15, n is clamped to 9, and room drops to 1.
  int n = vsnprintf(w->buf, size_t(w->room), format, args);
  if (n < 0)
  {
    w->buf[w->room - 1] = 0;
    w->room = 0;
    return;
  }
  if (n >= w->room)
    n = w->room - 1; // cut: the buffer is full, keep the terminator
  w->buf += n;
  w->room -= n;
  // Room 1 holds only the terminator, so it is marked full (0) and later writes return at once.
  if (w->room == 1)
    w->room = 0;
}

void buf_writer_printf(BufWriter *w, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  buf_writer_vprintf(w, format, ap);
  va_end(ap);
}

void buf_writer_append(BufWriter *w, const char *bytes, int len)
{
  if (w->room <= 0)
    return;
  // Copying len bytes plus a terminator needs len + 1 bytes, so a length equal to room is cut. In
  // that case room - 1 bytes are kept and the writer becomes full.
  if (len < w->room)
  {
    memcpy(w->buf, bytes, size_t(len));
    w->buf += len;
    w->room -= len;
    w->buf[0] = 0;
    return;
  }
  memcpy(w->buf, bytes, size_t(w->room - 1));
  w->buf[w->room - 1] = 0;
  w->room = 0;
}
