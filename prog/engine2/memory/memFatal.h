// How the allocators reach the engine's fatal path and main-thread test.
#pragma once

#include "prog/engine2/coreUtil/formatter.h"

// Defined by the fatal-error module: logs "FATAL ERROR" with the source position
// and ends the process.
void fatal_at(const char *file, int line, bool orderly, const char *fmt, const FmtArg *args, int count);
// Defined by the OS layer: true on the thread recorded as the main thread.
bool is_main_thread();

[[noreturn]] inline void mem_fatal(const char *file, int line, const char *fmt, const FmtArg *args, int count)
{
  fatal_at(file, line, true, fmt, args, count);
  __builtin_trap(); // fatal_at never returns
}
