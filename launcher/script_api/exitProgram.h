// The program the launcher starts when it exits, as the scripts registered it: its path and
// argument text (empty: none), whether to run it, and an extra text that nothing reads.
// Process-wide, empty at start; main thread only.
#pragma once

#include <string>

struct ExitProgram
{
  std::string program;
  std::string arguments;
  bool run = false;
  std::string extra;
};

ExitProgram &exit_program();
// Nothing is started at exit any more (after game projects failed to stop in time).
void forget_exit_program();
