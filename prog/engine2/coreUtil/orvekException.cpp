/*
 * Builds engine exceptions that record their code, message and caller stack.
 */
#include "prog/engine2/coreUtil/orvekException.h"

#include "prog/engine2/osApiWrappers/callStack.h"

OrvekException::OrvekException(int c, const char *desc) : code(c), excDesc(desc)
{
  capture_call_stack(callStack, CALL_STACK_DEPTH, 1);
}
