// Every thread of the launcher's process runs with an alternate signal stack of its own, so that
// the crash handler also runs for a thread whose own stack is used up (without one, the kernel
// cannot deliver the signal and the process dies without a report).
//
// The threads are started by the launcher's code and by its libraries' (the downloader's
// BitTorrent session, disk and resolver threads, the web servers' master and worker threads, the
// HTTP library's resolver threads, the UI kit's live view), all through pthread_create. The
// program defines pthread_create itself: the dynamic linker binds the calls of every library,
// also of those loaded later with dlopen, to the program's definition before the C library's.
// It starts the thread through the next definition in the search order (the C library's, or a
// sanitizer's in a sanitizer build) with a start routine that maps the thread's signal stack,
// runs the thread's own routine and, when that returns or the thread ends by pthread_exit or
// cancellation (both unwind through it), puts the previous signal stack back and unmaps its own.
#pragma once

#include <cstddef>

#include <signal.h>

// The usable size of each thread's signal stack: room for the crash handler and the backtrace
// of a thread whose own stack is used up, also with the sanitizers' instrumentation.
inline constexpr size_t kThreadSignalStackSize = 256 * 1024;

// A signal stack of kThreadSignalStackSize bytes with an inaccessible page below it, ready for
// sigaltstack; ss_sp is null when it could not be mapped. For the threads pthread_create did not
// start (the main thread).
stack_t map_signal_stack();
// Unmaps a stack that map_signal_stack made (nothing for a null one). The stack must not be any
// thread's signal stack any more.
void unmap_signal_stack(const stack_t &stack);
