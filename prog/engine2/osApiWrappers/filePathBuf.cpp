/*
 * Joins or checks names against fixed limits. Both refuse an oversize result with one error line
 * that shows the base and at most 64 characters of the name.
 */
#include "prog/engine2/osApiWrappers/filePathBuf.h"

#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/fileIo.h"

namespace
{
void log_refused(const char *base, const char *name, size_t len, int limit)
{
  logerr("path too long (%d characters, at most %d): '%s%.64s...'", int(len), limit, base, name);
}
} // namespace

bool file_path_join(char *buf, int buf_size, const char *base, const char *name)
{
  size_t bl = strlen(base), nl = strlen(name);
  if (buf_size <= 0 || bl + nl >= size_t(buf_size))
  {
    // A base of 128 characters or more is left out of the error line. The limit reported excludes
    // the terminating zero.
    log_refused(bl < 128 ? base : "", name, bl + nl, buf_size - 1);
    return false;
  }
  memcpy(buf, base, bl);
  memcpy(buf + bl, name, nl + 1);
  return true;
}

bool file_name_fits(const char *name)
{
  size_t nl = strlen(name);
  if (nl <= size_t(FILE_PATH_MAX_LEN))
    return true;
  log_refused("", name, nl, FILE_PATH_MAX_LEN);
  return false;
}
