#include "launcher/shell/crashExceptionHandler.h"

#include "launcher/shell/threadSignalStack.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));
constexpr int kMaxFrames = 128;
constexpr size_t kIdSize = 37; // 36 characters of a UUID-like id and the terminator

// What the signal handler records of a crash for the crash-handling thread.
struct Pending
{
  int signal = 0;
  int code = 0;
  void *address = nullptr;
  uintptr_t pc = 0;
  bool hasPc = false;
  pid_t tid = 0;
  void *frames[kMaxFrames];
  int frameCount = 0;
};

// Process-wide: signal actions are. Filled at install, before the handlers can run.
struct HandlerState
{
  CrashExceptionHandler *owner = nullptr;
  CrashExceptionHandler::FilterCallback filter = nullptr;
  CrashExceptionHandler::DumpCallback dump = nullptr;
  void *context = nullptr;
  char folder[1024] = {};
  struct sigaction previous[kSignalCount];
  int requestPipe[2] = {-1, -1};
  int donePipe[2] = {-1, -1};
  pthread_t thread{};
  std::atomic<pid_t> threadTid{0};
  pid_t installPid = 0;
  pid_t installTid = 0;
  int timeoutMs = 0;
  stack_t altStack{};
  stack_t previousAltStack{};
  Pending pending;
};

HandlerState g_state;
// The thread whose crash (or explicit dump) is being handled; 0 when none.
std::atomic<pid_t> g_busy{0};
// A crash signal sent from outside to the thread of an explicit dump while it was being made:
// raised again when the dump is done.
std::atomic<int> g_deferred{0};

pid_t current_tid() { return pid_t(syscall(SYS_gettid)); }

// ---- async-signal-safe output ----------------------------------------------------------

void write_all(int fd, const char *p, size_t n)
{
  while (n > 0)
  {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return;
    p += w;
    n -= size_t(w);
  }
}

// A small buffered writer that formats without the C library's formatting functions.
class Out
{
public:
  explicit Out(int fd) : fd(fd) {}
  ~Out() { flush(); }
  Out &put(const char *s, size_t n)
  {
    for (size_t i = 0; i < n; ++i)
    {
      if (used == sizeof(buffer))
        flush();
      buffer[used++] = s[i];
    }
    return *this;
  }
  Out &put(const char *s) { return s ? put(s, strlen(s)) : *this; }
  // A text on one line: line breaks become blanks.
  Out &line_text(const char *s)
  {
    for (; s && *s; ++s)
    {
      const char c = (*s == '\n' || *s == '\r') ? ' ' : *s;
      put(&c, 1);
    }
    return *this;
  }
  Out &dec(long long v)
  {
    char tmp[24];
    int n = 0;
    const bool negative = v < 0;
    unsigned long long u = negative ? 0ull - (unsigned long long)v : (unsigned long long)v;
    do
    {
      tmp[n++] = char('0' + u % 10);
      u /= 10;
    } while (u);
    if (negative)
      tmp[n++] = '-';
    while (n)
      put(&tmp[--n], 1);
    return *this;
  }
  Out &hex(uintptr_t v)
  {
    char tmp[2 + 2 * sizeof(v)];
    tmp[0] = '0';
    tmp[1] = 'x';
    for (int i = 0; i < int(2 * sizeof(v)); ++i)
      tmp[2 + i] = "0123456789abcdef"[(v >> (4 * (2 * sizeof(v) - 1 - i))) & 15];
    return put(tmp, sizeof(tmp));
  }
  void flush()
  {
    write_all(fd, buffer, used);
    used = 0;
  }

private:
  int fd;
  char buffer[512];
  size_t used = 0;
};

const char *signal_name(int sig)
{
  switch (sig)
  {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "";
  }
}

bool is_fault_signal(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE; }

// A fresh id in the form of a random UUID (version 4), from the kernel's random source, or
// from the clock and the thread when that fails.
void make_dump_id(char id[kIdSize])
{
  uint8_t b[16];
  if (getrandom(b, sizeof(b), GRND_NONBLOCK) != ssize_t(sizeof(b)))
  {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = uint64_t(ts.tv_sec) * 1000000007ull ^ uint64_t(ts.tv_nsec) ^ (uint64_t(current_tid()) << 40);
    for (int i = 0; i < 16; ++i)
    {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b[i] = uint8_t(x);
    }
  }
  b[6] = uint8_t((b[6] & 0x0f) | 0x40);
  b[8] = uint8_t((b[8] & 0x3f) | 0x80);
  int n = 0;
  for (int i = 0; i < 16; ++i)
  {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      id[n++] = '-';
    id[n++] = "0123456789abcdef"[b[i] >> 4];
    id[n++] = "0123456789abcdef"[b[i] & 15];
  }
  id[n] = '\0';
}

// The thread's name from /proc (empty when it cannot be read).
void thread_name(pid_t tid, char name[32])
{
  name[0] = '\0';
  char path[64];
  size_t n = 0;
  const char *head = "/proc/self/task/";
  for (const char *p = head; *p; ++p)
    path[n++] = *p;
  char digits[16];
  int d = 0;
  unsigned v = unsigned(tid);
  do
  {
    digits[d++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (d)
    path[n++] = digits[--d];
  for (const char *p = "/comm"; *p; ++p)
    path[n++] = *p;
  path[n] = '\0';
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  ssize_t got = read(fd, name, 31);
  close(fd);
  if (got < 0)
    got = 0;
  name[got] = '\0';
  for (ssize_t i = 0; i < got; ++i)
    if (name[i] == '\n')
      name[i] = '\0';
}

// Writes "<folder>/<id>.dmp"; true when the whole record was written.
bool write_record(const char *folder, char id[kIdSize], const Pending &p, const char *note)
{
  make_dump_id(id);
  char path[sizeof(g_state.folder) + kIdSize + 8];
  const size_t folderLength = strlen(folder);
  if (folderLength == 0 || folderLength + 1 + kIdSize + 4 >= sizeof(path))
    return false;
  memcpy(path, folder, folderLength);
  size_t n = folderLength;
  if (path[n - 1] != '/')
    path[n++] = '/';
  memcpy(path + n, id, kIdSize - 1);
  n += kIdSize - 1;
  memcpy(path + n, ".dmp", 5);
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  char name[32];
  thread_name(p.tid, name);
  {
    Out out(fd);
    out.put("Velkrin crash dump\n");
    out.put("id: ").put(id).put("\n");
    if (p.signal)
    {
      out.put("reason: signal\n");
      out.put("signal: ").dec(p.signal).put(" ").put(signal_name(p.signal)).put("\n");
      out.put("code: ").dec(p.code).put("\n");
      if (is_fault_signal(p.signal))
        out.put("address: ").hex(uintptr_t(p.address)).put("\n");
      if (p.hasPc)
        out.put("pc: ").hex(p.pc).put("\n");
    }
    else
      out.put("reason: explicit request\n");
    out.put("pid: ").dec(getpid()).put("\n");
    out.put("thread: ").dec(p.tid);
    if (name[0])
      out.put(" ").put(name);
    out.put("\n");
    if (note && *note)
    {
      out.put(note);
      if (note[strlen(note) - 1] != '\n')
        out.put("\n");
    }
    out.put("stack: ").dec(p.frameCount).put(" frames\n");
    out.flush();
    backtrace_symbols_fd(const_cast<void *const *>(p.frames), p.frameCount, fd);
    out.put("end\n");
  }
  const bool ok = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return ok;
}

// The signal's default action, taken when the handler returns.
void die_by_default(int sig)
{
  signal(sig, SIG_DFL);
  raise(sig);
}

int64_t monotonic_ms()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] void crash_while_handling()
{
  static const char text[] = "crash while handling a crash\n";
  write_all(STDERR_FILENO, text, sizeof(text) - 1);
  _exit(1);
}

// Waits for the crash-handling thread's answer; false when the time ran out.
bool wait_done(int fd, int timeoutMs)
{
  const int64_t end = monotonic_ms() + timeoutMs;
  for (;;)
  {
    const int64_t left = end - monotonic_ms();
    if (left <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, int(left));
    if (n > 0)
    {
      char done;
      return read(fd, &done, 1) == 1;
    }
    if (n == 0)
      return false;
    if (errno != EINTR)
      return false;
  }
}

void on_crash_signal(int sig, siginfo_t *info, void *ucontext)
{
  HandlerState &s = g_state;
  if (!s.owner || getpid() != s.installPid)
  {
    die_by_default(sig);
    return;
  }
  const pid_t tid = current_tid();
  // Sent by another process (kill, sigqueue, tgkill) rather than raised by a fault of this
  // thread: the thread itself is sound.
  const bool sentFromOutside = info && info->si_code <= 0 && info->si_pid != getpid();
  if (tid == s.threadTid.load())
  {
    if (!sentFromOutside)
      crash_while_handling();
    // The crash-handling thread cannot wait for a report it makes itself. While a crash is
    // being reported it goes on with that report, which ends the process (an explicit dump
    // raises the signal again when done); otherwise the signal is reported as one of the
    // thread that installed the handler.
    if (g_busy.load() != 0)
      g_deferred.store(sig);
    else
      syscall(SYS_tgkill, s.installPid, s.installTid, sig);
    return;
  }
  const int64_t giveUp = monotonic_ms() + s.timeoutMs;
  for (;;)
  {
    pid_t expected = 0;
    if (g_busy.compare_exchange_strong(expected, tid))
      break;
    if (expected == tid)
    {
      // A fault while this thread handles a crash or makes a dump: nothing more can be done
      // safely. A signal from outside during this thread's explicit dump follows that dump.
      if (!sentFromOutside)
        crash_while_handling();
      g_deferred.store(sig);
      return;
    }
    // Another thread's crash (or explicit dump) is being handled: wait for its end, which
    // usually ends the process.
    if (monotonic_ms() > giveUp)
    {
      static const char text[] = "crash handling did not finish in time\n";
      write_all(STDERR_FILENO, text, sizeof(text) - 1);
      _exit(1);
    }
    timespec pauseTime{0, 10 * 1000 * 1000};
    nanosleep(&pauseTime, nullptr);
  }
  Pending &p = s.pending;
  p.signal = sig;
  p.code = info ? info->si_code : 0;
  p.address = info ? info->si_addr : nullptr;
  p.tid = tid;
  p.hasPc = false;
#if defined(__x86_64__)
  if (ucontext)
  {
    p.pc = uintptr_t(static_cast<ucontext_t *>(ucontext)->uc_mcontext.gregs[REG_RIP]);
    p.hasPc = true;
  }
#elif defined(__aarch64__)
  if (ucontext)
  {
    p.pc = uintptr_t(static_cast<ucontext_t *>(ucontext)->uc_mcontext.pc);
    p.hasPc = true;
  }
#else
  (void)ucontext;
#endif
  p.frameCount = backtrace(p.frames, kMaxFrames);
  std::atomic_thread_fence(std::memory_order_seq_cst);

  const char request = 'c';
  write_all(s.requestPipe[1], &request, 1);
  if (!wait_done(s.donePipe[0], s.timeoutMs))
  {
    static const char text[] = "crash handling did not finish in time\n";
    write_all(STDERR_FILENO, text, sizeof(text) - 1);
    _exit(1);
  }
  die_by_default(sig);
}

void handle_pending()
{
  HandlerState &s = g_state;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (s.filter && !s.filter(s.context))
    return;
  char id[kIdSize];
  const bool ok = write_record(s.folder, id, s.pending, nullptr);
  if (s.dump)
    s.dump(s.folder, id, s.context, ok);
}

void *crash_thread_main(void *)
{
  // The thread starts with the crash signals blocked: one sent to it before this point waits
  // until the handler can tell it is the crash-handling thread's.
  g_state.threadTid = current_tid();
  sigset_t blocked;
  sigfillset(&blocked);
  for (int sig : kSignals)
    sigdelset(&blocked, sig);
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  for (;;)
  {
    char c;
    const ssize_t n = read(g_state.requestPipe[0], &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || c == 'q')
      break;
    handle_pending();
    const char done = 'd';
    write_all(g_state.donePipe[1], &done, 1);
  }
  return nullptr;
}

void close_pipes()
{
  for (int *p : {g_state.requestPipe, g_state.donePipe})
    for (int i = 0; i < 2; ++i)
      if (p[i] >= 0)
      {
        close(p[i]);
        p[i] = -1;
      }
}
} // namespace

CrashExceptionHandler::CrashExceptionHandler(const std::string &dumpFolder, FilterCallback filter, DumpCallback dump,
  void *context, int handlingTimeoutMs)
  : folder(dumpFolder), filter(filter), dump(dump), context(context)
{
  HandlerState &s = g_state;
  if (s.owner || folder.size() >= sizeof(s.folder))
    return;
  memcpy(s.folder, folder.c_str(), folder.size() + 1);
  s.filter = filter;
  s.dump = dump;
  s.context = context;
  s.installPid = getpid();
  s.installTid = current_tid();
  s.threadTid = 0;
  s.timeoutMs = handlingTimeoutMs > 0 ? handlingTimeoutMs : kDefaultHandlingTimeoutMs;

  // The first backtrace loads the unwinder (which allocates); do it now, not in a crash.
  void *warm[4];
  backtrace(warm, 4);

  if (pipe2(s.requestPipe, O_CLOEXEC) != 0 || pipe2(s.donePipe, O_CLOEXEC) != 0)
  {
    close_pipes();
    return;
  }
  // The new thread inherits this mask: the crash signals stay blocked on it until it has
  // recorded its id.
  sigset_t crashSignals, previousMask;
  sigemptyset(&crashSignals);
  for (int sig : kSignals)
    sigaddset(&crashSignals, sig);
  pthread_sigmask(SIG_BLOCK, &crashSignals, &previousMask);
  const int started = pthread_create(&s.thread, nullptr, crash_thread_main, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  if (started != 0)
  {
    close_pipes();
    return;
  }
  pthread_setname_np(s.thread, "Crash handler");

  // The threads started from now on get theirs as they start (threadSignalStack.h); the
  // installing thread gets one here.
  const stack_t stack = map_signal_stack();
  if (stack.ss_sp && sigaltstack(&stack, &s.previousAltStack) == 0)
    s.altStack = stack;
  else
    unmap_signal_stack(stack);

  s.owner = this;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = on_crash_signal;
  // SA_RESTART: a call that a signal from outside interrupted on the crash-handling thread
  // (which returns from the handler at once) goes on.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigfillset(&sa.sa_mask);
  for (int i = 0; i < kSignalCount; ++i)
    sigaction(kSignals[i], &sa, &s.previous[i]);
  active = true;
}

CrashExceptionHandler::~CrashExceptionHandler()
{
  if (!active)
    return;
  HandlerState &s = g_state;
  for (int i = 0; i < kSignalCount; ++i)
    sigaction(kSignals[i], &s.previous[i], nullptr);
  const char quit = 'q';
  write_all(s.requestPipe[1], &quit, 1);
  pthread_join(s.thread, nullptr);
  close_pipes();
  // The alternate stack belongs to the installing thread; elsewhere it stays mapped, as that
  // thread may still take a signal on it.
  if (s.altStack.ss_sp && current_tid() == s.installTid)
  {
    sigaltstack(&s.previousAltStack, nullptr);
    unmap_signal_stack(s.altStack);
  }
  s.altStack = stack_t{};
  s.owner = nullptr;
  s.filter = nullptr;
  s.dump = nullptr;
  s.context = nullptr;
  active = false;
}

bool CrashExceptionHandler::writeMinidump(const char *note)
{
  if (!active)
    return false;
  const pid_t tid = current_tid();
  pid_t expected = 0;
  if (!g_busy.compare_exchange_strong(expected, tid))
    return false;
  Pending p;
  p.tid = tid;
  p.frameCount = backtrace(p.frames, kMaxFrames);
  char id[kIdSize];
  const bool ok = write_record(folder.c_str(), id, p, note);
  if (dump)
    dump(folder.c_str(), id, context, ok);
  g_busy = 0;
  if (const int deferred = g_deferred.exchange(0))
    raise(deferred);
  return ok;
}
