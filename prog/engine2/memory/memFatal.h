// How the allocators reach the engine's fatal path and main-thread test.
#pragma once

#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "prog/engine2/startup/fatalError.h"

// Ends the process through fatal_at with the allocator's message.
[[noreturn]] inline void mem_fatal(const char *file, int line, const char *fmt, const FmtArg *args, int count)
{
  fatal_at(file, line, true, fmt, args, count);
}
