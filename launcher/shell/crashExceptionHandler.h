// The crash handler of the launcher: it catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// on an alternate signal stack, and for each crash (or an explicit request) writes a dump
// record of its own into the dump folder under a fresh id ("<id>.dmp": the signal, the
// faulting address, the crashed thread and its stack as the C library's backtrace gives it),
// then calls the owner's callbacks.
//
// The signal handler itself makes only async-signal-safe calls: it records the crash in
// static storage and wakes the crash-handling thread, which runs the filter callback, writes
// the record and runs the dump callback while the crashed thread waits. When the callbacks
// return, the crashed thread ends the process by the signal's default action; when they do not
// end within the handling time (they may wait for a lock that the crashed thread holds), the
// crashed thread ends the process with exit code 1.
//
// One crash is handled at a time: a crash signal on another thread meanwhile waits in the
// handler for the first one's report (which ends the process), so the record is written and
// the callbacks run once. A signal that another process sends to the crash-handling thread is
// not a crash of that thread: while a report is being made it is left to that report, otherwise
// it is passed on to the thread that installed the handler. A fault while a thread handles a
// crash ends the process with exit code 1 at once.
//
// Every thread has an alternate signal stack (threadSignalStack.h), so a thread whose stack is
// used up is reported too.
#pragma once

#include <string>

class CrashExceptionHandler
{
public:
  // Called before the record is written; false leaves the crash to the signal's default action.
  using FilterCallback = bool (*)(void *context);
  // Called after the record was (or failed to be) written, with its folder and id.
  using DumpCallback = bool (*)(const char *dumpFolder, const char *dumpId, void *context, bool succeeded);

  // Installs the handlers (one handler object per process) and the alternate signal stack of
  // the calling thread (threads started later get theirs as they start). installed() is false
  // when another one is installed or the crash-handling thread could not start.
  CrashExceptionHandler(const std::string &dumpFolder, FilterCallback filter, DumpCallback dump, void *context,
    int handlingTimeoutMs = kDefaultHandlingTimeoutMs);
  static constexpr int kDefaultHandlingTimeoutMs = 30000;
  // Restores the signal actions found at install and stops the crash-handling thread.
  ~CrashExceptionHandler();
  CrashExceptionHandler(const CrashExceptionHandler &) = delete;
  CrashExceptionHandler &operator=(const CrashExceptionHandler &) = delete;

  bool installed() const { return active; }
  const std::string &dumpFolder() const { return folder; }

  // Writes a record of the calling thread's stack now, with `note` (text lines, may be
  // null) added, and runs the dump callback on this thread. True when the record was
  // written; false also while another dump is being made.
  bool writeMinidump(const char *note);

private:
  std::string folder;
  FilterCallback filter;
  DumpCallback dump;
  void *context;
  bool active = false;
};
