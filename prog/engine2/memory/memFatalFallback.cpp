// Stand-ins used only when the program links the allocators without the fatal
// module or the OS layer; their real definitions take precedence.
#include "prog/engine2/memory/memFatal.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

__attribute__((weak)) void fatal_at(const char *file, int line, bool, const char *fmt, const FmtArg *args, int count)
{
  char msg[1024];
  format_to_buffer(msg, sizeof(msg), fmt, args, count);
  fprintf(stderr, "FATAL ERROR:\n%s,%d:\n    %s\n", file ? file : "<unknown>", line, msg);
  fflush(stderr);
  _exit(1);
}

// On Linux the main thread's id equals the process id.
__attribute__((weak)) bool is_main_thread() { return syscall(SYS_gettid) == getpid(); }
