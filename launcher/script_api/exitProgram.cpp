/*
 * A function-local static gives one record per process, built on first call.
 */
#include "launcher/script_api/exitProgram.h"

ExitProgramRecord &exit_program()
{
  static ExitProgramRecord record;
  return record;
}
