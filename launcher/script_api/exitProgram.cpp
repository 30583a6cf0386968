#include "launcher/script_api/exitProgram.h"

ExitProgram &exit_program()
{
  static ExitProgram record;
  return record;
}

void forget_exit_program()
{
  exit_program().program.clear();
  exit_program().arguments.clear();
}
