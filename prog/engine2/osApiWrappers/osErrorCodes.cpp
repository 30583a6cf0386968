/*
 * Maps system error numbers to and from the engine's numbering. EAGAIN and EWOULDBLOCK both become
 * OS_ERR_WOULD_BLOCK, which maps back to EAGAIN. Three more errors are swapped, and all other
 * values pass through unchanged.
 */
#include "prog/engine2/osApiWrappers/osErrorCodes.h"
#include <errno.h>

int os_error_from_system(int sys_error)
{
  if (sys_error == EAGAIN || sys_error == EWOULDBLOCK)
    return OS_ERR_WOULD_BLOCK;
  if (sys_error == EINVAL)
    return OS_ERR_INVALID;
  if (sys_error == EAFNOSUPPORT)
    return OS_ERR_NO_FAMILY;
  if (sys_error == ETIMEDOUT)
    return OS_ERR_TIMED_OUT;
  return sys_error;
}

int os_error_to_system(int error)
{
  switch (error)
  {
    case OS_ERR_WOULD_BLOCK: return EAGAIN;
    case OS_ERR_INVALID: return EINVAL;
    case OS_ERR_NO_FAMILY: return EAFNOSUPPORT;
    case OS_ERR_TIMED_OUT: return ETIMEDOUT;
    default: return error;
  }
}
