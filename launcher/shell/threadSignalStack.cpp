#include "launcher/shell/threadSignalStack.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
size_t page_size()
{
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? size_t(page) : 4096;
}

// The thread's own routine and argument, handed from pthread_create to the new thread.
struct StartRecord
{
  void *(*routine)(void *);
  void *argument;
};

// The calling thread's signal stack while it lives: installed at construction, the previous
// one put back and this one unmapped at destruction.
class ThreadSignalStack
{
public:
  ThreadSignalStack()
  {
    stack_t stack = map_signal_stack();
    if (!stack.ss_sp)
      return;
    if (sigaltstack(&stack, &previous_) == 0)
      own_ = stack;
    else
      unmap_signal_stack(stack);
  }
  ~ThreadSignalStack()
  {
    if (!own_.ss_sp)
      return;
    stack_t current{};
    // The thread's routine may have put a stack of its own in place: that one stays.
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == own_.ss_sp && sigaltstack(&previous_, nullptr) != 0)
    {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    unmap_signal_stack(own_);
  }
  ThreadSignalStack(const ThreadSignalStack &) = delete;
  ThreadSignalStack &operator=(const ThreadSignalStack &) = delete;

private:
  stack_t own_{};
  stack_t previous_{};
};

// Not noexcept: pthread_exit and cancellation unwind through it, which runs the destructor.
void *start_with_signal_stack(void *record)
{
  const StartRecord start = *static_cast<StartRecord *>(record);
  free(record);
  ThreadSignalStack stack;
  return start.routine(start.argument);
}

using PthreadCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
} // namespace

// A sanitizer's own thread start, when one is linked in. A sanitizer runtime that is part of the
// program (as clang links it) defines pthread_create only weakly, so the definition below takes
// the name and the runtime is reached by this one instead.
extern "C" int __interceptor_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)
  __attribute__((weak));

namespace
{
// The definition the program's own one stands in front of: a sanitizer's, which wraps the C
// library's, or the C library's.
PthreadCreate next_pthread_create()
{
  static const PthreadCreate next = __interceptor_pthread_create
                                      ? __interceptor_pthread_create
                                      : reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}
} // namespace

stack_t map_signal_stack()
{
  stack_t stack{};
  const size_t guard = page_size();
  void *base = mmap(nullptr, guard + kThreadSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED)
    return stack;
  // A handler that overruns the stack faults on this page instead of writing over other memory.
  if (mprotect(base, guard, PROT_NONE) != 0)
  {
    munmap(base, guard + kThreadSignalStackSize);
    return stack;
  }
  stack.ss_sp = static_cast<char *>(base) + guard;
  stack.ss_size = kThreadSignalStackSize;
  return stack;
}

void unmap_signal_stack(const stack_t &stack)
{
  if (!stack.ss_sp)
    return;
  const size_t guard = page_size();
  munmap(static_cast<char *>(stack.ss_sp) - guard, guard + stack.ss_size);
}

// Every thread of the process starts here (see the header).
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *),
  void *argument) noexcept
{
  const PthreadCreate next = next_pthread_create();
  if (!next)
    return EAGAIN;
  auto *record = static_cast<StartRecord *>(malloc(sizeof(StartRecord)));
  if (!record)
    return next(thread, attr, routine, argument);
  record->routine = routine;
  record->argument = argument;
  const int result = next(thread, attr, start_with_signal_stack, record);
  if (result != 0)
    free(record);
  return result;
}
