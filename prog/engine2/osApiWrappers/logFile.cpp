// Log file set-up and lifetime, plugged into the engine log through its file hooks.
#include "prog/engine2/osApiWrappers/logFile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "prog/engine2/ioSys/asyncWriter.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/fileOps.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"
#include "prog/engine2/osApiWrappers/platform.h"

namespace
{
// Each path buffer is empty when its destination has no file, and the openers and unlinks below
// check for that before use. log_start_file and log_setup_dir refill them after clear_paths.
char main_path[LOG_PATH_BUF_SIZE];
char err_path[LOG_PATH_BUF_SIZE];
char warn_path[LOG_PATH_BUF_SIZE];
char fatal_path[LOG_PATH_BUF_SIZE];
char last_debug_path[LOG_PATH_BUF_SIZE];
char crash_dump_path[LOG_PATH_BUF_SIZE];
char log_dir[LOG_PATH_BUF_SIZE];

bool append_mode = false;
// 0 means a fresh file; 1 means appending to a file that already existed, so a separator line
// comes before the header; 2 means the log is reopened after log_close_all, so only the separator
// is written.
int existed = 0;
char file_mode[8] = "wb";

// The program's scramble key; any 128 bytes serve, only the XOR rule is fixed.
const uint8_t default_scramble_key[128] = {
  0x5a, 0x13, 0xc7, 0x29, 0x8e, 0x41, 0xf3, 0x6d, 0x17, 0xb2, 0x94, 0x3e, 0xd8, 0x65, 0x0b, 0xa1,
  0x72, 0xec, 0x38, 0x9f, 0x04, 0xcb, 0x56, 0xe1, 0x2d, 0x87, 0x1a, 0xf6, 0x63, 0xbd, 0x49, 0x90,
  0xd3, 0x2f, 0x7c, 0x15, 0xa8, 0x5e, 0xe7, 0x31, 0x8b, 0x06, 0xc4, 0x7a, 0x1f, 0xdb, 0x68, 0xb5,
  0x23, 0x9a, 0x4e, 0xf1, 0x37, 0x82, 0x0d, 0xc9, 0x74, 0x1b, 0xae, 0x50, 0xe5, 0x3c, 0x96, 0x28,
  0xbf, 0x61, 0x0e, 0xd4, 0x47, 0x99, 0x25, 0xfa, 0x83, 0x3b, 0xc6, 0x12, 0x6f, 0xa4, 0x58, 0xeb,
  0x0a, 0x7e, 0xb1, 0x34, 0xdf, 0x69, 0x92, 0x27, 0xcd, 0x40, 0xf8, 0x1d, 0x85, 0x5b, 0xe2, 0x3f,
  0xa7, 0x16, 0x6b, 0xd0, 0x45, 0x9c, 0x2a, 0xf4, 0x71, 0x08, 0xbb, 0x53, 0xee, 0x36, 0x8d, 0x19,
  0xc2, 0x64, 0x0f, 0xa9, 0x4b, 0xdd, 0x20, 0x97, 0x7f, 0x32, 0xe9, 0x5d, 0x11, 0xb8, 0x86, 0x2c,
};
uint8_t scramble_key_buf[128];
const uint8_t *scramble_key = nullptr; // null: scrambled mode off
// The next key offset (0 to 127) for each file index. Both set-up functions reset it to 0, so byte
// k of a file written only through scramble_bytes is XORed with key[k & 127].
int key_pos[4];

// XORs in place with the key, carrying on from where this index's last write stopped. With no key
// installed, or an index outside 0 to 3 (such as -1 for an unknown path), the bytes are left as
// they are.
void scramble_bytes(char *bytes, int len, int index)
{
  if (!scramble_key || index < 0 || index > 3)
    return;
  int pos = key_pos[index];
  for (int i = 0; i < len; i++)
  {
    bytes[i] = char(uint8_t(bytes[i]) ^ scramble_key[pos]);
    pos = (pos + 1) & 127;
  }
  key_pos[index] = pos;
}

// Copies the key, so the caller's array need not outlive the call. It also sets the size cap and
// zeroes every log_written counter for the new mode.
void install_scramble_key(const uint8_t key[128], int cap)
{
  memcpy(scramble_key_buf, key, sizeof(scramble_key_buf));
  bool any = false;
  for (uint8_t b : scramble_key_buf)
    any = any || b != 0;
  scramble_key = any ? scramble_key_buf : nullptr;
  log_size_cap = cap;
  for (auto &w : log_written)
    w.store(0);
}

// A stream handle owns its writer: closing the handle deletes it.
void stream_write(void *s, const void *bytes, int len) { static_cast<IGenSave *>(s)->write(bytes, len); }
void stream_flush(void *s) { static_cast<IGenSave *>(s)->flush(); }
void stream_close(void *s) { delete static_cast<IGenSave *>(s); }

// The fatal companion (index 0) is never opened lazily, so it gets false.
bool open_index(int index)
{
  switch (index)
  {
    case LOG_FILE_MAIN: return log_open_lazy(main_path, &log_handles[LOG_FILE_MAIN], LOG_OPEN_MAIN);
    case LOG_FILE_ERR: return log_open_lazy(err_path, &log_handles[LOG_FILE_ERR], LOG_OPEN_ERR);
    case LOG_FILE_WARN: return log_open_lazy(warn_path, &log_handles[LOG_FILE_WARN], LOG_OPEN_WARN);
    default: return false;
  }
}

const char *get_fatal_path() { return fatal_path; }
const char *get_main_path() { return main_path[0] ? main_path : nullptr; }

// Once the files are closed, any later open appends with a separator and no header, and does not
// truncate what was written.
void on_close_all()
{
  append_mode = true;
  existed = 2;
  strcpy(file_mode, "ab");
}

// Both set-up functions call this before touching paths, so every later lazy open and write goes
// through the hooks of this file.
void install_hooks()
{
  LogFileHooks hooks;
  hooks.open_lazy = open_index;
  hooks.scramble = scramble_bytes;
  hooks.fatal_path = get_fatal_path;
  hooks.on_close_all = on_close_all;
  hooks.stream_write = stream_write;
  hooks.stream_flush = stream_flush;
  hooks.stream_close = stream_close;
  hooks.main_path = get_main_path;
  log_set_file_hooks(hooks);
}

// Formats into a path buffer; a result that does not fit is refused (the buffer is left empty), never
// cut, so that the log never writes to or deletes a file other than the one named.
bool set_path(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool set_path(char *buf, const char *fmt, ...)
{
  char tmp[LOG_PATH_BUF_SIZE];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(tmp, sizeof(tmp), fmt, ap);
  va_end(ap);
  // vsnprintf returns the full length needed. A 516-character result (n = 516) is refused, while
  // 515 characters plus the terminator fit.
  if (n < 0 || n >= LOG_PATH_BUF_SIZE)
  {
    buf[0] = '\0';
    return false;
  }
  memcpy(buf, tmp, size_t(n) + 1);
  return true;
}

// The working folder, or when it is unusable (unreadable, empty or the root folder) the home folder,
// "TMPDIR" or "/var/tmp/".
void usable_base_folder(char *buf, int size)
{
  // A failing getcwd, for example a folder name longer than size, also leads to the fallbacks.
  if (getcwd(buf, size_t(size)) && buf[0] && strcmp(buf, "/") != 0)
    return;
  const char *dir = nullptr;
  if (struct passwd *pw = getpwuid(getuid()))
    dir = pw->pw_dir;
  if (!dir || !*dir)
    dir = getenv("TMPDIR");
  if (!dir || !*dir)
    dir = "/var/tmp/";
  // A fallback that is too long for buf is replaced by "/var/tmp/", so the strcpy below stays in
  // bounds.
  if (strlen(dir) >= size_t(size))
    dir = "/var/tmp/";
  strcpy(buf, dir);
}

void clear_paths()
{
  for (char *p : {main_path, err_path, warn_path, fatal_path, last_debug_path, crash_dump_path, log_dir})
    p[0] = '\0';
}

// text may be a constant, so it is copied before scrambling. len must not exceed 300; the callers
// pass at most the 256-byte header.
void write_locked(LogHandle h, int index, const char *text, int len)
{
  char buf[300];
  memcpy(buf, text, size_t(len));
  scramble_bytes(buf, len, index);
  log_write_handle(buf, len, h);
}
} // namespace

void log_start_file(const char *path_in, bool timestamps, bool time_of_day, int digits, bool append)
{
  install_hooks();
  char path[LOG_PATH_BUF_SIZE] = "";
  bool have_path = path_in && *path_in;
  if (have_path)
  {
    const char *ext = "txt";
    size_t len = strlen(path_in);
    // "/#" needs at least one character before it. Dropping the '#' leaves a trailing '/', so the
    // dated-file branch below names the file.
    if (len >= 3 && strcmp(path_in + len - 2, "/#") == 0)
    {
      install_scramble_key(default_scramble_key, LOG_SCRAMBLE_CAP);
      ext = "clog";
      len--;
    }
    if (path_in[len - 1] == '/')
    {
      LocalTime t{};
      get_local_time(&t);
      have_path = set_path(path, "%.*s/%04d_%02d_%02d_%02d_%02d_%02d__%d.%s", int(len - 1), path_in, t.year, t.month,
        t.day, t.hour, t.minute, t.second, get_process_id(), ext);
    }
    else
      have_path = set_path(path, "%.*s", int(len), path_in);
    if (!have_path)
      logerr("log path too long, refused: '%.64s...'", path_in);
  }

  // The open bits are cleared before the paths are emptied, so no lazy open sees a half-built
  // path.
  log_open_flags.fetch_and(~uint32_t(LOG_OPEN_ERR | LOG_OPEN_WARN | LOG_OPEN_MAIN));
  clear_paths();

  // Only an absolute path gets a companion beside it. Otherwise it goes into the working folder or
  // its fallback, through a 256-byte buffer.
  if (have_path && path[0] == '/')
    set_path(fatal_path, "%s.fatal", path);
  else
  {
    char base[256];
    usable_base_folder(base, sizeof(base));
    set_path(fatal_path, "%s/fatalerr", base);
  }
  log_setup_time_prefix(timestamps, time_of_day, digits);

  if (have_path)
  {
    time_init();
    // A leading '*' selects standard output in log_open_lazy, so it must not get a folder prefix.
    if (path[0] == '/' || path[0] == '*')
      set_path(main_path, "%s", path);
    else
    {
      char cwd[LOG_PATH_BUF_SIZE];
      // If getcwd fails, main_path stays empty. The LOG_OPEN_MAIN bit set below then opens
      // nothing, because log_open_lazy refuses an empty path.
      if (getcwd(cwd, sizeof(cwd)) && !set_path(main_path, "%s/%s", cwd, path))
        logerr("log path too long, refused: '%s/%.64s...'", cwd, path);
    }
    log_open_flags.fetch_or(LOG_OPEN_MAIN);
    // The crash dump name starts from the path as given, without the working-folder prefix.
    set_path(crash_dump_path, "%s", path);

    if (main_path[0])
    {
      append_mode = append;
      if (append)
      {
        strcpy(file_mode, "ab");
        existed = od_file_exist(main_path) ? 1 : 0;
      }
      else
        unlink(main_path);
      path_get_location(log_dir, main_path);
    }
  }

  if (fatal_path[0])
    unlink(fatal_path);
  // Key offsets restart, matching a main file that was just deleted or is about to get a new
  // header.
  memset(key_pos, 0, sizeof(key_pos));
  log_set_current_thread_first();
}

FILE *log_fopen_private(const char *path, const char *mode)
{
  if (!path || !mode)
    return nullptr;
  // Only modes starting with 'a' or 'w' are accepted, and a '+' anywhere adds reading. 0600
  // applies to new files, and fchmod narrows a file that already existed.
  int flags = O_CREAT | O_CLOEXEC | (strchr(mode, '+') ? O_RDWR : O_WRONLY);
  if (mode[0] == 'a')
    flags |= O_APPEND;
  else if (mode[0] == 'w')
    flags |= O_TRUNC;
  else
    return nullptr;
  const int fd = open(path, flags, 0600);
  if (fd < 0)
    return nullptr;
  (void)fchmod(fd, 0600);
  FILE *f = fdopen(fd, mode);
  // The descriptor is closed here because no FILE took ownership of it.
  if (!f)
    close(fd);
  return f;
}

bool log_open_lazy(char *path, void **handle_slot, uint32_t bit)
{
  // A fast check without the lock. It is repeated under the lock because another thread may have
  // finished opening in between.
  if (*handle_slot)
    return true;
  // The whole open runs under log_critsec: a line of another thread waits for the file instead of
  // being dropped while it is being opened.
  CritSecAutoLock lock(log_critsec);
  if (*handle_slot)
    return true;
  if (!(log_open_flags.load() & bit) || !path[0])
    return false;
  // The bit is cleared before trying, so a failed open is not retried by later lines. Only success
  // sets it again.
  log_open_flags.fetch_and(~bit);

  make_dir_for_file(path);
  // This is written once, by the first file opened. Given the ".../debug" name from log_setup_dir,
  // dropping five characters writes the folder path with its trailing '/'.
  if (last_debug_path[0])
  {
    make_dir_for_file(last_debug_path);
    if (FILE *f = log_fopen_private(last_debug_path, "wt"))
    {
      size_t len = strlen(main_path);
      fwrite(main_path, 1, len > 5 ? len - 5 : 0, f);
      fclose(f);
    }
    last_debug_path[0] = '\0';
  }

  LogHandle h = nullptr;
  // Order of attempts: standard output for '*', then the asynchronous writer, then a plain FILE in
  // file_mode.
  if (path[0] == '*')
    h = log_handle_from_file(stdout);
  else if (AsyncWriterCB *w = AsyncWriterCB::create(path, LOG_ASYNC_THRESHOLD, append_mode, 0600))
  {
    // A file kept from before (append mode) becomes private too.
    (void)chmod(path, 0600);
    h = log_handle_from_stream(static_cast<IGenSave *>(w));
  }
  else if (FILE *f = log_fopen_private(path, file_mode))
    h = log_handle_from_file(f);
  if (!h)
    return false;

  // The slot is matched by buffer address. Any other buffer gets -1, and its bytes are written
  // unscrambled.
  int index = path == main_path ? LOG_FILE_MAIN : path == err_path ? LOG_FILE_ERR : path == warn_path ? LOG_FILE_WARN : -1;
  if (append_mode && existed > 0)
    write_locked(h, index, "\n-------\n\n", 10);
  if (!(append_mode && existed > 1))
  {
    char header[256];
    int n = snprintf(header, sizeof(header), "BUILD TIMESTAMP:   %s %s\n\n", __DATE__, __TIME__);
    write_locked(h, index, header, n);
  }
  *handle_slot = h;
  log_open_flags.fetch_or(bit);
  return true;
}

const char *log_get_path() { return main_path; }
const char *log_get_dir() { return log_dir; }
const char *log_get_fatal_path() { return fatal_path; }

void setupCrashDumpFileName()
{
  LocalTime t{};
  get_local_time(&t);
  size_t len = strlen(crash_dump_path);
  snprintf(crash_dump_path + len, sizeof(crash_dump_path) - len, "-%02d.%02d.%02d.dmp", t.hour, t.minute, t.second);
  // Each call appends another "-hh.mm.ss.dmp" to the current name; snprintf cuts it at the buffer
  // end.
  log_printf(LOGLEVEL_FATAL, "setupCrashDumpFileName dbgCrashDumpPath = '%s'", crash_dump_path);
}

void log_set_file_mode(const char *mode)
{
  if (mode && strlen(mode) < sizeof(file_mode))
    strcpy(file_mode, mode);
}

void log_set_scramble_key(const uint8_t key[128], int cap) { install_scramble_key(key, cap); }

// Rounds n down to the largest length that is congruent to the current key offset mod 128, so the
// tail starts on a key offset of 0. For n = 300: offset 40 gives 2*128 + 40 = 296, and offset 50
// gives 1*128 + 50 = 178. For n = 10 with offset 40 the result is -88, and log_read_tail then
// reads nothing.
int log_tail_length(int n, int index)
{
  if (n <= 0)
    return 0;
  int position = (index >= 0 && index < 4) ? key_pos[index] : 0;
  return ((n / 128) - (n % 128 < position ? 1 : 0)) * 128 + position;
}

int log_read_tail(char *buf, int size)
{
  if (!main_path[0] || !buf || size <= 0)
    return 0;
  CritSecAutoLock lock(log_critsec);
  // Buffered lines are flushed first, so the file length matches key_pos.
  log_flush_handle(log_handles[LOG_FILE_MAIN]);
  FileHandle fp = file_open(main_path, OF_READ | OF_QUIET);
  if (!fp)
    return 0;
  int len = file_length(fp);
  if (size > len)
    size = len;
  int n = log_tail_length(size, LOG_FILE_MAIN);
  int rd = 0;
  if (n > 0 && file_seek_to_end(fp, -n) == 0)
    rd = file_read(fp, buf, n);
  file_close(fp);
  if (rd < 0)
    rd = 0;
  // Because of the alignment from log_tail_length, the first byte read lines up with key[0].
  if (rd > 0 && scramble_key)
    for (int i = 0; i < rd; i++)
      buf[i] = char(uint8_t(buf[i]) ^ scramble_key[i & 127]);
  return rd;
}

void log_setup_dir(const char *name, const char *dir, bool dated)
{
  install_hooks();
  log_open_flags.fetch_and(~uint32_t(LOG_OPEN_ERR | LOG_OPEN_WARN | LOG_OPEN_MAIN));
  clear_paths();
  // Filter lists are emptied here; log_start_file leaves them as they are.
  log_set_filter_lists(nullptr, 0, nullptr, 0, nullptr, 0);
  time_init();

  const char *file_name = path_get_file_name(name);
  if (!file_name)
    file_name = "";
  if (!dir)
    dir = "";
  char base[LOG_PATH_BUF_SIZE];
  bool ok;
  if (dir[0] == '/')
  {
    set_path(last_debug_path, "%s/last_debug", dir);
    ok = set_path(base, "%s/%s", dir, file_name);
  }
  else
  {
    char cwd[1024];
    usable_base_folder(cwd, sizeof(cwd));
    // A relative dir is joined with no '/' of its own. For example, "logs/" gives
    // "<cwd>/logs/last_debug".
    set_path(last_debug_path, "%s/%slast_debug", cwd, dir);
    ok = set_path(base, "%s/%s%s", cwd, dir, file_name);
  }
  if (ok && dated)
  {
    LocalTime t{};
    get_local_time(&t);
    char b2[LOG_PATH_BUF_SIZE];
    // This adds "-YYYY.MM.DD-hh.mm.ss" to the folder name. If the result is too long, every path
    // stays empty.
    ok = set_path(b2, "%s-%04d.%02d.%02d-%02d.%02d.%02d", base, t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (ok)
      strcpy(base, b2);
  }
  if (ok)
  {
    set_path(main_path, "%s/debug", base);
    set_path(err_path, "%s/logerr", base);
    set_path(warn_path, "%s/logwarn", base);
    set_path(fatal_path, "%s/fatalerr", base);
    set_path(crash_dump_path, "%s/crashDump", base);
    set_path(log_dir, "%s/", base);
  }

  log_setup_time_prefix(true, false, 0);
  // All three files then open on their first line. Empty paths are still refused in log_open_lazy.
  log_open_flags.fetch_or(LOG_OPEN_ERR | LOG_OPEN_WARN | LOG_OPEN_MAIN);
  for (const char *p : {main_path, err_path, warn_path, fatal_path})
    if (p[0])
      unlink(p);
  memset(key_pos, 0, sizeof(key_pos));
  log_set_current_thread_first();
}
