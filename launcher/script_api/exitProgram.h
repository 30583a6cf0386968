// The program that the scripts ask the launcher to start at exit (setRunExeOnExit), run by
// run_exe_on_exit after the script machine was shut down. Main thread only.
#pragma once

#include <optional>
#include <string>

struct ExitProgramRecord
{
  std::optional<std::string> program; // absent or non-empty
  std::optional<std::string> arguments; // absent or non-empty
  bool run = false;
  std::optional<std::string> extra; // kept, never read
};

ExitProgramRecord &exit_program();
